// The "list" formatters: which pages appear where, in which order, and the exact text and JSON forms.
#include "list_tree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace vorn::ui;

namespace {

// The sortOrder is the same for all notebooks made here, so the expected order is the order of the
// list.
QVariantMap nb(const QString& id, const QString& name)
{
    return {{QStringLiteral("notebookId"), id}, {QStringLiteral("name"), name}, {QStringLiteral("sortOrder"), 0}};
}

// The store gives a null parent for a top-level page.
QVariantMap pg(const QString& id, const QString& notebookId, const QString& title, const QString& parentId = {})
{
    // An empty parentId becomes an invalid QVariant, the top-level form. An empty notebookId stays
    // an empty string and marks a loose page.
    return {{QStringLiteral("pageId"), id},
            {QStringLiteral("notebookId"), notebookId},
            {QStringLiteral("title"), title},
            {QStringLiteral("parentId"), parentId.isEmpty() ? QVariant() : QVariant(parentId)}};
}

QVariantList nestedNotebooks()
{
    return {nb("nb1", "Work"), nb("nb2", "Home")};
}

QVariantList nestedPages()
{
    // Covers three levels in one notebook (p1, p2, p3), a second top-level page beside them (p4),
    // a second notebook (p5) and a loose page with a child (l1, l2).
    return {pg("p1", "nb1", "Plan"),          pg("p2", "nb1", "Tasks", "p1"), pg("p3", "nb1", "Done", "p2"),
            pg("p4", "nb1", "Notes"),         pg("p5", "nb2", "Recipes"),     pg("l1", "", "Scratch"),
            pg("l2", "", "Idea", "l1")};
}

} // namespace

// The formatters are plain functions from lists to text, so the tests need no store and share no
// state. Expected output is written out in full, since scripts and people read these exact forms.
class TestListTree : public QObject {
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void controlCharactersNeverReachTheTerminal_data();
    void controlCharactersNeverReachTheTerminal();
    void deepChainDoesNotExhaustTheStack();
    void pageWithoutNotebookKeyIsLoose();
};

