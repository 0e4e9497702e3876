// Rendered HTML keeps only allowed tags, attributes, style properties and addresses, whatever the input.
#include "Cmark.h"
#include "html_sanitizer.h"

#include <QRandomGenerator>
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

// QHash keeps no fixed order, so the keys are sorted before joining; the result can then be
// compared with a literal such as "href=c|title=x". An empty map gives an empty string.
QString attrsText(const QHash<QString, QString>& h)
{
    QStringList keys = h.keys();
    keys.sort();
    QStringList parts;
    for (const QString& k : keys)
        parts << k + u'=' + h.value(k);
    return parts.join(u'|');
}

// Undoes the escaping of attribute values, so the checks below see the value a browser would act
// on.
QString unescapeOutput(QString v)
{
    v.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    v.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    v.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // "&amp;" has to come last. The escaped text "&amp;lt;" stands for the literal "&lt;";
    // replacing "&amp;" first would turn it into "&lt;" and then wrongly into "<".
    v.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return v;
}

// An independent reading of the sanitiser's output: returns the first thing in
// it that is not allowed, or an empty string.
QString firstViolation(const QString& html)
{
    // These lists are written out here instead of being taken from the sanitiser, so a mistake
    // there cannot hide itself. A tag, attribute or property newly allowed by the sanitiser must
    // be added here too, or output that uses it is reported.
    static const QSet<QString> noAttrs = {"p", "br", "em", "strong", "code", "pre", "blockquote", "ul", "ol",
                                          "li", "h1", "h2", "h3", "hr", "u", "s", "del"};
    // Tags that may carry attributes, each with its own set. A name found in noAttrs has no entry
    // here, so the lookup further down gives an empty set and an attribute on, say, "p" is a
    // violation.
    static const QHash<QString, QSet<QString>> withAttrs = {
        {"a", {"href", "title", "style"}},
        {"img", {"src", "alt", "title", "width", "height"}},
        {"span", {"style"}},
    };
    static const QSet<QString> props = {"color", "background-color", "font-family", "font-size",
                                        "font-style", "font-weight", "text-decoration"};
    // The exact form a tag must have: lower-case name, one space before each attribute,
    // double-quoted values without quotes or angle brackets, an optional final slash. It is
    // anchored because it is tried at the position of each "<" found.
    static const QRegularExpression tagRe(
        QStringLiteral("^<(/?)([a-z0-9]+)((?: [a-z]+=\"[^\"<>]*\")*)(/?)>"));
    static const QRegularExpression attrRe(QStringLiteral(" ([a-z]+)=\"([^\"<>]*)\""));

    // Each "<" must begin a tag of that form; one meant as text has to appear as "&lt;". A lone
    // ">" is not looked at, since it may stand in text. Continuing at i + 1 skips nothing, because
    // a matched tag holds no second "<".
    for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
        const auto m = tagRe.match(QStringView(html).mid(i));
        if (!m.hasMatch())
            return QStringLiteral("raw '<' at ") + QString::number(i) + QStringLiteral(": ") + html.mid(i, 40);
        const QString name = m.captured(2);
        const bool closing = !m.captured(1).isEmpty();
        if (!noAttrs.contains(name) && !withAttrs.contains(name))
            return QStringLiteral("tag ") + name;
        // An end tag may have neither attributes nor a slash before its ">".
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
            // Lower case with blanks and control characters taken out, so a scheme broken up as
            // "java", tab, "script:" is still recognised. This runs on the value of each
            // attribute, not just on addresses.
            QString squeezed = value.toLower();
            squeezed.remove(QRegularExpression(QStringLiteral("[\\s\\x00-\\x1f]")));
            if (squeezed.contains(QStringLiteral("javascript:")) || squeezed.contains(QStringLiteral("vbscript:")))
                return QStringLiteral("script address in ") + attr + QStringLiteral(": ") + value;
            const QString trimmed = value.trimmed().toLower();
            // Links must start with one of these schemes after trimming, so relative addresses and
            // fragments such as "#top" count as violations too.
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
            // The squeezed text catches "url (" and "URL(" as well. After that just the property
            // names are compared with the list; whether values suit their property is tested in
            // styleValuesByKind.
            if (attr == u"style") {
                if (squeezed.contains(QStringLiteral("url(")))
                    return QStringLiteral("style ") + value;
                for (const QString& decl : value.split(u';', Qt::SkipEmptyParts)) {
                    // The property is what stands before the first colon, so a further colon in
                    // the value does no harm.
                    const QString prop = decl.section(u':', 0, 0).trimmed().toLower();
                    if (!props.contains(prop))
                        return QStringLiteral("style property ") + prop;
                }
            }
        }
        // The sanitiser drops an image whose address it refuses, so an img start tag without src
        // should not appear in its output.
        if (name == u"img" && !closing && !hasSrc)
            return QStringLiteral("img without src");
    }
    return {};
}


