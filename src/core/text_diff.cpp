#include "text_diff.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

namespace vorn {

namespace {

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < len)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (!is_continuation(p[k]))
                return false;
        }
        p += len;
    }
    return true;
}

// One in-line replacement for a pair of differing lines: the bytes between
// their common prefix and common suffix, both kept on character boundaries.
LinePatch::Replacement replace_in_line(std::size_t index, std::string_view b, std::string_view t)
{
    const std::size_t lb = b.size();
    const std::size_t lt = t.size();
    std::size_t p = 0;
    const std::size_t shorter = std::min(lb, lt);
    while (p < shorter && b[p] == t[p])
        ++p;
    while (p > 0
           && ((p < lb && is_continuation(static_cast<unsigned char>(b[p])))
               || (p < lt && is_continuation(static_cast<unsigned char>(t[p])))))
        --p;

    std::size_t eb = lb;
    std::size_t et = lt;
    while (p < eb && p < et && b[eb - 1] == t[et - 1]) {
        --eb;
        --et;
    }
    while (eb < lb && is_continuation(static_cast<unsigned char>(b[eb]))) {
        ++eb;
        ++et;
    }

    LinePatch::Replacement r;
    r.line = index;
    r.start = p;
    r.length = eb - p;
    r.text.assign(t.substr(p, et - p));
    return r;
}

LinePatch patch_from_edits(const detail::LineEdits& edits, const std::vector<std::string_view>& target)
{
    LinePatch patch;
    for (std::size_t k = 0; k < edits.inserted.size();) {
        LinePatch::Insertion insertion;
        insertion.at = edits.inserted[k].first;
        while (k < edits.inserted.size() && edits.inserted[k].first == insertion.at) {
            insertion.lines.emplace_back(target[edits.inserted[k].second]);
            ++k;
        }
        patch.ins.push_back(std::move(insertion));
    }
    for (std::size_t i = 0; i < edits.deleted.size(); ++i) {
        if (edits.deleted[i])
            patch.del.push_back(i);
    }
    return patch;
}

// Bytes the two texts share at their start, eight at a time where they can.
std::size_t common_prefix(std::string_view a, std::string_view b)
{
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t p = 0;
    while (p + 8 <= shorter) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + p, 8);
        std::memcpy(&y, b.data() + p, 8);
        if (x != y)
            break;
        p += 8;
    }
    while (p < shorter && a[p] == b[p])
        ++p;
    return p;
}

std::size_t count_line_feeds(std::string_view text)
{
    std::size_t count = 0;
    for (const char* at = text.data(), *end = text.data() + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)))) != nullptr; ++at)
        ++count;
    return count;
}

// The patch of two texts without carriage returns that hold as many lines:
// the lines before the first byte that differs and after the last one are
// equal pair by pair, so only the lines between are split and compared (an
// edit within a line of a long page). No value when the line counts differ
// or a carriage return is present: the general road takes those.
std::optional<LinePatch> same_lines_patch(std::string_view base, std::string_view target)
{
    if (base.find('\r') != std::string_view::npos || target.find('\r') != std::string_view::npos)
        return std::nullopt;
    const std::size_t p = common_prefix(base, target);
    const std::size_t room = std::min(base.size(), target.size()) - p;
    std::size_t s = 0;
    while (s < room && base[base.size() - 1 - s] == target[target.size() - 1 - s])
        ++s;
    // From the start of the line that holds the first difference to the end
    // of the line that holds the last; the suffix is common, so its first
    // line feed ends that line in both texts.
    const std::size_t lf = p == 0 ? std::string_view::npos : base.rfind('\n', p - 1);
    const std::size_t from = lf == std::string_view::npos ? 0 : lf + 1;
    const std::string_view suffix = base.substr(base.size() - s);
    const std::size_t tail = std::min(suffix.find('\n'), suffix.size());
    const std::string_view a = base.substr(from, base.size() - s + tail - from);
    const std::string_view b = target.substr(from, target.size() - s + tail - from);
    if (count_line_feeds(a) != count_line_feeds(b))
        return std::nullopt;
    const std::size_t first = count_line_feeds(base.substr(0, from));
    const detail::SplitLines la(a);
    const detail::SplitLines lb(b);
    LinePatch patch;
    for (std::size_t i = 0; i < la.size(); ++i) {
        if (la[i] != lb[i])
            patch.rep.push_back(replace_in_line(first + i, la[i], lb[i]));
    }
    if (patch.rep.empty())
        return std::nullopt;
    return patch;
}

} // namespace

