// Line patches turn a base into its target exactly, keep UTF-8 whole, follow the subsequence walk and refuse malformed patches whole.
#include "TextDiff.h"
#include "text_diff.h"

#include <QRandomGenerator>
#include <QTest>

#include <string>
#include <vector>

using vorn::LinePatch;

// Makes LinePatch known to Qt's meta-type system, because apply_data stores patches in a table
// column and QFETCH takes them out again by type. The macro specialises a Qt template, so it
// stands at global scope and not in the namespace below.
Q_DECLARE_METATYPE(LinePatch)

namespace {

// Borrows the bytes without copying, so the array has to outlive the view and stay unmodified. The
// size is passed along because a view built from the pointer alone would stop at the first zero
// byte.
std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Drops every carriage return, not just those before a line feed, so "a\rb\r" becomes "ab". This
// is the text an applied patch is expected to give, since lines are split without their carriage
// returns and joined with plain line feeds.
std::string without_cr(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c != '\r')
            out.push_back(c);
    }
    return out;
}

// A readable form for comparisons: "rep 0:1:1:X | ins 2:[c,d] | del 0,1".
QByteArray describe(const LinePatch& p)
{
    // Kinds of edit that are absent leave no part behind, so an empty patch reads as the empty
    // string, which the "equal" rows of compute_data expect.
    QByteArrayList parts;
    if (!p.rep.empty()) {
        QByteArrayList reps;
        for (const auto& r : p.rep)
            reps << QByteArray::number(r.line) + ':' + QByteArray::number(r.start) + ':' + QByteArray::number(r.length)
                    + ':' + QByteArray::fromStdString(r.text);
        parts << "rep " + reps.join(' ');
    }
    if (!p.ins.empty()) {
        QByteArrayList ins;
        for (const auto& i : p.ins) {
            // Inserted lines are joined with commas inside the brackets, so a single empty line
            // prints as "[]". The row "line feed added at the end" relies on that form.
            QByteArrayList lines;
            for (const auto& l : i.lines)
                lines << QByteArray::fromStdString(l);
            ins << QByteArray::number(i.at) + ":[" + lines.join(',') + ']';
        }
        parts << "ins " + ins.join(' ');
    }
    if (!p.del.empty()) {
        QByteArrayList del;
        for (auto d : p.del)
            del << QByteArray::number(d);
        parts << "del " + del.join(',');
    }
    return parts.join(" | ");
}

// Start and length count bytes within the line: rep(0, 1, 2, "日") on "aéb" replaces the two bytes
// of é. Nothing is checked here, so the helper can also build the malformed patches that
// apply_data needs.
LinePatch rep(std::uint64_t line, std::uint64_t start, std::uint64_t length, std::string text)
{
    LinePatch p;
    p.rep.push_back({line, start, length, std::move(text)});
    return p;
}

// The position names the base line that the new lines go in front of. A position equal to the line
// count appends: at 2, "c" turns "a\nb" into "a\nb\nc".
LinePatch ins(std::uint64_t at, std::vector<std::string> lines)
{
    LinePatch p;
    p.ins.push_back({at, std::move(lines)});
    return p;
}

// Indices are zero-based lines of the base. Order and repeats are kept as given, so del({0, 0})
// reaches the apply step with its duplicate.
LinePatch del(std::vector<std::uint64_t> lines)
{
    LinePatch p;
    p.del = std::move(lines);
    return p;
}

// Joins the edit lists end to end without sorting, merging or checking them. That is what lets a
// test put two insertions at one point or replace a line that is also deleted.
LinePatch operator+(LinePatch a, const LinePatch& b)
{
    a.rep.insert(a.rep.end(), b.rep.begin(), b.rep.end());
    a.ins.insert(a.ins.end(), b.ins.begin(), b.ins.end());
    a.del.insert(a.del.end(), b.del.begin(), b.del.end());
    return a;
}

