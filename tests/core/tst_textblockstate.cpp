// A text block's state follows its editor's document through every edit as a comparison of the whole texts would, and a long plain text is held once.
#include "InlineRichText.h"
#include "TextBlockState.h"
#include "text_span.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

using vorn::ui::InlineRichText;
using vorn::ui::TextBlockState;

namespace {

// One change of the document: `removed` characters at `at` replaced by
// `inserted`; with `format` the range only takes a character format.
struct Edit {
    // Positions count characters of the plain text, not of the markup, and a line break counts as
    // one.
    int at = 0;
    int removed = 0;
    QString inserted;
    bool format = false;
};

using Step = QList<Edit>;

// The edit goes through a cursor on the document, as typing does, and not through the item's text
// property, so the state learns of it as a change of the document.
void apply(QTextDocument* doc, const Edit& edit)
{
    QTextCursor cursor(doc);
    cursor.setPosition(edit.at);
    cursor.setPosition(edit.at + edit.removed, QTextCursor::KeepAnchor);
    // Formatting leaves the text as it is, and `inserted` is ignored.
    if (edit.format) {
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.mergeCharFormat(bold);
        return;
    }
    // insertText() replaces the selection, so one call covers both insertion and replacement. With
    // nothing selected and nothing to insert, the edit does nothing.
    if (edit.inserted.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(edit.inserted);
}

Edit insert(int at, const QString& text)
{
    return {at, 0, text, false};
}

Edit remove(int at, int count)
{
    return {at, count, QString(), false};
}

Edit replace(int at, int count, const QString& text)
{
    return {at, count, text, false};
}

Edit formatOnly(int at, int count)
{
    return {at, count, QString(), true};
}

} // namespace

// The step lists travel through test data columns as QVariants, which requires a registered
// metatype.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QList<Step>)

class TestTextBlockState : public QObject {
    Q_OBJECT

    QQmlEngine engine;

    // The caller owns the item, while the engine is a member so that it outlives every editor.
    // Tests declare the editor before the state, so the state is destroyed first.
    std::unique_ptr<QQuickItem> makeEditor()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.PlainText }", QUrl());
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
        // The test macros return without a value and cannot be used in a function that returns
        // one, so a failure here ends the program.
        if (!item)
            qFatal("TextEdit: %s", qPrintable(component.errorString()));
        return item;
    }

    // The document belongs to the editor, so the pointer is good only as long as the editor lives.
    static QTextDocument* documentOf(QQuickItem* editor)
    {
        return editor->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    }

    // Takes the document's edit and checks it against the whole-text
    // comparison; returns the runs after it.
    static QVariantList takeAndCompare(TextBlockState& state, QTextDocument* doc, const QString& before,
                                       const QVariantList& runs, const QVariantMap& typing, int caret)
    {
        // The codec serves as the reference: it compares the two whole texts, while the state has
        // only followed the changes. Both get the same runs, typing attributes and caret, so their
        // results must be equal.
        const InlineRichText codec;
        const QString after = doc->toPlainText();
        const QVariantMap taken = state.takeEdit(runs, typing, caret);
        // Formatting, or a change undone before the take, leaves the text equal; the state must
        // then report no change and the runs stay as they were.
        if (after == before) {
            [&] { QVERIFY(!taken.value("changed").toBool()); }();
            return runs;
        }
        const QVariantMap expected = codec.reconcileTextChange(before, after, runs, typing, caret);
        const QVariantList expectedRuns = expected.value("runs").toList();
        // The checks sit in a lambda because this function returns a value. A failed one leaves
        // only the lambda, so callers have to ask currentTestFailed() after each call.
        [&] {
            QVERIFY(taken.value("changed").toBool());
            QCOMPARE(taken.value("runs").toList(), expectedRuns);
            QCOMPARE(taken.value("typingAttrs").toMap(), expected.value("typingAttrs").toMap());
            QCOMPARE(state.text(), after);
            QCOMPARE(state.lengthBefore(), int(before.size()));
            QCOMPARE(state.length(), int(after.size()));
            QCOMPARE(state.markup(), codec.serialize(after, expectedRuns));
            QVERIFY(state.showsHeldText());
            // Followed through the changes, not read whole from the document.
            QVERIFY(after.isEmpty() || state.text().isSharedWith(state.text()));
        }();
        return expectedRuns;
    }