namespace detail {

SplitLines::SplitLines(std::string_view text)
{
    std::string_view source = text;
    if (text.find('\r') != std::string_view::npos) {
        m_stripped.reserve(text.size());
        for (char c : text) {
            if (c != '\r')
                m_stripped.push_back(c);
        }
        source = m_stripped;
    }
    m_lines.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
    std::size_t from = 0;
    while (true) {
        const std::size_t lf = source.find('\n', from);
        if (lf == std::string_view::npos)
            break;
        m_lines.push_back(source.substr(from, lf - from));
        from = lf + 1;
    }
    m_lines.push_back(source.substr(from));
}

std::string join_lines(const std::vector<std::string_view>& lines)
{
    std::string out;
    if (lines.empty())
        return out;
    std::size_t total = lines.size() - 1;
    for (std::string_view line : lines)
        total += line.size();
    out.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

bool exceeds_cell_limit(std::size_t base_count, std::size_t side_count, std::uint64_t cell_limit)
{
    // (a x b > limit) without overflow: a x b <= limit exactly when a <= limit / b.
    const std::uint64_t a = static_cast<std::uint64_t>(base_count) + 1;
    const std::uint64_t b = static_cast<std::uint64_t>(side_count) + 1;
    return a > cell_limit / b;
}

LineEdits replace_all_edits(std::size_t base_count, std::size_t side_count)
{
    LineEdits edits;
    edits.deleted.assign(base_count, true);
    edits.inserted.reserve(side_count);
    for (std::size_t j = 0; j < side_count; ++j)
        edits.inserted.emplace_back(0, j);
    return edits;
}

// The table of longest-common-subsequence lengths is kept one bit per cell:
// bit j of row i is clear exactly when L[i][j+1] = L[i][j] + 1, so
// L[i][j] = j - popcount(row i, bits below j). Rows come from the bit-parallel
// recurrence V' = (V + (V & M)) | (V & ~M), M the positions of the side lines
// equal to base line i-1. The walk below reads the same L values as a table of
// counts would, so it makes exactly the same choices, at 1/32 of the memory
// and 64 cells per word operation.
LineEdits lcs_line_edits(const std::vector<std::string_view>& base, const std::vector<std::string_view>& side)
{
    const std::size_t n = base.size();
    const std::size_t m = side.size();
    constexpr std::uint32_t kNone = UINT32_MAX;

    // Equal lines get equal symbols, so the walk compares integers.
    std::vector<std::uint32_t> symA(n);
    std::vector<std::uint32_t> symB(m);
    std::uint32_t symbolCount = 0;
    {
        std::size_t capacity = 16;
        while (capacity < 2 * n)
            capacity *= 2;
        // Open addressing over the base lines; each slot holds a base index.
        std::vector<std::uint32_t> table(capacity, kNone);
        const std::size_t mask = capacity - 1;
        const std::hash<std::string_view> hash;
        auto probe = [&](std::string_view line) -> std::uint32_t& {
            std::size_t h = hash(line) & mask;
            while (table[h] != kNone && base[table[h]] != line)
                h = (h + 1) & mask;
            return table[h];
        };
        std::vector<std::uint32_t> symbolOfIndex(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t& slot = probe(base[i]);
            if (slot == kNone) {
                slot = static_cast<std::uint32_t>(i);
                symbolOfIndex[i] = symbolCount++;
            }
            symA[i] = symbolOfIndex[slot];
        }
        for (std::size_t j = 0; j < m; ++j) {
            const std::uint32_t slot = n ? probe(side[j]) : kNone;
            symB[j] = slot == kNone ? kNone : symbolOfIndex[slot];
        }
    }

    // Where each symbol stands in the side, ascending, as one flat list.
    std::vector<std::uint32_t> firstPosition(static_cast<std::size_t>(symbolCount) + 1, 0);
    for (std::size_t j = 0; j < m; ++j) {
        if (symB[j] != kNone)
            ++firstPosition[symB[j] + 1];
    }
    for (std::size_t s = 1; s < firstPosition.size(); ++s)
        firstPosition[s] += firstPosition[s - 1];
    std::vector<std::uint32_t> positions(firstPosition.back());
    {
        std::vector<std::uint32_t> fill(firstPosition.begin(), firstPosition.end() - 1);
        for (std::size_t j = 0; j < m; ++j) {
            if (symB[j] != kNone)
                positions[fill[symB[j]]++] = static_cast<std::uint32_t>(j);
        }
    }

    // A row differs from the one before only from its first match up to where
    // the carry dies out; every other word is copied.
    const std::size_t words = (m + 63) / 64;
    std::vector<std::uint64_t> rows((n + 1) * words);
    std::fill_n(rows.begin(), words, ~std::uint64_t(0));
    for (std::size_t i = 1; i <= n; ++i) {
        const std::uint64_t* prev = rows.data() + (i - 1) * words;
        std::uint64_t* cur = rows.data() + i * words;
        std::memcpy(cur, prev, words * sizeof(std::uint64_t));
        std::size_t k = firstPosition[symA[i - 1]];
        const std::size_t end = firstPosition[symA[i - 1] + 1];
        std::uint64_t carry = 0;
        std::size_t w = k < end ? positions[k] / 64 : words;
        while (w < words) {
            std::uint64_t match = 0;
            while (k < end && positions[k] / 64 == w) {
                match |= std::uint64_t(1) << (positions[k] % 64);
                ++k;
            }
            const std::uint64_t v = prev[w];
            const std::uint64_t sum = v + (v & match);
            const std::uint64_t total = sum + carry;
            carry = (sum < v) | (total < sum);
            cur[w] = total | (v & ~match);
            if (carry)
                ++w;
            else
                w = k < end ? positions[k] / 64 : words;
        }
    }

    auto row = [&](std::size_t i) { return rows.data() + i * words; };
    // L[i][j], counting the clear bits below j.
    auto lcs = [&](std::size_t i, std::size_t j) -> std::size_t {
        const std::uint64_t* r = row(i);
        std::size_t ones = 0;
        const std::size_t full = j / 64;
        for (std::size_t w = 0; w < full; ++w)
            ones += static_cast<std::size_t>(std::popcount(r[w]));
        if (j % 64)
            ones += static_cast<std::size_t>(std::popcount(r[full] & ((std::uint64_t(1) << (j % 64)) - 1)));
        return j - ones;
    };
    // L[i][j] - L[i][j-1].
    auto step = [&](std::size_t i, std::size_t j) -> std::size_t {
        return ((row(i)[(j - 1) / 64] >> ((j - 1) % 64)) & 1) ? 0 : 1;
    };

    LineEdits edits;
    edits.deleted.assign(n, false);
    std::size_t i = n;
    std::size_t j = m;
    std::size_t here = lcs(i, j);           // L[i][j]
    std::size_t up = i > 0 ? lcs(i - 1, j) : 0; // L[i-1][j]
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && symA[i - 1] == symB[j - 1]) {
            here = up - step(i - 1, j);
            --i;
            --j;
            up = i > 0 ? lcs(i - 1, j) : 0;
            continue;
        }
        if (j > 0) {
            const std::size_t left = here - step(i, j);
            if (i == 0 || left >= up) {
                edits.inserted.emplace_back(i, j - 1);
                here = left;
                if (i > 0)
                    up -= step(i - 1, j);
                --j;
                continue;
            }
        }
        edits.deleted[i - 1] = true;
        here = up;
        --i;
        up = i > 0 ? lcs(i - 1, j) : 0;
    }
    std::reverse(edits.inserted.begin(), edits.inserted.end());
    return edits;
}