// Gives distinct lines and no final line feed, so the text splits into exactly count lines: 3 with
// "row " gives "row 0\nrow 1\nrow 2". A count of 0 would still split into one empty line.
QByteArray numbered_lines(int count, const char* prefix)
{
    QByteArrayList lines;
    for (int i = 0; i < count; ++i)
        lines << QByteArray(prefix) + QByteArray::number(i);
    return lines.join('\n');
}

// The table of counts and the back walk, written out plainly, to check the
// packed table against.
vorn::detail::LineEdits reference_edits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
{
    const std::size_t n = a.size(), m = b.size();
    // L[i][j] is the length of the longest common subsequence of the first i lines of a and the
    // first j lines of b. Row 0 and column 0 stand for an empty prefix and stay 0, so the loops
    // can start at 1 and look back one cell without a bounds check.
    std::vector<std::vector<std::uint32_t>> L(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            L[i][j] = a[i - 1] == b[j - 1] ? L[i - 1][j - 1] + 1 : std::max(L[i - 1][j], L[i][j - 1]);
    vorn::detail::LineEdits e;
    e.deleted.assign(n, false);
    // The walk starts at the corner for both whole texts and steps back until both are used up, so
    // each line of a ends as kept or deleted and each line of b as kept or inserted.
    std::size_t i = n, j = m;
    while (i > 0 || j > 0) {
        // Equal lines are kept at once without looking at the table. Any other choice here could
        // give a subsequence of the same length but different edits, and the comparison in
        // walkMatchesPlainTable would fail.
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
            --i;
            --j;
        } else if (j > 0 && (i == 0 || L[i][j - 1] >= L[i - 1][j])) {
            // Stores the base position the line goes in front of and its index in b. The >= sends
            // ties to insertion, and the i == 0 test comes first because L[i - 1] would otherwise
            // index with a wrapped unsigned value.
            e.inserted.emplace_back(i, j - 1);
            --j;
        } else {
            // Reached when b is used up, or when skipping this base line leaves a strictly longer
            // common subsequence than skipping the line of b.
            e.deleted[i - 1] = true;
            --i;
        }
    }
    // The backward walk collects insertions last to first. Reversing puts them in ascending order,
    // which matters because the lists are compared element by element.
    std::reverse(e.inserted.begin(), e.inserted.end());
    return e;
}

// Random UTF-8 text built from pieces that stress the split and the
// character boundaries: multi-byte characters sharing lead bytes, CR LF, lone
// CRs and repeated lines.
class TextGen {
public:
    // A fixed seed makes the whole sequence of texts repeatable, so the round number in a failure
    // message is enough to find the same pair again. Adding or reordering draws changes all later
    // rounds.
    explicit TextGen(quint32 seed) : m_rng(seed) {}

    // Gives 0 to n - 1, so n has to be positive. Callers pass array sizes, fixed bounds or the
    // size of a line list that holds at least one entry.
    int below(int n) { return static_cast<int>(m_rng.bounded(n)); }

    std::string piece()
    {
        // é and è share their first byte, é and ĩ their last, and 本 and 木 their first two. A
        // byte-wise prefix or suffix can therefore end inside a character. The tab, quote and
        // backslash need escapes in the JSON form.
        static const char* pieces[] = {"a", "b", "x", " ", "é", "è", "ĩ", "日", "本", "木", "😀", "😁", "\t", "\"", "\\"};
        return pieces[below(int(std::size(pieces)))];
    }

    std::string line()
    {
        static const char* common[] = {"", "# Title", "- item", "same line", "été", "日本語"};
        // One line in three comes from the short list, so the same line turns up in several places
        // and the subsequence has ties to settle.
        if (below(3) == 0)
            return common[below(int(std::size(common)))];
        std::string s;
        // Draws 0 to 7 pieces, so a generated line can be empty as well.
        const int len = below(8);
        for (int k = 0; k < len; ++k)
            s += piece();
        return s;
    }

