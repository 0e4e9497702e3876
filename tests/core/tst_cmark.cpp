// Markdown renders to sanitised display HTML with clickable date links.
#include "Cmark.h"

#include <QTest>

using vorn::ui::Cmark;

namespace {

QString dateLink(const QString& value, const QString& label)
{
    return QStringLiteral("<a href=\"vorn://date/%1\" style=\"color:#888888;text-decoration:none;\">%2</a>")
        .arg(value, label);
}

} // namespace

class TestCmark : public QObject {
    Q_OBJECT

private slots:
    void toHtml_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");

        const QString d = dateLink("2024-05-01", "2024-05-01");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << "   " << "";
        QTest::newRow("date") << "Meeting 2024-05-01" << "<p>Meeting " + d + "</p>\n";
        QTest::newRow("date and time") << "2024-05-01 09:30"
                                       << "<p>" + dateLink("2024-05-01T09:30", "2024-05-01 09:30") + "</p>\n";
        QTest::newRow("date T time with seconds")
            << "2024-05-01T09:30:15" << "<p>" + dateLink("2024-05-01T09:30:15", "2024-05-01 09:30:15") + "</p>\n";
        QTest::newRow("one-digit hour leaves the time") << "2024-05-01 9:30" << "<p>" + d + " 9:30</p>\n";
        QTest::newRow("glued to letters") << "x2024-05-01" << "<p>x2024-05-01</p>\n";
        QTest::newRow("impossible date still linked")
            << "2024-99-99" << "<p>" + dateLink("2024-99-99", "2024-99-99") + "</p>\n";
        QTest::newRow("in inline code") << "`2024-05-01`" << "<p><code>" + d + "</code></p>\n";
        QTest::newRow("in a fenced block") << "```\n2024-05-01\n```" << "<pre><code>" + d + "\n</code></pre>\n";
        QTest::newRow("in link text and address")
            << "[on 2024-05-01](https://x/2024-05-01)" << "<p><a href=\"https://x/2024-05-01\">on " + d + "</a></p>\n";
        QTest::newRow("script disappears with content") << "<script>alert(1)</script>after" << "after\n";
        QTest::newRow("style disappears with content") << "<style>p{color:red}</style>\n\nx" << "\n<p>x</p>\n";
        QTest::newRow("div with event keeps text") << "<div onclick=\"x\">text</div>" << "text\n";
        QTest::newRow("javascript link becomes a bare a") << "<a href=\"javascript:alert(1)\">t</a>" << "<p><a>t</a></p>\n";
        QTest::newRow("markdown javascript link") << "[t](javascript:alert(1))" << "<p><a>t</a></p>\n";
        QTest::newRow("comment disappears") << "a <!-- c --> b" << "<p>a  b</p>\n";
        QTest::newRow("unclosed raw tag is shown as text") << "<div class=\"x\"\nmore"
                                                           << "&lt;div class=&quot;x&quot;\nmore\n";
        QTest::newRow("line break") << "line1\nline2" << "<p>line1<br/>\nline2</p>\n";
        QTest::newRow("ampersand in address") << "[a&b](https://x/?a=1&b=2)"
                                              << "<p><a href=\"https://x/?a=1&amp;b=2\">a&amp;b</a></p>\n";
        QTest::newRow("quote in address") << "[q](https://x/it's)" << "<p><a href=\"https://x/it's\">q</a></p>\n";
        QTest::newRow("kanban comment with greater-than and a date")
            << "<!-- vorn-kanban v1 {\"columns\":[{\"cards\":[\"a>b 2024-01-01\"],\"title\":\"x\"}]} -->\n\nafter"
            << "\n<p>after</p>\n";
        QTest::newRow("columns comment with greater-than")
            << "<!-- vorn-columns v1 {\"cols\":[\"x > y\",\"\"]} -->" << "\n";
        QTest::newRow("attachment image") << "![](image://attachments/abc)"
                                          << "<p><img src=\"image://attachments/abc\"/></p>\n";
        QTest::newRow("local file image refused") << "![x](file:///etc/passwd)" << "<p></p>\n";
        QTest::newRow("inline markup spans keep their style")
            << "<span style='font-size: 12pt; color: #ff0000;'>**x**</span>"
            << "<p><span style=\"font-size:12pt;color:#ff0000;\"><strong>x</strong></span></p>\n";
        QTest::newRow("escaped text from inline markup") << "2\\*3*4 \\<b>x" << "<p>2*3*4 &lt;b&gt;x</p>\n";
        QTest::newRow("headings beyond h3 lose the tag") << "#### four" << "four\n";
        QTest::newRow("non-ASCII") << "é 漢 😀 2024-05-01" << "<p>é 漢 😀 " + d + "</p>\n";
    }

    void toHtml()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        QCOMPARE(Cmark().toHtml(markdown), html);
    }

    void dateLinksSkipTagsAndComments()
    {
        QCOMPARE(vorn::ui::linkDates(QStringLiteral("<a title=\"2024-05-01\">x</a><!-- 2024-05-01 > -->")),
                 QStringLiteral("<a title=\"2024-05-01\">x</a><!-- 2024-05-01 > -->"));
        QCOMPARE(vorn::ui::linkDates(QStringLiteral("a < 2024-05-01")), QStringLiteral("a < 2024-05-01"));
        QCOMPARE(vorn::ui::linkDates(QStringLiteral("2024-05-01<")),
                 QStringLiteral("<a href=\"vorn://date/2024-05-01\" style=\"color:#888888; text-decoration:none;\">"
                                "2024-05-01</a><"));
    }
};

QTEST_APPLESS_MAIN(TestCmark)
#include "tst_cmark.moc"