// Where the tags of sanitised output stop being well nested (an end tag that
// closes something else or nothing, an element left open, an end tag or
// "/>" on the wrong kind of element, a link inside a link); empty when none.
QString nestingFault(const QString& html)
{
    // Elements without content. They never go on the stack below, and an end tag for one is a
    // fault.
    static const QSet<QString> voids = {"br", "hr", "img"};
    static const QRegularExpression tagRe(QStringLiteral("<(/?)([a-z0-9]+)[^<>]*?(/?)>"));
    // Names of the elements open at this point, innermost last. An end tag must match the last
    // entry, so "<em><strong>x</em>" is reported at "</em>" with "em strong" still open.
    QStringList open;
    auto it = tagRe.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(2);
        const bool closing = !m.captured(1).isEmpty();
        const bool selfClosing = !m.captured(3).isEmpty();
        if (voids.contains(name)) {
            if (closing)
                return QStringLiteral("end tag of void ") + name;
            continue;
        }
        // HTML parsers ignore the slash on a non-void element and leave it open, so "<p/>" in the
        // output would swallow what follows.
        if (selfClosing)
            return QStringLiteral("self-closed ") + name;
        if (!closing) {
            // The whole stack is searched, not just its last entry, because the outer link may be
            // several levels up, as in a link holding an em that holds a link.
            if (name == u"a" && open.contains(u"a"))
                return QStringLiteral("link inside a link at ") + QString::number(m.capturedStart());
            // The isEmpty test in the next branch has to come before last(), which must not be
            // called on an empty list.
            open << name;
        } else if (open.isEmpty() || open.last() != name) {
            return QStringLiteral("</") + name + QStringLiteral("> while open: ") + open.join(u' ');
        } else {
            open.removeLast();
        }
    }
    // Whatever remains on the stack was never closed.
    return open.isEmpty() ? QString() : QStringLiteral("left open: ") + open.join(u' ');
}

// The first attribute value of the output that starts with a blank.
QString valueWithLeadingBlank(const QString& html)
{
    static const QRegularExpression attrRe(QStringLiteral(" ([a-z]+)=\"([^\"]*)\""));
    auto it = attrRe.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        // Decoding first exposes a blank written as a reference, such as "&#32;". isSpace also
        // covers U+00A0 and U+3000, but not the zero-width U+200B.
        const QString value = vorn::ui::decodeCharacterReferences(m.captured(2));
        if (!value.isEmpty() && value.front().isSpace())
            return m.captured(1) + u'=' + m.captured(2);
    }
    return {};
}

// Random tag soup: allowed and other tags in any case, attributes with and
// without quotes, addresses behind every kind of blank, hostile styles,
// references, comments, stray "<" and ">".
class TagSoup {
public:
    // The generator is deterministic: the same build with the same seed makes the same documents
    // in the same order, so a failure can be repeated.
    explicit TagSoup(quint32 seed) : m_rng(seed) {}

    // Joins 0 to 40 pieces. They are drawn independently, so end tags rarely fit the start tags
    // before them, and the document may be empty.
    QString next()
    {
        QString soup;
        const int pieces = bounded(0, 40);
        for (int i = 0; i < pieces; ++i)
            soup += piece();
        return soup;
    }

private:
    // Both ends are included: QRandomGenerator leaves out its upper bound, hence the + 1.
    // bounded(0, 4) == 0 is therefore true one time in five.
    int bounded(int low, int high) { return int(m_rng.bounded(low, high + 1)); }
    // N is deduced from the array, so a list can grow without a count to update. An entry listed
    // twice is drawn twice as often.
    template <size_t N>
    QString pick(const char16_t* const (&list)[N])
    {
        return QString::fromUtf16(list[m_rng.bounded(quint32(N))]);
    }

    QString piece()
    {
        // Single characters that mean something to a parser are in here on purpose: next to other
        // pieces they form broken tags, stray quotes and half-written references.
        static const char16_t* const texts[] = {u"text", u" ", u"\n", u"&", u"&amp;", u"&#x3000;", u"&#92;",
                                                u"&lt;", u">", u"\"", u"'", u"2024-05-01", u"é漢", u"=", u"/"};
        // Allowed names mixed with ones the sanitiser drops, such as "div" and "h4", and with
        // upper-case spellings. "script" and "style" matter most, since their content goes too
        // when an end tag follows.
        static const char16_t* const names[] = {u"a", u"A", u"img", u"span", u"p", u"em", u"strong", u"code",
                                                u"pre", u"blockquote", u"ul", u"ol", u"li", u"h1", u"h2",
                                                u"h3", u"br", u"hr", u"u", u"s", u"del", u"div", u"script",
                                                u"style", u"table", u"h4", u"SPAN", u"Em"};
        static const char16_t* const others[] = {u"<!-- c -->", u"<!--", u"-->", u"<!DOCTYPE html>", u"<?x?>",
                                                 u"<", u"< >", u"<>"};
        // Of ten equally likely cases three give text, one a comment or stray bracket, two an end
        // tag; the other four fall out of the switch and build a start tag.
        switch (bounded(0, 9)) {
        case 0:
        case 1:
        case 2: return pick(texts);
        case 3: return pick(others);
        case 4:
        case 5: return QStringLiteral("</") + pick(names) + u'>';
        default: break;
        }
        QString tag = u'<' + pick(names);
        // Names are drawn anew each time, so a tag with two or more attributes can repeat one and
        // exercise the rule that the last value wins.
        const int attributes = bounded(0, 4);
        for (int i = 0; i < attributes; ++i)
            tag += u' ' + attribute();
        if (bounded(0, 4) == 0)
            tag += u'/';
        return tag + u'>';
    }