    std::string text(int maxLines)
    {
        // Between 1 and maxLines lines. There is no case of zero lines, because even the empty
        // text splits into one empty line.
        std::vector<std::string> lines(static_cast<std::size_t>(below(maxLines) + 1));
        for (auto& l : lines)
            l = line();
        return join(lines);
    }

    // Around one separator in five is CR LF and about one line in forty gets an extra carriage
    // return at its end. Neither alters the lines that a split gives back, so they test that
    // carriage returns are ignored.
    std::string join(const std::vector<std::string>& lines)
    {
        std::string s;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k > 0)
                s += below(5) == 0 ? "\r\n" : "\n";
            s += lines[k];
            if (below(40) == 0)
                s += "\r";
        }
        return s;
    }

    // A target close to the base: edits inside lines, and sometimes lines
    // added or removed.
    std::string mutate(const std::string& base)
    {
        // The split strips carriage returns and the final join scatters new ones, so the target
        // can differ from the base in carriage returns even on lines that no edit touched. The
        // lines are copied into strings because they are edited below.
        vorn::detail::SplitLines split(base);
        std::vector<std::string> lines(split.lines().begin(), split.lines().end());
        const int edits = below(4) + 1;
        for (int k = 0; k < edits; ++k) {
            const std::size_t at = static_cast<std::size_t>(below(int(lines.size())));
            // Of the five equally likely values, 0 adds a line, 1 removes one and the other three
            // edit inside a line. Many targets therefore keep the base's line count and take the
            // replacement path.
            switch (below(5)) {
            case 0:
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line());
                break;
            case 1:
                // The last remaining line is kept. With an empty list the next draw of a position
                // would have no valid value.
                if (lines.size() > 1)
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default: {
                std::string& l = lines[at];
                // Insert at a character boundary, so the target stays UTF-8.
                std::size_t pos = l.empty() ? 0 : static_cast<std::size_t>(below(int(l.size()) + 1));
                // Continuation bytes have the form 10xxxxxx. In "é" a drawn position of 1 is the
                // second byte, so the loop moves on to 2, the end of the character.
                while (pos < l.size() && (static_cast<unsigned char>(l[pos]) & 0xC0) == 0x80)
                    ++pos;
                l.insert(pos, piece());
                break;
            }
            }
        }
        return join(lines);
    }

private:
    QRandomGenerator m_rng;
};

// Checks the form a computed patch must have, apart from what it does. A failing QVERIFY returns
// from this function only, so the caller has to ask QTest afterwards whether the test has failed.
void check_shape(const LinePatch& p)
{
    if (!p.rep.empty()) {
        // Replacements exclude the other two kinds: a patch edits inside lines when the line
        // counts match, or else adds and removes whole lines.
        QVERIFY(p.ins.empty() && p.del.empty());
        for (std::size_t k = 1; k < p.rep.size(); ++k)
            QVERIFY(p.rep[k - 1].line < p.rep[k].line);
    }
    // Strictly rising positions mean that all lines added at one place share one entry, in line
    // with the rule that refuses two insertions at one point.
    for (std::size_t k = 0; k < p.ins.size(); ++k) {
        QVERIFY(!p.ins[k].lines.empty());
        if (k > 0)
            QVERIFY(p.ins[k - 1].at < p.ins[k].at);
    }
    for (std::size_t k = 1; k < p.del.size(); ++k)
        QVERIFY(p.del[k - 1] < p.del[k]);
}

} // namespace

