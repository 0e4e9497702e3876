// Inline markup reads and writes runs faithfully, typed text comes back as typed, and edits keep runs in step.
#include "Cmark.h"
#include "InlineRichText.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <climits>

using vorn::ui::InlineRichText;

namespace {

// Runs are written in tables as "start-end{attr,attr}" items, for example
// "0-1{bold} 1-4{href=vorn://page/1,italic}". Attributes: bold, italic,
// underline, strike, href=, color=, family=, size=.
QVariantMap attrsFromSpec(const QString& spec)
{
    // Reads one comma-separated attribute list into the map form that the reader takes and
    // returns. Commas separate the attributes, so a value in a table cannot hold one. A flag can
    // only be written as set: rows that need bold to be false build that map by hand.
    QVariantMap attrs;
    // Empty parts are skipped, so an empty spec gives an empty map and "{}" stands for a run
    // without attributes.
    for (const QString& token : spec.split(u',', Qt::SkipEmptyParts)) {
        // Only the first '=' splits the token, so an address may hold more of them: "href=a?b=1"
        // gives the key href and the value "a?b=1".
        const qsizetype eq = token.indexOf(u'=');
        // For a flag eq is -1, and left() with a negative length returns the whole token. Only the
        // key is trimmed; blanks and line feeds in a value are part of what is tested.
        const QString key = token.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : token.mid(eq + 1);
        if (key == u"bold" || key == u"italic" || key == u"underline" || key == u"strike")
            attrs.insert(key, true);
        else if (key == u"href")
            attrs.insert(QStringLiteral("href"), value);
        else if (key == u"color")
            attrs.insert(QStringLiteral("color"), value);
        else if (key == u"family")
            attrs.insert(QStringLiteral("fontFamily"), value);
        else if (key == u"size")
            attrs.insert(QStringLiteral("fontPointSize"), value.toInt());
        else
            qFatal("unknown attribute in test table: %s", qPrintable(key));
    }
    // A key outside the list above ends the program through qFatal, so a misspelt attribute cannot
    // pass as a run without that attribute.
    return attrs;
}

// Turns a table cell into a run list exactly as written: nothing is sorted, clamped, joined or
// filled. Rows rely on this to hand the reader unsorted, overlapping, reversed or out-of-range
// runs.
QVariantList runsFromSpec(const QString& spec)
{
    // Both numbers take an optional minus sign, so "-3-1{italic}" reads as start -3 and end 1. An
    // attribute list may hold line feeds but no '}'. Text between the matches is passed over
    // silently, so a run with a typing error in its form vanishes from the list.
    static const QRegularExpression item(QStringLiteral("(-?\\d+)-(-?\\d+)\\{([^}]*)\\}"));
    QVariantList runs;
    auto it = item.globalMatch(spec);
    while (it.hasNext()) {
        const auto m = it.next();
        QVariantMap run;
        run.insert(QStringLiteral("start"), m.captured(1).toInt());
        run.insert(QStringLiteral("end"), m.captured(2).toInt());
        run.insert(QStringLiteral("attrs"), attrsFromSpec(m.captured(3)));
        runs.append(run);
    }
    return runs;
}

// Writes an attribute map back in the table form, in one fixed order, so that maps can be compared
// as readable strings. A row may list attributes in another order on the input side, but an
// expected cell must use this one: flags, href, color, family, size.
QString attrsSpec(const QVariantMap& attrs)
{
    QStringList parts;
    // A flag that is false prints the same as one that is absent. Tests for which that difference
    // matters compare the maps themselves.
    for (const char* key : {"bold", "italic", "underline", "strike"})
        if (attrs.value(QLatin1String(key)).toBool())
            parts << QLatin1String(key);
    // From here on presence decides, not the value, so an attribute wrongly kept with an empty
    // text would still show up, as "href=".
    if (attrs.contains(QStringLiteral("href")))
        parts << QStringLiteral("href=") + attrs.value(QStringLiteral("href")).toString();
    if (attrs.contains(QStringLiteral("color")))
        parts << QStringLiteral("color=") + attrs.value(QStringLiteral("color")).toString();
    if (attrs.contains(QStringLiteral("fontFamily")))
        parts << QStringLiteral("family=") + attrs.value(QStringLiteral("fontFamily")).toString();
    if (attrs.contains(QStringLiteral("fontPointSize")))
        parts << QStringLiteral("size=") + attrs.value(QStringLiteral("fontPointSize")).toString();
    return parts.join(u',');
}

// The counterpart of runsFromSpec for results. It prints the runs in list order without joining or
// sorting, so a wrong order or a needless split shows up as a difference.
QString runsSpec(const QVariantList& runs)
{
    QStringList items;
    for (const QVariant& v : runs) {
        const QVariantMap run = v.toMap();
        // The attributes are filled in last because each arg() call searches the result of the one
        // before: an address holding "%2" would otherwise have that part replaced by the end
        // position.
        items << QStringLiteral("%1-%2{%3}")
                     .arg(run.value(QStringLiteral("start")).toInt())
                     .arg(run.value(QStringLiteral("end")).toInt())
                     .arg(attrsSpec(run.value(QStringLiteral("attrs")).toMap()));
    }
    return items.join(u' ');
}

// A typing map holds the attributes for the next typed text. It has the same form as the
// attributes of a run but no positions, so the run syntax without the braces is enough.
QVariantMap typingFromSpec(const QString& spec)
{
    return attrsFromSpec(spec);
}

// Joins equal neighbours of a gapless run list, the form the reader returns.
QVariantList mergedRuns(const QVariantList& runs)
{
    // Each run is compared only with the last one kept, so the input must be in order. Two runs
    // join when their attributes are equal and one ends where the next starts: 0-1{bold} 1-3{bold}
    // becomes 0-3{bold}, and with a gap between them both would stay.
    QVariantList out;
    for (const QVariant& v : runs) {
        QVariantMap run = v.toMap();
        if (!out.isEmpty()) {
            // toMap() returns a copy, which is why the lengthened run is written back into the
            // list below.
            QVariantMap last = out.last().toMap();
            if (last.value(QStringLiteral("attrs")) == run.value(QStringLiteral("attrs"))
                && last.value(QStringLiteral("end")) == run.value(QStringLiteral("start"))) {
                last.insert(QStringLiteral("end"), run.value(QStringLiteral("end")));
                out.last() = last;
                continue;
            }
        }
        out.append(run);
    }
    return out;
}

// Half of a surrogate pair each, not a valid character alone. When the random tests happen to put
// the high one right before the low one, the two form an ordinary character again.
const QChar kLoneHigh(0xd800);
const QChar kLoneLow(0xdc00);

// What an attribute text reads back as: lone surrogates become U+FFFD.
QString withoutLoneSurrogates(QString s)
{
    // A proper pair is stepped over as a whole; any other surrogate unit is replaced in place, so
    // the length stays the same. For example, x, high, y, low becomes x, U+FFFD, y, U+FFFD.
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            s[i] = QChar::ReplacementCharacter;
    }
    return s;
}

// The runs as they read back from the text: the attribute texts as above,
// equal neighbours joined, bold and italic stopping short of the blanks at
// either end of a run.
QVariantList readBackRuns(const QString& text, const QVariantList& runs)
{
    // Works out the expected result without calling the code under test, in three steps whose
    // order matters: repair the attribute texts, join and trim, then join again. The runs must be
    // gapless, in order and inside the text, since their positions index it directly.
    QVariantList fixed;
    // The texts are repaired before anything is joined, because two neighbours that differ only in
    // which lone surrogate they hold are equal afterwards.
    for (const QVariant& v : runs) {
        QVariantMap run = v.toMap();
        QVariantMap attrs = run.value(QStringLiteral("attrs")).toMap();
        for (const char* key : {"href", "fontFamily"}) {
            if (attrs.contains(QLatin1String(key)))
                attrs.insert(QLatin1String(key), withoutLoneSurrogates(attrs.value(QLatin1String(key)).toString()));
        }
        run.insert(QStringLiteral("attrs"), attrs);
        fixed.append(run);
    }
    QVariantList out;
    // Drops empty pieces, so the caller can pass all three parts of a trimmed run without checking
    // which of them exist.
    auto add = [&](int start, int end, const QVariantMap& attrs) {
        if (start < end)
            out.append(QVariantMap{{"start", start}, {"end", end}, {"attrs", attrs}});
    };
    // Joining comes before trimming, because only the ends of the joined run count. For "a b" with
    // 0-2{bold} 2-3{bold}, the blank lies inside 0-3 and stays bold; trimming each run alone would
    // split it off.
    for (const QVariant& v : mergedRuns(fixed)) {
        const QVariantMap run = v.toMap();
        const QVariantMap attrs = run.value(QStringLiteral("attrs")).toMap();
        const int start = run.value(QStringLiteral("start")).toInt();
        const int end = run.value(QStringLiteral("end")).toInt();
        // Blanks matter only for bold and italic. A run that is only underlined, coloured or
        // linked keeps its blanks.
        if (!attrs.contains(QStringLiteral("bold")) && !attrs.contains(QStringLiteral("italic"))) {
            add(start, end, attrs);
            continue;
        }
        // For a run of blanks alone this scan reaches the end, the backward scan then stops at
        // once, and the whole run goes out as the first blank part. isSpace() also accepts tabs
        // and line feeds.
        int first = start;
        while (first < end && text[first].isSpace())
            ++first;
        int last = end;
        while (last > first && text[last - 1].isSpace())
            --last;
        // The blanks lose bold and italic but keep the rest: "ab " in bold and underline gives
        // 0-2{bold,underline} 2-3{underline}.
        QVariantMap blank = attrs;
        blank.remove(QStringLiteral("bold"));
        blank.remove(QStringLiteral("italic"));
        add(start, first, blank);
        add(first, last, attrs);
        add(last, end, blank);
    }
    // A blank part can now equal its neighbour. In "Hello bold world" with 6-11{bold}, the blank
    // 10-11{} joins the plain 11-16 to give 10-16{}.
    return mergedRuns(out);
}

} // namespace

