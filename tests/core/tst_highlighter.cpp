// The run highlighter paints each run's character format onto the right characters of an editor's document.
#include "InlineRichTextHighlighter.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QSyntaxHighlighter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <climits>
#include <memory>

using vorn::ui::InlineRichTextHighlighter;

namespace {

// Positions count characters of the whole document, and a line break counts as one. The end is
// exclusive: run(3, 10) on "abcde\nfghij" covers "de", the break at 5 and "fghi".
QVariantMap run(int start, int end, const QVariantMap& attrs)
{
    QVariantMap r;
    r.insert("start", start);
    r.insert("end", end);
    r.insert("attrs", attrs);
    return r;
}

// Gives a map with one attribute. Tests that need several attributes insert the rest into the
// returned map.
QVariantMap attr(const char* key, const QVariant& value)
{
    QVariantMap a;
    a.insert(QLatin1String(key), value);
    return a;
}

// Reads the extra formats held by the block's layout, which is where a QSyntaxHighlighter puts its
// result. The character formats stored in the document are not looked at. Each range's start
// counts from the beginning of the block, not of the document.
QList<QTextLayout::FormatRange> formatsOfBlock(QTextDocument* doc, int blockNumber)
{
    return doc->findBlockByNumber(blockNumber).layout()->formats();
}

// A QSyntaxHighlighter built on a document becomes its child, so counting the children shows
// whether one is attached, was left behind or was made twice.
int highlightersOn(QTextDocument* doc)
{
    return int(doc->findChildren<QSyntaxHighlighter*>().size());
}

// Setters of the highlighter take effect only once the event loop has run, so tests call this
// between changing something and looking at the document.
void settle()
{
    QCoreApplication::processEvents();
    // processEvents() does not carry out a deleteLater() requested at this level, so the deferred
    // deletions are sent by hand. Without this step a highlighter waiting for deletion could still
    // be counted by highlightersOn().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Each slot builds its own editor and highlighter, so no slot depends on another. Only the QML
// engine is shared; as a member it outlives the editors, which are locals of the slots.
class TestHighlighter : public QObject {
    Q_OBJECT

    QQmlEngine engine;

    // A real text editor item; its textDocument is what the blocks bind to.
    std::unique_ptr<QQuickItem> makeEditor(const QString& text)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextEdit {}", QUrl());
        // create() hands ownership to the caller, so the item goes straight into a unique_ptr. The
        // cast also gives null when creation failed, and the check below then stops the whole run
        // with the QML error.
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
        if (!item)
            qFatal("TextEdit: %s", qPrintable(component.errorString()));
        item->setProperty("text", text);
        return item;
    }

    // The returned object belongs to the editor, so it must not be deleted here or used after the
    // editor is gone.
    static QQuickTextDocument* quickDocument(QQuickItem* editor)
    {
        return editor->property("textDocument").value<QQuickTextDocument*>();
    }

private slots:
    void boldRunAcrossTwoLines()
    {
        auto editor = makeEditor("abcde\nfghij");
        QQuickTextDocument* qdoc = quickDocument(editor.get());
        QTextDocument* doc = qdoc->textDocument();
        InlineRichTextHighlighter h;
        h.setDocument(qdoc);
        // The run starts two characters before the end of the first line and stops one before the
        // end of the second, so it has to be split into one range per block.
        h.setRuns({run(3, 10, attr("bold", true))});
        settle();

        const auto first = formatsOfBlock(doc, 0);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].start, 3);
        // Characters 3 and 4 are left in the first line. The break at 5 belongs to the run but
        // gets no range of its own.
        QCOMPARE(first[0].length, 2);
        QCOMPARE(first[0].format.fontWeight(), int(QFont::Bold));
        const auto second = formatsOfBlock(doc, 1);
        QCOMPARE(second.size(), 1);
        QCOMPARE(second[0].start, 0);
        // The second line begins at position 6, so the part of the run from 6 to 10 becomes block
        // offsets 0 to 4.
        QCOMPARE(second[0].length, 4);
        QCOMPARE(second[0].format.fontWeight(), int(QFont::Bold));

