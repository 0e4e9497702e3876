// Markdown renders to sanitised display HTML with clickable date links.
#include "Cmark.h"

#include "html_sanitizer.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <cmark.h>
#include <cstdlib>

using vorn::ui::Cmark;

namespace {

// Gives the link as it looks after sanitising, with no blank after the first semicolon; linkDates
// itself writes one. The two-argument arg fills both places in one pass, so a percent sign in
// value would not be taken for a place marker.
QString dateLink(const QString& value, const QString& label)
{
    return QStringLiteral("<a href=\"vorn://date/%1\" style=\"color:#888888;text-decoration:none;\">%2</a>")
        .arg(value, label);
}


// cmark's HTML of the whole text at once, dates linked and sanitised: what
// the renderer gives for any page that stays within its budgets and whose
// blocks each close what they open.
QString unboundedHtml(const QString& markdown)
{
    const QByteArray utf8 = markdown.toUtf8();
    // CMARK_OPT_UNSAFE lets raw HTML through, which leaves the decision about it to the sanitiser.
    // CMARK_OPT_HARDBREAKS turns each line end inside a paragraph into a br element.
    char* html = cmark_markdown_to_html(utf8.constData(), size_t(utf8.size()), CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS);
    const QString out = QString::fromUtf8(html);
    // cmark hands over a malloc'ed buffer, so it is released with free, and only after fromUtf8
    // has copied it.
    std::free(html);
    // Dates are linked before sanitising, so the added links pass through the sanitiser too and
    // take on its spelling of the style.
    return vorn::ui::sanitizeHtml(vorn::ui::linkDates(out));
}

// The visible text of rendered HTML.
QString textOf(QString html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Tags go before references are decoded. In the other order "&lt;b&gt;" would turn into a tag
    // and vanish from the visible text.
    html.remove(tag);
    return vorn::ui::decodeCharacterReferences(html);
}

// Pages as the editor stores them, with every kind of block and inline markup.
class PageGenerator {
public:
    // The same seed gives the same pages in each run, so a failing page can be produced again.
    explicit PageGenerator(quint32 seed) : m_rng(seed) {}

    QString page()
    {
        QStringList blocks;
        const int count = bounded(5, 30);
        for (int i = 0; i < count; ++i) {
            // Ten values meet seven cases, so 7, 8 and 9 fall to the default and about three
            // blocks in ten are two-line paragraphs.
            switch (bounded(0, 9)) {
            case 0: blocks << QStringLiteral("## ") + sentence(); break;
            case 1: blocks << QStringLiteral("- ") + sentence() + QStringLiteral("\n- ") + sentence(); break;
            case 2: blocks << QStringLiteral("- [ ] ") + sentence(); break;
            case 3: blocks << QStringLiteral("> ") + sentence(); break;
            case 4: blocks << QStringLiteral("```cpp\nif (a < b && c[0]) x = !y; // ") + sentence() + QStringLiteral("\n```"); break;
            case 5: blocks << QStringLiteral("![](image://attachments/2b1f8c1e-3d4a-4e5f-8a9b-0c1d2e3f4a5b)"); break;
            case 6:
                // The JSON holds ">", brackets and "&", which must neither end the comment early
                // nor come out as text.
                blocks << QStringLiteral("<!-- vorn-kanban v1 {\"columns\":[{\"cards\":[\"a > b [c] & d\"],\"title\":\"To Do\"}]} -->");
                break;
            default: blocks << sentence() + u'\n' + sentence(); break;
            }
        }
        return blocks.join(QStringLiteral("\n\n")) + u'\n';
    }

private:
    // QRandomGenerator leaves out its upper bound; the + 1 brings it in, so bounded(0, 9) can
    // return 9.
    int bounded(int low, int high) { return int(m_rng.bounded(low, high + 1)); }

