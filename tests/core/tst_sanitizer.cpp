// Rendered HTML keeps only allowed tags, attributes, style properties and addresses, whatever the input.
#include "Cmark.h"
#include "html_sanitizer.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace vorn::ui;

namespace {

QHash<QString, QString> attrs(std::initializer_list<std::pair<const char*, const char*>> list)
{
    QHash<QString, QString> h;
    for (const auto& [k, v] : list)
        h.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return h;
}

QString attrsText(const QHash<QString, QString>& h)
{
    QStringList keys = h.keys();
    keys.sort();
    QStringList parts;
    for (const QString& k : keys)
        parts << k + u'=' + h.value(k);
    return parts.join(u'|');
}

QString unescapeOutput(QString v)
{
    v.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    v.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    v.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    v.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return v;
}

// An independent reading of the sanitiser's output: returns the first thing in
// it that is not allowed, or an empty string.
QString firstViolation(const QString& html)
{
    static const QSet<QString> noAttrs = {"p", "br", "em", "strong", "code", "pre", "blockquote", "ul", "ol",
                                          "li", "h1", "h2", "h3", "hr", "u", "s", "del"};
    static const QHash<QString, QSet<QString>> withAttrs = {
        {"a", {"href", "title", "style"}},
        {"img", {"src", "alt", "title", "width", "height"}},
        {"span", {"style"}},
    };
    static const QSet<QString> props = {"color", "background-color", "font-family", "font-size",
                                        "font-style", "font-weight", "text-decoration"};
    static const QRegularExpression tagRe(
        QStringLiteral("^<(/?)([a-z0-9]+)((?: [a-z]+=\"[^\"<>]*\")*)(/?)>"));
    static const QRegularExpression attrRe(QStringLiteral(" ([a-z]+)=\"([^\"<>]*)\""));

    for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
        const auto m = tagRe.match(QStringView(html).mid(i));
        if (!m.hasMatch())
            return QStringLiteral("raw '<' at ") + QString::number(i) + QStringLiteral(": ") + html.mid(i, 40);
        const QString name = m.captured(2);
        const bool closing = !m.captured(1).isEmpty();
        if (!noAttrs.contains(name) && !withAttrs.contains(name))
            return QStringLiteral("tag ") + name;
        if (closing && (!m.captured(3).isEmpty() || !m.captured(4).isEmpty()))
            return QStringLiteral("closing tag with attributes");
        auto it = attrRe.globalMatch(m.captured(3));
        bool hasSrc = false;
        while (it.hasNext()) {
            const auto a = it.next();
            const QString attr = a.captured(1);
            const QString value = unescapeOutput(a.captured(2));
            if (!withAttrs.value(name).contains(attr))
                return QStringLiteral("attribute ") + attr + QStringLiteral(" on ") + name;
            QString squeezed = value.toLower();
            squeezed.remove(QRegularExpression(QStringLiteral("[\\s\\x00-\\x1f]")));
            if (squeezed.contains(QStringLiteral("javascript:")) || squeezed.contains(QStringLiteral("vbscript:")))
                return QStringLiteral("script address in ") + attr + QStringLiteral(": ") + value;
            const QString trimmed = value.trimmed().toLower();
            if (attr == u"href") {
                const bool ok = trimmed.startsWith("vorn://") || trimmed.startsWith("http://")
                    || trimmed.startsWith("https://") || trimmed.startsWith("mailto:") || trimmed.startsWith("file://");
                if (!ok)
                    return QStringLiteral("href ") + value;
            }
            if (attr == u"src") {
                hasSrc = true;
                const bool ok = trimmed.startsWith("image://attachments/") || trimmed.startsWith("qrc:/")
                    || trimmed.startsWith("data:image/");
                if (!ok)
                    return QStringLiteral("src ") + value;
            }
            if (attr == u"style") {
                if (squeezed.contains(QStringLiteral("url(")))
                    return QStringLiteral("style ") + value;
                for (const QString& decl : value.split(u';', Qt::SkipEmptyParts)) {
                    const QString prop = decl.section(u':', 0, 0).trimmed().toLower();
                    if (!props.contains(prop))
                        return QStringLiteral("style property ") + prop;
                }
            }
        }
        if (name == u"img" && !closing && !hasSrc)
            return QStringLiteral("img without src");
    }
    return {};
}

} // namespace

