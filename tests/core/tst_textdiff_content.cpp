// The content patch text: its exact JSON form, and an apply that tells a refused or malformed patch from an empty result.
#include "TextDiff.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTest>

using vorn::ui::TextDiff;

namespace {

// Joins without a final line feed, so the text has exactly count lines, all different.
QString numbered(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Checks the JSON text as a fixed format: compute compares it character for character, and apply
// feeds it well-formed and malformed patches written by hand.
class TestTextDiffContent : public QObject {
    Q_OBJECT
private slots:
    void compute_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("patch");
        QTest::newRow("equal") << "a\nb" << "a\nb" << "";
        QTest::newRow("carriage returns only") << "a\r\nb" << "a\nb" << "";
        // Each replacement is an array of line, start, length and text, in that order, with no
        // spaces in the output.
        QTest::newRow("in-line change") << "abc" << "aXc" << R"({"rep":[[0,1,1,"X"]]})";
        QTest::newRow("line appended") << "a\nb" << "a\nb\nc" << R"({"ins":[[2,["c"]]]})";
        QTest::newRow("line feed dropped") << "a\n" << "a" << R"({"del":[1]})";
        // The keys come in alphabetical order, del before ins, so equal patches give equal text
        // and can be compared as strings.
        QTest::newRow("keys sorted") << "a\nb" << "b\na\nc" << R"({"del":[0],"ins":[[2,["a","c"]]]})";
        QTest::newRow("byte offsets, raw UTF-8") << "aé" << "aè" << R"({"rep":[[0,1,2,"è"]]})";
        // 日 and 本 take three bytes each in UTF-8, so x is at offset 6, while its index in the
        // QString is 2.
        QTest::newRow("offsets count bytes not characters") << "日本x" << "日本y" << R"({"rep":[[0,6,1,"y"]]})";
        QTest::newRow("JSON escapes") << "a" << "a\"\\\t" << "{\"rep\":[[0,1,0,\"\\\"\\\\\\t\"]]}";
    }
    void compute()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(QString, patch);
        TextDiff diff;
        const QString got = diff.computeContentPatch(base, target);
        QCOMPARE(got, patch);
        // Rows with an empty patch are left out, because applying one returns the base as it was.
        // For "a\r\nb" that would keep the carriage return and not equal the target.
        if (!patch.isEmpty()) {
            QString expected = target;
            expected.remove(QLatin1Char('\r'));
            QCOMPARE(diff.applyContentPatch(base, got), expected);
        }
    }

    // 1,001 x 2,001 = 2,003,001 cells exceed the table limit, so the patch deletes all 1,000 base
    // lines and inserts the 2,000 target lines at position 0, although the first 1,000 are the
    // same.
    void computeOverLimit()
    {
        TextDiff diff;
        const QString base = numbered(1000);
        const QString target = numbered(2000);
        const QJsonObject patch = QJsonDocument::fromJson(diff.computeContentPatch(base, target).toUtf8()).object();
        QCOMPARE(patch.keys(), (QStringList{"del", "ins"}));
        QCOMPARE(patch.value("del").toArray().size(), 1000);
        QCOMPARE(patch.value("del").toArray().last().toInteger(), 999);
        const QJsonArray ins = patch.value("ins").toArray();
        QCOMPARE(ins.size(), 1);
        QCOMPARE(ins.at(0).toArray().at(0).toInteger(), 0);
        QCOMPARE(ins.at(0).toArray().at(1).toArray().size(), 2000);
        QCOMPARE(diff.applyContentPatch(base, diff.computeContentPatch(base, target)), target);
    }