namespace {

// Myers' walk over symbol ranges, recursing on the two halves around each
// middle snake so that only two diagonal arrays of the current range live.
class LinearDiff {
public:
    LinearDiff(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::uint64_t budget,
               LineEdits& edits)
        : m_a(a), m_b(b), m_budget(budget), m_edits(edits)
    {
    }

    // False when the step budget ran out.
    bool run(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1)
    {
        // The common head and tail are kept lines.
        while (a0 < a1 && b0 < b1 && m_a[a0] == m_b[b0]) {
            ++a0;
            ++b0;
        }
        while (a0 < a1 && b0 < b1 && m_a[a1 - 1] == m_b[b1 - 1]) {
            --a1;
            --b1;
        }
        if (a0 == a1) {
            for (std::size_t j = b0; j < b1; ++j)
                m_edits.inserted.emplace_back(a0, j);
            return true;
        }
        if (b0 == b1) {
            for (std::size_t i = a0; i < a1; ++i)
                m_edits.deleted[i] = true;
            return true;
        }
        Snake snake;
        if (!middle_snake(a0, a1, b0, b1, snake))
            return false;
        if (snake.d > 1 || (snake.x != snake.u && snake.y != snake.v))
            return run(a0, a0 + snake.x, b0, b0 + snake.y) && run(a0 + snake.u, a1, b0 + snake.v, b1);
        // One edit at most, and it lies past the shorter side's end.
        const std::size_t n = a1 - a0;
        const std::size_t m = b1 - b0;
        if (m > n)
            return run(a1, a1, b0 + n, b1);
        if (n > m)
            return run(a0 + m, a1, b1, b1);
        return true;
    }

private:
    struct Snake {
        std::int64_t d = 0;
        std::size_t x = 0, y = 0, u = 0, v = 0;
    };