    // The kind of value follows the name, so that many attributes get past the name check and
    // reach the address, style and size checks. Names such as "onclick" and "class" get plain
    // padded text.
    QString attribute()
    {
        static const char16_t* const names[] = {u"href", u"src", u"title", u"alt", u"style", u"width",
                                                u"height", u"onclick", u"class", u"HREF"};
        // The empty string stands twice to make unpadded values more common. U+200B is the odd one
        // out: it is invisible, yet Qt does not count it as a space, so an address behind it has
        // no valid scheme.
        static const char16_t* const blanks[] = {u"", u"", u" ", u"\u3000", u"\u00A0", u"\n", u"&#32;",
                                                 u"&#x3000;", u"\u200B", u"\t"};
        // Accepted and refused addresses side by side. The last one reads "javascript:x" once its
        // reference is decoded, as 106 is the code of "j".
        static const char16_t* const addresses[] = {u"https://x/?a=1&amp;b=2", u"javascript:alert(1)",
                                                    u"image://attachments/a", u"qrc:/a.png",
                                                    u"data:image/png;base64,AA", u"file:///etc/passwd",
                                                    u"vorn://page/1", u"x", u"", u"&#106;avascript:x"};
        // "\\75 " is the CSS escape for "u", so that value means "url(x)". The 20000pt size meets
        // the upper limit on font sizes instead of being refused.
        static const char16_t* const styles[] = {u"color:red", u"font-size:20000pt", u"font-family:\"A B\"",
                                                 u"background-color:\\75 rl(x)", u"color: rgb(1, 2, 3)",
                                                 u"color:expression(x)", u"font-size:12px; color:#abc",
                                                 u"font-family:a/**/b", u"text-decoration:none"};
        static const char16_t* const sizes[] = {u"100", u"99999999", u" 12 ", u"", u"50%", u"0"};
        const QString name = pick(names);
        QString value;
        const QString lowered = name.toLower();
        if (lowered == u"href" || lowered == u"src")
            value = pick(blanks) + pick(addresses) + pick(blanks);
        else if (lowered == u"style")
            value = pick(blanks) + pick(styles);
        else if (lowered == u"width" || lowered == u"height")
            value = pick(sizes);
        else
            value = pick(blanks) + QStringLiteral("t&quot;x") + pick(blanks);
        // Writes the value in single quotes, unquoted, not at all, or in double quotes. Quotes of
        // the enclosing kind are swapped for the other kind so that they do not end the value
        // early: font-family:"A B" in double quotes becomes 'A B'.
        switch (bounded(0, 3)) {
        case 0: return name + QStringLiteral("='") + QString(value).replace(u'\'', u'"') + u'\'';
        // Spaces and ">" would cut an unquoted value short, so they are taken out: "color: rgb(1,
        // 2, 3)" becomes "color:rgb(1,2,3)". Tabs, line feeds and wide blanks stay and may still
        // end it.
        case 1: return name + u'=' + QString(value).remove(u' ').remove(u'>');
        case 2: return name;
        default: return name + QStringLiteral("=\"") + QString(value).replace(u'"', u'\'') + u'"';
        }
    }

    // Advanced by every draw, so one more entry in a list or one more call changes the documents
    // that follow.
    QRandomGenerator m_rng;
};

} // namespace

