// Wrapping a selection in markers, and unwrapping markers that stand just outside it, keeps the selection on the same characters.
#include "InlineFormatting.h"

#include <QTest>

using vorn::ui::InlineFormatting;

class TestInlineFormatting : public QObject {
    Q_OBJECT

private slots:
    // The first seven columns are the arguments in call order; the last four are the expected
    // result. Positions lie between characters, with the end exclusive.
    void wrapSelection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("newStart");
        QTest::addColumn<int>("newEnd");
        QTest::addColumn<int>("newCursor");

        // The two-character prefix moves the selection from 1-2 to 3-4, so "b" stays selected.
        QTest::newRow("wrap") << "abc" << 1 << 2 << 2 << "**" << "**" << true << "a**b**c" << 3 << 4 << 4;
        // The exact reverse: "**" stands right before 3 and right after 4, so both are removed and
        // the selection moves back by the prefix length.
        QTest::newRow("unwrap") << "a**b**c" << 3 << 4 << 4 << "**" << "**" << true << "abc" << 1 << 2 << 2;
        QTest::newRow("no toggle wraps again") << "a**b**c" << 3 << 4 << 4 << "**" << "**" << false
                                               << "a****b****c" << 5 << 6 << 6;
        // Only markers just outside the selection count. With 0 to 8 selected nothing lies
        // outside, so the text is wrapped a second time.
        QTest::newRow("markers inside the selection are text")
            << "**bold**" << 0 << 8 << 8 << "**" << "**" << true << "****bold****" << 2 << 10 << 10;
        // The cursor lands between the new markers, at 1 + 2 = 3, ready for typing.
        QTest::newRow("empty selection inserts both markers") << "abc" << 1 << 1 << 1 << "**" << "**" << true
                                                              << "a****bc" << 3 << 3 << 3;
        // The ends are put in order first, so 2-1 acts as 1-2, and the cursor goes to the end of
        // the result.
        QTest::newRow("backwards selection") << "abc" << 2 << 1 << 1 << "*" << "*" << true << "a*b*c" << 2 << 3 << 3;
        // A negative end means there is no usable selection: the start of 0 is ignored too, and
        // the markers go in at the cursor, 3.
        QTest::newRow("negative end: the cursor decides") << "abc" << 0 << -1 << 3 << "<" << ">" << true
                                                          << "abc<>" << 4 << 4 << 4;
        // 99 is cut to the text length, 3, before the markers are inserted, and the cursor ends
        // one further, after the prefix.
        QTest::newRow("cursor clamped") << "abc" << -1 << -1 << 99 << "_" << "_" << true << "abc__" << 4 << 4 << 4;
        QTest::newRow("selection clamped to the text") << "abc" << 1 << 50 << 50 << "~" << "~" << true << "a~bc~"
                                                       << 2 << 4 << 4;
        // The "*" after the selection matches the suffix, but with no prefix to find this must
        // still wrap.
        QTest::newRow("empty prefix never unwraps") << "a*b*c" << 2 << 3 << 3 << "" << "*" << true << "a*b**c" << 2
                                                    << 3 << 3;
        // Only one character precedes the selection, fewer than the two-character prefix, so the
        // look back must not run past the start of the text.
        QTest::newRow("too near the start to unwrap") << "*b**" << 1 << 2 << 2 << "**" << "**" << true
                                                      << "***b****" << 3 << 4 << 4;
        // The same at the other end: one character is left after position 3, where the suffix
        // needs two.
        QTest::newRow("too near the end to unwrap") << "**b*" << 2 << 3 << 3 << "**" << "**" << true << "****b***"
                                                    << 4 << 5 << 5;
        // Prefix and suffix may differ in length. The selection moves by the prefix alone: 4 - 3 =
        // 1.
        QTest::newRow("different markers") << "a<u>b</u>c" << 4 << 5 << 5 << "<u>" << "</u>" << true << "abc" << 1
                                           << 2 << 2;
        QTest::newRow("case-sensitive markers") << "a<U>b</u>c" << 4 << 5 << 5 << "<u>" << "</u>" << true
                                                << "a<U><u>b</u></u>c" << 7 << 8 << 8;
    }

    void wrapSelection()
    {
        QFETCH(QString, text);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(int, cursor);
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        QFETCH(bool, toggle);
        QFETCH(QString, newText);
        QFETCH(int, newStart);
        QFETCH(int, newEnd);
        QFETCH(int, newCursor);
        InlineFormatting f;
        const QVariantMap r = f.wrapSelection(text, selStart, selEnd, cursor, prefix, suffix, toggle);
        QCOMPARE(r.value("text").toString(), newText);
        QCOMPARE(r.value("selectionStart").toInt(), newStart);
        QCOMPARE(r.value("selectionEnd").toInt(), newEnd);
        QCOMPARE(r.value("cursorPosition").toInt(), newCursor);
        // The result holds exactly these four entries, so a new key would have to be added here as
        // well.
        QCOMPARE(r.size(), 4);
    }
};

// Only strings and numbers are involved, so the slots run without any application object.
QTEST_APPLESS_MAIN(TestInlineFormatting)
#include "tst_inlineformatting.moc"
