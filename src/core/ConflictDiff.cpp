/*
 * Compares two texts line by line and renders the outcome as coloured HTML. conflict_line_diff
 * numbers the lines, then hands them to table_diff, myers_diff or coarse_diff, depending on how
 * large the differing part is. All three append to the same output vector, so leading lines,
 * middle and trailing lines must be written in that order. No state survives a call, and the
 * ConflictDiff methods forward to the free functions, repacking the operations as maps where QML
 * needs them.
 */
#include "ConflictDiff.h"

#include <QHash>

#include <algorithm>

namespace vorn {

namespace {

using Kind = LineDiffOp::Kind;

bool table_fits(qsizetype n, qsizetype m)
{
    // Widened to 64 bits before multiplying. Two texts of 446 lines fit (447 x 447 = 199,809), two
    // of 447 do not (448 x 448 = 200,704).
    return (qint64(n) + 1) * (qint64(m) + 1) <= kConflictDiffCellLimit;
}

// The full table walk over a[aBegin, aEnd) and b[bBegin, bEnd), appended in
// text order.
void table_diff(const std::vector<int>& a, const std::vector<int>& b, const QStringList& aLines,
                const QStringList& bLines, qsizetype aBegin, qsizetype aEnd, qsizetype bBegin, qsizetype bEnd,
                std::vector<LineDiffOp>& out)
{
    const qsizetype n = aEnd - aBegin;
    const qsizetype m = bEnd - bBegin;
    const qsizetype width = m + 1;
    // cells[at(i, j)] is the length of the longest common subsequence of the first i lines of a
    // and the first j of b. Row 0 and column 0 stay zero, since an empty range shares nothing.
    std::vector<int> cells(std::size_t((n + 1) * width), 0);
    auto at = [width](qsizetype i, qsizetype j) { return std::size_t(i * width + j); };
    for (qsizetype i = 0; i < n; ++i) {
        for (qsizetype j = 0; j < m; ++j) {
            if (a[std::size_t(aBegin + i)] == b[std::size_t(bBegin + j)])
                cells[at(i + 1, j + 1)] = cells[at(i, j)] + 1;
            else
                cells[at(i + 1, j + 1)] = std::max(cells[at(i, j + 1)], cells[at(i + 1, j)]);
        }
    }
    std::vector<LineDiffOp> reversed;
    reversed.reserve(std::size_t(n + m));
    qsizetype i = n;
    qsizetype j = m;
    // Walks back from the far corner, so the operations come out last line first.
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[std::size_t(aBegin + i - 1)] == b[std::size_t(bBegin + j - 1)]) {
            reversed.push_back({Kind::Same, aLines[aBegin + i - 1]});
            --i;
            --j;
        } else if (j > 0 && (i == 0 || cells[at(i, j - 1)] >= cells[at(i - 1, j)])) {
            // A tie takes the addition first, which puts deletions first once the list is
            // reversed: [x] against [y] pushes Add y, then Del x, and reads Del x, Add y.
            reversed.push_back({Kind::Add, bLines[bBegin + j - 1]});
            --j;
        } else {
            reversed.push_back({Kind::Del, aLines[aBegin + i - 1]});
            --i;
        }
    }
    out.insert(out.end(), std::make_move_iterator(reversed.rbegin()), std::make_move_iterator(reversed.rend()));
}

void coarse_diff(const QStringList& aLines, const QStringList& bLines, qsizetype aBegin, qsizetype aEnd,
                 qsizetype bBegin, qsizetype bEnd, std::vector<LineDiffOp>& out)
{
    for (qsizetype i = aBegin; i < aEnd; ++i)
        out.push_back({Kind::Del, aLines[i]});
    for (qsizetype j = bBegin; j < bEnd; ++j)
        out.push_back({Kind::Add, bLines[j]});
}