class TestSanitizer : public QObject {
    Q_OBJECT

private slots:
    void buildAllowedTag_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("attributes"); // k=v|k=v
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("selfClosing");
        QTest::addColumn<QString>("tag");

        QTest::newRow("upper-case a") << "A" << "" << false << false << "<a>";
        QTest::newRow("div dropped") << "DIV" << "" << false << false << "";
        QTest::newRow("h4 dropped") << "h4" << "" << false << false << "";
        QTest::newRow("closing strong") << "Strong" << "class=x" << true << false << "</strong>";
        QTest::newRow("self-closing br") << "br" << "" << false << true << "<br/>";
        QTest::newRow("attachment image") << "img" << "alt=x|src=image://attachments/abc" << false << true
                                          << "<img src=\"image://attachments/abc\" alt=\"x\"/>";
        QTest::newRow("image attributes in order") << "img" << "height=2|width=1|title=t|alt=a|src=qrc:/i.png|onerror=x"
                                                   << false << false
                                                   << "<img src=\"qrc:/i.png\" alt=\"a\" title=\"t\" width=\"1\" height=\"2\">";
        QTest::newRow("web image dropped") << "img" << "src=https://host/a.png" << false << false << "";
        QTest::newRow("image without src dropped") << "img" << "alt=x" << false << false << "";
        QTest::newRow("local file image dropped") << "img" << "src=file:///etc/passwd" << false << false << "";
        QTest::newRow("share file image dropped") << "img" << "src=FILE://server/share/a.png" << false << false << "";
        QTest::newRow("resource image keeps its blank") << "img" << "src= QRC:/icons/a.png" << false << false
                                                        << "<img src=\" QRC:/icons/a.png\">";
        QTest::newRow("inline image data") << "img" << "src=data:image/png;base64,AAAA" << false << false
                                           << "<img src=\"data:image/png;base64,AAAA\">";
        QTest::newRow("script href dropped") << "a" << "href=JavaScript:alert(1)" << false << false << "<a>";
        QTest::newRow("fragment href dropped") << "a" << "href=#top" << false << false << "<a>";
        QTest::newRow("relative href dropped") << "a" << "href=/page" << false << false << "<a>";
        QTest::newRow("ftp href dropped") << "a" << "href=ftp://host" << false << false << "<a>";
        QTest::newRow("padded https kept") << "a" << "href= https://host/ " << false << false
                                           << "<a href=\" https://host/ \">";
        QTest::newRow("file link kept") << "a" << "href=file:///home/u/a.txt" << false << false
                                        << "<a href=\"file:///home/u/a.txt\">";
        QTest::newRow("link attributes in order") << "a" << "style=color: red|title=T|href=vorn://page/1|onclick=x"
                                                  << false << false
                                                  << "<a href=\"vorn://page/1\" title=\"T\" style=\"color:red;\">";
        QTest::newRow("values escaped") << "a" << "title=\"<&>\"" << false << false
                                        << "<a title=\"&quot;&lt;&amp;&gt;&quot;\">";
        QTest::newRow("ol loses start") << "ol" << "start=3" << false << false << "<ol>";
        QTest::newRow("code loses class") << "code" << "class=language-cpp" << false << false << "<code>";
        QTest::newRow("span without usable style") << "span" << "style=position:fixed" << false << false << "<span>";
    }

    void buildAllowedTag()
    {
        QFETCH(QString, name);
        QFETCH(QString, attributes);
        QFETCH(bool, closing);
        QFETCH(bool, selfClosing);
        QFETCH(QString, tag);
        QHash<QString, QString> map;
        for (const QString& part : attributes.split(u'|', Qt::SkipEmptyParts))
            map.insert(part.section(u'=', 0, 0), part.section(u'=', 1));
        QCOMPARE(vorn::ui::buildAllowedTag(name, map, closing, selfClosing), tag);
    }

    void isSafeHref_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("safe");
        QTest::newRow("vorn") << "vorn://page/1" << true;
        QTest::newRow("https upper") << "HTTPS://x" << true;
        QTest::newRow("http") << "http://x" << true;
        QTest::newRow("mailto") << "mailto:a@b" << true;
        QTest::newRow("file") << "file:///a" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("javascript padded") << "  JAVASCRIPT:alert(1)" << false;
        QTest::newRow("vbscript") << "vbscript:x" << false;
        QTest::newRow("data") << "data:text/html,x" << false;
        QTest::newRow("short") << "http:" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "page.html" << false;
    }

    void isSafeHref()
    {
        QFETCH(QString, href);
        QFETCH(bool, safe);
        QCOMPARE(vorn::ui::isSafeHref(href), safe);
    }

    void sanitizeStyle_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("kept");
        QTest::newRow("mixed") << " Color : Red ; background-image:url(x); font-size:12px" << "color:Red;font-size:12px;";
        QTest::newRow("url in any case") << "background-color: URL(x)" << "";
        QTest::newRow("no value") << "color:" << "";
        QTest::newRow("no property") << ":red" << "";
        QTest::newRow("no colon") << "color" << "";
        QTest::newRow("all properties") << "font-family:\"A B\";font-style:italic;font-weight:700;text-decoration:underline;"
                                           "background-color:#fff"
                                        << "font-family:\"A B\";font-style:italic;font-weight:700;"
                                           "text-decoration:underline;background-color:#fff;";
        QTest::newRow("position dropped") << "position:fixed;color:#888888" << "color:#888888;";
    }

    void sanitizeStyle()
    {
        QFETCH(QString, style);
        QFETCH(QString, kept);
        QCOMPARE(vorn::ui::sanitizeStyle(style), kept);
    }

    void parseAttributes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed");
        QTest::newRow("last wins, bare names skipped") << " HREF = 'a b' title='x' disabled href=c" << "href=c|title=x";
        QTest::newRow("unterminated quote") << "title='unterminated" << "title=unterminated";
        QTest::newRow("equals first") << "=x href='y'" << "";
        QTest::newRow("final name without value") << "a=1 b" << "a=1";
        QTest::newRow("name then end after equals") << "a=1 b=" << "a=1";
        QTest::newRow("unquoted value stops at blank") << "src=x/y alt=z" << "alt=z|src=x/y";
        QTest::newRow("case kept in values") << "Title=\"MiXed\"" << "title=MiXed";
        QTest::newRow("references decoded once") << "href=\"a?b=1&amp;c=2&amp;lt;\" title='&#39;q&#x27;'"
                                                  << "href=a?b=1&c=2&lt;|title='q'";
    }

    void parseAttributes()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        QCOMPARE(attrsText(vorn::ui::parseAttributes(text)), parsed);
    }

    void decodeCharacterReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("named") << "&lt;&gt;&amp;&quot;&apos;" << "<>&\"'";
        QTest::newRow("decimal and hex") << "&#106;&#X61;&#x76;" << "jav";
        QTest::newRow("astral") << "&#x1F600;" << QString::fromUtf8("😀");
        QTest::newRow("nul and out of range") << "&#0;&#x110000;" << QString::fromUtf8("\uFFFD\uFFFD");
        QTest::newRow("unknown and unterminated stay") << "&bogus; &amp &#; &#xZZ;" << "&bogus; &amp &#; &#xZZ;";
        QTest::newRow("once only") << "&amp;amp;" << "&amp;";
    }

    void decodeCharacterReferences()
    {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(vorn::ui::decodeCharacterReferences(text), decoded);
    }

    void sanitizeHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("clean");
        QTest::newRow("text untouched") << "a &amp; b > c" << "a &amp; b > c";
        QTest::newRow("script with content") << "a<script>x<b>y</b></SCRIPT>b" << "ab";
        QTest::newRow("style with content") << "a<style type=x>p{}</style>b" << "ab";
        QTest::newRow("unclosed script keeps what follows") << "a<script>b<em>c</em>" << "ab<em>c</em>";
        QTest::newRow("many unclosed scripts") << "<script>a<script>b<style>c" << "abc";
        QTest::newRow("comment") << "a<!-- x -->b" << "ab";
        QTest::newRow("comment holding greater-than")
            << "<!-- vorn-kanban v1 {\"cards\":[\"a>b\"]} -->after" << "after";
        QTest::newRow("short comment") << "a<!-->b" << "ab";
        QTest::newRow("unclosed comment falls back to one tag") << "a<!-- x > y" << "a y";
        QTest::newRow("declaration") << "<!DOCTYPE html>x" << "x";
        QTest::newRow("processing instruction") << "<?xml x?>y" << "y";
        QTest::newRow("empty tag") << "a<>b< >c" << "abc";
        QTest::newRow("unclosed less-than escaped") << "a<div class=\"x\"\nmore" << "a&lt;div class=&quot;x&quot;\nmore";
        QTest::newRow("closing tag with blank") << "</ em>" << "</em>";
        QTest::newRow("event attribute dropped with tag") << "<div onclick=\"x\">t</div>" << "t";
        QTest::newRow("ampersand address not double escaped") << "<a href=\"https://x/?a=1&amp;b=2\">t</a>"
                                                              << "<a href=\"https://x/?a=1&amp;b=2\">t</a>";
        QTest::newRow("cmark apostrophe reference") << "<a href=\"https://x/it&#x27;s\">t</a>"
                                                    << "<a href=\"https://x/it's\">t</a>";
        QTest::newRow("span from inline markup")
            << "<span style='font-family: \"O&#39;B\"; color: #ff0000;'>x</span>"
            << "<span style=\"font-family:&quot;O'B&quot;;color:#ff0000;\">x</span>";
        QTest::newRow("entity-hidden url in style") << "<span style=\"color:red;background-color:u&#114;l(x)\">x</span>"
                                                    << "<span style=\"color:red;\">x</span>";
        QTest::newRow("non-ASCII tag name") << "<pé>x</pé>" << "x";
    }

    void sanitizeHtml()
    {
        QFETCH(QString, html);
        QFETCH(QString, clean);
        QCOMPARE(vorn::ui::sanitizeHtml(html), clean);
    }

    void hostileCorpus_data()
    {
        QTest::addColumn<QString>("input");
        const char* corpus[] = {
            "<img src=x onerror=alert(1)>",
            "<img src=\"image://attachments/1\" onerror=\"alert(1)\">",
            "<svg onload=alert(1)><circle/></svg>",
            "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
            "<iframe src=\"javascript:alert(1)\"></iframe>",
            "<iframe srcdoc=\"<script>alert(1)</script>\">",
            "<a href=\"javascript:alert(1)\">x</a>",
            "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
            "<a href=\" \tjavascript:alert(1)\">x</a>",
            "<a href=\"&#106;avascript:alert(1)\">x</a>",
            "<a href=\"&#x6A;&#x61;vascript&#x3A;alert(1)\">x</a>",
            "<a href=\"java&#9;script:alert(1)\">x</a>",
            "<a href=\"javascript&colon;alert(1)\">x</a>",
            "<a href='vbscript:msgbox(1)'>x</a>",
            "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
            "<a href=\"https://ok\" onclick=\"alert(1)\" onmouseover=alert(1)>x</a>",
            "<a href=\"https://ok\" title=\"x&quot; onmouseover=&quot;alert(1)\">x</a>",
            "<a href=https://ok/\"onmouseover=\"alert(1)>x</a>",
            "<p/onmouseover=alert(1)>x</p>",
            "<p style=\"background:url(javascript:alert(1))\">x</p>",
            "<span style=\"background-color:url(javascript:alert(1))\">x</span>",
            "<span style=\"color:red;background-color:u&#114;l(javascript:alert(1))\">x</span>",
            "<span style='font-family:x\"onmouseover=\"alert(1)'>x</span>",
            "<script>alert(1)</script>",
            "<SCRIPT SRC=//evil/x.js></SCRIPT>",
            "<<script>script>alert(1)<</script>/script>",
            "<scr<script>ipt>alert(1)</scr</script>ipt>",
            "<script>alert(1)",
            "<style>@import 'http://evil/x.css';</style>",
            "<!--<script>alert(1)</script>-->",
            "<!-- a > b --><img src=x onerror=alert(1)//-->",
            "<object data=\"javascript:alert(1)\"></object><embed src=x>",
            "<form action=\"javascript:alert(1)\"><input type=submit></form>",
            "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
            "<base href=\"javascript:alert(1)//\">",
            "<link rel=stylesheet href=\"http://evil/x.css\">",
            "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>",
            "<table><tr><td background=\"javascript:alert(1)\">x</td></tr></table>",
            "<div><p><b><i>nested <u>and <s>broken</div></p>",
            "<a href=\"https://ok\"><img src=\"file:///etc/passwd\"></a>",
            "<img src=\"\\\\server\\share\\a.png\">",
            "<img src=\"FILE://server/share/a.png\" alt=x>",
            "<img src=\"data:text/html,<script>alert(1)</script>\">",
            "<a href=\"http://ok\" style=\"color:red\" href=\"javascript:alert(1)\">last wins</a>",
            "<a\thref=\"javascript:alert(1)\">tab</a>",
            "<a href=\"javascript:alert(1)\"\n>newline</a>",
            "<img src=\"qrc:/x.png\"/ onerror=alert(1)>",
            "[x](javascript:alert(1))",
            "[x](JAVASCRIPT:alert(1) \"t\")",
            "![x](javascript:alert(1))",
            "![x](file:///etc/passwd)",
            "<http://ok/?<script>>",
            "<a href=\"https://x/?a=1&amp;b=2&quot;onmouseover=&quot;alert(1)\">q</a>",
            "<span title=\"<script>\" style=\"font-size:12pt\">x</span>",
            "<a href=\"mailto:a@b\" title='<b onmouseover=x>'>m</a>",
        };
        for (const char* row : corpus)
            QTest::newRow(row) << QString::fromUtf8(row);
    }

    void hostileCorpus()
    {
        QFETCH(QString, input);
        const QString direct = vorn::ui::sanitizeHtml(input);
        QVERIFY2(firstViolation(direct).isEmpty(),
                 qPrintable(firstViolation(direct) + QStringLiteral("\nin: ") + direct));
        const QString rendered = Cmark().toHtml(input);
        QVERIFY2(firstViolation(rendered).isEmpty(),
                 qPrintable(firstViolation(rendered) + QStringLiteral("\nin: ") + rendered));
        QVERIFY(!rendered.contains(QStringLiteral("alert(1)</script"), Qt::CaseInsensitive));
    }

    // Running the sanitiser over its own output changes nothing.
    void outputIsStable()
    {
        const QString once = vorn::ui::sanitizeHtml(
            QStringLiteral("<p>a <a href=\"https://x/?a&amp;b\" title=\"&quot;t&quot;\">l</a>"
                           "<span style=\"color: red; position: fixed\">s</span><img src=\"qrc:/a\" alt=\"&lt;\"/></p>"));
        QCOMPARE(vorn::ui::sanitizeHtml(once), once);
    }
};

QTEST_APPLESS_MAIN(TestSanitizer)
#include "tst_sanitizer.moc"