    // The rows fall into patches that count as no change, patches that apply, and patches refused
    // for their JSON, their types or their ranges.
    void apply_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("patch");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty patch keeps CRs") << "a\r\nb" << "" << true << "a\r\nb";
        QTest::newRow("blank patch keeps CRs") << "a\r\nb" << " \n\t" << true << "a\r\nb";
        // An object without edits is still a patch: the base is split and rejoined and loses its
        // carriage returns. Empty or blank text skips that step.
        QTest::newRow("empty object drops CRs") << "a\r\nb" << "{}" << true << "a\nb";
        QTest::newRow("unknown key ignored") << "a\r\nb" << R"({"note":1})" << true << "a\nb";
        QTest::newRow("replacement") << "abc" << R"({"rep":[[0,1,1,"X"]]})" << true << "aXc";
        // JSON does not tell 1.0 from 1, so the value decides: a whole number is accepted as an
        // index, while 1.5 further down is refused.
        QTest::newRow("exact integer written as fraction") << "a\nb" << R"({"del":[1.0]})" << true << "a";
        QTest::newRow("everything deleted") << "a\nb" << R"({"del":[0,1]})" << true << "";
        QTest::newRow("non-ASCII insert") << "a" << R"({"ins":[[1,["日本","😀"]]]})" << true << "a\n日本\n😀";
        QTest::newRow("array at top") << "a" << "[]" << false << QString();
        QTest::newRow("null at top") << "a" << "null" << false << QString();
        QTest::newRow("not JSON") << "a" << "rep 0" << false << QString();
        QTest::newRow("trailing garbage") << "a" << R"({"del":[0]} x)" << false << QString();
        QTest::newRow("line past the base") << "a\nb" << R"({"rep":[[5,0,0,"x"]]})" << false << QString();
        QTest::newRow("short replacement") << "a\nb" << R"({"rep":[[0,0]]})" << false << QString();
        QTest::newRow("long replacement") << "a" << R"({"rep":[[0,0,1,"x",9]]})" << false << QString();
        QTest::newRow("text not a string") << "a" << R"({"rep":[[0,0,1,5]]})" << false << QString();
        QTest::newRow("offset as string") << "ab" << R"({"rep":[[0,"1",1,"x"]]})" << false << QString();
        QTest::newRow("list not an array") << "a" << R"({"rep":"x"})" << false << QString();
        QTest::newRow("fractional index") << "a\nb" << R"({"del":[1.5]})" << false << QString();
        QTest::newRow("index as string") << "a\nb" << R"({"del":["1"]})" << false << QString();
        QTest::newRow("negative index") << "a\nb" << R"({"del":[-1]})" << false << QString();
        // The value is whole but far beyond any 64-bit integer, so it has to be refused before it
        // is converted.
        QTest::newRow("index too large") << "a\nb" << R"({"del":[1e300]})" << false << QString();
        QTest::newRow("null index") << "a\nb" << R"({"del":[null]})" << false << QString();
        QTest::newRow("lines not an array") << "a" << R"({"ins":[[0,"x"]]})" << false << QString();
        QTest::newRow("same insertion point twice") << "a" << R"({"ins":[[0,["x"]],[0,["y"]]]})" << false << QString();
        QTest::newRow("line not a string") << "a" << R"({"ins":[[0,["x",1]]]})" << false << QString();
        QTest::newRow("cuts a character") << "é" << R"({"rep":[[0,1,1,"x"]]})" << false << QString();
        QTest::newRow("valid edit with a bad one")
            << "a\nb" << R"({"del":[0],"rep":[[1,0,9,"x"]]})" << false << QString();
    }
    void apply()
    {
        QFETCH(QString, base);
        QFETCH(QString, patch);
        QFETCH(bool, applies);
        QFETCH(QString, expected);

        // The optional keeps a refusal apart from an empty result by type, so "everything deleted"
        // has a value that happens to be empty.
        const std::optional<QString> native = TextDiff::tryApplyContentPatch(base, patch);
        QCOMPARE(native.has_value(), applies);
        if (applies)
            QCOMPARE(*native, expected);

        // The string forms: a refusal is the null string, an applied empty
        // result an empty but non-null one.
        TextDiff diff;
        const QString viaObject = diff.applyContentPatch(base, patch);
        const QString viaStatic = TextDiff::applyContentPatchStatic(base, patch);
        // Null is tested separately because QString treats a null and an empty string as equal, so
        // the comparisons below would not notice a mix-up.
        QCOMPARE(viaObject.isNull(), !applies);
        QCOMPARE(viaStatic.isNull(), !applies);
        QCOMPARE(viaObject, applies ? expected : QString());
        QCOMPARE(viaStatic, viaObject);
    }

    void singletonFactoryGivesEachEngineItsOwn()
    {
        // QPointer turns null when its object is destroyed, which makes the deletion visible after
        // the block without touching freed memory.
        QPointer<TextDiff> first;
        {
            QQmlEngine engine;
            first = TextDiff::create(&engine, &engine);
            TextDiff* second = TextDiff::create(&engine, &engine);
            QVERIFY(first && second && first != second);
            // The engine is the parent, so destroying it at the end of the block deletes both
            // objects. A shared instance would leave one engine's QML holding an object that
            // another engine had deleted.
            QCOMPARE(first->parent(), &engine);
        }
        QVERIFY(first.isNull());
    }
};

// QQmlEngine needs an application object but no window, so the main function without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestTextDiffContent)
#include "tst_textdiff_content.moc"