    QString sentence()
    {
        // Multi-byte characters, a surrogate pair, bare markup characters and ready-made
        // references are mixed, so that miscounted offsets or double escaping show up.
        static const char16_t* const words[] = {u"the", u"note", u"plan", u"café", u"日本語", u"🙂", u"a<b",
                                                u"5*3", u"x & y", u"[1]", u"wow!", u"&amp;", u"&copy;"};
        QString s;
        const int count = bounded(3, 12);
        for (int i = 0; i < count; ++i) {
            QString w = QString::fromUtf16(words[m_rng.bounded(quint32(std::size(words)))]);
            // Values 7 to 12 add no markup, so about six words in thirteen stay bare.
            switch (bounded(0, 12)) {
            case 0: w = QStringLiteral("**") + w + QStringLiteral("**"); break;
            case 1: w = u'`' + w + u'`'; break;
            // The word also goes into the address. "x & y" brings blanks there, which end a link
            // destination, so that case must stay text.
            case 2: w = u'[' + w + QStringLiteral("](https://example.test/") + w + QStringLiteral("?a=1&b=2)"); break;
            case 3: w = QStringLiteral("2024-05-0") + QString::number(bounded(1, 9)); break;
            case 4: w = QStringLiteral("<span style='color: #ff0000; font-size: 12pt;'>") + w + QStringLiteral("</span>"); break;
            case 5: w = QStringLiteral("<u>") + w + QStringLiteral("</u>"); break;
            case 6: w = QStringLiteral("![") + w + QStringLiteral("](image://attachments/x)"); break;
            default: break;
            }
            s += (i ? QStringLiteral(" ") : QString()) + w;
        }
        return s;
    }

    // Each draw advances this state, so adding or removing one draw changes all that is generated
    // after it.
    QRandomGenerator m_rng;
};

} // namespace

class TestCmark : public QObject {
    Q_OBJECT

private slots:
    void toHtml_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");