    bool middle_snake(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, Snake& out)
    {
        const std::int64_t n = static_cast<std::int64_t>(a1 - a0);
        const std::int64_t m = static_cast<std::int64_t>(b1 - b0);
        const std::int64_t total = n + m;
        const std::int64_t z = 2 * std::min(n, m) + 2;
        const std::int64_t w = n - m;
        std::vector<std::int64_t> forward(static_cast<std::size_t>(z), 0);
        std::vector<std::int64_t> backward(static_cast<std::size_t>(z), 0);
        auto at = [z](std::vector<std::int64_t>& v, std::int64_t k) -> std::int64_t& {
            return v[static_cast<std::size_t>(((k % z) + z) % z)];
        };
        for (std::int64_t h = 0; h <= total / 2 + (total % 2 != 0); ++h) {
            for (int r = 0; r < 2; ++r) {
                const bool ahead = r == 0;
                std::vector<std::int64_t>& c = ahead ? forward : backward;
                std::vector<std::int64_t>& d = ahead ? backward : forward;
                const std::int64_t low = -(h - 2 * std::max<std::int64_t>(0, h - m));
                const std::int64_t high = h - 2 * std::max<std::int64_t>(0, h - n);
                for (std::int64_t k = low; k <= high; k += 2) {
                    std::int64_t x = (k == -h || (k != h && at(c, k - 1) < at(c, k + 1))) ? at(c, k + 1)
                                                                                          : at(c, k - 1) + 1;
                    std::int64_t y = x - k;
                    const std::int64_t sx = x;
                    const std::int64_t sy = y;
                    while (x < n && y < m
                           && (ahead ? m_a[a0 + std::size_t(x)] == m_b[b0 + std::size_t(y)]
                                     : m_a[a1 - 1 - std::size_t(x)] == m_b[b1 - 1 - std::size_t(y)])) {
                        ++x;
                        ++y;
                    }
                    const std::uint64_t spent = static_cast<std::uint64_t>(x - sx) + 1;
                    if (spent > m_budget)
                        return false;
                    m_budget -= spent;
                    at(c, k) = x;
                    const std::int64_t other = -(k - w);
                    const std::int64_t odd = ahead ? 1 : 0;
                    if (total % 2 == odd && other >= -(h - odd) && other <= h - odd && at(c, k) + at(d, other) >= n) {
                        if (ahead)
                            out = {2 * h - 1, std::size_t(sx), std::size_t(sy), std::size_t(x), std::size_t(y)};
                        else
                            out = {2 * h, std::size_t(n - x), std::size_t(m - y), std::size_t(n - sx),
                                   std::size_t(m - sy)};
                        return true;
                    }
                }
            }
        }
        return false;
    }

    const std::vector<std::uint32_t>& m_a;
    const std::vector<std::uint32_t>& m_b;
    std::uint64_t m_budget;
    LineEdits& m_edits;
};

} // namespace