// Myers' greedy shortest edit script over the middle ranges; false when it
// needs more than kConflictDiffMaxEdits edits. Each stretch of changes is
// written deletions first.
bool myers_diff(const std::vector<int>& a, const std::vector<int>& b, const QStringList& aLines,
                const QStringList& bLines, qsizetype aBegin, qsizetype aEnd, qsizetype bBegin, qsizetype bEnd,
                std::vector<LineDiffOp>& out)
{
    const int n = int(aEnd - aBegin);
    const int m = int(bEnd - bBegin);
    const int maxD = std::min(n + m, kConflictDiffMaxEdits);
    // A diagonal k = x - y can be negative, so it is shifted to index v. With maxD = 3, k from -3
    // to 3 uses indices 1 to 7 of 9.
    const int offset = maxD + 1;
    std::vector<int> v(std::size_t(2 * maxD + 3), 0);
    std::vector<std::vector<int>> trace;
    auto A = [&](int x) { return a[std::size_t(aBegin + x)]; };
    auto B = [&](int y) { return b[std::size_t(bBegin + y)]; };
    int found = -1;
    for (int d = 0; d <= maxD && found < 0; ++d) {
        // Saved before round d changes it, so trace[d] holds how far d - 1 edits reached, which
        // the walk back needs. At the edit limit this is 1,001 copies of 2,003 ints.
        trace.push_back(v);
        // With d edits only diagonals of the same parity as d can be reached, so the neighbours k
        // - 1 and k + 1 still hold the previous round's values and v can be updated in place.
        for (int k = -d; k <= d; k += 2) {
            int x;
            // Coming from k + 1 adds a line of b and keeps x; coming from k - 1 deletes a line of
            // a and advances x. Round 0 reads the zero at k + 1 and so starts at x = 0.
            if (k == -d || (k != d && v[std::size_t(offset + k - 1)] < v[std::size_t(offset + k + 1)]))
                x = v[std::size_t(offset + k + 1)];
            else
                x = v[std::size_t(offset + k - 1)] + 1;
            int y = x - k;
            // The bounds are tested before the lines are read, because the step above can carry x
            // past n or y past m.
            while (x < n && y < m && A(x) == B(y)) {
                ++x;
                ++y;
            }
            v[std::size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0)
        return false;

    std::vector<LineDiffOp> reversed;
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int>& vd = trace[std::size_t(d)];
        const int k = x - y;
        // Must repeat the forward choice exactly, ties included, or the walk leaves the path that
        // was found.
        const int prevK = (k == -d || (k != d && vd[std::size_t(offset + k - 1)] < vd[std::size_t(offset + k + 1)]))
                              ? k + 1
                              : k - 1;
        const int prevX = vd[std::size_t(offset + prevK)];
        const int prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            reversed.push_back({Kind::Same, aLines[aBegin + x - 1]});
            --x;
            --y;
        }
        // With the matching lines undone, one edit remains: an unchanged x means it was an
        // addition.
        if (x == prevX) {
            reversed.push_back({Kind::Add, bLines[bBegin + y - 1]});
            --y;
        } else {
            reversed.push_back({Kind::Del, aLines[aBegin + x - 1]});
            --x;
        }
    }
    while (x > 0 && y > 0) {
        reversed.push_back({Kind::Same, aLines[aBegin + x - 1]});
        --x;
        --y;
    }

    // Additions wait here until the next unchanged line, so Add x, Del y, Same z becomes Del y,
    // Add x, Same z.
    std::vector<LineDiffOp> adds;
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        if (it->kind == Kind::Add) {
            adds.push_back(std::move(*it));
            continue;
        }
        if (it->kind == Kind::Same && !adds.empty()) {
            out.insert(out.end(), std::make_move_iterator(adds.begin()), std::make_move_iterator(adds.end()));
            adds.clear();
        }
        out.push_back(std::move(*it));
    }
    // A stretch of changes at the very end has no unchanged line after it to release its
    // additions.
    out.insert(out.end(), std::make_move_iterator(adds.begin()), std::make_move_iterator(adds.end()));
    return true;
}

} // namespace

QStringList conflict_split_lines(const QString& text)
{
    // Splitting an empty text would give one empty line, which the diff would then show as added
    // or deleted.
    if (text.isEmpty())
        return {};
    // A final line feed yields a last empty line: "a\n" becomes "a" and "".
    return text.split(QLatin1Char('\n'));
}