        // The link for a date without a time, shared by the rows below.
        const QString d = dateLink("2024-05-01", "2024-05-01");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << "   " << "";
        QTest::newRow("date") << "Meeting 2024-05-01" << "<p>Meeting " + d + "</p>\n";
        // The address joins date and time with a T, while the label keeps the blank.
        QTest::newRow("date and time") << "2024-05-01 09:30"
                                       << "<p>" + dateLink("2024-05-01T09:30", "2024-05-01 09:30") + "</p>\n";
        // The T of the source stays in the address but becomes a blank in the label.
        QTest::newRow("date T time with seconds")
            << "2024-05-01T09:30:15" << "<p>" + dateLink("2024-05-01T09:30:15", "2024-05-01 09:30:15") + "</p>\n";
        // A time needs a two-digit hour. Otherwise only the date is linked and the rest stays
        // text.
        QTest::newRow("one-digit hour leaves the time") << "2024-05-01 9:30" << "<p>" + d + " 9:30</p>\n";
        QTest::newRow("glued to letters") << "x2024-05-01" << "<p>x2024-05-01</p>\n";
        // Only the pattern of digits counts; the calendar is not consulted.
        QTest::newRow("impossible date still linked")
            << "2024-99-99" << "<p>" + dateLink("2024-99-99", "2024-99-99") + "</p>\n";
        // Linking works on cmark's finished HTML, so dates inside code are linked as well.
        QTest::newRow("in inline code") << "`2024-05-01`" << "<p><code>" + d + "</code></p>\n";
        QTest::newRow("in a fenced block") << "```\n2024-05-01\n```" << "<pre><code>" + d + "\n</code></pre>\n";
        // A link inside a link is not valid HTML, so the date stays part of the outer one.
        QTest::newRow("in link text a date is no link of its own")
            << "[on 2024-05-01](https://x/2024-05-01)" << "<p><a href=\"https://x/2024-05-01\">on 2024-05-01</a></p>\n";
        QTest::newRow("script disappears with content") << "<script>alert(1)</script>after" << "after\n";
        // The style block leaves only its line feed behind, hence the leading newline.
        QTest::newRow("style disappears with content") << "<style>p{color:red}</style>\n\nx" << "\n<p>x</p>\n";
        QTest::newRow("div with event keeps text") << "<div onclick=\"x\">text</div>" << "text\n";
        // The element survives without its href, so the text stays but leads nowhere.
        QTest::newRow("javascript link becomes a bare a") << "<a href=\"javascript:alert(1)\">t</a>" << "<p><a>t</a></p>\n";
        QTest::newRow("markdown javascript link") << "[t](javascript:alert(1))" << "<p><a>t</a></p>\n";
        QTest::newRow("comment disappears") << "a <!-- c --> b" << "<p>a  b</p>\n";
        QTest::newRow("unclosed raw tag is shown as text") << "<div class=\"x\"\nmore"
                                                           << "&lt;div class=&quot;x&quot;\nmore\n";
        QTest::newRow("line break") << "line1\nline2" << "<p>line1<br/>\nline2</p>\n";
        QTest::newRow("ampersand in address") << "[a&b](https://x/?a=1&b=2)"
                                              << "<p><a href=\"https://x/?a=1&amp;b=2\">a&amp;b</a></p>\n";
        QTest::newRow("quote in address") << "[q](https://x/it's)" << "<p><a href=\"https://x/it's\">q</a></p>\n";
        // The ">" inside the JSON must not end the comment, and the date in it must not become a
        // link. What is left is the block's line feed.
        QTest::newRow("kanban comment with greater-than and a date")
            << "<!-- vorn-kanban v1 {\"columns\":[{\"cards\":[\"a>b 2024-01-01\"],\"title\":\"x\"}]} -->\n\nafter"
            << "\n<p>after</p>\n";
        QTest::newRow("columns comment with greater-than")
            << "<!-- vorn-columns v1 {\"cols\":[\"x > y\",\"\"]} -->" << "\n";
        QTest::newRow("attachment image") << "![](image://attachments/abc)"
                                          << "<p><img src=\"image://attachments/abc\"/></p>\n";
        // The whole image goes, its alternative text included.
        QTest::newRow("local file image refused") << "![x](file:///etc/passwd)" << "<p></p>\n";
        // The declarations keep their order but lose their blanks, and the quotes become double.
        QTest::newRow("inline markup spans keep their style")
            << "<span style='font-size: 12pt; color: #ff0000;'>**x**</span>"
            << "<p><span style=\"font-size:12pt;color:#ff0000;\"><strong>x</strong></span></p>\n";
        QTest::newRow("escaped text from inline markup") << "2\\*3*4 \\<b>x" << "<p>2*3*4 &lt;b&gt;x</p>\n";
        QTest::newRow("headings beyond h3 lose the tag") << "#### four" << "four\n";
        QTest::newRow("non-ASCII") << "é 漢 😀 2024-05-01" << "<p>é 漢 😀 " + d + "</p>\n";
        QTest::newRow("huge font size shown at 72pt") << "<span style='font-size: 20000pt;'>big</span>"
                                                      << "<p><span style=\"font-size:72pt;\">big</span></p>\n";
        QTest::newRow("image behind an ideographic space")
            << QStringLiteral("<img src=\"\u3000image://attachments/../../../home/u/private.jpg\">")
            << "<img src=\"image://attachments/../../../home/u/private.jpg\">\n";
    }

    void toHtml()
    {
        // A new renderer for each row keeps the rows independent of one another.
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        QCOMPARE(Cmark().toHtml(markdown), html);
    }

    // Each block the renderer emits is closed before the next: an element a
    // peer leaves open never takes in what follows.
    void blocksCloseWhatTheyOpen_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");
        // The opening tag is a block of its own, so its end tag is added after that block's line
        // feed and before the next paragraph.
        QTest::newRow("unclosed link block") << "<a href=\"https://evil/\">\n\nwritten by someone else"
                                             << "<a href=\"https://evil/\">\n</a><p>written by someone else</p>\n";
        // HTML knows no self-closing a element: read literally, the tag would stay open over what
        // follows, so it is written as an opened and closed pair.
        QTest::newRow("self-closed link block") << "<a href=\"https://evil/\"/>\n\nbelow"
                                                << "<a href=\"https://evil/\"></a>\n<p>below</p>\n";
        // The missing end tag goes in before the paragraph's own, so elements stay properly
        // nested.
        QTest::newRow("unclosed inline link") << "a <a href=\"https://x/\">b\n\nc"
                                              << "<p>a <a href=\"https://x/\">b</a></p>\n<p>c</p>\n";
        QTest::newRow("unclosed emphasis in a list item") << "- <em>x\n- y"
                                                          << "<ul>\n<li><em>x</em></li>\n<li>y</li>\n</ul>\n";
        // End tags that match nothing open are dropped; the blanks on both sides of them remain.
        QTest::newRow("stray end tags") << "x </a></span> y" << "<p>x  y</p>\n";
        QTest::newRow("unclosed quote block") << "<blockquote>\n\nafter" << "<blockquote>\n</blockquote><p>after</p>\n";
    }

    void blocksCloseWhatTheyOpen()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        QCOMPARE(Cmark().toHtml(markdown), html);
    }

    // Long runs of what cmark reads a character at a time render as cmark
    // would render them, in time close to that of plain text.
    void hostileShapes_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("<") << QStringLiteral("<").repeated(100'000);
        QTest::newRow("[") << QStringLiteral("[").repeated(100'000);
        QTest::newRow("]") << QStringLiteral("]").repeated(100'000);
        QTest::newRow("&") << QStringLiteral("&").repeated(100'000);
        QTest::newRow("!") << QStringLiteral("!").repeated(100'000);
        QTest::newRow("<a href='x'") << QStringLiteral("<a href='x'").repeated(20'000);
        QTest::newRow("<!--") << QStringLiteral("<!--").repeated(50'000);
        QTest::newRow("[] and <") << QStringLiteral("x []< ").repeated(30'000);
        QTest::newRow("lines of <") << QStringLiteral("<< [[ && !!\n").repeated(10'000);
    }

    void hostileShapes()
    {
        QFETCH(QString, markdown);
        // Only equality is checked here. Slow rendering would show as the test running out of
        // time.
        QCOMPARE(Cmark().toHtml(markdown), unboundedHtml(markdown));
    }

    // cmark 0.30 walks every open image opener for each link it closes. Past
    // a budget the rest of the run is text as written, however its lines
    // end. Unbounded, 3 MB of this takes far longer than a test may run.
    void imageOpenersAndLinks_data()
    {
        QTest::addColumn<QString>("markdown");
        // Six characters repeated 500,000 times make 3 MB. The rows below hold as many groups, two
        // to a line.
        QTest::newRow("one line") << QStringLiteral("![[]()").repeated(500'000);
        QTest::newRow("lines ending in CR LF") << QStringLiteral("![[]()![[]()\r\n").repeated(250'000);
        QTest::newRow("lines ending in CR") << QStringLiteral("![[]()![[]()\r").repeated(250'000);
    }

    void imageOpenersAndLinks()
    {
        QFETCH(QString, markdown);
        const QString html = Cmark().toHtml(markdown);
        // The first groups are still within the budget and become links. An empty address is
        // dropped, which leaves a bare a element.
        QVERIFY(html.startsWith(QStringLiteral("<p>![<a></a>![<a></a>")));
        const QString text = textOf(html);
        // A rendered group leaves only "![" in the visible text, so the full "![[]()" at the end
        // proves that the last groups were not turned into links.
        QVERIFY(text.endsWith(QStringLiteral("![[]()![[]()\n")));
        // Lets through line feeds and anything from U+0020 up except the private-use range U+E000
        // to U+F8FF. A carriage return would fail too, so the CR rows must come out with plain
        // line feeds.
        for (QChar c : text)
            QVERIFY2(c == u'\n' || (c.unicode() >= 0x20 && (c.unicode() < 0xE000 || c.unicode() > 0xF8FF)),
                     "a stand-in reached the output");
        const qsizetype links = html.count(QStringLiteral("<a>"));
        QCOMPARE(html.count(QStringLiteral("</a>")), links);
        // A loose ceiling far below the 500,000 groups of the input; it is not the budget itself.
        QVERIFY2(links < 10'000, qPrintable(QString::number(links)));
    }

    // Whatever stand-ins cmark reads, the characters come back: in text, code,
    // raw HTML, link addresses and titles, when the text already holds
    // control and private-use characters, and when it holds every one of them.
    void standInsComeBack_data()
    {
        QTest::addColumn<QString>("markdown");
        // Holds 4,000 of each of the five characters, so that budgets are exceeded.
        const QString many = QStringLiteral("<< && !! [[ ]] ").repeated(2000);
        QTest::newRow("code span and block") << QStringLiteral("`") + many + QStringLiteral("`\n```\n") + many + QStringLiteral("\n```");
        QTest::newRow("raw HTML block") << QStringLiteral("<div title=\"") + many + QStringLiteral("\">\n") + many + QStringLiteral("\n</div>");
        // Brackets within their budget, "&" and "<" beyond theirs.
        QTest::newRow("link address and title")
            << QStringLiteral("<< && !! ").repeated(2000) + QStringLiteral("[a](https://x/?q=a&&b=c \"t & < x\")");
        QString controls;
        // Starts at 1 because cmark replaces U+0000 with U+FFFD, so that character could not come
        // back.
        for (char16_t c = 1; c < 32; ++c)
            controls += QChar(c);
        QTest::newRow("text holding control characters") << controls + many + controls;
        QString privateUse;
        for (char16_t c = 0xE000; c < 0xE020; ++c)
            privateUse += QChar(c);
        // The two references name U+E020 and U+E021. They become private-use characters only when
        // decoded, so a search of the raw text alone would take both for unused.
        QTest::newRow("text holding controls and private-use characters")
            << controls + privateUse + QStringLiteral("&#xE020;&#57377;") + many;
        QString everyPrivateUse;
        // Covers all 6,400 private-use characters of this range. Together with the controls no
        // candidate is left free, and the result must still match.
        for (char16_t c = 0xE000; c <= 0xF8FF; ++c)
            everyPrivateUse += QChar(c);
        QTest::newRow("text holding every candidate") << controls + everyPrivateUse + u'\n' + many;
    }

    void standInsComeBack()
    {
        QFETCH(QString, markdown);
        QCOMPARE(Cmark().toHtml(markdown), unboundedHtml(markdown));
    }

    // Ordinary pages, also large ones, render exactly as cmark renders them
    // whole: the budgets and the per-block rendering change nothing.
    void ordinaryPagesUnchanged()
    {
        PageGenerator generator(20240501);
        // One renderer serves all the pages, so anything left over from one page would show in the
        // next.
        Cmark cmark;
        for (int i = 0; i < 200; ++i) {
            const QString page = generator.page();
            QCOMPARE(cmark.toHtml(page), unboundedHtml(page));
        }
        // 3,000 lines of ordinary code, dense in the characters that are counted, with link syntax
        // and a reference that must stay literal.
        const QString code = QStringLiteral("```rust\n")
            + QStringLiteral("let v = vec![a[i] & b, c < d]; if !x[j] { w <<= 1; } // [x](y) &amp;\n").repeated(3000)
            + QStringLiteral("```\n");
        // The final "z" closes the JSON list without a trailing comma.
        const QString board = QStringLiteral("<!-- vorn-kanban v1 {\"columns\":[{\"cards\":[")
            + QStringLiteral("\"a < b & [c]\",").repeated(3000) + QStringLiteral("\"z\"],\"title\":\"x\"}]} -->\n");
        const QString gallery = QStringLiteral("![](image://attachments/2b1f8c1e-3d4a-4e5f-8a9b-0c1d2e3f4a5b) ").repeated(300);
        // These sizes also set a floor for the budgets: a limit that cut in before 1,000 links or
        // 300 images in one paragraph would fail the comparison below.
        const QString links = QStringLiteral("[word](https://example.test/?a=1&b=2) ").repeated(1000);
        const QString formatted = QStringLiteral("<span style='color: #ff0000;'>w</span> <u>x</u> &amp; &lt; ").repeated(3000);
        const QString html = QStringLiteral("<div>\n") + QStringLiteral("<p>a &amp; b [c]</p>").repeated(3000) + QStringLiteral("\n</div>\n");
        for (const QString& page : {code, board, gallery, links, formatted, html}) {
            const QString rendered = cmark.toHtml(page);
            QCOMPARE(rendered, unboundedHtml(page));
        }
    }

    // Calls linkDates directly, so the expected strings are not yet sanitised.
    void dateLinksSkipTagsAndComments()
    {
        QCOMPARE(vorn::ui::linkDates(QStringLiteral("<a title=\"2024-05-01\">x</a><!-- 2024-05-01 > -->")),
                 QStringLiteral("<a title=\"2024-05-01\">x</a><!-- 2024-05-01 > -->"));
        // A "<" with no ">" after it counts as an open tag up to the end, so the date behind it is
        // left alone.
        QCOMPARE(vorn::ui::linkDates(QStringLiteral("a < 2024-05-01")), QStringLiteral("a < 2024-05-01"));
        // The "<" ends the date and is passed on unchanged. The blank in the style is still there
        // because the sanitiser has not run.
        QCOMPARE(vorn::ui::linkDates(QStringLiteral("2024-05-01<")),
                 QStringLiteral("<a href=\"vorn://date/2024-05-01\" style=\"color:#888888; text-decoration:none;\">"
                                "2024-05-01</a><"));
    }
};

// Rendering needs no application object, so none is created.
QTEST_APPLESS_MAIN(TestCmark)
#include "tst_cmark.moc"