std::optional<LineEdits> linear_line_edits(const std::vector<std::string_view>& base,
                                           const std::vector<std::string_view>& side, std::uint64_t step_budget)
{
    // Equal lines get equal symbols, so the walk compares integers.
    std::unordered_map<std::string_view, std::uint32_t> symbols;
    symbols.reserve(base.size() + side.size());
    auto symbolize = [&](const std::vector<std::string_view>& lines) {
        std::vector<std::uint32_t> out;
        out.reserve(lines.size());
        for (std::string_view line : lines)
            out.push_back(symbols.try_emplace(line, static_cast<std::uint32_t>(symbols.size())).first->second);
        return out;
    };
    const std::vector<std::uint32_t> a = symbolize(base);
    const std::vector<std::uint32_t> b = symbolize(side);
    LineEdits edits;
    edits.deleted.assign(a.size(), false);
    LinearDiff diff(a, b, step_budget, edits);
    if (!diff.run(0, a.size(), 0, b.size()))
        return std::nullopt;
    return edits;
}

} // namespace detail

LinePatch compute_line_patch(std::string_view base, std::string_view target, std::uint64_t cell_limit)
{
    if (base == target)
        return {};
    if (std::optional<LinePatch> patch = same_lines_patch(base, target))
        return *std::move(patch);
    const detail::SplitLines a(base);
    const detail::SplitLines b(target);
    const std::size_t n = a.size();
    const std::size_t m = b.size();

    if (n == m) {
        LinePatch patch;
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i])
                patch.rep.push_back(replace_in_line(i, a[i], b[i]));
        }
        if (!patch.rep.empty())
            return patch;
    }

    if (detail::exceeds_cell_limit(n, m, cell_limit))
        return patch_from_edits(detail::replace_all_edits(n, m), b.lines());
    return patch_from_edits(detail::lcs_line_edits(a.lines(), b.lines()), b.lines());
}

std::optional<std::string> apply_line_patch(std::string_view base, const LinePatch& patch)
{
    const detail::SplitLines a(base);
    const std::size_t n = a.size();
    constexpr std::uint32_t kNone = UINT32_MAX;

    // Every edit is checked before anything is built, so a refused patch
    // leaves no trace and an accepted one is applied whole.
    std::vector<bool> deleted(n, false);
    for (std::uint64_t d : patch.del) {
        if (d >= n || deleted[d])
            return std::nullopt;
        deleted[d] = true;
    }

    std::vector<std::uint32_t> replacementOf(n, kNone);
    std::vector<std::string> replaced;
    replaced.reserve(patch.rep.size());
    for (const LinePatch::Replacement& r : patch.rep) {
        if (r.line >= n || replacementOf[r.line] != kNone || deleted[r.line])
            return std::nullopt;
        const std::string_view line = a[r.line];
        if (r.start > line.size() || r.length > line.size() - r.start)
            return std::nullopt;
        const std::uint64_t end = r.start + r.length;
        if ((r.start < line.size() && is_continuation(static_cast<unsigned char>(line[r.start])))
            || (end < line.size() && is_continuation(static_cast<unsigned char>(line[end]))))
            return std::nullopt;
        if (!is_valid_utf8(r.text))
            return std::nullopt;
        std::string changed;
        changed.reserve(line.size() - r.length + r.text.size());
        changed.append(line.substr(0, r.start));
        changed.append(r.text);
        changed.append(line.substr(end));
        replacementOf[r.line] = static_cast<std::uint32_t>(replaced.size());
        replaced.push_back(std::move(changed));
    }

    std::vector<std::uint32_t> insertionAt(n + 1, kNone);
    for (std::size_t k = 0; k < patch.ins.size(); ++k) {
        const LinePatch::Insertion& insertion = patch.ins[k];
        if (insertion.at > n || insertionAt[insertion.at] != kNone)
            return std::nullopt;
        for (const std::string& line : insertion.lines) {
            if (!is_valid_utf8(line))
                return std::nullopt;
        }
        insertionAt[insertion.at] = static_cast<std::uint32_t>(k);
    }

    std::string out;
    out.reserve(base.size() + 64);
    bool first = true;
    auto emit = [&](std::string_view line) {
        if (!first)
            out.push_back('\n');
        first = false;
        out.append(line);
    };
    auto emitGroup = [&](std::size_t at) {
        if (insertionAt[at] == kNone)
            return;
        for (const std::string& line : patch.ins[insertionAt[at]].lines)
            emit(line);
    };
    for (std::size_t i = 0; i < n; ++i) {
        emitGroup(i);
        if (deleted[i])
            continue;
        emit(replacementOf[i] == kNone ? a[i] : std::string_view(replaced[replacementOf[i]]));
    }
    emitGroup(n);
    return out;
}

} // namespace vorn