// Qt Test pairs slots by name: compute_data fills the rows and compute runs once for each. The
// table-driven slots pin exact results, while walkMatchesPlainTable and roundTripProperty check
// general rules on random input.
class TestTextDiff : public QObject {
    Q_OBJECT
private slots:
    // A text with k line feeds has k + 1 lines, so a final line feed gives an extra empty line at
    // the end. Line indices in patches count these lines.
    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("empty is one empty line") << QByteArray("") << QByteArrayList{""};
        QTest::newRow("trailing line feed") << QByteArray("a\n") << QByteArrayList{"a", ""};
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArrayList{"a", "b"};
        QTest::newRow("lone CR dropped") << QByteArray("a\rb\r") << QByteArrayList{"ab"};
        QTest::newRow("only line feeds") << QByteArray("\n\n") << QByteArrayList{"", "", ""};
    }
    void splitLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, lines);
        vorn::detail::SplitLines split(view(text));
        // The pieces are compared by content, each built with its own length, since a line inside
        // a larger text has no terminating zero.
        QByteArrayList got;
        for (auto l : split.lines())
            got << QByteArray(l.data(), qsizetype(l.size()));
        QCOMPARE(got, lines);
    }

    void compute_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("equal") << QByteArray("a\nb") << QByteArray("a\nb") << QByteArray("");
        QTest::newRow("both empty") << QByteArray("") << QByteArray("") << QByteArray("");
        // With carriage returns dropped, both texts have the lines "a" and "b", so there is
        // nothing to edit even though the bytes differ.
        QTest::newRow("carriage returns only") << QByteArray("a\r\nb") << QByteArray("a\nb") << QByteArray("");
        QTest::newRow("lone CR only") << QByteArray("a\rb") << QByteArray("ab") << QByteArray("");
        QTest::newRow("in-line change") << QByteArray("abc") << QByteArray("aXc") << QByteArray("rep 0:1:1:X");
        QTest::newRow("to empty") << QByteArray("x") << QByteArray("") << QByteArray("rep 0:0:1:");
        QTest::newRow("from empty") << QByteArray("") << QByteArray("x") << QByteArray("rep 0:0:0:x");
        // é is C3 A9 and è is C3 A8, so the first differing byte is at offset 2, inside the
        // character. The start moves back to 1 and the length covers both bytes.
        QTest::newRow("shared lead byte in prefix")
            << QByteArray("aé") << QByteArray("aè") << QByteArray("rep 0:1:2:è");
        QTest::newRow("shared lead byte, suffix kept")
            << QByteArray("éa") << QByteArray("èa") << QByteArray("rep 0:0:2:è");
        // é (C3 A9) and ĩ (C4 A9) end in the same byte. Keeping it as a common suffix would cut
        // the character, so the replacement takes both bytes.
        QTest::newRow("suffix starting mid-character")
            << QByteArray("aé") << QByteArray("aĩ") << QByteArray("rep 0:1:2:ĩ");
        QTest::newRow("three-byte characters")
            << QByteArray("日本") << QByteArray("日木") << QByteArray("rep 0:3:3:木");
        // The common prefix uses up both characters of the base, leaving nothing for a suffix. The
        // two must not overlap, or the replaced length would fall below zero.
        QTest::newRow("repeated character grows")
            << QByteArray("aa") << QByteArray("aaa") << QByteArray("rep 0:2:0:a");
        QTest::newRow("line feed dropped") << QByteArray("a\n") << QByteArray("a") << QByteArray("del 1");
        QTest::newRow("line appended") << QByteArray("a\nb") << QByteArray("a\nb\nc") << QByteArray("ins 2:[c]");
        // Walking back from the end, c is inserted at 2. Then b against a is a tie at length 1, so
        // a is inserted at 2 as well. Next b matches b, and the base's a is left over as a
        // deletion.
        QTest::newRow("tie goes to insertion")
            << QByteArray("a\nb") << QByteArray("b\na\nc") << QByteArray("ins 2:[a,c] | del 0");
        // With equal line counts, lines are compared in pairs by position and no moved line is
        // looked for, so a swap becomes two replacements.
        QTest::newRow("equal counts swap lines")
            << QByteArray("a\nb") << QByteArray("b\na") << QByteArray("rep 0:0:1:b 1:0:1:a");
        QTest::newRow("CR LF kept apart from lines")
            << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\nc") << QByteArray("ins 2:[c]");
        // Only the lines between the first and the last differing byte are
        // compared; the rows below put those bytes at the edges of lines.
        QTest::newRow("middle line of several")
            << QByteArray("one\ntwo\nthree\nfour") << QByteArray("one\ntwXo\nthree\nfour")
            << QByteArray("rep 1:2:0:X");
        QTest::newRow("edit across a line feed, same count")
            << QByteArray("ab\ncd\nef") << QByteArray("aX\nYd\nef") << QByteArray("rep 0:1:1:X 1:0:1:Y");
        QTest::newRow("line feed moved within the text")
            << QByteArray("a\nbc\nd") << QByteArray("a\nb\ncd") << QByteArray("rep 1:1:1: 2:0:0:c");
        QTest::newRow("last line, no final line feed")
            << QByteArray("x\ny\nend") << QByteArray("x\ny\nends") << QByteArray("rep 2:3:0:s");
        QTest::newRow("first line, text starts the difference")
            << QByteArray("abc\nz") << QByteArray("Xabc\nz") << QByteArray("rep 0:0:0:X");
        QTest::newRow("repeated lines, change in the second")
            << QByteArray("ab\nab\nab") << QByteArray("ab\naXb\nab") << QByteArray("rep 1:1:0:X");
        // The new line feed creates a third, empty line, so one empty line is inserted at position
        // 2.
        QTest::newRow("line feed added at the end")
            << QByteArray("a\nb") << QByteArray("a\nb\n") << QByteArray("ins 2:[]");
        QTest::newRow("carriage return beside an edit")
            << QByteArray("a\r\nbc\r\nd") << QByteArray("a\r\nbX\r\nd") << QByteArray("rep 1:1:1:X");
        QTest::newRow("changed line with other count")
            << QByteArray("a\nb\nc") << QByteArray("a\nB\nc\nd") << QByteArray("ins 2:[B] 3:[d] | del 1");
    }
    void compute()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, expected);
        // The same patch is checked twice, first for its exact edits and then for the text it
        // gives. A patch can reproduce the target and still not be the one expected here.
        const LinePatch p = vorn::compute_line_patch(view(base), view(target), vorn::kLineTableCellLimit);
        QCOMPARE(describe(p), expected);
        const auto applied = vorn::apply_line_patch(view(base), p);
        QVERIFY(applied.has_value());
        QCOMPARE(QByteArray::fromStdString(*applied), QByteArray::fromStdString(without_cr(view(target))));
    }

    void apply_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<LinePatch>("patch");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<QByteArray>("expected");
        // Applying splits and rejoins the base even when there are no edits, so carriage returns
        // vanish here. The JSON form treats an empty patch text differently and returns the base
        // untouched.
        QTest::newRow("empty patch drops CRs") << QByteArray("a\r\nb\r") << LinePatch{} << true << QByteArray("a\nb");
        // A start equal to the line's length is valid as long as the length is 0. One byte
        // further, as in the next row, is refused.
        QTest::newRow("append at line end") << QByteArray("ab") << rep(0, 2, 0, "c") << true << QByteArray("abc");
        QTest::newRow("start beyond line") << QByteArray("ab") << rep(0, 3, 0, "c") << false << QByteArray();
        QTest::newRow("length beyond line") << QByteArray("ab") << rep(0, 1, 2, "c") << false << QByteArray();
        QTest::newRow("line equal to count") << QByteArray("a\nb") << rep(2, 0, 0, "c") << false << QByteArray();
        // In 64 bits, 1 + UINT64_MAX wraps to 0, which would pass a plain test of start + length
        // against the line size. The bounds have to be tested without that sum.
        QTest::newRow("offset overflow") << QByteArray("ab") << rep(0, 1, UINT64_MAX, "") << false << QByteArray();
        QTest::newRow("insert after last line") << QByteArray("a\nb") << ins(2, {"c"}) << true << QByteArray("a\nb\nc");
        QTest::newRow("insert in front") << QByteArray("a\nb") << ins(0, {"x", "y"}) << true << QByteArray("x\ny\na\nb");
        QTest::newRow("delete all, insert nothing") << QByteArray("a\nb") << del({0, 1}) << true << QByteArray("");
        QTest::newRow("replace and insert on other lines")
            << QByteArray("a\nb") << rep(0, 0, 1, "A") + ins(1, {"x"}) << true << QByteArray("A\nx\nb");
        // A deleted line still marks a position, so x takes the place of b.
        QTest::newRow("insert where a line is deleted")
            << QByteArray("a\nb") << ins(1, {"x"}) + del({1}) << true << QByteArray("a\nx");
        // Malformed patches from a peer are refused whole, never applied in part.
        QTest::newRow("insert beyond the end") << QByteArray("a\nb") << ins(3, {"c"}) << false << QByteArray();
        QTest::newRow("two insertions at one point")
            << QByteArray("a") << ins(0, {"x"}) + ins(0, {"y"}) << false << QByteArray();
        QTest::newRow("delete beyond the end") << QByteArray("a\nb") << del({2}) << false << QByteArray();
        QTest::newRow("delete twice") << QByteArray("a\nb") << del({0, 0}) << false << QByteArray();
        QTest::newRow("replace a deleted line")
            << QByteArray("a\nb") << rep(0, 0, 1, "x") + del({0}) << false << QByteArray();
        // The two edits touch different bytes, 0 and 2, and are refused all the same: one line
        // takes at most one replacement.
        QTest::newRow("two replacements of one line")
            << QByteArray("abc") << rep(0, 0, 1, "x") + rep(0, 2, 1, "y") << false << QByteArray();
        QTest::newRow("good edit before a bad one")
            << QByteArray("a\nb") << rep(0, 0, 1, "x") + rep(7, 0, 0, "y") << false << QByteArray();
        // é takes two bytes, so offset 1 falls between them although it is within the line's
        // length.
        QTest::newRow("start inside a character") << QByteArray("é") << rep(0, 1, 1, "x") << false << QByteArray();
        QTest::newRow("end inside a character") << QByteArray("éa") << rep(0, 0, 1, "x") << false << QByteArray();
        QTest::newRow("replacement not UTF-8") << QByteArray("ab") << rep(0, 0, 1, "\xff") << false << QByteArray();
        QTest::newRow("truncated character") << QByteArray("ab") << rep(0, 0, 1, "\xc3") << false << QByteArray();
        // These three bytes follow the pattern of a three-byte character but encode a surrogate,
        // which UTF-8 does not allow. Checking lead and continuation bytes alone would let them
        // through.
        QTest::newRow("encoded surrogate") << QByteArray("ab") << rep(0, 0, 1, "\xed\xa0\x80") << false << QByteArray();
        // The first inserted line is fine and the second is not, so each line has to be tested
        // before the patch is accepted.
        QTest::newRow("inserted line not UTF-8") << QByteArray("a") << ins(1, {"ok", "\xc0\xaf"}) << false << QByteArray();
        QTest::newRow("whole characters replaced") << QByteArray("aéb") << rep(0, 1, 2, "日") << true << QByteArray("a日b");
    }
    void apply()
    {
        QFETCH(QByteArray, base);
        QFETCH(LinePatch, patch);
        QFETCH(bool, applies);
        QFETCH(QByteArray, expected);
        const auto result = vorn::apply_line_patch(view(base), patch);
        // Compared before the value is read, because a refused patch leaves the optional empty.
        QCOMPARE(result.has_value(), applies);
        if (applies)
            QCOMPARE(QByteArray::fromStdString(*result), expected);
    }

    // The packed table must make the same choices as the plain table of
    // counts: across word boundaries, with many ties (few distinct lines) and
    // with sparse matches whose carries cross whole words.
    void walkMatchesPlainTable()
    {
        QRandomGenerator rng(20240611);
        // The line lists below hold views into these strings, so the pool is filled completely
        // first and not changed afterwards.
        std::vector<std::string> pool;
        for (int k = 0; k < 400; ++k)
            pool.push_back("line " + std::to_string(k));
        // Sizes just below, at and just above multiples of 64, where a table packed into 64-bit
        // words starts a new one.
        const int sizes[] = {0, 1, 2, 5, 63, 64, 65, 127, 128, 129, 200};
        for (int round = 0; round < 900; ++round) {
            // The first 121 rounds cover every pair of the 11 sizes: the remainder picks n and the
            // quotient picks m. Round 37, for example, gives sizes[4] = 63 and sizes[3] = 5.
            const bool fixedSizes = round < 121;
            const bool sparse = !fixedSizes && round % 2 == 0;
            const int n = fixedSizes ? sizes[round % 11] : int(rng.bounded(sparse ? 400 : 150));
            const int m = fixedSizes ? sizes[round / 11] : int(rng.bounded(sparse ? 400 : 150));
            // Sparse rounds draw from 20 to 399 distinct lines and the others from 1 to 5. The
            // upper bound stays below the 400 strings in the pool.
            const int symbols = sparse ? 20 + int(rng.bounded(380)) : 1 + int(rng.bounded(5));
            std::vector<std::string_view> a, b;
            for (int k = 0; k < n; ++k)
                a.push_back(pool[rng.bounded(symbols)]);
            for (int k = 0; k < m; ++k)
                b.push_back(pool[rng.bounded(symbols)]);
            // The edits themselves are compared, not just the subsequence length, because several
            // subsequences can be equally long and the choice between them decides what the patch
            // contains.
            const auto fast = vorn::detail::lcs_line_edits(a, b);
            const auto plain = reference_edits(a, b);
            QVERIFY2(fast.inserted == plain.inserted && fast.deleted == plain.deleted,
                     qPrintable(QStringLiteral("round %1, %2 x %3 lines").arg(round).arg(n).arg(m)));
        }
    }

    // Thousands of random pairs: the patch reproduces the target, has the
    // documented shape, and survives the trip through its JSON text.
    void roundTripProperty()
    {
        TextGen gen(0xC0FFEE);
        for (int round = 0; round < 5000; ++round) {
            const std::string base = gen.text(12);
            // One target in four is unrelated to the base. The rest are light edits of it, where
            // short in-line replacements are likely.
            const std::string target = gen.below(4) == 0 ? gen.text(12) : gen.mutate(base);
            // Small limits now and then, so the fallback is exercised as well.
            const std::uint64_t limit = gen.below(6) == 0 ? std::uint64_t(gen.below(40)) : vorn::kLineTableCellLimit;
            const LinePatch p = vorn::compute_line_patch(base, target, limit);
            const QString where = QStringLiteral("round %1").arg(round);
            check_shape(p);
            // Stops here when check_shape has recorded a failure, and adds the round number that
            // check_shape does not know.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(where));
            const auto applied = vorn::apply_line_patch(base, p);
            QVERIFY2(applied.has_value(), qPrintable(where));
            QVERIFY2(*applied == without_cr(target), qPrintable(where));

            // An empty patch is written as empty text, not as "{}", so reading back is tried only
            // when there is something to read.
            const QString json = vorn::write_content_patch(p);
            QCOMPARE(json.isEmpty(), p.empty());
            if (!p.empty()) {
                const auto back = vorn::read_content_patch(json);
                QVERIFY2(back.has_value(), qPrintable(where + ": " + json));
                QVERIFY2(*back == p, qPrintable(where + ": " + json));
            }

            // Repeats the check through the QString interface. The generated texts are valid
            // UTF-8, so the conversion to UTF-16 and back loses nothing.
            const QString qBase = QString::fromStdString(base);
            const QString qTarget = QString::fromStdString(target);
            vorn::ui::TextDiff diff;
            const QString content = diff.computeContentPatch(qBase, qTarget);
            const auto viaText = vorn::ui::TextDiff::tryApplyContentPatch(qBase, content);
            QVERIFY2(viaText.has_value(), qPrintable(where));
            QString expected = qTarget;
            expected.remove(QLatin1Char('\r'));
            if (content.isEmpty())
                expected = qBase; // no change: the base comes back as it was
            QCOMPARE(*viaText, expected);
        }
    }

    // The table has one row and one column more than there are lines. 999 and 1,999 lines give
    // 1,000 x 2,000 = 2,000,000 cells, still allowed, while one more base line gives 1,001 x 2,000
    // = 2,002,000.
    void cellLimit_data()
    {
        QTest::addColumn<int>("baseLines");
        QTest::addColumn<int>("targetLines");
        QTest::addColumn<bool>("usesTable");
        QTest::newRow("exactly at the limit") << 999 << 1999 << true;
        QTest::newRow("one base line over") << 1000 << 1999 << false;
        QTest::newRow("one target line over") << 999 << 2000 << false;
        QTest::newRow("1,001 x 2,001 cells") << 1000 << 2000 << false;
    }
    void cellLimit()
    {
        QFETCH(int, baseLines);
        QFETCH(int, targetLines);
        QFETCH(bool, usesTable);
        // The target keeps every base line and adds the rest after them, so the
        // table gives insertions only while the fallback deletes everything.
        const QByteArray base = numbered_lines(baseLines, "line ");
        const QByteArray target = base + '\n' + numbered_lines(targetLines - baseLines, "new ");
        const LinePatch p = vorn::compute_line_patch(view(base), view(target), 2'000'000);
        QVERIFY(p.rep.empty());
        if (usesTable) {
            QVERIFY(p.del.empty());
            // With the table, all new lines form one insertion after the last base line.
            QCOMPARE(p.ins.size(), std::size_t(1));
            QCOMPARE(p.ins[0].at, std::uint64_t(baseLines));
        } else {
            // Over the limit each base line is deleted, with indices 0 to baseLines - 1, and the
            // whole target goes in at position 0.
            QCOMPARE(p.del.size(), std::size_t(baseLines));
            QCOMPARE(p.del.back(), std::uint64_t(baseLines - 1));
            QCOMPARE(p.ins.size(), std::size_t(1));
            QCOMPARE(p.ins[0].at, std::uint64_t(0));
            QCOMPARE(p.ins[0].lines.size(), std::size_t(targetLines));
        }
        // Whichever way the patch was made, it has to give the target. The limit changes its size,
        // not its result.
        QCOMPARE(QByteArray::fromStdString(*vorn::apply_line_patch(view(base), p)), target);
    }

    // Equal line counts never build the table, whatever the size; texts that
    // differ in carriage returns only fall through to the table or, over the
    // limit, to the full replacement.
    void equalCountsAndLimit()
    {
        // A table for these texts would need 5,001 x 5,001 cells, about 25 million, far over the
        // limit of 2,000,000 passed below.
        const QByteArray base = numbered_lines(5000, "row ");
        QByteArray target = base;
        target.replace("row 2500", "row 2500!");
        const LinePatch small = vorn::compute_line_patch(view(base), view(target), 2'000'000);
        // "row 2500" is 8 bytes long, so the added character is an insertion at offset 8 with
        // length 0. The search text occurs once, since the numbers stop at 4999.
        QCOMPARE(describe(small), QByteArray("rep 2500:8:0:!"));

        QByteArray crlf = base;
        crlf.replace("\n", "\r\n");
        const LinePatch crOnly = vorn::compute_line_patch(view(crlf), view(base), 2'000'000);
        // The lines are equal once carriage returns are dropped, but over the limit they are not
        // matched up: all 5,000 are deleted and put back by one insertion.
        QCOMPARE(crOnly.del.size(), std::size_t(5000));
        QCOMPARE(crOnly.ins.size(), std::size_t(1));
        // Without a practical limit the same pair goes through the table, which keeps every line
        // and leaves an empty patch.
        QVERIFY(vorn::compute_line_patch(view(crlf), view(base), UINT64_MAX).empty());
    }
};

// Runs the slots without a GUI application, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestTextDiff)
#include "tst_textdiff.moc"