void TestListTree::formats_data()
{
    QTest::addColumn<QVariantList>("notebooks");
    QTest::addColumn<QVariantList>("pages");
    QTest::addColumn<bool>("includeIds");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");

    // The loose section comes last in the text but first in the JSON, because object keys are
    // written in sorted order and "looseNotes" sorts before "notebooks". For the same reason
    // "children" precedes "pageId" and "title".
    QTest::newRow("nested tree with loose notes, ids")
        << nestedNotebooks() << nestedPages() << true
        << "Work (nb1)\n"
           "  - Plan (p1)\n"
           "    - Tasks (p2)\n"
           "      - Done (p3)\n"
           "  - Notes (p4)\n"
           "Home (nb2)\n"
           "  - Recipes (p5)\n"
           "Loose Notes\n"
           "  - Scratch (l1)\n"
           "    - Idea (l2)\n"
        << R"({"looseNotes":{"pages":[{"children":[{"children":[],"pageId":"l2","title":"Idea"}],"pageId":"l1","title":"Scratch"}]},)"
           R"("notebooks":[{"name":"Work","notebookId":"nb1","pages":[{"children":[{"children":[{"children":[],"pageId":"p3","title":"Done"}],"pageId":"p2","title":"Tasks"}],"pageId":"p1","title":"Plan"},{"children":[],"pageId":"p4","title":"Notes"}]},)"
           R"({"name":"Home","notebookId":"nb2","pages":[{"children":[],"pageId":"p5","title":"Recipes"}]}]})"
           "\n";

    // The same input as the row before: without ids the brackets vanish from the text and both id
    // keys from the JSON, while the structure stays the same.
    QTest::newRow("nested tree without ids")
        << nestedNotebooks() << nestedPages() << false
        << "Work\n  - Plan\n    - Tasks\n      - Done\n  - Notes\nHome\n  - Recipes\nLoose Notes\n  - Scratch\n    - Idea\n"
        << R"({"looseNotes":{"pages":[{"children":[{"children":[],"title":"Idea"}],"title":"Scratch"}]},)"
           R"("notebooks":[{"name":"Work","pages":[{"children":[{"children":[{"children":[],"title":"Done"}],"title":"Tasks"}],"title":"Plan"},{"children":[],"title":"Notes"}]},)"
           R"({"name":"Home","pages":[{"children":[],"title":"Recipes"}]}]})"
           "\n";

    // The text form is empty, but the JSON form is still a complete object with an empty notebooks
    // array, so a reader can parse it without a special case.
    QTest::newRow("nothing at all") << QVariantList() << QVariantList() << true << QString()
                                    << QStringLiteral("{\"notebooks\":[]}\n");

    // A notebook without pages is still listed, with an empty pages array. The looseNotes key is
    // absent when there are no loose pages, not present and empty.
    QTest::newRow("empty notebook, no loose section")
        << QVariantList{nb("nb1", "Empty")} << QVariantList() << true << "Empty (nb1)\n"
        << "{\"notebooks\":[{\"name\":\"Empty\",\"notebookId\":\"nb1\",\"pages\":[]}]}\n";

    // A parent in another notebook, a parent that is gone, and a loose page
    // under a notebook page all make top-level pages of their own set.
    QTest::newRow("parents outside the set")
        << QVariantList{nb("a", "A"), nb("b", "B")}
        << QVariantList{pg("a1", "a", "InA"), pg("b1", "b", "UnderA1", "a1"), pg("b2", "b", "Orphan", "gone"),
                        pg("l1", "", "LooseUnderA1", "a1")}
        << false << "A\n  - InA\nB\n  - UnderA1\n  - Orphan\nLoose Notes\n  - LooseUnderA1\n"
        << R"({"looseNotes":{"pages":[{"children":[],"title":"LooseUnderA1"}]},"notebooks":[{"name":"A","pages":[{"children":[],"title":"InA"}]},{"name":"B","pages":[{"children":[],"title":"UnderA1"},{"children":[],"title":"Orphan"}]}]})"
           "\n";

    // Page x1 names a notebook that is not in the list. It does not count as loose either, since
    // its notebookId is not empty.
    QTest::newRow("unknown notebook printed nowhere")
        << QVariantList{nb("a", "A")} << QVariantList{pg("x1", "missing", "Lost"), pg("a1", "a", "Kept")} << false
        << "A\n  - Kept\n"
        << "{\"notebooks\":[{\"name\":\"A\",\"pages\":[{\"children\":[],\"title\":\"Kept\"}]}]}\n";

    // Pages whose parent chain never reaches a top-level page are left out,
    // and the walk ends.
    QTest::newRow("self-parent and loop")
        << QVariantList{nb("a", "A")}
        << QVariantList{pg("s", "a", "Self", "s"), pg("x", "a", "LoopX", "y"), pg("y", "a", "LoopY", "x"),
                        pg("ok", "a", "Fine")}
        << false << "A\n  - Fine\n"
        << "{\"notebooks\":[{\"name\":\"A\",\"pages\":[{\"children\":[],\"title\":\"Fine\"}]}]}\n";

    // Two pages share the id "d": the second is met again below the first
    // and printed there, but not expanded a second time.
    QTest::newRow("duplicate id on the path")
        << QVariantList{nb("a", "A")}
        << QVariantList{pg("r", "a", "Root"), pg("d", "a", "First", "r"), pg("c", "a", "Child", "d"),
                        pg("d", "a", "Second", "c")}
        << false << "A\n  - Root\n    - First\n      - Child\n        - Second\n"
        << R"({"notebooks":[{"name":"A","pages":[{"children":[{"children":[{"children":[{"children":[],"title":"Second"}],"title":"Child"}],"title":"First"}],"title":"Root"}]}]})"
           "\n";

    // Apple would come first by title; the order in which the store lists the pages decides.
    QTest::newRow("children in list order, not by title")
        << QVariantList{nb("a", "A")}
        << QVariantList{pg("r", "a", "Root"), pg("z", "a", "Zebra", "r"), pg("m", "a", "Apple", "r")} << false
        << "A\n  - Root\n    - Zebra\n    - Apple\n"
        << R"({"notebooks":[{"name":"A","pages":[{"children":[{"children":[],"title":"Zebra"},{"children":[],"title":"Apple"}],"title":"Root"}]}]})"
           "\n";

    QTest::newRow("empty title, escapes and non-ASCII")
        << QVariantList{nb("a", QStringLiteral("Caf\u00e9 \"Q\""))}
        << QVariantList{pg("e", "a", ""), pg("t", "a", QStringLiteral("back\\slash\ttab\nline\x01 \u65e5\u672c"))}
        << true
        << QStringLiteral("Caf\u00e9 \"Q\" (a)\n  -  (e)\n  - back\\slash\ufffdtab\ufffdline\ufffd \u65e5\u672c (t)\n")
        << QStringLiteral("{\"notebooks\":[{\"name\":\"Caf\u00e9 \\\"Q\\\"\",\"notebookId\":\"a\",\"pages\":["
                          "{\"children\":[],\"pageId\":\"e\",\"title\":\"\"},"
                          "{\"children\":[],\"pageId\":\"t\",\"title\":\"back\\\\slash\\ttab\\nline\\u0001 "
                          "\u65e5\u672c\"}]}]}\n");
}