// Qt Test runs each slot once for every row its "_data" slot adds, and QFETCH finds a column by
// its exact name and type. A renamed column must be changed in both slots. As Q_OBJECT stands in a
// .cpp file, the generated .moc has to be included at the end.
class TestSanitizer : public QObject {
    Q_OBJECT

private slots:
    // An empty "tag" column means that the tag is left out altogether.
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
        // An end tag is written bare, so the class given here does not come back.
        QTest::newRow("closing strong") << "Strong" << "class=x" << true << false << "</strong>";
        QTest::newRow("self-closing br") << "br" << "" << false << true << "<br/>";
        QTest::newRow("attachment image") << "img" << "alt=x|src=image://attachments/abc" << false << true
                                          << "<img src=\"image://attachments/abc\" alt=\"x\"/>";
        // The order written is fixed as src, alt, title, width, height, whatever order the hash
        // gives. The "onerror" entry disappears without affecting the rest.
        QTest::newRow("image attributes in order") << "img" << "height=2|width=1|title=t|alt=a|src=qrc:/i.png|onerror=x"
                                                   << false << false
                                                   << "<img src=\"qrc:/i.png\" alt=\"a\" title=\"t\" width=\"1\" height=\"2\">";
        // A refused address removes the whole image, whereas a link in the same position loses its
        // href and stays as "<a>".
        QTest::newRow("web image dropped") << "img" << "src=https://host/a.png" << false << false << "";
        QTest::newRow("image without src dropped") << "img" << "alt=x" << false << false << "";
        QTest::newRow("local file image dropped") << "img" << "src=file:///etc/passwd" << false << false << "";
        QTest::newRow("share file image dropped") << "img" << "src=FILE://server/share/a.png" << false << false << "";
        // Blanks at both ends go, but the case of the address is kept; the scheme comparison
        // ignores case.
        QTest::newRow("resource image written trimmed") << "img" << "src= QRC:/icons/a.png " << false << false
                                                        << "<img src=\"QRC:/icons/a.png\">";
        QTest::newRow("inline image data") << "img" << "src=data:image/png;base64,AAAA" << false << false
                                           << "<img src=\"data:image/png;base64,AAAA\">";
        QTest::newRow("script href dropped") << "a" << "href=JavaScript:alert(1)" << false << false << "<a>";
        QTest::newRow("fragment href dropped") << "a" << "href=#top" << false << false << "<a>";
        QTest::newRow("relative href dropped") << "a" << "href=/page" << false << false << "<a>";
        QTest::newRow("ftp href dropped") << "a" << "href=ftp://host" << false << false << "<a>";
        QTest::newRow("padded https written trimmed") << "a" << "href= https://host/ " << false << false
                                                      << "<a href=\"https://host/\">";
        QTest::newRow("file link kept") << "a" << "href=file:///home/u/a.txt" << false << false
                                        << "<a href=\"file:///home/u/a.txt\">";
        // The style value passes through the style filter on the way, which turns "color: red"
        // into "color:red;".
        QTest::newRow("link attributes in order") << "a" << "style=color: red|title=T|href=vorn://page/1|onclick=x"
                                                  << false << false
                                                  << "<a href=\"vorn://page/1\" title=\"T\" style=\"color:red;\">";
        QTest::newRow("values escaped") << "a" << "title=\"<&>\"" << false << false
                                        << "<a title=\"&quot;&lt;&amp;&gt;&quot;\">";
        QTest::newRow("ol loses start") << "ol" << "start=3" << false << false << "<ol>";
        QTest::newRow("code loses class") << "code" << "class=language-cpp" << false << false << "<code>";
        // The span itself stays when nothing of its style is left; just the attribute goes.
        QTest::newRow("span without usable style") << "span" << "style=position:fixed" << false << false << "<span>";
        // 99999999 has eight digits and is dropped, while " 120 " is trimmed to three and kept. A
        // bad size costs the image that one attribute.
        QTest::newRow("image sizes of 1 to 4 digits only")
            << "img" << "src=qrc:/a|width=99999999|height= 120 " << false << false
            << "<img src=\"qrc:/a\" height=\"120\">";
        QTest::newRow("image sizes with units dropped") << "img" << "src=qrc:/a|width=50%|height=12px" << false
                                                       << false << "<img src=\"qrc:/a\">";
        // A parser would treat "<a .../>" as still open, so an explicit end tag is written in
        // place of the slash.
        QTest::newRow("self-closed link written open and closed") << "a" << "href=https://x/" << false << true
                                                                  << "<a href=\"https://x/\"></a>";
        // "</br>" has nothing to close, and browsers turn it into an extra line break.
        QTest::newRow("void element has no end tag") << "br" << "" << true << false << "";
    }

    void buildAllowedTag()
    {
        QFETCH(QString, name);
        QFETCH(QString, attributes);
        QFETCH(bool, closing);
        QFETCH(bool, selfClosing);
        QFETCH(QString, tag);
        QHash<QString, QString> map;
        // Skipping empty parts makes "" an empty map. The value is everything after the first "=",
        // so it may contain "=" itself, and its blanks are kept for the rows about trimming. A "|"
        // cannot be part of a value.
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
        // The scheme name alone is not enough: "http:" lacks the two slashes.
        QTest::newRow("short") << "http:" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "page.html" << false;
        // U+3000 counts as a space in Qt and is trimmed before the scheme is compared. The two
        // characters in the next rows are not spaces, so they stay in front and the address no
        // longer starts with a known scheme.
        QTest::newRow("behind an ideographic space") << "\u3000https://x" << true;
        QTest::newRow("behind a zero-width space") << "\u200Bhttps://x" << false;
        QTest::newRow("behind a byte order mark") << QStringLiteral("\uFEFFhttps://x") << false;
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
        // Names come out in lower case, values keep theirs ("Red"), blanks around both are
        // trimmed, and each kept declaration ends with ";". The one refused in the middle does not
        // affect its neighbours.
        QTest::newRow("mixed") << " Color : Red ; background-image:url(x); font-size:12px" << "color:Red;font-size:12px;";
        QTest::newRow("url in any case") << "background-color: URL(x)" << "";
        QTest::newRow("no value") << "color:" << "";
        QTest::newRow("no property") << ":red" << "";
        QTest::newRow("no colon") << "color" << "";
        // Declarations keep the order of the input, unlike the attributes of a tag, which are put
        // in a fixed order.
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
        // The names "HREF" and "href" are the same key after lower-casing, so the later value "c"
        // replaces "a b". "disabled" has no value and leaves no entry.
        QTest::newRow("last wins, bare names skipped") << " HREF = 'a b' title='x' disabled href=c" << "href=c|title=x";
        // Without a closing quote the value runs to the end of the text.
        QTest::newRow("unterminated quote") << "title='unterminated" << "title=unterminated";
        // An "=" with no name before it leaves the result empty: even the well-formed href after
        // it is not picked up.
        QTest::newRow("equals first") << "=x href='y'" << "";
        QTest::newRow("final name without value") << "a=1 b" << "a=1";
        QTest::newRow("name then end after equals") << "a=1 b=" << "a=1";
        // A slash does not end an unquoted value, so "x/y" stays whole.
        QTest::newRow("unquoted value stops at blank") << "src=x/y alt=z" << "alt=z|src=x/y";
        QTest::newRow("case kept in values") << "Title=\"MiXed\"" << "title=MiXed";
        // "&amp;lt;" becomes "&lt;" and no further; a second round would make it "<", which the
        // input never meant.
        QTest::newRow("references decoded once") << "href=\"a?b=1&amp;c=2&amp;lt;\" title='&#39;q&#x27;'"
                                                  << "href=a?b=1&c=2&lt;|title='q'";
    }

    void parseAttributes()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        // attrsText sorts by name, so the expected strings list the attributes alphabetically, not
        // in the order of the input.
        QCOMPARE(attrsText(vorn::ui::parseAttributes(text)), parsed);
    }

    void decodeCharacterReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("named") << "&lt;&gt;&amp;&quot;&apos;" << "<>&\"'";
        // The codes 106, hex 61 and hex 76 are "j", "a" and "v"; the "x" that marks a hexadecimal
        // number may be in either case.
        QTest::newRow("decimal and hex") << "&#106;&#X61;&#x76;" << "jav";
        // A code above FFFF needs two UTF-16 units, so writing it as a single QChar would lose
        // part of it.
        QTest::newRow("astral") << "&#x1F600;" << QString::fromUtf8("😀");
        // Zero and numbers beyond 10FFFF, the last Unicode code point, give the replacement
        // character instead of a NUL or an invalid unit.
        QTest::newRow("nul and out of range") << "&#0;&#x110000;" << QString::fromUtf8("\uFFFD\uFFFD");
        // The final ";" is required: "&amp" without it is left as text, as are unknown names and
        // numbers without valid digits.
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
        // For script and style everything up to the end tag goes, not just the tags, and the end
        // tag is found in any case.
        QTest::newRow("script with content") << "a<script>x<b>y</b></SCRIPT>b" << "ab";
        QTest::newRow("style with content") << "a<style type=x>p{}</style>b" << "ab";
        // With no end tag to be found, the start tag alone is dropped. Removing the rest would let
        // one stray "<script>" empty the whole document.
        QTest::newRow("unclosed script keeps what follows") << "a<script>b<em>c</em>" << "ab<em>c</em>";
        QTest::newRow("many unclosed scripts") << "<script>a<script>b<style>c" << "abc";
        QTest::newRow("comment") << "a<!-- x -->b" << "ab";
        // A comment ends at "-->", not at the first ">". Otherwise the tail of the JSON, from b"]}
        // on, would show up as text.
        QTest::newRow("comment holding greater-than")
            << "<!-- vorn-kanban v1 {\"cards\":[\"a>b\"]} -->after" << "after";
        QTest::newRow("short comment") << "a<!-->b" << "ab";
        // No "-->" follows, so the cut ends at the first ">": "<!-- x >" goes and " y" stays.
        QTest::newRow("unclosed comment falls back to one tag") << "a<!-- x > y" << "a y";
        QTest::newRow("declaration") << "<!DOCTYPE html>x" << "x";
        QTest::newRow("processing instruction") << "<?xml x?>y" << "y";
        QTest::newRow("empty tag") << "a<>b< >c" << "abc";
        // A "<" with no ">" after it cannot be a tag, so the rest is kept as escaped text, its
        // quotes included.
        QTest::newRow("unclosed less-than escaped") << "a<div class=\"x\"\nmore" << "a&lt;div class=&quot;x&quot;\nmore";
        QTest::newRow("closing tag with blank") << "<em>x</ em>" << "<em>x</em>";
        QTest::newRow("event attribute dropped with tag") << "<div onclick=\"x\">t</div>" << "t";
        // The value is decoded to "a=1&b=2" and escaped once when written. Without the decoding
        // step it would come out as "&amp;amp;".
        QTest::newRow("ampersand address not double escaped") << "<a href=\"https://x/?a=1&amp;b=2\">t</a>"
                                                              << "<a href=\"https://x/?a=1&amp;b=2\">t</a>";
        // The apostrophe is not escaped again; values are written in double quotes, where it is
        // harmless.
        QTest::newRow("cmark apostrophe reference") << "<a href=\"https://x/it&#x27;s\">t</a>"
                                                    << "<a href=\"https://x/it's\">t</a>";
        // The value moves from single to double quotes, so the quotes around the family name have
        // to become "&quot;". The ";" ending that reference is not a separator between
        // declarations; the one after it is.
        QTest::newRow("span from inline markup")
            << "<span style='font-family: \"O&#39;B\"; color: #ff0000;'>x</span>"
            << "<span style=\"font-family:&quot;O'B&quot;;color:#ff0000;\">x</span>";
        // Code 114 is "r". References are decoded before the style is examined, so the filter sees
        // "url(x)" and refuses that declaration.
        QTest::newRow("entity-hidden url in style") << "<span style=\"color:red;background-color:u&#114;l(x)\">x</span>"
                                                    << "<span style=\"color:red;\">x</span>";
        // The name is not cut at the first non-ASCII letter; read as "p", the tag would have been
        // let through.
        QTest::newRow("non-ASCII tag name") << "<pé>x</pé>" << "x";
    }

    void sanitizeHtml()
    {
        QFETCH(QString, html);
        QFETCH(QString, clean);
        QCOMPARE(vorn::ui::sanitizeHtml(html), clean);
    }

    // Rows carry no expected output, since firstViolation judges the result by rule; a new case
    // needs just its input. The Markdown rows, such as "[x](javascript:alert(1))", are plain text
    // to the sanitiser and matter for the pass through Cmark.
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
        // Each input is tried twice: as HTML given straight to the sanitiser, and as Markdown
        // through the renderer, where the markup reaching the output may have been produced from
        // Markdown syntax.
        const QString direct = vorn::ui::sanitizeHtml(input);
        QVERIFY2(firstViolation(direct).isEmpty(),
                 qPrintable(firstViolation(direct) + QStringLiteral("\nin: ") + direct));
        const QString rendered = Cmark().toHtml(input);
        QVERIFY2(firstViolation(rendered).isEmpty(),
                 qPrintable(firstViolation(rendered) + QStringLiteral("\nin: ") + rendered));
        // "alert(1)" may remain as harmless text. What may not remain is that text directly
        // followed by a raw script end tag.
        QVERIFY(!rendered.contains(QStringLiteral("alert(1)</script"), Qt::CaseInsensitive));
    }

    // What the address check judged is what is written: the trimmed value,
    // never one that a browser or Qt would read as a relative address.
    void addressesWrittenAsChecked_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("clean");
        QTest::newRow("ideographic space before an attachment")
            << QStringLiteral("<img src=\"\u3000image://attachments/../../../home/u/private.jpg\">")
            << QStringLiteral("<img src=\"image://attachments/../../../home/u/private.jpg\">");
        QTest::newRow("no-break space before a link") << QStringLiteral("<a href=\"\u00A0https://x/\">t</a>")
                                                      << QStringLiteral("<a href=\"https://x/\">t</a>");
        QTest::newRow("line feed before a link") << QStringLiteral("<a href=\"\nhttps://x/ \">t</a>")
                                                 << QStringLiteral("<a href=\"https://x/\">t</a>");
        // The reference is decoded before trimming, so this blank is removed like one typed
        // directly.
        QTest::newRow("blank written as a reference") << QStringLiteral("<img src=\"&#x3000;qrc:/a.png\">")
                                                      << QStringLiteral("<img src=\"qrc:/a.png\">");
        // The character stays in front of the scheme, so the check fails and the link loses its
        // address. In the next row the same failure removes the whole image, leaving the "t" after
        // it.
        QTest::newRow("zero-width space is no blank") << QStringLiteral("<a href=\"\u200Bhttps://x/\">t</a>")
                                                      << QStringLiteral("<a>t</a>");
        QTest::newRow("byte order mark before an image")
            << QStringLiteral("<img src=\"\uFEFFimage://attachments/a\">t") << QStringLiteral("t");
        QTest::newRow("title and alt written trimmed")
            << QStringLiteral("<img src=\"qrc:/a\" alt=\" \u3000x \" title=\"\n t\">")
            << QStringLiteral("<img src=\"qrc:/a\" alt=\"x\" title=\"t\">");
        // After trimming nothing is left of the title, and an empty value is not written.
        QTest::newRow("blank title dropped") << QStringLiteral("<a title=\" \u3000\">t</a>") << QStringLiteral("<a>t</a>");
    }

    void addressesWrittenAsChecked()
    {
        QFETCH(QString, html);
        QFETCH(QString, clean);
        QCOMPARE(vorn::ui::sanitizeHtml(html), clean);
    }

    // Each allowed property keeps only values of its own kind: colours,
    // sizes, keywords and family names; no escape, at-rule, comment or
    // function but the colour ones passes. Sizes stop at 72pt (96px).
    void styleValuesByKind_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("kept");
        // In CSS a backslash with a hex code stands for that character: 75 is "u", so a browser
        // reads "url(x)". The next row spells all three letters that way.
        QTest::newRow("escaped url") << "background-color:\\75 rl(x)" << "";
        QTest::newRow("escaped url, long form") << "background-color:\\0075\\0072\\006c(x)" << "";
        QTest::newRow("expression") << "color:expression(alert(1))" << "";
        QTest::newRow("image-set") << "background-color:image-set(\"x.png\" 1x)" << "";
        QTest::newRow("image") << "background-color:image(x.png)" << "";
        QTest::newRow("javascript in a family") << "font-family:javascript:alert(1)" << "";
        QTest::newRow("javascript as a colour") << "color:javascript:alert(1)" << "";
        QTest::newRow("comment") << "font-family:a/**/b;color:red/**/" << "";
        QTest::newRow("at-rule") << "font-family:@import" << "";
        QTest::newRow("other function") << "font-size:calc(100px);color:var(--x)" << "";
        // The whole value has to match its kind; an acceptable start does not excuse what follows.
        // The same applies to "!important" below.
        QTest::newRow("colour function followed by more") << "color:rgb(1,2,3) url(x)" << "";
        QTest::newRow("important") << "color:red !important" << "";
        QTest::newRow("hex colours") << "color:#fff;background-color:#FFAA0080"
                                     << "color:#fff;background-color:#FFAA0080;";
        // A property given several times is kept each time, so one row can hold many values. Both
        // the comma form and the space form with a slash before the alpha value are accepted.
        QTest::newRow("colour functions")
            << "color:rgb(255, 0, 0);background-color:rgba(0,0,0,.5);color:hsl(120 50% 50%);"
               "background-color:hsla(120deg, 50%, 50%, 0.3);color:rgb(255 0 0 / 50%)"
            << "color:rgb(255, 0, 0);background-color:rgba(0,0,0,.5);color:hsl(120 50% 50%);"
               "background-color:hsla(120deg, 50%, 50%, 0.3);color:rgb(255 0 0 / 50%);";
        // Two hex digits, two components instead of three, letters for numbers, and two colour
        // names in one value.
        QTest::newRow("bad colours") << "color:#ff;color:rgb(1,2);color:rgb(a,b,c);color:red blue" << "";
        // A family name may be unquoted and may hold letters outside ASCII.
        QTest::newRow("family lists")
            << QStringLiteral("font-family:\"Noto Sans\", 'DejaVu Serif', monospace;font-family:Zürich Sans")
            << QStringLiteral("font-family:\"Noto Sans\", 'DejaVu Serif', monospace;font-family:Zürich Sans;");
        // Text straight after a closing quote, an empty entry between two commas, and a backslash
        // inside quotes: each one invalidates the whole list, not just the entry.
        QTest::newRow("bad families") << "font-family:\"a\"b;font-family:a,,b;font-family:\"a\\\"b\"" << "";
        QTest::newRow("sizes and keywords")
            << "font-size:12pt;font-size:12.5px;font-size:large;font-weight:700;font-weight:bold;"
               "font-style:italic;text-decoration:underline line-through"
            << "font-size:12pt;font-size:12.5px;font-size:large;font-weight:700;font-weight:bold;"
               "font-style:italic;text-decoration:underline line-through;";
        // Sizes need a px or pt unit or a keyword, and a plain positive number: no exponent, no
        // sign, no zero. These are dropped, while a size that is merely too large is reduced, as
        // in the rows below.
        QTest::newRow("bad sizes and keywords")
            << "font-size:12;font-size:2em;font-size:-3pt;font-size:0pt;font-size:1e9pt;font-weight:10000;"
               "font-style:slanted;text-decoration:blink"
            << "";
        QTest::newRow("huge point size clamped") << "font-size:20000pt" << "font-size:72pt;";
        // The unit is written in lower case when the size is reduced.
        QTest::newRow("point size just above clamped") << "font-size:72.5PT" << "font-size:72pt;";
        QTest::newRow("largest point size kept") << "font-size:72pt" << "font-size:72pt;";
        // One point is 4/3 of a pixel, so 96px is the same limit as 72pt.
        QTest::newRow("huge pixel size clamped") << "font-size:97px" << "font-size:96px;";
    }

    void styleValuesByKind()
    {
        QFETCH(QString, style);
        QFETCH(QString, kept);
        QCOMPARE(vorn::ui::sanitizeStyle(style), kept);
    }

    // Decoding looks for ";" only as far as a reference can reach. The last
    // row cannot finish within the test's time limit when every "&" searches
    // the rest of the value.
    void referencesDecodeLinearly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        // If each "&" searched to the end, n of them would cost about n * n / 2 steps: some
        // 8,000,000,000,000 for the four million below, against a few million with a bounded
        // search.
        const QString amps200k(200'000, u'&');
        const QString amps640k(640'000, u'&');
        const QString amps4m(4'000'000, u'&');
        QTest::newRow("200000 ampersands") << amps200k << amps200k;
        QTest::newRow("640000 ampersands") << amps640k << amps640k;
        // The reference after the run must still be decoded, so giving up early on a long run of
        // "&" would fail here. The extra ";" is plain text and stays.
        QTest::newRow("4000000 ampersands, then a reference") << amps4m + QStringLiteral("&amp;;")
                                                              << amps4m + QStringLiteral("&;");
        // The 16-letter name is left as it is, and decoding goes on behind it with "&lt;".
        QTest::newRow("reference after a long name") << "&abcdefghijklmnop;&lt;" << "&abcdefghijklmnop;<";
        // Leading zeros count towards the length: eight hex digits are still within reach, ten are
        // not, although both spell the same code.
        QTest::newRow("longest numeric reference") << "&#x0001F600;&#x000001F600;"
                                                   << QString::fromUtf8("😀&#x000001F600;");
    }

    void referencesDecodeLinearly()
    {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(vorn::ui::decodeCharacterReferences(text), decoded);
    }

    // Sends the long run through the whole path of parsing, decoding and escaping. Each "&" grows
    // to five characters, so 200,000 become a million, and that has to stay quick as well.
    void ampersandAttribute()
    {
        const QString amps(200'000, u'&');
        QCOMPARE(vorn::ui::sanitizeHtml(QStringLiteral("<a title=\"") + amps + QStringLiteral("\">x</a>")),
                 QStringLiteral("<a title=\"") + QStringLiteral("&amp;").repeated(200'000)
                     + QStringLiteral("\">x</a>"));
    }

    // Allowed elements come out well nested whatever the input: end tags that
    // close nothing go, what is open is closed, a link never opens in a link.
    void outputIsBalanced_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("clean");
        // A paragraph does not close the link; the missing end tag is added at the end of the
        // document.
        QTest::newRow("unclosed link") << "<a href=\"https://x/\">t<p>below</p>"
                                       << "<a href=\"https://x/\">t<p>below</p></a>";
        // The link is closed on the spot, so the "t" after it is not part of the link.
        QTest::newRow("self-closed link") << "<a href=\"https://x/\"/>t" << "<a href=\"https://x/\"></a>t";
        QTest::newRow("end tags that close nothing") << "</a></em>t</p>" << "t";
        // "</em>" first closes the strong inside it. The later "</strong>" then has nothing to
        // close and is dropped, which leaves "y" outside both.
        QTest::newRow("crossed elements") << "<em><strong>x</em>y</strong>" << "<em><strong>x</strong></em>y";
        // The inner start tag is dropped together with the end tag that belongs to it, the one
        // after "2". Had that end tag closed the outer link, "3" would have fallen out of it.
        QTest::newRow("link in a link") << "<a href=\"https://a/\">1<a href=\"https://b/\">2</a>3</a>4"
                                        << "<a href=\"https://a/\">123</a>4";
        // A self-closed inner link has no end tag of its own, so here the first "</a>" does close
        // the outer link.
        QTest::newRow("self-closed link in a link") << "<a href=\"https://a/\">1<a href=\"https://b/\"/>2</a>3"
                                                    << "<a href=\"https://a/\">12</a>3";
        QTest::newRow("self-closed elements that are not void") << "<p/><span style=\"color:red\"/>"
                                                                << "<p></p><span style=\"color:red;\"></span>";
        // End tags of void elements are dropped. Each start tag keeps the form it came in, so
        // "<br>" and "<hr/>" both stay as they are.
        QTest::newRow("void elements") << "a<br></br><hr/></hr><img src=\"qrc:/i\"></img>b"
                                       << "a<br><hr/><img src=\"qrc:/i\">b";
        // Open elements are closed from the innermost outwards.
        QTest::newRow("open at the end") << "<ul><li><em>x" << "<ul><li><em>x</em></li></ul>";
        // The escaped rest of the text still belongs to the em, so the added end tag comes after
        // it.
        QTest::newRow("open before an unclosed less-than") << "<em>x<b" << "<em>x&lt;b</em>";
        QTest::newRow("dropped image opens nothing") << "<img src=\"https://x/\">t</img>" << "t";
    }

    void outputIsBalanced()
    {
        QFETCH(QString, html);
        QFETCH(QString, clean);
        const QString out = vorn::ui::sanitizeHtml(html);
        QCOMPARE(out, clean);
        // Checks the nesting separately from the comparison, so a badly nested expected string in
        // a row is caught too.
        QVERIFY2(nestingFault(out).isEmpty(), qPrintable(nestingFault(out)));
    }

    // Over random tag soup: the output is a fixed point of the sanitiser, well
    // nested, allowed, and no attribute value starts with a blank; the same
    // holds for the renderer's output.
    void tagSoupProperties()
    {
        // The fixed seed makes every run try the same documents; another number tries others.
        TagSoup soup(20240501);
        // One renderer serves all documents, so anything it kept from one call to the next could
        // surface here as well.
        Cmark cmark;
        for (int i = 0; i < 3000; ++i) {
            const QString input = soup.next();
            // Two outputs for each of 3000 documents, 6000 in all, each put through the four
            // checks below.
            for (const QString& out : {vorn::ui::sanitizeHtml(input), cmark.toHtml(input)}) {
                const auto context = [&](const QString& fault) {
                    return qPrintable(fault + QStringLiteral("\ninput: ") + input + QStringLiteral("\nout: ") + out);
                };
                // Fails when something is escaped twice, for example "&amp;" growing to
                // "&amp;amp;", or when the first pass leaves something that the second still
                // removes.
                QVERIFY2(vorn::ui::sanitizeHtml(out) == out, context(QStringLiteral("not a fixed point")));
                QVERIFY2(nestingFault(out).isEmpty(), context(nestingFault(out)));
                QVERIFY2(valueWithLeadingBlank(out).isEmpty(), context(valueWithLeadingBlank(out)));
                QVERIFY2(firstViolation(out).isEmpty(), context(firstViolation(out)));
            }
        }
    }

    // Running the sanitiser over its own output changes nothing.
    void outputIsStable()
    {
        // The first pass does change this input: "position" goes and "color: red" is rewritten.
        // That is why its result, not the input, is compared with the second pass. The quotes and
        // "&lt;" would show double escaping.
        const QString once = vorn::ui::sanitizeHtml(
            QStringLiteral("<p>a <a href=\"https://x/?a&amp;b\" title=\"&quot;t&quot;\">l</a>"
                           "<span style=\"color: red; position: fixed\">s</span><img src=\"qrc:/a\" alt=\"&lt;\"/></p>"));
        QCOMPARE(vorn::ui::sanitizeHtml(once), once);
    }
};

// Runs the tests without creating an application object. A test that needs one, for instance for
// an event loop, would need a different main macro.
QTEST_APPLESS_MAIN(TestSanitizer)
#include "tst_sanitizer.moc"