std::vector<LineDiffOp> conflict_line_diff(const QString& oldText, const QString& newText)
{
    const QStringList aLines = conflict_split_lines(oldText);
    const QStringList bLines = conflict_split_lines(newText);
    // Lines compared as numbers: equal numbers for equal lines.
    QHash<QString, int> ids;
    // Both texts must share ids, or equal lines would get different numbers. Old lines x, y, x
    // become 0, 1, 0, and new lines y, z then become 1, 2.
    auto numbered = [&ids](const QStringList& lines) {
        std::vector<int> out;
        out.reserve(std::size_t(lines.size()));
        for (const QString& line : lines) {
            auto it = ids.constFind(line);
            if (it == ids.constEnd())
                it = ids.insert(line, int(ids.size()));
            out.push_back(*it);
        }
        return out;
    };
    const std::vector<int> a = numbered(aLines);
    const std::vector<int> b = numbered(bLines);
    const qsizetype n = aLines.size();
    const qsizetype m = bLines.size();

    std::vector<LineDiffOp> out;
    out.reserve(std::size_t(n + m));
    // Tried before any trimming, because trimming can pair other lines: [x] against [x, x] gives
    // Add x, Same x here, but a common prefix would give Same x, Add x.
    if (table_fits(n, m)) {
        table_diff(a, b, aLines, bLines, 0, n, 0, m, out);
        return out;
    }

    qsizetype prefix = 0;
    while (prefix < n && prefix < m && a[std::size_t(prefix)] == b[std::size_t(prefix)])
        ++prefix;
    qsizetype suffix = 0;
    // Stopping at the prefix keeps a line from counting at both ends. For 500 lines against the
    // same lines with the last one repeated, prefix is 500, suffix 0, and the middle is one added
    // line.
    while (suffix < n - prefix && suffix < m - prefix
           && a[std::size_t(n - 1 - suffix)] == b[std::size_t(m - 1 - suffix)])
        ++suffix;
    for (qsizetype i = 0; i < prefix; ++i)
        out.push_back({Kind::Same, aLines[i]});
    const qsizetype aEnd = n - suffix;
    const qsizetype bEnd = m - suffix;
    // myers_diff appends nothing when it returns false, so coarse_diff can start on the same
    // vector.
    if (table_fits(aEnd - prefix, bEnd - prefix))
        table_diff(a, b, aLines, bLines, prefix, aEnd, prefix, bEnd, out);
    else if (!myers_diff(a, b, aLines, bLines, prefix, aEnd, prefix, bEnd, out))
        coarse_diff(aLines, bLines, prefix, aEnd, prefix, bEnd, out);
    for (qsizetype i = aEnd; i < n; ++i)
        out.push_back({Kind::Same, aLines[i]});
    return out;
}

QString conflict_escape_html(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    // One pass over the source characters, so the "&" of an entity just written is not escaped
    // again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString conflict_diff_html(const std::vector<LineDiffOp>& ops, const QString& addedColor,
                           const QString& deletedColor, const QString& neutralColor)
{
    if (ops.empty())
        return {};
    // The three markers are equally wide, so line texts start in the same column.
    const QString addOpen = QLatin1String("<span style=\"color: ") + addedColor + QLatin1String(";\">+ ");
    const QString delOpen = QLatin1String("<span style=\"color: ") + deletedColor + QLatin1String(";\">- ");
    const QString sameOpen = QLatin1String("<span style=\"color: ") + neutralColor + QLatin1String(";\">  ");
    QString html = QLatin1String("<pre style=\"margin: 0; white-space: pre-wrap; font-family: monospace; color: ")
                   + neutralColor + QLatin1String(";\">");
    bool first = true;
    for (const LineDiffOp& op : ops) {
        if (!first)
            html += QLatin1String("<br/>");
        first = false;
        html += op.kind == Kind::Add ? addOpen : op.kind == Kind::Del ? delOpen : sameOpen;
        html += conflict_escape_html(op.text);
        html += QLatin1String("</span>");
    }
    html += QLatin1String("</pre>");
    return html;
}

namespace ui {

ConflictDiff::ConflictDiff(QObject* parent) : QObject(parent) {}

QStringList ConflictDiff::splitLines(const QString& text) const
{
    return conflict_split_lines(text);
}

QString ConflictDiff::escapeHtml(const QString& text) const
{
    return conflict_escape_html(text);
}

QVariantList ConflictDiff::lineDiffOps(const QString& oldText, const QString& newText) const
{
    QVariantList list;
    for (const LineDiffOp& op : conflict_line_diff(oldText, newText)) {
        // Scripts compare against these names, so they must stay as the header lists them.
        const QString kind = op.kind == LineDiffOp::Kind::Add   ? QStringLiteral("add")
                             : op.kind == LineDiffOp::Kind::Del ? QStringLiteral("del")
                                                                : QStringLiteral("same");
        list.append(QVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("text"), op.text}});
    }
    return list;
}

QString ConflictDiff::diffHtml(const QString& oldText, const QString& newText, const QString& addedColor,
                               const QString& deletedColor, const QString& neutralColor) const
{
    return conflict_diff_html(conflict_line_diff(oldText, newText), addedColor, deletedColor, neutralColor);
}

} // namespace ui
} // namespace vorn