void TestListTree::formats()
{
    QFETCH(QVariantList, notebooks);
    QFETCH(QVariantList, pages);
    QFETCH(bool, includeIds);
    QFETCH(QString, text);
    QFETCH(QString, json);

    // Both forms are made from the same lists and options, so a row describes one tree in two
    // notations.
    ListTreeOptions options;
    options.includeIds = includeIds;
    QCOMPARE(format_notebook_page_tree(notebooks, pages, options), text);

    const QString out = format_notebook_page_tree_json(notebooks, pages, options);
    QCOMPARE(out, json);
    // Independent check of the serialisation: valid, compact, keys sorted.
    QJsonParseError parseError;
    // QJsonObject keeps its keys sorted, so writing the parsed document again gives the same bytes
    // only if the formatter sorted them too and added no spaces. toJson() ends without a line
    // feed, hence the one appended in the comparison.
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &parseError);
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QCOMPARE(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) + QLatin1Char('\n'), out);
}

// Titles, names and ids can come from a peer: in the outline every C0, DEL
// and C1 character shows as U+FFFD, and the JSON form carries none of them
// raw but reads back as the original text.
void TestListTree::controlCharactersNeverReachTheTerminal_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("notebookId");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("pageId");
    QTest::addColumn<QString>("text");

    // A QString, not a literal, so that the + in the rows below joins strings.
    const QString r = QString(QChar::ReplacementCharacter);
    // Only the control characters are replaced: ESC and BEL become U+FFFD, and the rest of a
    // sequence, such as "[2J", stays as harmless visible text.
    QTest::newRow("escape sequences in a title")
        << "N" << "n" << QStringLiteral("\x1b[2J\x1b]0;owned\x07\x1b[31mred\x1b[0m") << "p"
        << "N (n)\n  - " + r + "[2J" + r + "]0;owned" + r + r + "[31mred" + r + "[0m (p)\n";
    // A raw carriage return would move the cursor back to the line start, and EVIL would be drawn
    // over the text already there.
    QTest::newRow("carriage return overwrites the line")
        << "N" << "n" << QStringLiteral("harmless\rEVIL") << "p" << "N (n)\n  - harmless" + r + "EVIL (p)\n";
    // Printed raw, this one title would look like two pages. Replaced, it stays on one line, and
    // the id at the end still belongs to it.
    QTest::newRow("line feed forges a page line")
        << "N" << "n" << QStringLiteral("real\n  - forged") << "p" << "N (n)\n  - real" + r + "  - forged (p)\n";
    // The literals are split because a hex escape takes in all hex digits that follow: "\x00b"
    // would be the single character 0x0B, not a NUL and a "b". QStringLiteral takes its length
    // from the array, so the NUL does not end the title.
    QTest::newRow("other C0 and DEL")
        << "N" << "n" << QStringLiteral("a\x00" "b\x08" "c\td\x1f" "e\x7f") << "p"
        << "N (n)\n  - a" + r + "b" + r + "c" + r + "d" + r + "e" + r + " (p)\n";
    // U+009B alone introduces a control sequence on terminals that honour C1, with no ESC before
    // it, so filtering ESC would not be enough.
    QTest::newRow("C1 controls") << "N" << "n" << QStringLiteral("\u009b31m\u0085x\u0080\u009f") << "p"
                                 << "N (n)\n  - " + r + "31m" + r + "x" + r + r + " (p)\n";
    // Names and both kinds of id go through the same replacement as titles.
    QTest::newRow("notebook name and ids")
        << QStringLiteral("Work\x1b[8m") << QStringLiteral("n\r1") << "T" << QStringLiteral("p\n1")
        << "Work" + r + "[8m (n" + r + "1)\n  - T (p" + r + "1)\n";
    // Just outside the control ranges: no-break space, tilde, the
    // replacement character itself, a character outside the BMP.
    QTest::newRow("printable neighbours stay")
        << "N" << "n" << QStringLiteral("~\u00a0\u00e9\ufffd\U0001F600 ") << "p"
        << QStringLiteral("N (n)\n  - ~\u00a0\u00e9\ufffd\U0001F600  (p)\n");
}