// Qt Test calls each private slot as a test, once for every row that the slot of the same name
// ending in _data adds. The random generators therefore stand outside the slots section. Table
// rows check exact results for chosen cases, and the random tests check that reading and writing
// are inverse to each other.
class TestInlineRichText : public QObject {
    Q_OBJECT

private:
    // One instance serves all tests and rows. Text, runs and typing map are passed in with each
    // call and taken from its result, so the tests count on no call leaving anything behind for
    // the next.
    InlineRichText rt;

    // A random text from pieces that look like markup as often as like text.
    QString randomText(QRandomGenerator& rng)
    {
        // Both halves of many constructs are here as separate pieces, so chance can build valid
        // markup, broken markup, escapes of escapes and split surrogate pairs. With the fixed
        // seed, adding or moving a piece changes every text drawn.
        static const QStringList pieces = {
            QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" "), QStringLiteral("*"),
            QStringLiteral("**"), QStringLiteral("***"), QStringLiteral("_"), QStringLiteral("<"),
            QStringLiteral(">"), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("\\"),
            QStringLiteral("\n"), QStringLiteral("é"), QStringLiteral("漢"), QStringLiteral("😀"),
            QStringLiteral("<b>"), QStringLiteral("</b>"), QStringLiteral("<i>"), QStringLiteral("</span>"),
            QStringLiteral("<span style='color: #ff0000'>"), QStringLiteral("<a href='x'>"),
            QStringLiteral("</a>"), QStringLiteral("&amp;"), QStringLiteral("\\*"), QStringLiteral("\\<"),
            QStringLiteral("<br>"), QStringLiteral("'"), QStringLiteral("\""), QString(kLoneHigh),
            QString(kLoneLow), QStringLiteral("<a href='x\ny'>"),
        };
        QString text;
        // The upper bound is exclusive, so this gives 0 to 13 pieces, and the empty text is among
        // the cases.
        const int count = rng.bounded(0, 14);
        for (int i = 0; i < count; ++i)
            text += pieces.at(rng.bounded(int(pieces.size())));
        return text;
    }

    // Draws each attribute independently: a flag one time in three, an address one time in five,
    // the others one time in six. The map can hold several at once or stay empty.
    QVariantMap randomAttrs(QRandomGenerator& rng)
    {
        // Addresses with quotes, tag characters, line feeds and lone surrogates. The last one
        // holds the five characters "&#10;" as plain text, which must come back as those
        // characters and not as a line feed.
        static const QStringList hrefs = {QStringLiteral("vorn://page/1"),
                                          QStringLiteral("https://x.test/?a=1&b='2'"),
                                          QStringLiteral("a<b>c\"d"),
                                          QStringLiteral("https://x.test/a\nb"),
                                          QStringLiteral("\n"),
                                          QStringLiteral("x") + kLoneHigh + QStringLiteral("y"),
                                          kLoneLow + QStringLiteral("&#10;\r\t")};
        // Names that collide with the syntax of a style value: quotes of both kinds, backslashes,
        // a backslash and an "a" that could read as an escape, line feeds, and texts that look
        // like a further declaration.
        static const QStringList families = {QStringLiteral("Arial"), QStringLiteral("Noto \"Sans\""),
                                             QStringLiteral("O'Brien"), QStringLiteral("back\\slash"),
                                             QStringLiteral("Noto\nSans"), QStringLiteral("\\a \n "),
                                             QStringLiteral("A font-size: 5"), QStringLiteral("A; color: #ff0000"),
                                             QStringLiteral("F") + kLoneHigh, QString(kLoneLow)};
        // Lower-case digits only, because the reader returns colours in lower case and the random
        // test compares the values exactly.
        static const QStringList colors = {QStringLiteral("#ff0000"), QStringLiteral("#00a0ff")};
        QVariantMap attrs;
        for (const char* key : {"bold", "italic", "underline", "strike"})
            if (rng.bounded(3) == 0)
                attrs.insert(QLatin1String(key), true);
        if (rng.bounded(5) == 0)
            attrs.insert(QStringLiteral("href"), hrefs.at(rng.bounded(int(hrefs.size()))));
        if (rng.bounded(6) == 0)
            attrs.insert(QStringLiteral("fontFamily"), families.at(rng.bounded(int(families.size()))));
        // Draws 1 to 39. Zero and below are left out because they do not count as a set size.
        if (rng.bounded(6) == 0)
            attrs.insert(QStringLiteral("fontPointSize"), rng.bounded(1, 40));
        if (rng.bounded(6) == 0)
            attrs.insert(QStringLiteral("color"), colors.at(rng.bounded(int(colors.size()))));
        return attrs;
    }

    // Gapless runs over the text, cut at random places.
    QVariantList randomRuns(QRandomGenerator& rng, int length)
    {
        // Each run is 1 to 5 units long and the last is cut at the text's end, so the loop ends
        // and the list covers the text without gaps. An empty text gives an empty list. Cuts are
        // made by UTF-16 unit and may fall inside an emoji.
        QVariantList runs;
        int at = 0;
        while (at < length) {
            const int end = std::min(length, at + rng.bounded(1, 6));
            QVariantMap run;
            run.insert(QStringLiteral("start"), at);
            run.insert(QStringLiteral("end"), end);
            // A third of the runs are plain on purpose, and the others may turn out plain too.
            // Equal neighbours can therefore occur, which readBackRuns joins in the expectation.
            run.insert(QStringLiteral("attrs"), rng.bounded(3) == 0 ? QVariantMap() : randomAttrs(rng));
            runs.append(run);
            at = end;
        }
        return runs;
    }