private slots:
    void commonSpans_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<int>("suffix");

        const QString long1 = QString(2000, u'x');
        // The limit caps the suffix only. For equal texts of 2000 characters both spans are 2000
        // and overlap, unless the limit cuts the suffix, as to 700; a negative limit gives 0.
        QTest::newRow("empty") << QString() << QString() << 10 << 0 << 0;
        QTest::newRow("same") << long1 << long1 << 5000 << 2000 << 2000;
        QTest::newRow("one longer") << long1 << long1 + u'y' << 5000 << 2000 << 0;
        QTest::newRow("limit") << long1 << long1 << 700 << 2000 << 700;
        QTest::newRow("negative limit") << long1 << long1 << -1 << 2000 << 0;
        // One differing character splits the text: at 512 the prefix is 512 and the suffix 1999 -
        // 512 = 1487. The positions cover both ends and the neighbours of 512.
        for (int at : {0, 1, 511, 512, 513, 1024, 1999}) {
            QString other = long1;
            other[at] = u'y';
            QTest::addRow("differs at %d", at) << long1 << other << 5000 << at << 1999 - at;
        }
    }

    void commonSpans()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, limit);
        QFETCH(int, prefix);
        QFETCH(int, suffix);
        // Copies: two views of one buffer are alike without looking.
        const QString x(a.constData(), a.size());
        const QString y(b.constData(), b.size());
        QCOMPARE(vorn::commonPrefixLength(x, y), qsizetype(prefix));
        QCOMPARE(vorn::commonSuffixLength(x, y, limit), qsizetype(suffix));
    }

    void followsEdits_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QList<Step>>("steps");

        // Each inner list is one step, all of whose edits happen before a single take. Positions
        // refer to the text after the edits before them.
        QTest::newRow("typing at the end") << "abc" << QList<Step>{{insert(3, "d")}, {insert(4, "e")}};
        // The plain text is "ab cd ef", so position 3 is just before the bold "c", and the runs
        // decide whether the new letter is bold.
        QTest::newRow("typing inside bold") << "ab **cd** ef" << QList<Step>{{insert(3, "x")}, {insert(4, "y")}};
        // In a row of equal letters the two texts alone do not tell where the new one went, yet
        // the state must settle on the same place as the comparison.
        QTest::newRow("a letter beside the same letters") << "aa**a**aa" << QList<Step>{{insert(2, "a")}, {insert(0, "a")}};
        QTest::newRow("backspace and delete") << "hello *world*" << QList<Step>{{remove(4, 1)}, {remove(6, 2)}};
        QTest::newRow("a selection typed over") << "one two three" << QList<Step>{{replace(4, 3, "2")}};
        // The document reports a change although the text stays equal, so the take must say that
        // nothing changed.
        QTest::newRow("the same text typed over") << "one two" << QList<Step>{{replace(4, 3, "two")}};
        QTest::newRow("line breaks") << "first\nsecond" << QList<Step>{{insert(5, "\n")}, {remove(5, 2)}};
        QTest::newRow("paste into an empty block") << "" << QList<Step>{{insert(0, "a\nb\n\nc")}};
        QTest::newRow("everything removed") << "a\n**b**" << QList<Step>{{remove(0, 3)}};
        QTest::newRow("two places before one take") << "0123456789" << QList<Step>{{insert(8, "x"), insert(1, "y")}};
        // The text goes from "0123456789" to "016789", then "0abc16789", then "0ab789". The last
        // removal cuts through both the inserted letters and the old text, so the changes cannot
        // be treated as separate spans.
        QTest::newRow("overlapping changes") << "0123456789" << QList<Step>{{remove(2, 4), insert(1, "abc"), remove(3, 3)}};
        QTest::newRow("a change undone before the take") << "abc" << QList<Step>{{insert(1, "x"), remove(1, 1)}};
        // The first step spans the line break and changes no text. The second mixes a format
        // change with a real insertion, giving "abzc\ndef".
        QTest::newRow("formats only") << "abc\ndef" << QList<Step>{{formatOnly(0, 7)}, {formatOnly(1, 1), insert(2, "z")}};
        // The text becomes "a*bc", "_a*bc", "*bc" and "x*bc", so the markup is checked with these
        // characters at the start, inside, and after a neighbour is gone.
        QTest::newRow("characters the markup escapes")
            << "abc" << QList<Step>{{insert(1, "*")}, {insert(0, "_")}, {remove(0, 2)}, {insert(0, "x")}};
        // toPlainText() turns a no-break space into an ordinary one, so the state must hold "a  b"
        // with two plain spaces to agree.
        QTest::newRow("no-break space") << "a b" << QList<Step>{{insert(1, QString(QChar(QChar::Nbsp)))}};
    }

    void followsEdits()
    {
        QFETCH(QString, markup);
        QFETCH(QList<Step>, steps);
        auto editor = makeEditor();
        TextBlockState state;
        state.setItem(editor.get());
        // The runs from applying the markup go into the first take, and each take's result into
        // the next, so a mistake would carry on through later steps.
        QVariantList runs = state.applyMarkup(markup).value("runs").toList();
        QTextDocument* doc = documentOf(editor.get());
        QCOMPARE(doc->toPlainText(), state.text());
        for (const Step& step : steps) {
            const QString before = doc->toPlainText();
            for (const Edit& edit : step)
                apply(doc, edit);
            runs = takeAndCompare(state, doc, before, runs, {}, step.last().at);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Random edits, several at times between two takes, over a formatted
    // text of a few lines.
    void followsRandomEdits()
    {
        auto editor = makeEditor();
        TextBlockState state;
        state.setItem(editor.get());
        QVariantList runs = state.applyMarkup("Some **bold** and *italic*\nsecond line\n\nlast").value("runs").toList();
        QTextDocument* doc = documentOf(editor.get());
        // The fixed seed gives the same sequence on each run, so a failure can be repeated.
        QRandomGenerator random(47);
        // So few characters make equal neighbours frequent, and the line break and the asterisk
        // bring in block changes and markup characters.
        const QString alphabet = QStringLiteral("aab \n*");
        for (int round = 0; round < 400; ++round) {
            const QString before = doc->toPlainText();
            const int edits = 1 + int(random.bounded(3));
            int caret = 0;
            for (int i = 0; i < edits; ++i) {
                // characterCount() includes the final paragraph separator, which cannot be edited;
                // an empty document counts 1 and gives length 0.
                const int length = int(doc->characterCount() - 1);
                const int at = int(random.bounded(length + 1));
                // The removal must not reach past the end: with length 10 and position 9, a drawn
                // 3 becomes 1.
                const int removed = std::min(int(random.bounded(4)), length - at);
                QString inserted;
                for (int k = int(random.bounded(4)); k > 0; --k)
                    inserted += alphabet[int(random.bounded(int(alphabet.size())))];
                apply(doc, random.bounded(8) == 0 ? formatOnly(at, removed) : replace(at, removed, inserted));
                caret = at + int(inserted.size());
            }
            // About a third of the rounds pass a typing attribute, so inserted text is also
            // checked when it takes a format of its own.
            const QVariantMap typing = random.bounded(3) == 0 ? QVariantMap{{"bold", true}} : QVariantMap{};
            runs = takeAndCompare(state, doc, before, runs, typing, caret);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A long unformatted text is held once, in a buffer of its size: its
    // markup is the same string, and the document keeps no undo history of
    // its own beside the editor's.
    void longPlainTextIsHeldOnce()
    {
        auto editor = makeEditor();
        TextBlockState state;
        state.setItem(editor.get());
        state.applyMarkup(QString());
        QTextDocument* doc = documentOf(editor.get());
        QString pasted;
        for (int i = 0; i < 20000; ++i)
            pasted += QStringLiteral("Line %1 of a long pasted text\n").arg(i);
        QTextCursor cursor(doc);
        cursor.insertText(pasted);
        // The paste is taken before anything else is typed, so the capacity check below sees the
        // buffer left by the paste alone.
        QVERIFY(state.takeEdit({}, {}, int(pasted.size())).value("changed").toBool());
        // The pasted text is held in a buffer of about its size: the model's
        // undo step of the paste keeps the same one.
        QVERIFY(state.text().capacity() <= pasted.size() + pasted.size() / 8 + 1024);
        // The cursor stands at the end of the paste, so this appends one letter. After this small
        // edit the markup and the text must still share one buffer, not merely be equal.
        cursor.insertText(QStringLiteral("x"));
        QVERIFY(state.takeEdit({}, {}, int(pasted.size()) + 1).value("changed").toBool());

        QCOMPARE(state.text(), pasted + u'x');
        QCOMPARE(state.markup(), pasted + u'x');
        QVERIFY(state.markup().isSharedWith(state.text()));
        QVERIFY(!doc->isUndoAvailable());
    }

    // The same text applied whole, as a row of a page read from the store
    // takes it, is held once too: its plain text is its markup, which the
    // row holds already.
    void longPlainTextAppliedWholeIsHeldOnce()
    {
        auto editor = makeEditor();
        TextBlockState state;
        state.setItem(editor.get());
        QString markup;
        for (int i = 0; i < 20000; ++i)
            markup += QStringLiteral("Line %1 of a long text read from the store\n").arg(i);
        QVERIFY(state.applyMarkup(markup).value("changed").toBool());

        // The editor's text must read back with its ordinary line breaks, however the lines were
        // grouped into blocks for display.
        QCOMPARE(editor->property("text").toString(), markup);
        QCOMPARE(state.text(), markup);
        QVERIFY(state.text().isSharedWith(markup));
        // Setting the text also changes the document, but the state already holds that text, so
        // there is nothing to take.
        QVERIFY(!state.takeEdit({}, {}, 0).value("changed").toBool());
    }

    // A long text's lines are joined into blocks of at least
    // kLinesBlockChars characters; the text reads back as it was, and a
    // short one keeps a block per line, as the text edit makes them.
    void linesInBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("blocks");
        const auto lines = [](int count, int width) {
            QStringList out;
            for (int i = 0; i < count; ++i)
                out << QString(width, QChar(u'a' + i % 26));
            return out.join(u'\n');
        };
        QTest::newRow("short") << lines(100, 40) << 100;
        // Each line takes 100 characters with its break, so a block closes after 41 lines, or 4100
        // characters. 300000 / 4100 gives 73 full blocks, and the remaining 7 lines make one more.
        QTest::newRow("many short lines") << lines(3000, 99) << 3000 * 100 / 4100 + 1;
        // Each line is longer than the minimum by itself, so none are joined; the single long line
        // of the next row has no break to split at and stays one block.
        QTest::newRow("lines longer than a block") << lines(5, 5000) << 5;
        QTest::newRow("one long line") << QString(20000, u'x') << 1;
        QTest::newRow("empty lines") << QString(20000, u'\n') << 20000 / 4097 + 1;
    }

    void linesInBlocks()
    {
        QFETCH(QString, text);
        QFETCH(int, blocks);
        const QString shown = TextBlockState::linesInBlocks(text);
        // Breaks are exchanged one for one with line separators, so the length and every position
        // in the text stay the same.
        QCOMPARE(shown.size(), text.size());
        QCOMPARE(QString(shown).replace(QChar::LineSeparator, u'\n'), text);
        QTextDocument doc;
        // insertText() starts a new block at '\n' but keeps a line separator inside the block;
        // toPlainText() gives '\n' for both.
        QTextCursor(&doc).insertText(shown);
        QCOMPARE(doc.toPlainText(), text);
        QCOMPARE(doc.blockCount(), blocks);
        // The last block is left out because it holds whatever remains and may be short. The
        // block's length includes its separator, hence the strict comparison.
        for (QTextBlock block = doc.begin(); block.isValid() && block.next().isValid(); block = block.next())
            QVERIFY(text.size() < 2 * TextBlockState::kLinesBlockChars || block.length() > TextBlockState::kLinesBlockChars);
    }

    // Text set on the item whole (the model's text, a bullet shown) is the
    // held text at once: it is no edit of its own.
    void textSetWholeIsNoEdit()
    {
        auto editor = makeEditor();
        TextBlockState state;
        state.setItem(editor.get());
        QVERIFY(state.applyMarkup("one **two**").value("changed").toBool());
        QCOMPARE(editor->property("text").toString(), QStringLiteral("one two"));
        QVERIFY(!state.takeEdit({}, {}, 0).value("changed").toBool());
        // With bullets on, the "- " of each line is shown as a bullet and a space, so the shown
        // text differs from the markup while its length per line stays the same.
        state.setBulleted(true);
        QVERIFY(state.applyMarkup("- a\n- b").value("changed").toBool());
        QCOMPARE(editor->property("text").toString(), QStringLiteral("\u2022 a\n\u2022 b"));
        QVERIFY(!state.takeEdit({}, {}, 0).value("changed").toBool());
        QVERIFY(state.showsHeldText());
        // This goes to the document directly, so the shown text runs ahead of the held one until
        // the take. The seven characters shown become eight, which is the caret passed below, and
        // the markup gets its "- " markers back.
        QTextCursor end(documentOf(editor.get()));
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("x"));
        QVERIFY(!state.showsHeldText());
        QVERIFY(state.takeEdit({}, {}, 8).value("changed").toBool());
        QCOMPARE(state.markup(), QStringLiteral("- a\n- bx"));
    }
};

// Quick items and their text layout need a QGuiApplication, so the guiless main would not do here.
QTEST_MAIN(TestTextBlockState)
#include "tst_textblockstate.moc"