void TestListTree::controlCharactersNeverReachTheTerminal()
{
    QFETCH(QString, name);
    QFETCH(QString, notebookId);
    QFETCH(QString, title);
    QFETCH(QString, pageId);
    QFETCH(QString, text);

    const QVariantList notebooks{nb(notebookId, name)};
    const QVariantList pages{pg(pageId, notebookId, title)};
    ListTreeOptions options;
    // With ids on, the id fields are covered in both forms.
    options.includeIds = true;
    QCOMPARE(format_notebook_page_tree(notebooks, pages, options), text);

    const QByteArray json = format_notebook_page_tree_json(notebooks, pages, options).toUtf8();
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json.at(i));
        // In UTF-8 the C1 range U+0080 to U+009F is the byte 0xC2 followed by 0x80 to 0x9F. The
        // no-break space U+00A0 is 0xC2 0xA0 and passes.
        const bool c1 = byte == 0xC2 && i + 1 < json.size()
            && static_cast<unsigned char>(json.at(i + 1)) >= 0x80 && static_cast<unsigned char>(json.at(i + 1)) <= 0x9F;
        // The one raw control byte allowed is the line feed that ends the output. Bytes from 0x80
        // up pass here, as they belong to longer characters; the C1 check below looks at those.
        QVERIFY2((byte >= 0x20 && byte != 0x7F) || (byte == '\n' && i == json.size() - 1), json.constData());
        QVERIFY2(!c1, json.constData());
    }
    QJsonParseError parseError;
    const QJsonObject notebook =
        QJsonDocument::fromJson(json, &parseError).object().value("notebooks").toArray().first().toObject();
    // Invalid JSON gives an empty object and so empty values, not a crash in the chain above; this
    // check then names the real cause before the values are compared.
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    // The JSON form must lose nothing: the strings read back include the control characters that
    // the text form replaces.
    QCOMPARE(notebook.value("name").toString(), name);
    QCOMPARE(notebook.value("notebookId").toString(), notebookId);
    const QJsonObject page = notebook.value("pages").toArray().first().toObject();
    QCOMPARE(page.value("title").toString(), title);
    QCOMPARE(page.value("pageId").toString(), pageId);
}

void TestListTree::deepChainDoesNotExhaustTheStack()
{
    // Deep enough that one call frame per level would overflow the stack.
    // Text lines indent by level, so the text form is checked on a shorter
    // chain.
    const auto chain = [](int depth) {
        // Page i has page i - 1 as its parent and page 0 has none: chain(3) gives the ids 0, 1 and
        // 2 with the parents none, 0 and 1.
        QVariantList pages;
        pages.reserve(depth);
        for (int i = 0; i < depth; ++i)
            pages.append(pg(QString::number(i), "a", "p", i == 0 ? QString() : QString::number(i - 1)));
        return pages;
    };
    ListTreeOptions options;

    constexpr int deep = 200000;
    const QString json = format_notebook_page_tree_json({nb("a", "A")}, chain(deep), options);
    // "children" sorts first in a page object, so this text occurs exactly once per page. The
    // notebook object begins with "name" and is not counted.
    QCOMPARE(json.count(QStringLiteral("{\"children\":[")), deep);
    // The outermost page closes last: after its title come the ends of the page, the pages array,
    // the notebook, the notebooks array and the whole object. The output is not parsed again here,
    // because Qt's JSON parser has a nesting limit far below this depth.
    QVERIFY(json.endsWith(QStringLiteral("\"title\":\"p\"}]}]}\n")));

    // Level n is indented by 2n spaces, so 2000 levels already make about 4 million of them;
    // 200000 levels would need about 40 billion.
    constexpr int shallower = 2000;
    const QString text = format_notebook_page_tree({nb("a", "A")}, chain(shallower), options);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for the notebook and one for each page.
    QCOMPARE(lines.size(), shallower + 1);
    // The first page is indented by 2 spaces and the 2000th by 4000. No id follows the title, as
    // ids are off unless asked for.
    QCOMPARE(lines.last(), QString(2 * shallower, QLatin1Char(' ')) + QStringLiteral("- p"));
}

void TestListTree::pageWithoutNotebookKeyIsLoose()
{
    // A missing notebookId key counts like an empty one, and a missing parentId like a null
    // parent, so the page is a top-level loose note.
    const QVariantList pages{QVariantMap{{QStringLiteral("pageId"), "x"}, {QStringLiteral("title"), "Bare"}}};
    ListTreeOptions options;
    QCOMPARE(format_notebook_page_tree({}, pages, options), QStringLiteral("Loose Notes\n  - Bare\n"));
    // With loose notes off and no notebooks given, not even the heading remains.
    options.includeLooseNotes = false;
    QCOMPARE(format_notebook_page_tree({}, pages, options), QString());
}

// The formatters work on plain values, so no application object is created.
QTEST_APPLESS_MAIN(TestListTree)
#include "tst_list_tree.moc"