private slots:
    // Each row gives markup, the text it must read as and the runs over that text. Columns are
    // fetched by name, but a row fills them in the order they are added here.
    void parse_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");

        // An empty text has no run at all, whereas any other text is covered from 0 to its end, by
        // a run without attributes where nothing is set.
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("plain") << "plain" << "plain" << "0-5{}";
        QTest::newRow("bold then plain") << "**a**b" << "ab" << "0-1{bold} 1-2{}";
        QTest::newRow("bold italic") << "***a***" << "a" << "0-1{bold,italic}";
        // A pair needs something between its markers. Two or four stars with nothing inside stay
        // text.
        QTest::newRow("lone pair of stars") << "**" << "**" << "0-2{}";
        QTest::newRow("four stars") << "****" << "****" << "0-4{}";
        QTest::newRow("unpaired marker") << "a**b" << "a**b" << "0-4{}";
        // Stars pair only within one line, so both markers stay in the text and count towards its
        // length of 7.
        QTest::newRow("no pair across a line feed") << "**a\nb**" << "**a\nb**" << "0-7{}";
        // What lies between a pair of markers is not searched for further markers, so the inner
        // stars are plain characters of the bold text.
        QTest::newRow("markers inside a pair stay") << "**a *b* c**" << "a *b* c" << "0-7{bold}";
        // Stars inside words pair as well, which is why serialize has to escape typed stars that
        // would find a partner.
        QTest::newRow("stars of an unescaped text") << "2*3*4" << "234" << "0-1{} 1-2{italic} 2-3{}";
        QTest::newRow("tags of an unescaped text") << "x <b>y</b>" << "x y" << "0-2{} 2-3{bold}";
        QTest::newRow("upper-case tag") << "<B>x</B>" << "x" << "0-1{bold}";
        QTest::newRow("unclosed tag runs to the end") << "<b>x" << "x" << "0-1{bold}";
        QTest::newRow("closing tag with nothing open") << "x</b>y" << "xy" << "0-2{}";
        // A closing tag ends whichever tag was opened last, whatever its name. Here </b> ends the
        // italic and leaves bold on for "c", then </i> ends the bold.
        QTest::newRow("closing tag pops the latest") << "<b>a<i>b</b>c</i>" << "abc"
                                                     << "0-1{bold} 1-2{bold,italic} 2-3{bold}";
        // del and strike set the same attribute, so "c" and "d" come back as one run, 2-4.
        QTest::newRow("strong em del strike")
            << "<strong>a</strong><em>b</em><del>c</del><strike>d</strike><u>e</u>" << "abcde"
            << "0-1{bold} 1-2{italic} 2-4{strike} 4-5{underline}";
        // A span without a style is kept as text, yet its closing tag is still taken as a tag and
        // disappears, leaving the 7 characters "<span>x".
        QTest::newRow("bare span is text") << "<span>x</span>" << "<span>x" << "0-7{}";
        QTest::newRow("br is text") << "<br>" << "<br>" << "0-4{}";
        QTest::newRow("less-than in text") << "a < b" << "a < b" << "0-5{}";
        QTest::newRow("tag with a blank is text") << "<b >x" << "<b >x" << "0-5{}";
        QTest::newRow("tag with a class is text") << "<u class='x'>y" << "<u class='x'>y" << "0-14{}";
        QTest::newRow("colour") << "<span style='color: #FF0000'>x</span>" << "x" << "0-1{color=#ff0000}";
        // The span sets no colour but still counts as open. Its closing tag ends the span rather
        // than the <b>, so "y" stays bold.
        QTest::newRow("upper-case colour property sets nothing but pairs")
            << "<b><span style='COLOR: #ff0000'>x</span>y</b>" << "xy" << "0-2{bold}";
        // Pixels are converted at 72 points to 96 pixels: 16px times 0.75 gives 12. The rows below
        // show the lower limit: 1px would be 0.75 and 0pt nothing, and both read as 1.
        QTest::newRow("px size") << "<span style='font-size: 16px'>x</span>" << "x" << "0-1{size=12}";
        QTest::newRow("1px size") << "<span style='font-size: 1px'>x</span>" << "x" << "0-1{size=1}";
        QTest::newRow("0pt size") << "<span style='font-size: 0pt'>x</span>" << "x" << "0-1{size=1}";
        QTest::newRow("unitless size") << "<span style='font-size:14'>x</span>" << "x" << "0-1{size=14}";
        // A number too large for int falls back to the smallest size instead of a wrapped value.
        QTest::newRow("size beyond int") << "<span style='font-size: 99999999999pt'>x</span>" << "x"
                                         << "0-1{size=1}";
        // Inside a double-quoted family name a backslash before a quote stands for the quote
        // itself.
        QTest::newRow("double-quoted family with escapes")
            << "<span style='font-family: \"Noto \\\"Sans\\\"\";'>x</span>" << "x" << "0-1{family=Noto \"Sans\"}";
        QTest::newRow("single-quoted family")
            << "<span style=\"font-family: 'Times New Roman'\">x</span>" << "x" << "0-1{family=Times New Roman}";
        // The entity is decoded before the style is read. That is how an apostrophe can stand in
        // an attribute that is itself closed by an apostrophe.
        QTest::newRow("family with an apostrophe")
            << "<span style='font-family: \"O&#39;Brien\";'>x</span>" << "x" << "0-1{family=O'Brien}";
        QTest::newRow("page link") << "<a href='vorn://page/42'>T</a>" << "T" << "0-1{href=vorn://page/42}";
        QTest::newRow("a without href is text") << "<a>x</a>" << "<a>x" << "0-4{}";
        // The tag is taken as a tag, so it leaves the text, but an empty address sets no
        // attribute.
        QTest::newRow("empty href makes no link") << "<a href=''>x</a>" << "x" << "0-1{}";
        // Decoding makes a single pass: "&amp;lt;" becomes "&lt;" and must not go on to become
        // "<".
        QTest::newRow("href entities decoded once")
            << "<a href='a?b=1&amp;c=&#39;2&#39;&amp;lt;'>x</a>" << "x" << "0-1{href=a?b=1&c='2'&lt;}";
        // Entities are decoded in attribute values only. In text they are ordinary characters, and
        // the escape there is the backslash.
        QTest::newRow("entities in text stay") << "&amp;" << "&amp;" << "0-5{}";
        QTest::newRow("less-than without greater-than") << "a<b" << "a<b" << "0-3{}";
        // The escaped star no longer opens a pair, so the other one has no partner and stays as
        // well.
        QTest::newRow("escaped star") << "2\\*3*4" << "2*3*4" << "0-5{}";
        QTest::newRow("escaped tag") << "\\<b>x" << "<b>x" << "0-4{}";
        QTest::newRow("escaped backslash") << "a\\\\b" << "a\\b" << "0-3{}";
        // The first backslash escapes the second, which leaves the star after them free to open
        // italic.
        QTest::newRow("escaped backslash before a marker") << "\\\\*a*" << "\\a" << "0-1{} 1-2{italic}";
        // A backslash only acts before punctuation. Before letters, ASCII or not, it is a
        // character of the text, so paths read back unchanged.
        QTest::newRow("backslash before other characters stays") << "C:\\path\\é" << "C:\\path\\é" << "0-9{}";
        QTest::newRow("escaped punctuation") << "\\_a\\_ \\`b\\` \\~~c\\~~ \\[d] \\#" << "_a_ `b` ~~c~~ [d] #"
                                             << "0-19{}";
        QTest::newRow("trailing backslash") << "a\\" << "a\\" << "0-2{}";
        QTest::newRow("escapes inside a text tag") << "<x\\*y>" << "<x*y>" << "0-5{}";
        // The escaped star and the one after it do not close the pair; the last two stars do.
        QTest::newRow("escaped star inside a pair") << "**a\\**b**" << "a**b" << "0-4{bold}";
        // Style values are read declaration by declaration.
        QTest::newRow("unquoted family holding a declaration")
            << "<span style='font-family: A font-size: 5'>x</span>" << "x" << "0-1{family=A font-size: 5}";
        QTest::newRow("quoted family holding a declaration")
            << "<span style='font-family: \"A font-size: 5\";'>x</span>" << "x" << "0-1{family=A font-size: 5}";
        // A semicolon inside the quotes belongs to the name, and the one after the closing quote
        // ends the declaration.
        QTest::newRow("quoted family holding a semicolon")
            << "<span style='font-family: \"a;b\"; font-size: 9pt'>x</span>" << "x" << "0-1{family=a;b,size=9}";
        // The property name must match as a whole: "color" at the end of "background-color" does
        // not count.
        QTest::newRow("colour of another property sets nothing")
            << "<span style='background-color: #ff0000'>x</span>" << "x" << "0-1{}";
        // "large" cannot be read as a size and is passed over, 7pt is taken, and the later 9pt no
        // longer changes it.
        QTest::newRow("first readable declaration wins")
            << "<span style='font-size: large; font-size: 7pt; font-size: 9pt'>x</span>" << "x" << "0-1{size=7}";
        QTest::newRow("apostrophe inside an unquoted family")
            << "<span style=\"font-family: O'Brien; color: #00ff00\">x</span>" << "x"
            << "0-1{color=#00ff00,family=O'Brien}";
        // The written forms of a line feed, and what older markup held instead.
        QTest::newRow("line feed entity in an address") << "<a href='a&#10;b'>x</a>" << "x" << "0-1{href=a\nb}";
        // "\a" is the CSS escape for a line feed. The one blank after it only ends the escape and
        // is swallowed, so "A\a B" has no blank before the B.
        QTest::newRow("escaped line feed in a family")
            << "<span style='font-family: \"A\\a B\\a\";'>x</span>" << "x" << "0-1{family=A\nB\n}";
        // The opening tag is not recognised with a raw line feed in it and stays as 14 characters
        // of text, followed by "z"; the closing tag disappears all the same.
        QTest::newRow("raw line feed in an address stays text") << "<a href='x\ny'>z</a>"
                                                               << "<a href='x\ny'>z" << "0-15{}";
    }

    void parse()
    {
        QFETCH(QString, markup);
        QFETCH(QString, text);
        QFETCH(QString, runs);
        // The runs are compared in their table form, so a failure prints both lists in the
        // notation of the rows.
        const QVariantMap result = rt.parse(markup);
        QCOMPARE(result.value("text").toString(), text);
        QCOMPARE(runsSpec(result.value("runs").toList()), runs);
    }

    // The runs given here may be empty, unsorted or out of range, because serialize has to bring
    // them into shape before it writes.
    void serialize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<QString>("markup");

        QTest::newRow("no runs") << "plain" << "" << "plain";
        QTest::newRow("bold first character") << "ab" << "0-1{bold}" << "**a**b";
        QTest::newRow("italic") << "ab" << "1-2{italic}" << "a*b*";
        // Fixes the nesting: link, underline, strike and span from the outside in, with the star
        // markers right at the text. The style lists family, size and colour in this order
        // whatever order the map has.
        QTest::newRow("every attribute")
            << "x" << "0-1{bold,italic,underline,strike,href=h,color=#ff0000,family=F,size=12}"
            << "<a href='h'><u><s><span style='font-family: \"F\"; font-size: 12pt; color: #ff0000;'>***x***"
               "</span></s></u></a>";
        QTest::newRow("address escaped") << "x" << "0-1{href=a?b=1&c='2'}"
                                         << "<a href='a?b=1&amp;c=&#39;2&#39;'>x</a>";
        // Two layers of quoting meet: the apostrophe would end the attribute and becomes an
        // entity, the double quote would end the family name and gets a backslash.
        QTest::newRow("family with apostrophe and quote")
            << "x" << "0-1{family=O'B\"x}" << "<span style='font-family: \"O&#39;B\\\"x\";'>x</span>";
        // The end 9 is cut to the text length 3. The next two rows do the same below 0 and drop a
        // run that lies wholly outside.
        QTest::newRow("run beyond the end is cut") << "abc" << "1-9{bold}" << "a**bc**";
        QTest::newRow("run before 0 is cut") << "abc" << "-3-1{italic}" << "*a*bc";
        QTest::newRow("run outside vanishes") << "abc" << "5-9{bold}" << "abc";
        QTest::newRow("unsorted runs") << "abc" << "2-3{italic} 0-1{bold}" << "**a**b*c*";
        // Without joining, the output would be "**a****bc**", where the markers in the middle run
        // into each other.
        QTest::newRow("equal neighbours joined") << "abc" << "0-1{bold} 1-3{bold}" << "**abc**";

        // What the user typed must not turn into markup.
        QTest::newRow("stars that would pair") << "2*3*4" << "" << "2\\*3*4";
        QTest::newRow("text that looks like tags") << "x <b>y</b>" << "" << "x \\<b>y\\</b>";
        // Stars are escaped only where they would be read as markers. In "2*3*4" above, escaping
        // the first is enough, and here no partner exists, so the markup stays equal to the text.
        QTest::newRow("lone star stays") << "a * b" << "" << "a * b";
        QTest::newRow("double star stays") << "5 ** 3" << "" << "5 ** 3";
        QTest::newRow("less-than stays") << "a < b" << "" << "a < b";
        // The renderer of an unfocused row reads these as a tag, so they are
        // escaped although this reader takes them as text.
        QTest::newRow("tag-like text") << "<br> <b > </p> <!-- <?x" << ""
                                       << "\\<br> \\<b > \\</p> \\<!-- \\<?x";
        QTest::newRow("path stays") << "C:\\path" << "" << "C:\\path";
        // The backslash itself is doubled, since a single one would be read as escaping the star
        // and vanish. The star has no partner and needs nothing.
        QTest::newRow("backslash before a star") << "a\\*" << "" << "a\\\\*";
        // A single star does not close bold, so it can stay. The next row has the same text in
        // italic, where the star would end the run after "a".
        QTest::newRow("star inside bold stays") << "a*b" << "0-3{bold}" << "**a*b**";
        QTest::newRow("star that would close italic") << "a*b" << "0-3{italic}" << "*a\\*b*";
        // Unescaped, the text's own stars would join the markers to "***a***" and read as bold
        // italic without any stars in the text.
        QTest::newRow("star that would lengthen a marker") << "*a*" << "0-3{bold}" << "**\\*a\\***";
        // A star of plain text right after a closing marker, or right before an opening one as in
        // the next row, would be counted into the marker.
        QTest::newRow("stars after bold") << "a*b*" << "0-1{bold}" << "**a**\\*b*";
        QTest::newRow("star before bold") << "x*a" << "2-3{bold}" << "x\\***a**";
        // The single backslash would escape the first star of the closing marker, so it is doubled
        // although it ends the text of its run.
        QTest::newRow("backslash before a marker") << "a\\" << "0-2{bold}" << "**a\\\\**";
        // The typed "<" stands right before one that opens a written tag, and only the typed one
        // is escaped.
        QTest::newRow("less-than before a tag") << "a<b" << "2-3{underline}" << "a\\<<u>b</u>";
        QTest::newRow("less-than inside bold") << "a<b" << "0-3{bold}" << "**a\\<b**";
        QTest::newRow("text that reads as a tag, before a tag") << "a<b>c" << "4-5{underline}"
                                                                 << "a\\<b><u>c</u>";
        QTest::newRow("text that reads as text, before a tag") << "a<x>c" << "4-5{underline}"
                                                                << "a\\<x><u>c</u>";
        // Emphasis markers cannot span lines; tags can.
        QTest::newRow("bold over two lines") << "a\nb" << "0-3{bold}" << "<strong>a\nb</strong>";
        // As tags, bold goes outside and italic inside, in place of the three stars used within
        // one line.
        QTest::newRow("bold italic over two lines") << "a\nb" << "0-3{bold,italic}"
                                                    << "<strong><em>a\nb</em></strong>";
        // A marker next to a blank does not open or close emphasis in
        // markdown, so the blanks at either end of a run stand outside it.
        QTest::newRow("bold with a trailing blank") << "Hello bold world" << "6-11{bold}" << "Hello **bold** world";
        QTest::newRow("italic with a leading blank") << "Hello bold world" << "5-10{italic}" << "Hello *bold* world";
        // The run covers two blanks, "b", a tab and a blank. Trimming leaves only position 3 to 4
        // between the markers.
        QTest::newRow("bold italic with blanks at both ends") << "a  b\t c" << "1-6{bold,italic}"
                                                              << "a  ***b***\t c";
        // Nothing remains to be emphasised after trimming, so no markers are written; an empty
        // pair would read as four stars of text.
        QTest::newRow("bold of blanks alone") << "a  b" << "1-3{bold}" << "a  b";
        // The line feed is trimmed off before the form is chosen, so the rest lies on one line and
        // gets stars instead of <strong>.
        QTest::newRow("bold with a trailing line feed") << "ab\nc" << "0-3{bold}" << "**ab**\nc";
        // The trimmed blank becomes a run of its own with different attributes, so the underline
        // is closed and opened again around it.
        QTest::newRow("blanks keep the underline of a bold run") << "ab c" << "0-3{bold,underline}"
                                                                 << "<u>**ab**</u><u> </u>c";
        QTest::newRow("blanks of an underline alone stay inside") << "ab c" << "0-3{underline}" << "<u>ab </u>c";
    }

    void serialize()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QFETCH(QString, markup);
        // This test fixes the exact markup. Whether that markup reads back as the same runs is
        // checked separately below.
        QCOMPARE(rt.serialize(text, runsFromSpec(runs)), markup);
    }

    // The runs of these rows must be gapless, in order and free of bold or italic blanks at their
    // ends, because the expectation only joins equal neighbours and does no trimming or filling.
    void readsBackWhatItWrites_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");

        QTest::newRow("stars everywhere") << "*a**b***c*" << "0-2{bold} 2-4{italic} 4-10{}";
        // Stars of the text meet the markers of three adjoining runs, so each boundary must keep
        // typed and written stars apart.
        QTest::newRow("star runs around markers") << "***" << "0-1{italic} 1-2{bold} 2-3{bold,italic}";
        QTest::newRow("backslashes") << "\\\\*\\<\\" << "0-3{bold} 3-6{}";
        // The text consists of tags the reader knows. All 37 characters must come back as bold
        // text, and no colour may be set.
        QTest::newRow("tags in bold text") << "<b>x</b><span style='color: #ff0000'>" << "0-37{bold}";
        QTest::newRow("link text with tags") << "<a href='y'>z</a>" << "0-17{href=vorn://page/1}";
        QTest::newRow("multi-line italic with stars") << "*a\n*b*" << "0-6{italic}";
        // Positions count UTF-16 units, so the emoji takes two and the text ends at 6.
        QTest::newRow("non-ASCII") << "é*漢*😀" << "0-2{bold} 2-6{}";
        QTest::newRow("address with markup characters") << "x" << "0-1{href=a<b>c\"d'e&f}";
        QTest::newRow("family with backslash") << "x" << "0-1{family=back\\slash}";
    }

    void readsBackWhatItWrites()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        const QString markup = rt.serialize(text, runsFromSpec(runs));
        const QVariantMap back = rt.parse(markup);
        QCOMPARE(back.value("text").toString(), text);
        // Both sides pass through runsSpec, which evens out the order in which a row lists its
        // attributes.
        QCOMPARE(runsSpec(back.value("runs").toList()), runsSpec(mergedRuns(runsFromSpec(runs))));
    }

    // Attribute values that the tag patterns cannot hold as they are: each
    // reads back (a lone surrogate as U+FFFD), and sets nothing but itself.
    void awkwardAttributesReadBack_data()
    {
        // The columns hold maps rather than specs, so an additional key or a flag set to false
        // would also fail the comparison.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantMap>("attrs");
        QTest::addColumn<QVariantMap>("readBack");

        const auto one = [](const char* key, const QVariant& value) {
            QVariantMap map;
            map.insert(QLatin1String(key), value);
            return map;
        };
        // Neither half meets its partner here: the high one is followed by "y" and the low one
        // ends the string.
        const QString surrogates = QStringLiteral("x") + kLoneHigh + QStringLiteral("y") + kLoneLow;
        const QString replaced = QStringLiteral("x\ufffdy\ufffd");
        QVariantMap linkInBold = one("href", "https://x.test/a\nb");
        linkInBold.insert("bold", true);

        QTest::newRow("address with a line feed") << "see" << one("href", "https://x.test/a\nb")
                                                  << one("href", "https://x.test/a\nb");
        QTest::newRow("bold address with a line feed") << "see" << linkInBold << linkInBold;
        QTest::newRow("family with a line feed") << "x" << one("fontFamily", "Noto\nSans")
                                                 << one("fontFamily", "Noto\nSans");
        // Line feeds and blanks at the ends and next to each other: each must survive although a
        // blank right after an escape is swallowed on reading.
        QTest::newRow("family with line feeds and blanks") << "x" << one("fontFamily", "\n a \n")
                                                           << one("fontFamily", "\n a \n");
        // Written without escaping the backslash, the "\a " in this path would be read as a line
        // feed.
        QTest::newRow("family with a backslash and an a") << "x" << one("fontFamily", "C:\\a b")
                                                          << one("fontFamily", "C:\\a b");
        QTest::newRow("address with lone surrogates") << "x" << one("href", surrogates) << one("href", replaced);
        QTest::newRow("family with lone surrogates") << "x" << one("fontFamily", surrogates)
                                                     << one("fontFamily", replaced);
        // In the text itself lone surrogates are kept as they are. Only attribute values get the
        // replacement character.
        QTest::newRow("text with lone surrogates") << surrogates << one("bold", true) << one("bold", true);
        QTest::newRow("family holding a declaration") << "x" << one("fontFamily", "A font-size: 5")
                                                      << one("fontFamily", "A font-size: 5");
        QTest::newRow("family holding a semicolon and a declaration")
            << "x" << one("fontFamily", "A; color: #ff0000") << one("fontFamily", "A; color: #ff0000");
    }

    void awkwardAttributesReadBack()
    {
        QFETCH(QString, text);
        QFETCH(QVariantMap, attrs);
        QFETCH(QVariantMap, readBack);
        QVariantMap run;
        run.insert("start", 0);
        run.insert("end", int(text.size()));
        run.insert("attrs", attrs);
        const QString markup = rt.serialize(text, {run});
        const QVariantMap back = rt.parse(markup);
        QCOMPARE(back.value("text").toString(), text);
        const QVariantList runs = back.value("runs").toList();
        // A single run over the whole text shows that no part of the value leaked into the text or
        // split it.
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].toMap().value("attrs").toMap(), readBack);
        // Writing what was read gives the same markup again.
        QCOMPARE(rt.serialize(text, runs), markup);
    }

    // Writes random runs over random text, reads the markup and compares with the expectation that
    // readBackRuns works out on its own.
    void randomTextsAndRunsReadBack()
    {
        // The fixed seed gives the same 4000 cases on each run, so a failure can be repeated. Any
        // change in how many numbers the helpers draw shifts all cases after it.
        QRandomGenerator rng(20240501);
        for (int i = 0; i < 4000; ++i) {
            const QString text = randomText(rng);
            const QVariantList runs = randomRuns(rng, int(text.size()));
            const QString markup = rt.serialize(text, runs);
            const QVariantMap back = rt.parse(markup);
            // Line feeds, backslashes and non-ASCII characters are percent-encoded to keep each
            // part on one line, while the characters that form markup stay readable.
            const QByteArray context = "text: " + text.toUtf8().toPercentEncoding(" <>*'\"=/:;") + "\nmarkup: "
                + markup.toUtf8().toPercentEncoding(" <>*'\"=/:;");
            QVERIFY2(back.value("text").toString() == text, context.constData());
            const QVariantList expected = readBackRuns(text, runs);
            // The lists themselves are compared, so the reader must return joined runs with the
            // same values. The table form serves only the message.
            QVERIFY2(back.value("runs").toList() == expected,
                     (context + "\nexpected: " + runsSpec(expected).toUtf8()
                      + "\nactual:   " + runsSpec(back.value("runs").toList()).toUtf8())
                         .constData());
            // Writing what was read gives the same markup again.
            QCOMPARE(rt.serialize(text, back.value("runs").toList()), markup);
        }
    }

    // Starts from markup instead of text, and so reaches forms that serialize would not write,
    // such as unbalanced tags. The first reading sets what the text and runs are; writing and
    // reading again must give the same.
    void randomMarkupIsStableAfterOneRead()
    {
        static const QStringList pieces = {
            QStringLiteral("x"), QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("*"),
            QStringLiteral("**"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("\\"),
            QStringLiteral("<b>"), QStringLiteral("</b>"), QStringLiteral("<em>"), QStringLiteral("</em>"),
            QStringLiteral("<u>"), QStringLiteral("</u>"), QStringLiteral("</span>"), QStringLiteral("é"),
            QStringLiteral("<span style='color: #00ff00; font-size: 9pt'>"),
            QStringLiteral("<a href='vorn://page/2'>"), QStringLiteral("</a>"), QStringLiteral("<br>"),
            QStringLiteral("<a href='a&#10;b'>"), QStringLiteral("<a href='x\ny'>"),
            QStringLiteral("<span style='font-family: \"A\\a B\"'>"),
            QStringLiteral("<span style='font-family: A font-size: 5; color: #123456'>"),
            QStringLiteral("<span style='font-family: \"a;b\"'>"), QString(kLoneHigh),
            QStringLiteral("<a href='") + kLoneLow + QStringLiteral("'>"),
        };
        QRandomGenerator rng(77);
        for (int i = 0; i < 4000; ++i) {
            QString markup;
            const int count = rng.bounded(0, 16);
            for (int k = 0; k < count; ++k)
                markup += pieces.at(rng.bounded(int(pieces.size())));
            // No expectation exists for this first result. The test only requires that it survives
            // being written and read once more.
            const QVariantMap first = rt.parse(markup);
            const QString written = rt.serialize(first.value("text").toString(), first.value("runs").toList());
            const QVariantMap second = rt.parse(written);
            const QByteArray context = "markup: " + markup.toUtf8() + "\nwritten: " + written.toUtf8();
            QVERIFY2(second.value("text") == first.value("text"), context.constData());
            // The first runs go through readBackRuns because they may be bold at a blank: "<b>
            // x</b>" reads as 0-2{bold}, is written as " **x**" and reads as 0-1{} 1-2{bold}.
            QVERIFY2(second.value("runs").toList()
                         == readBackRuns(first.value("text").toString(), first.value("runs").toList()),
                     context.constData());
        }
    }

    // Normalisation as every editing call applies it; an unknown format type
    // without a selection changes nothing else.
    void normalizesRuns_data()
    {
        // The expected form covers the whole text without gaps or overlaps, in order, with no
        // empty runs and no equal neighbours.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<QString>("normalized");

        QTest::newRow("no runs") << "abc" << "" << "0-3{}";
        // No run can lie in an empty text, so the given one is dropped and no plain run replaces
        // it.
        QTest::newRow("empty text") << "" << "0-3{bold}" << "";
        QTest::newRow("gaps filled") << "abcdef" << "1-2{bold} 4-5{italic}"
                                     << "0-1{} 1-2{bold} 2-4{} 4-5{italic} 5-6{}";
        // -2-1 becomes 0-1 and 2-7 becomes 2-3, then the hole between them is filled with 1-2{}.
        QTest::newRow("clamped at both ends") << "abc" << "-2-1{bold} 2-7{italic}" << "0-1{bold} 1-2{} 2-3{italic}";
        QTest::newRow("empty and reversed runs dropped") << "abc" << "1-1{bold} 2-1{italic}" << "0-3{}";
        QTest::newRow("equal neighbours joined") << "abc" << "0-1{bold} 1-2{bold} 2-3{}" << "0-2{bold} 2-3{}";
        // The plain runs given and the plain filling between them are the same thing, so one run
        // results.
        QTest::newRow("explicit empty runs join the gap") << "abc" << "0-1{} 2-3{}" << "0-3{}";
        QTest::newRow("unsorted input") << "abc" << "2-3{italic} 0-2{bold}" << "0-2{bold} 2-3{italic}";
    }

    void normalizesRuns()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QFETCH(QString, normalized);
        QVariantMap format;
        format.insert("type", "nothing");
        // The selection of -1 to -1 means none, and the unknown type leaves the typing map alone,
        // so the returned runs show normalisation by itself.
        const QVariantMap result = rt.applyFormat(text, runsFromSpec(runs), -1, -1, 0, format, {});
        QCOMPARE(runsSpec(result.value("runs").toList()), normalized);
    }

    // A run covers its start but not its end. At the seam of two runs position 2 therefore belongs
    // to the second, and at the end of the text no run applies.
    void attrsAt_data()
    {
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("pos");
        QTest::addColumn<QString>("attrs");

        QTest::newRow("start of a bold word") << "0-2{} 2-4{bold}" << 2 << "bold";
        QTest::newRow("last character of bold text") << "0-3{bold}" << 2 << "bold";
        QTest::newRow("at the text length") << "0-3{bold}" << 3 << "";
        QTest::newRow("negative") << "0-3{bold}" << -1 << "";
        QTest::newRow("no runs") << "" << 0 << "";
        QTest::newRow("in a link") << "0-2{} 2-4{href=vorn://page/9,italic}" << 3 << "italic,href=vorn://page/9";
        // The three rows at the top of the int range hold for a check that compares the position
        // with start and end directly. Adding 1 to INT_MAX would overflow, which is undefined for
        // a signed int.
        QTest::newRow("at INT_MAX") << "0-3{bold}" << INT_MAX << "";
        QTest::newRow("last position of a run to INT_MAX") << "0-2147483647{bold}" << INT_MAX - 1 << "bold";
        QTest::newRow("INT_MAX after a run to INT_MAX") << "0-2147483647{bold}" << INT_MAX << "";
    }

    void attrsAt()
    {
        QFETCH(QString, runs);
        QFETCH(int, pos);
        QFETCH(QString, attrs);
        QCOMPARE(attrsSpec(rt.attrsAt(runsFromSpec(runs), pos)), attrs);
    }

    // Unlike attrsAt, the end counts as inside: a caret at 8 still finds the link 4-8, and at 9 it
    // does not.
    void linkAt_data()
    {
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("href");

        const QString oneLink = "0-4{} 4-8{href=vorn://page/1}";
        QTest::newRow("at the start") << oneLink << 4 << 4 << 8 << "vorn://page/1";
        QTest::newRow("inside") << oneLink << 6 << 4 << 8 << "vorn://page/1";
        QTest::newRow("at the end") << oneLink << 8 << 4 << 8 << "vorn://page/1";
        QTest::newRow("beyond the end") << oneLink << 9 << -1 << -1 << "";
        QTest::newRow("before it") << oneLink << 2 << -1 << -1 << "";
        QTest::newRow("link starting at 0") << "0-3{href=A}" << 0 << 0 << 3 << "A";
        // Position 4 touches both links. The one that starts there goes before the one that ends
        // there.
        QTest::newRow("next link wins at the seam") << "0-4{href=A} 4-8{href=B}" << 4 << 4 << 8 << "B";
        // The result is a single run, not the whole label: a link whose first half is bold is
        // reported in two parts, depending on the position.
        QTest::newRow("partly bold label, bold part") << "0-2{bold,href=A} 2-4{href=A}" << 1 << 0 << 2 << "A";
        QTest::newRow("partly bold label, plain part") << "0-2{bold,href=A} 2-4{href=A}" << 3 << 2 << 4 << "A";
        QTest::newRow("no links") << "0-4{bold}" << 2 << -1 << -1 << "";
    }

    void linkAt()
    {
        QFETCH(QString, runs);
        QFETCH(int, pos);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, href);
        const QVariantMap link = rt.linkAt(runsFromSpec(runs), pos);
        // toInt() of an absent key would be 0, so the rows without a link also check that start
        // and end are present and hold -1.
        QCOMPARE(link.value("start").toInt(), start);
        QCOMPARE(link.value("end").toInt(), end);
        QCOMPARE(link.value("href").toString(), href);
        // The attribute map is there only when a link was found, so callers can tell by it as well
        // as by the start.
        QCOMPARE(link.contains("attrs"), start >= 0);
        if (start >= 0)
            QCOMPARE(link.value("attrs").toMap().value("href").toString(), href);
    }

    void insertLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("newRuns");
        QTest::addColumn<int>("cursor");

        // An empty label is replaced by "Untitled". Its 8 letters after position 4 put the end of
        // the link and the cursor at 12.
        QTest::newRow("untitled at the end") << "see " << "" << 4 << 4 << "" << "see Untitled"
                                             << "0-4{} 4-12{href=vorn://page/1}" << 12;
        // The selection 1-3 gives way to one character. The link starts with no attributes but its
        // address, while the bold on both sides stays, and the last run moves from 3-4 to 2-3.
        QTest::newRow("replaces a bold selection without taking its bold")
            << "abcd" << "0-4{bold}" << 1 << 3 << "X" << "aXd" << "0-1{bold} 1-2{href=vorn://page/1} 2-3{bold}" << 2;
        // The ends are put in order first, so the result equals that of the row above.
        QTest::newRow("backwards selection") << "abcd" << "0-4{bold}" << 3 << 1 << "X" << "aXd"
                                             << "0-1{bold} 1-2{href=vorn://page/1} 2-3{bold}" << 2;
        QTest::newRow("negative start counts as 0") << "abcd" << "" << -2 << 1 << "X" << "Xbcd"
                                                    << "0-1{href=vorn://page/1} 1-4{}" << 1;
        // Positions beyond the text stand for its end: the whole label is the
        // link and the cursor lands after it.
        QTest::newRow("both ends at INT_MAX") << "see " << "0-4{bold}" << INT_MAX << INT_MAX << ""
                                              << "see Untitled" << "0-4{bold} 4-12{href=vorn://page/1}" << 12;
        // Only "e " from position 2 on is replaced, and the cursor follows from the cut position:
        // 2 plus the label length 1.
        QTest::newRow("end at INT_MAX") << "see " << "" << 2 << INT_MAX << "X" << "seX"
                                        << "0-2{} 2-3{href=vorn://page/1}" << 3;
        QTest::newRow("both ends past the text") << "ab" << "" << 9 << 7 << "X" << "abX"
                                                 << "0-2{} 2-3{href=vorn://page/1}" << 3;
    }

    void insertLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, label);
        QFETCH(QString, newText);
        QFETCH(QString, newRuns);
        QFETCH(int, cursor);
        const QVariantMap r = rt.insertLink(text, runsFromSpec(runs), start, end, label, "vorn://page/1");
        QCOMPARE(r.value("text").toString(), newText);
        QCOMPARE(runsSpec(r.value("runs").toList()), newRuns);
        // Both selection ends and the cursor are the same position right after the label, so
        // nothing stays selected.
        QCOMPARE(r.value("selectionStart").toInt(), cursor);
        QCOMPARE(r.value("selectionEnd").toInt(), cursor);
        QCOMPARE(r.value("cursorPosition").toInt(), cursor);
        // The result says nothing about the typing map, not even an empty one, so its absence is
        // checked rather than its content.
        QVERIFY(!r.contains("typingAttrs"));
    }

    // The link becomes its markdown source as plain text, and that source is returned as the
    // selection.
    void replaceLinkWithMarkdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("pos");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("newRuns");
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionEnd");

        QTest::newRow("cursor at the link's end") << "see Page" << "0-4{} 4-8{href=vorn://page/1}" << 8
                                                  << "see [Page](vorn://page/1)" << "0-25{}" << 4 << 25;
        // The label holds a placeholder of QString::arg. It must come out as typed and must not be
        // replaced by the address.
        QTest::newRow("label holding %2") << "a%2" << "0-3{href=H}" << 1 << "[a%2](H)" << "0-8{}" << 0 << 8;
        // Only the run 0-2 is rewritten. Its 2 characters become 7, so the rest of the link moves
        // from 2-4 to 7-9 and stays a link.
        QTest::newRow("only the run at the cursor") << "abcd" << "0-2{bold,href=A} 2-4{href=A}" << 1
                                                    << "[ab](A)cd" << "0-7{} 7-9{href=A}" << 0 << 7;
    }

    void replaceLinkWithMarkdown()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QFETCH(int, pos);
        QFETCH(QString, newText);
        QFETCH(QString, newRuns);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionEnd);
        const QVariantMap r = rt.replaceLinkWithMarkdown(text, runsFromSpec(runs), pos);
        QCOMPARE(r.value("text").toString(), newText);
        QCOMPARE(runsSpec(r.value("runs").toList()), newRuns);
        QCOMPARE(r.value("selectionStart").toInt(), selectionStart);
        QCOMPARE(r.value("selectionEnd").toInt(), selectionEnd);
        QCOMPARE(r.value("cursorPosition").toInt(), selectionEnd);
    }

    // Position 2 lies before the link, so text and runs come back as they were, with an empty
    // selection and the cursor at the given position.
    void replaceLinkWithMarkdownWithoutLink()
    {
        const QVariantList runs = runsFromSpec("0-4{} 4-8{href=vorn://page/1}");
        const QVariantMap r = rt.replaceLinkWithMarkdown("see Page", runs, 2);
        QCOMPARE(r.value("text").toString(), QStringLiteral("see Page"));
        QCOMPARE(r.value("runs").toList(), runs);
        QCOMPARE(r.value("selectionStart").toInt(), 2);
        QCOMPARE(r.value("selectionEnd").toInt(), 2);
        QCOMPARE(r.value("cursorPosition").toInt(), 2);
    }

    // Each row gives the text before and after one edit. The change is what remains between the
    // longest common start and the longest common end, reported as its start and the lengths
    // removed and inserted.
    void reconcileTextChange_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<QVariantMap>("typing");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("newRuns");
        QTest::addColumn<QVariantMap>("newTyping");
        QTest::addColumn<int>("changeStart");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");

        // False is not the same as absent here: it switches bold off for the next text, whereas an
        // absent key lets the surrounding style apply.
        QVariantMap boldOff;
        boldOff.insert("bold", false);

        // "ab" matches at the start and "c" at the end, which leaves one character inserted at 2.
        // It takes the bold of its surroundings.
        QTest::newRow("typed inside bold") << "abc" << "abxc" << "0-3{bold}" << QVariantMap() << 3 << "0-4{bold}"
                                           << QVariantMap() << 2 << 0 << 1;
        QTest::newRow("typed after bold takes bold") << "ab" << "abc" << "0-1{} 1-2{bold}" << QVariantMap() << 3
                                                     << "0-1{} 1-3{bold}" << QVariantMap() << 2 << 0 << 1;
        // The typing map overrides the style before the caret and is returned unchanged, so the
        // characters typed next stay plain as well.
        QTest::newRow("typing map switches bold off") << "ab" << "abc" << "0-1{} 1-2{bold}" << boldOff << 3
                                                      << "0-1{} 1-2{bold} 2-3{}" << boldOff << 2 << 0 << 1;
        // Nothing stands before position 0, so the inserted text takes the style of the character
        // it is put in front of.
        QTest::newRow("typed at the start takes the first character's")
            << "bc" << "abc" << "0-2{bold}" << QVariantMap() << 1 << "0-3{bold}" << QVariantMap() << 0 << 0 << 1;
        // "a" and "c" remain, so 4 characters are removed from 1 on. The empty typing map is then
        // filled with the attributes at the cursor, which is now the italic "c".
        QTest::newRow("deletion across runs") << "aaBBcc" << "ac" << "0-2{} 2-4{bold} 4-6{italic}" << QVariantMap()
                                              << 1 << "0-1{} 1-2{italic}" << typingFromSpec("italic") << 1 << 4 << 0;
        // With no text left there is nothing to take a style from, so the runs are empty and the
        // old typing map is cleared.
        QTest::newRow("whole text deleted") << "abc" << "" << "0-3{bold}" << typingFromSpec("bold") << 0 << ""
                                            << QVariantMap() << 0 << 3 << 0;
        // Nothing is common to both texts. The new text takes the style of the first replaced
        // character, not of the longer plain part.
        QTest::newRow("replaced by another text") << "abc" << "xyz" << "0-1{italic} 1-3{}" << QVariantMap() << 3
                                                  << "0-3{italic}" << QVariantMap() << 0 << 3 << 3;
        QTest::newRow("replaced, with typing map") << "abc" << "xyz" << "0-1{italic} 1-3{}" << typingFromSpec("bold")
                                                   << 3 << "0-3{bold}" << typingFromSpec("bold") << 0 << 3 << 3;
        // The "a" at the start and the "a" at the end are matched once each, which uses up the
        // shorter text exactly and leaves the X as the one character removed.
        QTest::newRow("suffix never overlaps the prefix") << "aXa" << "aa" << "0-1{} 1-2{bold} 2-3{}"
                                                          << QVariantMap() << 1 << "0-2{}" << QVariantMap() << 1 << 1
                                                          << 0;
        // Lengths count UTF-16 units: the common start is "a" and one emoji, 3 units, and the
        // second emoji inserts 2.
        QTest::newRow("non-ASCII insertion") << "a😀" << "a😀😀" << "0-1{} 1-3{underline}" << QVariantMap() << 5
                                             << "0-1{} 1-5{underline}" << QVariantMap() << 3 << 0 << 2;
    }

    void reconcileTextChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, runs);
        QFETCH(QVariantMap, typing);
        QFETCH(int, cursor);
        QFETCH(QString, newRuns);
        QFETCH(QVariantMap, newTyping);
        QFETCH(int, changeStart);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        const QVariantMap r = rt.reconcileTextChange(before, after, runsFromSpec(runs), typing, cursor);
        QCOMPARE(runsSpec(r.value("runs").toList()), newRuns);
        // Compared as maps because the table form would print bold set to false and no bold at all
        // alike.
        QCOMPARE(r.value("typingAttrs").toMap(), newTyping);
        QCOMPARE(r.value("changeStart").toInt(), changeStart);
        QCOMPARE(r.value("removedLen").toInt(), removed);
        QCOMPARE(r.value("insertedLen").toInt(), inserted);
    }

    // With a selection the runs change and the typing map does not; without one it is the other
    // way round. The runs come back normalised in both cases.
    void applyFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QVariantMap>("format");
        QTest::addColumn<QVariantMap>("typing");
        QTest::addColumn<QString>("newRuns");
        QTest::addColumn<QVariantMap>("newTyping");
        QTest::addColumn<QList<int>>("positions"); // selectionStart, selectionEnd, cursorPosition

        // A toggle carries no value: the current state of the range or caret decides whether the
        // flag is set or cleared.
        auto toggle = [](const char* type) {
            QVariantMap f;
            f.insert("type", type);
            f.insert("toggle", true);
            return f;
        };
        auto setting = [](const char* type, const QVariant& value) {
            QVariantMap f;
            f.insert("type", type);
            f.insert("value", value);
            return f;
        };
        const QString mixed = "0-2{} 2-4{bold} 4-6{italic}";

        // One character without bold is enough to make the toggle set it everywhere. The "c" at 4
        // keeps its italic and gains bold.
        QTest::newRow("bold over a partly bold range") << "aaBBcc" << mixed << 1 << 5 << 5 << toggle("bold")
                                                       << QVariantMap()
                                                       << "0-1{} 1-4{bold} 4-5{bold,italic} 5-6{italic}"
                                                       << QVariantMap() << QList<int>{1, 5, 5};
        // The result of the row above is the input here. The whole range is bold now, so bold is
        // cleared, and the pieces that become equal join again to 0-4 and 4-6.
        QTest::newRow("bold over a fully bold range clears it")
            << "aaBBcc" << "0-1{} 1-4{bold} 4-5{bold,italic} 5-6{italic}" << 1 << 5 << 5 << toggle("bold")
            << QVariantMap() << "0-4{} 4-6{italic}" << QVariantMap() << QList<int>{1, 5, 5};
        // The ends are returned in order and the cursor moves to the larger one, although it was
        // given at 1.
        QTest::newRow("backwards selection") << "aaBBcc" << mixed << 5 << 1 << 1 << toggle("bold") << QVariantMap()
                                             << "0-1{} 1-4{bold} 4-5{bold,italic} 5-6{italic}" << QVariantMap()
                                             << QList<int>{1, 5, 5};
        QTest::newRow("typing map passes through") << "ab" << "" << 0 << 1 << 1 << toggle("strike")
                                                   << typingFromSpec("italic") << "0-1{strike} 1-2{}"
                                                   << typingFromSpec("italic") << QList<int>{0, 1, 1};
        // Clearing removes the attribute instead of storing 0, so the run equals one that had no
        // size.
        QTest::newRow("size 0 clears the size") << "ab" << "0-2{size=12}" << 0 << 2 << 2
                                                << setting("fontSizePt", 0) << QVariantMap() << "0-2{}"
                                                << QVariantMap() << QList<int>{0, 2, 2};
        QTest::newRow("empty family clears the family") << "ab" << "0-2{family=Arial}" << 0 << 1 << 1
                                                        << setting("fontFamily", "") << QVariantMap()
                                                        << "0-1{} 1-2{family=Arial}" << QVariantMap()
                                                        << QList<int>{0, 1, 1};
        // A value that is no colour is ignored. It does not clear the one already set.
        QTest::newRow("invalid colour changes nothing") << "ab" << "0-2{color=#00ff00}" << 0 << 2 << 2
                                                        << setting("color", "nope") << QVariantMap()
                                                        << "0-2{color=#00ff00}" << QVariantMap() << QList<int>{0, 2, 2};
        QTest::newRow("named colour") << "ab" << "" << 0 << 2 << 2 << setting("color", "red") << QVariantMap()
                                      << "0-2{color=#ff0000}" << QVariantMap() << QList<int>{0, 2, 2};
        // The runs are still normalised, which adds the plain 1-2, but nothing else happens.
        QTest::newRow("unknown type with a selection") << "ab" << "0-1{bold}" << 0 << 2 << 2
                                                       << setting("shout", true) << QVariantMap()
                                                       << "0-1{bold} 1-2{}" << QVariantMap() << QList<int>{0, 2, 2};
        QTest::newRow("no selection: bold toggled into the typing map")
            << "abc" << "" << 1 << 1 << 1 << toggle("bold") << QVariantMap() << "0-3{}" << typingFromSpec("bold")
            << QList<int>{1, 1, 1};
        QVariantMap boldOff;
        boldOff.insert("bold", false);
        // The typing map is empty, so the state comes from the bold text before the caret.
        // Toggling must store false: merely leaving bold out would let the next text take it
        // again.
        QTest::newRow("no selection: at the end of bold text") << "ab" << "0-2{bold}" << 2 << 2 << 2
                                                               << toggle("bold") << QVariantMap() << "0-2{bold}"
                                                               << boldOff << QList<int>{2, 2, 2};
        // The typing map goes before the text. Italic was on only there and the text is plain, so
        // the key is removed rather than set to false.
        QTest::newRow("no selection: typing map is the base") << "ab" << "" << 1 << 1 << 1 << toggle("italic")
                                                              << typingFromSpec("bold,italic") << "0-2{}"
                                                              << typingFromSpec("bold") << QList<int>{1, 1, 1};
        // A negative end means no selection whatever the start is, so the size goes into the
        // typing map. The cursor is clamped from 9 to the text length 3.
        QTest::newRow("negative end means no selection") << "abc" << "" << 0 << -1 << 9 << setting("fontSizePt", 20)
                                                         << QVariantMap() << "0-3{}" << typingFromSpec("size=20")
                                                         << QList<int>{0, 0, 3};
    }

    void applyFormat()
    {
        QFETCH(QString, text);
        QFETCH(QString, runs);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(int, cursor);
        QFETCH(QVariantMap, format);
        QFETCH(QVariantMap, typing);
        QFETCH(QString, newRuns);
        QFETCH(QVariantMap, newTyping);
        QFETCH(QList<int>, positions);
        const QVariantMap r = rt.applyFormat(text, runsFromSpec(runs), selStart, selEnd, cursor, format, typing);
        QCOMPARE(r.value("text").toString(), text);
        QCOMPARE(runsSpec(r.value("runs").toList()), newRuns);
        QCOMPARE(r.value("typingAttrs").toMap(), newTyping);
        QCOMPARE(r.value("selectionStart").toInt(), positions[0]);
        QCOMPARE(r.value("selectionEnd").toInt(), positions[1]);
        QCOMPARE(r.value("cursorPosition").toInt(), positions[2]);
    }

    // Typed as a user does: style on, "ON", style off, " off". The style
    // ends at the caret where it was switched off.
    void switchingAStyleOffEndsItAtTheCaret_data()
    {
        // The type name serves twice: as the format type in the request and as the attribute name
        // in a run spec.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("markup");

        QTest::newRow("bold") << "bold" << "**ON** off";
        QTest::newRow("italic") << "italic" << "*ON* off";
        QTest::newRow("underline") << "underline" << "<u>ON</u> off";
        QTest::newRow("strike") << "strike" << "<s>ON</s> off";
    }

    void switchingAStyleOffEndsItAtTheCaret()
    {
        QFETCH(QString, type);
        QFETCH(QString, markup);
        QVariantMap request;
        request.insert("type", type);
        request.insert("toggle", true);

        QString text;
        QVariantList runs;
        QVariantMap typing;
        // Toggles the style with the caret at the end and no selection. Only the typing map can
        // change then, so only that is taken from the result.
        auto press = [&] {
            const int caret = int(text.size());
            typing = rt.applyFormat(text, runs, caret, caret, caret, request, typing).value("typingAttrs").toMap();
        };
        // Passes the runs and the typing map from one edit to the next, as an editor has to. Text
        // and runs are replaced together, since the runs are only valid for the text they came
        // with.
        auto typeText = [&](const QString& typed) {
            const QString after = text + typed;
            const QVariantMap r = rt.reconcileTextChange(text, after, runs, typing, int(after.size()));
            runs = r.value("runs").toList();
            typing = r.value("typingAttrs").toMap();
            text = after;
        };
        // For bold, the map goes from empty to true, "ON" becomes 0-2{bold}, the second press
        // stores false, and " off" comes out plain.
        press();
        typeText("ON");
        press();
        typeText(" off");
        QCOMPARE(rt.serialize(text, runs), markup);

        // The same when the caret was put at the end of the styled text,
        // where the typing map is empty until the style is switched off.
        typing.clear();
        // Now the run is already there and the first press has to find the style in the text, as
        // no typing map says that it is on.
        runs = runsFromSpec("0-2{" + type + "}");
        text = "ON";
        press();
        typeText(" off");
        QCOMPARE(rt.serialize(text, runs), markup);
    }

    // Bold or italic with a blank at either end is stored so that a markdown
    // reader shows it as emphasis, not as stars.
    void emphasisWithEdgeBlanksRendersAsEmphasis_data()
    {
        QTest::addColumn<QString>("runs");
        QTest::addColumn<QString>("html");

        // The texts are the same in all rows, 16 characters, and only the runs differ in which
        // blank next to "bold" they include.
        QTest::newRow("bold, trailing blank") << "0-6{} 6-11{bold} 11-16{}" << "Hello <strong>bold</strong> world";
        QTest::newRow("bold, leading blank") << "0-5{} 5-10{bold} 10-16{}" << "Hello <strong>bold</strong> world";
        QTest::newRow("italic, both blanks") << "0-5{} 5-11{italic} 11-16{}" << "Hello <em>bold</em> world";
        // Three stars on each side render with the em outside the strong, which is how CommonMark
        // nests them.
        QTest::newRow("bold italic, trailing blank") << "0-6{} 6-11{bold,italic} 11-16{}"
                                                     << "Hello <em><strong>bold</strong></em> world";
    }

    void emphasisWithEdgeBlanksRendersAsEmphasis()
    {
        QFETCH(QString, runs);
        QFETCH(QString, html);
        // The markup goes to the renderer rather than back to this reader, because the two must
        // agree on what the stars mean.
        const QString markup = rt.serialize("Hello bold world", runsFromSpec(runs));
        QCOMPARE(vorn::ui::Cmark().toHtml(markup).trimmed(), "<p>" + html + "</p>");
    }

    // Markers typed as plain text show as typed in the row being edited (this
    // reader), in the unfocused row and the HTML export (the renderer), and
    // after a reload.
    void typedMarkersShowAsTyped_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("bold stars") << "**star bold** and more";
        QTest::newRow("italic stars") << "*star italic* x";
        // Markdown pairs stars across a line feed, though this reader does not, so these stars
        // need escaping for the renderer's sake.
        QTest::newRow("stars across a line") << "a *b\nc* d";
        QTest::newRow("underscores") << "_under italic_ and __strong__";
        QTest::newRow("snake case") << "snake_case_name";
        QTest::newRow("backticks") << "`inline code` and ``double``";
        QTest::newRow("strike") << "~~struck~~";
        QTest::newRow("brackets") << "[a] [ ] [x] and a]b";
        // Markdown drops a backslash before punctuation, so each typed one has to be doubled to be
        // seen.
        QTest::newRow("punctuation after a backslash") << "\\# \\[ \\! \\& \\\\";
        QTest::newRow("tags") << "<b>x</b> <br> <span style='color: #ff0000'>y</span> <!-- z -->";
        QTest::newRow("address in angle brackets") << "<http://127.0.0.1/>";
        QTest::newRow("backslashes") << "C:\\path \\* \\_ \\\\ end\\";
        // In markdown a backslash at the end of a line makes a hard break and is not shown, so it
        // cannot be written as it is.
        QTest::newRow("backslash before a line feed") << "a\\\nb";
        QTest::newRow("all at once") << "**star bold** and _under italic_ and `inline code`";
    }

    void typedMarkersShowAsTyped()
    {
        QFETCH(QString, text);
        // No runs are passed, so any style or tag in the output can only come from the typed
        // characters.
        const QString markup = rt.serialize(text, {});
        const QVariantMap back = rt.parse(markup);
        QCOMPARE(back.value("text").toString(), text);
        // One plain run up to the text's end shows that nothing in it was taken as markup.
        QCOMPARE(runsSpec(back.value("runs").toList()), QStringLiteral("0-%1{}").arg(text.size()));
        const QString html = vorn::ui::Cmark().toHtml(markup).trimmed();
        // The expected HTML is the text with its special characters escaped. The line breaks are
        // put in afterwards, as their tags would otherwise be escaped too.
        QString shown = text.toHtmlEscaped();
        shown.replace(QLatin1Char('\n'), QStringLiteral("<br/>\n"));
        QCOMPARE(html, "<p>" + shown + "</p>");
        QCOMPARE(rt.serialize(back.value("text").toString(), back.value("runs").toList()), markup);
    }

    // Values that amount to "not set" must disappear from the map altogether: false, a size below
    // 1 and an empty family. A caller can then test for the key alone.
    void mapFormsHoldOnlyWhatIsSet()
    {
        QVariantMap attrs;
        attrs.insert("bold", false);
        attrs.insert("fontPointSize", -4);
        attrs.insert("fontFamily", "");
        // Qt reads eight digits as alpha first, so 80 is the alpha and FF0000 the colour that
        // remains.
        attrs.insert("color", "#80FF0000");
        QVariantMap run;
        run.insert("start", 0);
        run.insert("end", 1);
        run.insert("attrs", attrs);
        const QVariantMap back = rt.attrsAt({run}, 0);
        QVariantMap expected;
        expected.insert("color", "#ff0000"); // alpha dropped, lower-case digits
        // Comparing whole maps proves that the three other keys are gone, not just that their
        // values are harmless.
        QCOMPARE(back, expected);
    }

    // Asking twice must give the same object, and without a QObject parent no other object deletes
    // it as its child.
    void singletonIsOwnedByNativeCode()
    {
        InlineRichText* a = InlineRichText::create(nullptr, nullptr);
        QCOMPARE(InlineRichText::create(nullptr, nullptr), a);
        QVERIFY(a->parent() == nullptr);
    }
};

// Runs the tests without creating an application object, so nothing here may depend on an event
// loop. The class is declared in a source file, so its generated meta-object code has to be
// included below it.
QTEST_APPLESS_MAIN(TestInlineRichText)
#include "tst_inlinerichtext.moc"