        // Display formats only: the text and its undo history are untouched.
        QCOMPARE(doc->toPlainText(), QStringLiteral("abcde\nfghij"));
        QVERIFY(!doc->isUndoAvailable());
    }

    // Each row gives the attributes of one run and the format expected from them. The rows feed
    // formatsOfAttributes(), and the order of the values must match the order of the columns.
    void formatsOfAttributes_data()
    {
        QTest::addColumn<QVariantMap>("attrs");
        QTest::addColumn<QString>("foreground"); // empty: none set
        QTest::addColumn<bool>("underline");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("strike");
        QTest::addColumn<QStringList>("families");
        QTest::addColumn<double>("pointSize"); // 0: none set

        // A link that carries its own colour must keep it and still be underlined, although the
        // underline attribute is absent.
        QVariantMap colouredLink = attr("href", "vorn://page/1");
        colouredLink.insert("color", "#00ff00");
        // A size of 0 must leave the point size unset rather than ask for text of zero size.
        QVariantMap noSize = attr("fontPointSize", 0);
        noSize.insert("fontFamily", "");
        QVariantMap styled = attr("fontFamily", "DejaVu Serif");
        styled.insert("fontPointSize", 14);
        styled.insert("italic", true);
        styled.insert("strike", true);
        styled.insert("underline", true);

        // The href alone brings both the underline and a default link colour; no theme colour has
        // been set on the highlighter in this test.
        QTest::newRow("link without colour") << attr("href", "https://x") << "#2f6fed" << true << false << false
                                             << QStringList() << 0.0;
        QTest::newRow("link with colour") << colouredLink << "#00ff00" << true << false << false << QStringList() << 0.0;
        QTest::newRow("no size, no family") << noSize << "" << false << false << false << QStringList() << 0.0;
        QTest::newRow("family, size, italic, strike, underline")
            << styled << "" << true << true << true << QStringList{"DejaVu Serif"} << 14.0;
        // "nope" is not a colour name, so the run must end up without a foreground instead of with
        // a black or default one.
        QTest::newRow("invalid colour") << attr("color", "nope") << "" << false << false << false << QStringList() << 0.0;
        // A peer's page may ask for any size; one 20000 pt span took gigabytes.
        QTest::newRow("72 pt is shown as it is") << attr("fontPointSize", 72) << "" << false << false << false
                                                 << QStringList() << 72.0;
        QTest::newRow("73 pt is shown at 72") << attr("fontPointSize", 73) << "" << false << false << false
                                              << QStringList() << 72.0;
        QTest::newRow("20000 pt is shown at 72") << attr("fontPointSize", 20000) << "" << false << false << false
                                                 << QStringList() << 72.0;
        // The limit must also hold at the top of the int range, where a conversion or sum done
        // before limiting could overflow.
        QTest::newRow("largest int is shown at 72") << attr("fontPointSize", INT_MAX) << "" << false << false
                                                    << false << QStringList() << 72.0;
    }

    void formatsOfAttributes()
    {
        QFETCH(QVariantMap, attrs);
        QFETCH(QString, foreground);
        QFETCH(bool, underline);
        QFETCH(bool, italic);
        QFETCH(bool, strike);
        QFETCH(QStringList, families);
        QFETCH(double, pointSize);

        auto editor = makeEditor("abc");
        InlineRichTextHighlighter h;
        h.setDocument(quickDocument(editor.get()));
        // The run covers the whole text "abc", so a painted result is a single range of length 3.
        const QVariantList runs{run(0, 3, attrs)};
        h.setRuns(runs);
        settle();
        // Only the display is limited: the runs, and so the markup, keep their values.
        QCOMPARE(h.runs(), runs);
        const auto ranges = formatsOfBlock(quickDocument(editor.get())->textDocument(), 0);
        // A format with nothing set is not kept as a range at all.
        QVERIFY(ranges.size() <= 1);
        // An empty format stands in when there is no range, so the same checks below serve the
        // rows that set nothing.
        const QTextCharFormat f = ranges.isEmpty() ? QTextCharFormat() : ranges[0].format;
        if (!ranges.isEmpty())
            QCOMPARE(ranges[0].length, 3);
        // hasProperty() tells a property that was never set from one set to its default value;
        // reading the colour alone would not show the difference.
        QCOMPARE(f.hasProperty(QTextFormat::ForegroundBrush), !foreground.isEmpty());
        if (!foreground.isEmpty())
            QCOMPARE(f.foreground().color(), QColor(foreground));
        QCOMPARE(f.underlineStyle() == QTextCharFormat::SingleUnderline, underline);
        QCOMPARE(f.fontItalic(), italic);
        QCOMPARE(f.fontStrikeOut(), strike);
        QCOMPARE(f.hasProperty(QTextFormat::FontFamilies), !families.isEmpty());
        if (!families.isEmpty())
            QCOMPARE(f.fontFamilies().toStringList(), families);
        // The size is compared only when one is expected. For the other rows the property itself
        // must be absent, so the editor's own font size applies.
        QCOMPARE(f.hasProperty(QTextFormat::FontPointSize), pointSize > 0);
        if (pointSize > 0)
            QCOMPARE(f.fontPointSize(), pointSize);
        // None of the rows asks for bold, so a weight here would have leaked in from some other
        // attribute.
        QVERIFY(!f.hasProperty(QTextFormat::FontWeight));
    }

    void overlapsAndEmptyRuns()
    {
        auto editor = makeEditor("abcdef");
        QTextDocument* doc = quickDocument(editor.get())->textDocument();
        InlineRichTextHighlighter h;
        h.setDocument(quickDocument(editor.get()));
        // Unsorted on purpose; the empty and reversed runs paint nothing.
        h.setRuns({run(2, 5, attr("italic", true)), run(0, 3, attr("bold", true)), run(4, 4, attr("strike", true)),
                   run(6, 5, attr("strike", true)), QVariant(42)});
        settle();
        // Finds the format shown at one character, taking each range as start up to but not
        // including start + length. An uncovered character gives an empty format.
        auto formatAt = [&](int pos) {
            for (const auto& r : formatsOfBlock(doc, 0))
                if (pos >= r.start && pos < r.start + r.length)
                    return r.format;
            return QTextCharFormat();
        };
        // Character 0 lies only in the bold run, which was passed second but starts first.
        QCOMPARE(formatAt(0).fontWeight(), int(QFont::Bold));
        QVERIFY(!formatAt(0).fontItalic());
        // The later run replaces the format of the characters both cover.
        QVERIFY(formatAt(2).fontItalic());
        // Later means the greater start, not the place in the list: the italic run (2 to 5) was
        // passed before the bold one (0 to 3), yet it wins at character 2. The formats are not
        // merged, so the bold weight is gone there.
        QVERIFY(!formatAt(2).hasProperty(QTextFormat::FontWeight));
        QVERIFY(formatAt(4).fontItalic());
        // The run from 4 to 4 is empty and must not strike out character 4, which keeps only the
        // italic of the run around it.
        QVERIFY(!formatAt(4).fontStrikeOut());
        // Character 5 is past the exclusive end of the italic run. The reversed run from 6 to 5
        // must not be swapped into one that covers it, and the plain number 42 in the list must be
        // passed over.
        QVERIFY(formatAt(5).properties().isEmpty());
    }

    void changesInOneTurnGiveOneApply()
    {
        auto editor = makeEditor("abc");
        QTextDocument* doc = quickDocument(editor.get())->textDocument();
        InlineRichTextHighlighter h;
        QSignalSpy docSpy(&h, &InlineRichTextHighlighter::documentChanged);
        QSignalSpy runsSpy(&h, &InlineRichTextHighlighter::runsChanged);
        h.setDocument(quickDocument(editor.get()));
        h.setRuns({run(0, 1, attr("bold", true))});
        h.setRuns({run(1, 2, attr("italic", true))});
        QCOMPARE(highlightersOn(doc), 0); // nothing happens before the event loop turns
        // The signals are sent at once from the setters, one for each real change, while the
        // painting waits for the event loop.
        QCOMPARE(docSpy.count(), 1);
        QCOMPARE(runsSpy.count(), 2);
        settle();
        // Three setter calls in one turn leave a single highlighter on the document.
        QCOMPARE(highlightersOn(doc), 1);
        const auto ranges = formatsOfBlock(doc, 0);
        QCOMPARE(ranges.size(), 1);
        // Only the last runs are painted. The bold run on character 0 was replaced before it was
        // ever applied, so the one range starts at 1.
        QCOMPARE(ranges[0].start, 1);
        QVERIFY(ranges[0].format.fontItalic());
    }

    // The window passes the theme's accent, and a theme switch repaints the
    // link being edited; a link with a colour of its own keeps it.
    void linkColourFollowsTheTheme()
    {
        auto editor = makeEditor("abcdef");
        InlineRichTextHighlighter h;
        QVariantMap coloured = attr("href", "https://y");
        coloured.insert(QStringLiteral("color"), QStringLiteral("#00ff00"));
        h.setDocument(quickDocument(editor.get()));
        h.setRuns(QVariantList{run(0, 3, attr("href", "https://x")), run(3, 6, coloured)});
        // The colour is set after the runs but before the event loop turns, so the first painting
        // already uses it.
        h.setLinkColor(QColor("#7aa2f7"));
        settle();
        auto ranges = formatsOfBlock(quickDocument(editor.get())->textDocument(), 0);
        // The two links touch at character 3 but differ in colour, so they stay separate ranges:
        // the first follows the theme, the second has its own colour.
        QCOMPARE(ranges.size(), 2);
        QCOMPARE(ranges[0].format.foreground().color(), QColor("#7aa2f7"));
        QCOMPARE(ranges[1].format.foreground().color(), QColor("#00ff00"));

        QSignalSpy spy(&h, &InlineRichTextHighlighter::linkColorChanged);
        h.setLinkColor(QColor("#1a5fb4"));
        // Setting the same colour again must not signal, hence the count of one below.
        h.setLinkColor(QColor("#1a5fb4"));
        QCOMPARE(spy.count(), 1);
        // The runs and the document were not touched, so the new colour alone must cause the
        // repaint.
        settle();
        ranges = formatsOfBlock(quickDocument(editor.get())->textDocument(), 0);
        QCOMPARE(ranges[0].format.foreground().color(), QColor("#1a5fb4"));
        QCOMPARE(ranges[1].format.foreground().color(), QColor("#00ff00"));
    }

    void equalValuesChangeNothing()
    {
        auto editor = makeEditor("abc");
        InlineRichTextHighlighter h;
        const QVariantList runs{run(0, 1, attr("bold", true))};
        h.setDocument(quickDocument(editor.get()));
        h.setRuns(runs);
        settle();
        QSignalSpy docSpy(&h, &InlineRichTextHighlighter::documentChanged);
        QSignalSpy runsSpy(&h, &InlineRichTextHighlighter::runsChanged);
        // The list is built anew, so this passes only if runs are compared by content and not by
        // identity.
        h.setRuns(QVariantList{run(0, 1, attr("bold", true))});
        h.setDocument(quickDocument(editor.get()));
        QCOMPARE(runsSpy.count(), 0);
        QCOMPARE(docSpy.count(), 0);

        InlineRichTextHighlighter empty;
        QSignalSpy emptyDocSpy(&empty, &InlineRichTextHighlighter::documentChanged);
        QSignalSpy emptyRunsSpy(&empty, &InlineRichTextHighlighter::runsChanged);
        // A new highlighter starts with no document and no runs, so setting exactly that is not a
        // change either.
        empty.setDocument(nullptr);
        empty.setRuns({});
        QCOMPARE(emptyDocSpy.count(), 0);
        QCOMPARE(emptyRunsSpy.count(), 0);
    }

    void movesToAnotherDocument()
    {
        auto first = makeEditor("abc");
        auto second = makeEditor("xyz");
        QTextDocument* firstDoc = quickDocument(first.get())->textDocument();
        QTextDocument* secondDoc = quickDocument(second.get())->textDocument();
        InlineRichTextHighlighter h;
        // Here the runs come before the document, the reverse of most other tests; both orders
        // must give the same painting.
        h.setRuns({run(0, 3, attr("bold", true))});
        h.setDocument(quickDocument(first.get()));
        settle();
        QCOMPARE(formatsOfBlock(firstDoc, 0).size(), 1);

        h.setDocument(quickDocument(second.get()));
        settle();
        // Moving on must remove the old highlighter and also clear the ranges it left in the first
        // document's layout.
        QCOMPARE(highlightersOn(firstDoc), 0);
        QVERIFY(formatsOfBlock(firstDoc, 0).isEmpty());
        QCOMPARE(highlightersOn(secondDoc), 1);
        QCOMPARE(formatsOfBlock(secondDoc, 0).size(), 1);

        // A null document detaches the highlighter. The runs are kept out of sight, and nothing
        // may stay painted in the second editor.
        h.setDocument(nullptr);
        settle();
        QCOMPARE(highlightersOn(secondDoc), 0);
        QVERIFY(formatsOfBlock(secondDoc, 0).isEmpty());
    }

    // New runs (typing shifts every later run) leave each line showing its
    // runs where they now are, whether the line was repainted or kept, and
    // the editor hears of it once, not once per line.
    void newRunsLandWhereTheyAre_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("typing before the runs shifts them") << "type";
        QTest::newRow("a run grows in its line") << "grow";
        QTest::newRow("a run goes") << "remove";
        QTest::newRow("a run arrives in a plain line") << "add";
        QTest::newRow("every line gets a run") << "all";
    }

    void newRunsLandWhereTheyAre()
    {
        QFETCH(QString, edit);

        QStringList lines;
        // Padding the number to three digits makes every line the same length, 24 characters, so a
        // line's start can be computed by multiplication.
        for (int i = 0; i < 200; ++i)
            lines << QStringLiteral("line %1 with some words").arg(i, 3, 10, QLatin1Char('0'));
        auto editor = makeEditor(lines.join(u'\n'));
        QQuickTextDocument* qdoc = quickDocument(editor.get());
        QTextDocument* doc = qdoc->textDocument();
        // The added one is the line break, which makes 25 positions per line.
        const int lineLength = int(lines.first().size()) + 1;
        // Bold "with" (offset 9, 4 long) in lines 20 and 150.
        auto bold = [&](int line, int shift, int extra) {
            return run(line * lineLength + 9 + shift, line * lineLength + 13 + shift + extra, attr("bold", true));
        };
        InlineRichTextHighlighter h;
        h.setDocument(qdoc);
        h.setRuns({bold(20, 0, 0), bold(150, 0, 0)});
        settle();

        int extra = 0;
        QVariantList next;
        if (edit == QLatin1String("type")) {
            QTextCursor cursor(doc->findBlockByNumber(5));
            cursor.insertText(QStringLiteral("x"));
            // The typing is settled before the signal spy exists, so its own change notice is not
            // counted below.
            settle();
            next = {bold(20, 1, 0), bold(150, 1, 0)};
        } else if (edit == QLatin1String("grow")) {
            extra = 5;
            // Five more characters stretch the run from "with" to "with some", 9 long.
            next = {bold(20, 0, 0), bold(150, 0, extra)};
        } else if (edit == QLatin1String("remove")) {
            next = {bold(150, 0, 0)};
        } else if (edit == QLatin1String("add")) {
            next = {bold(20, 0, 0), run(100 * lineLength, 100 * lineLength + 4, attr("italic", true)), bold(150, 0, 0)};
        } else {
            for (int line = 0; line < lines.size(); ++line)
                next.append(bold(line, 0, line == 150 ? extra : 0));
        }
        // The editor is held as a plain QQuickItem, which does not declare textChanged, so the
        // signal is looked up by its text form.
        QSignalSpy changes(editor.get(), SIGNAL(textChanged()));
        h.setRuns(next);
        settle();
        QVERIFY2(changes.count() <= 1, qPrintable(QString::number(changes.count())));

        // The sample takes the line that was typed in, the two lines with runs at the start, a
        // plain line that may gain one, and the last line.
        for (int line : {5, 20, 100, 150, 199}) {
            const QList<QTextLayout::FormatRange> ranges = formatsOfBlock(doc, line);
            const bool all = edit == QLatin1String("all");
            const bool bolded = all || (line == 20 && edit != QLatin1String("remove")) || line == 150;
            const bool italic = line == 100 && edit == QLatin1String("add");
            QCOMPARE(ranges.size(), (bolded || italic) ? 1 : 0);
            if (ranges.isEmpty())
                continue;
            const int typed = (edit == QLatin1String("type") && line == 5) ? 1 : 0;
            QCOMPARE(ranges[0].start, (italic ? 0 : 9) + typed);
            QCOMPARE(ranges[0].length, line == 150 ? 4 + extra : 4);
            QCOMPARE(ranges[0].format.fontWeight() == int(QFont::Bold), bolded);
        }
    }

    void survivesItsDocument()
    {
        auto editor = makeEditor("abc");
        InlineRichTextHighlighter h;
        h.setDocument(quickDocument(editor.get()));
        h.setRuns({run(0, 3, attr("bold", true))});
        settle();
        // Destroys the editor together with its text document while the highlighter still points
        // at it. The highlighter must then report no document, not a dangling pointer.
        editor.reset();
        QVERIFY(h.document() == nullptr);
        // Runs can still be set without a document; this queues work that has to find the document
        // gone.
        h.setRuns({run(0, 1, attr("italic", true))});
        settle(); // applies to nothing, without crashing
        QVERIFY(h.document() == nullptr);
    }
};

// The text editor items need a GUI application object, which this main creates before running the
// slots.
QTEST_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
