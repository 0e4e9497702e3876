#include "three_way_merge.h"

#include "text_diff.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vorn {

namespace {

constexpr std::string_view kOursMarker = "<<<<<<< ours";
constexpr std::string_view kSeparator = "=======";
constexpr std::string_view kTheirsMarker = ">>>>>>> theirs";

using Lines = std::vector<std::string_view>;
using Inserted = std::vector<std::pair<std::size_t, std::size_t>>;

// Steps of the linear-space diff before a side counts as too different to
// merge: well under a second, whatever the length (two texts of 100,000
// lines with a few edits each need well under a million).
constexpr std::uint64_t kLinearDiffStepBudget = 100'000'000;

// Within the cell limit, the line table. Over it, the linear-space diff; when
// even that would take too long, the side is taken as a replacement of the
// whole base, which the caller reports with the fallback status.
detail::LineEdits diff_edits_from_base(const Lines& base, const Lines& side, bool* fallback)
{
    if (!detail::exceeds_cell_limit(base.size(), side.size(), kLineTableCellLimit))
        return detail::lcs_line_edits(base, side);
    if (auto edits = detail::linear_line_edits(base, side, kLinearDiffStepBudget))
        return std::move(*edits);
    *fallback = true;
    return detail::replace_all_edits(base.size(), side.size());
}

// The side's lines inserted in front of base line `at`, as [from, to) into
// `inserted`; `cursor` moves past them.
std::pair<std::size_t, std::size_t> group_at(const Inserted& inserted, std::size_t& cursor, std::size_t at)
{
    const std::size_t from = cursor;
    while (cursor < inserted.size() && inserted[cursor].first == at)
        ++cursor;
    return {from, cursor};
}

std::string_view trimmed(std::string_view line)
{
    constexpr std::string_view kSpace = " \t\r\f\v";
    const std::size_t from = line.find_first_not_of(kSpace);
    if (from == std::string_view::npos)
        return {};
    return line.substr(from, line.find_last_not_of(kSpace) - from + 1);
}

// The merged lines. In page form a marker gets an empty line on each side
// unless one is there already: a second one would not survive a read and
// write of the page as blocks. Inside a code fence every line is kept as
// code anyway, so markers there stay plain lines.
class Output {
public:
    Output(ConflictMarkers markers, std::size_t reserve)
        : m_page(markers == ConflictMarkers::PageBlocks)
    {
        m_lines.reserve(reserve);
    }

    void line(std::string_view text)
    {
        const std::string_view bare = trimmed(text);
        if (m_blankBeforeNext && !bare.empty())
            m_lines.push_back(std::string_view());
        m_blankBeforeNext = false;
        m_lines.push_back(text);
        if (m_page)
            m_inCode = m_inCode ? bare != kFence : bare.substr(0, kFence.size()) == kFence;
    }

    void marker(std::string_view text)
    {
        if (!m_page || m_inCode) {
            m_lines.push_back(text);
            return;
        }
        if (!m_lines.empty() && !trimmed(m_lines.back()).empty())
            m_lines.push_back(std::string_view());
        m_lines.push_back(text == kTheirsMarker ? kTheirsMarkerPageLine : text);
        m_blankBeforeNext = true;
    }

    const Lines& lines() const { return m_lines; }

private:
    static constexpr std::string_view kFence = "```";
    const bool m_page;
    bool m_blankBeforeNext = false;
    bool m_inCode = false;
    Lines m_lines;
};

void conflict_chunk(Output& out, const Lines& ours, const Inserted& a, std::pair<std::size_t, std::size_t> ga,
                    const Lines& theirs, const Inserted& b, std::pair<std::size_t, std::size_t> gb)
{
    out.marker(kOursMarker);
    for (std::size_t k = ga.first; k < ga.second; ++k)
        out.line(ours[a[k].second]);
    out.marker(kSeparator);
    for (std::size_t k = gb.first; k < gb.second; ++k)
        out.line(theirs[b[k].second]);
    out.marker(kTheirsMarker);
}

// Two different groups of lines that the sides put in one place. Where only
// one side replaced the line before that place, its lines take the place of
// that line and the other side's follow. Where neither replaced anything,
// both only added: the longer one where one begins with the other, else both
// in the order of their lines, which is the same whichever side is ours, so
// every device that merges the two comes to one text. Where both replaced
// the line, both changed it: nothing tells which to keep.
bool ordered_insertions(Output& out, const Lines& ours, const Inserted& a, std::pair<std::size_t, std::size_t> ga,
                        bool oursReplaced, const Lines& theirs, const Inserted& b,
                        std::pair<std::size_t, std::size_t> gb, bool theirsReplaced)
{
    if (oursReplaced && theirsReplaced)
        return false;
    const auto lines = [](const Lines& side, const Inserted& inserted, std::pair<std::size_t, std::size_t> g) {
        Lines group;
        for (std::size_t k = g.first; k < g.second; ++k)
            group.push_back(side[inserted[k].second]);
        return group;
    };
    Lines first = lines(ours, a, ga);
    Lines second = lines(theirs, b, gb);
    if (oursReplaced != theirsReplaced) {
        if (theirsReplaced)
            std::swap(first, second);
    } else {
        if (first.size() > second.size())
            std::swap(first, second);
        if (std::equal(first.begin(), first.end(), second.begin()))
            first.clear();
        else if (std::lexicographical_compare(second.begin(), second.end(), first.begin(), first.end()))
            std::swap(first, second);
    }
    for (std::string_view line : first)
        out.line(line);
    for (std::string_view line : second)
        out.line(line);
    return true;
}

// Whether `big` holds every word of `small` in their order. Whole words
// only: "w1" is not held by "w10".
bool holds_whole(std::string_view small, std::string_view big)
{
    constexpr std::string_view kSpace = " \t\r\f\v";
    std::size_t at = 0;
    for (std::size_t from = small.find_first_not_of(kSpace); from != std::string_view::npos;
         from = small.find_first_not_of(kSpace, from)) {
        const std::size_t end = std::min(small.find_first_of(kSpace, from), small.size());
        const std::string_view word = small.substr(from, end - from);
        for (;;) {
            const std::size_t next = big.find_first_not_of(kSpace, at);
            if (next == std::string_view::npos)
                return false;
            const std::size_t stop = std::min(big.find_first_of(kSpace, next), big.size());
            at = stop;
            if (big.substr(next, stop - next) == word)
                break;
        }
        from = end;
    }
    return true;
}

// One line that both sides put in one place, where one side's line holds
// the other's whole: both only added to it (on a base, to the line both
// replaced), so the fuller line keeps every word either side typed.
std::optional<std::string_view> fuller_line(std::string_view ours, std::string_view theirs,
                                            std::optional<std::string_view> replaced)
{
    const bool oursFuller = holds_whole(theirs, ours);
    const std::string_view small = oursFuller ? theirs : ours;
    const std::string_view big = oursFuller ? ours : theirs;
    if (trimmed(small).empty() || (!oursFuller && !holds_whole(ours, theirs)))
        return std::nullopt;
    if (replaced && !holds_whole(*replaced, small))
        return std::nullopt;
    return big;
}

MergeResult merge_on_base(std::string_view base, std::string_view ours, std::string_view theirs,
                          ConflictMarkers markers, bool orderInsertions)
{
    if (ours == theirs)
        return {MergeResult::kClean, std::string(ours)};
    if (ours == base)
        return {MergeResult::kClean, std::string(theirs)};
    if (theirs == base)
        return {MergeResult::kClean, std::string(ours)};

    const detail::SplitLines baseLines(base);
    const detail::SplitLines oursLines(ours);
    const detail::SplitLines theirsLines(theirs);
    const Lines& b = baseLines.lines();
    const Lines& o = oursLines.lines();
    const Lines& t = theirsLines.lines();
    const std::size_t n = b.size();

    bool overLimit = false;
    const detail::LineEdits oursEdits = diff_edits_from_base(b, o, &overLimit);
    const detail::LineEdits theirsEdits = diff_edits_from_base(b, t, &overLimit);

    Output out(markers, std::max({n, o.size(), t.size()}) + 16);
    bool conflict = false;
    std::size_t ca = 0;
    std::size_t cb = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        const auto ga = group_at(oursEdits.inserted, ca, i);
        const auto gb = group_at(theirsEdits.inserted, cb, i);
        const std::size_t lenA = ga.second - ga.first;
        const std::size_t lenB = gb.second - gb.first;
        if (lenA > 0 && lenB > 0) {
            bool same = lenA == lenB;
            for (std::size_t k = 0; same && k < lenA; ++k)
                same = o[oursEdits.inserted[ga.first + k].second] == t[theirsEdits.inserted[gb.first + k].second];
            if (same) {
                for (std::size_t k = ga.first; k < ga.second; ++k)
                    out.line(o[oursEdits.inserted[k].second]);
            } else if (!orderInsertions
                       || !ordered_insertions(out, o, oursEdits.inserted, ga, i > 0 && oursEdits.deleted[i - 1], t,
                                              theirsEdits.inserted, gb, i > 0 && theirsEdits.deleted[i - 1])) {
                // On a base, only where both replaced the one line before.
                const bool oneLineReplaced = i > 0 && oursEdits.deleted[i - 1] && theirsEdits.deleted[i - 1]
                    && (i == 1 || (!oursEdits.deleted[i - 2] && !theirsEdits.deleted[i - 2]));
                const std::optional<std::string_view> fuller = lenA == 1 && lenB == 1
                        && (!orderInsertions || oneLineReplaced)
                    ? fuller_line(o[oursEdits.inserted[ga.first].second], t[theirsEdits.inserted[gb.first].second],
                                  orderInsertions ? std::optional<std::string_view>(b[i - 1]) : std::nullopt)
                    : std::nullopt;
                if (fuller) {
                    out.line(*fuller);
                } else {
                    conflict_chunk(out, o, oursEdits.inserted, ga, t, theirsEdits.inserted, gb);
                    conflict = true;
                }
            }
        } else if (lenA > 0) {
            for (std::size_t k = ga.first; k < ga.second; ++k)
                out.line(o[oursEdits.inserted[k].second]);
        } else if (lenB > 0) {
            for (std::size_t k = gb.first; k < gb.second; ++k)
                out.line(t[theirsEdits.inserted[k].second]);
        }
        // A deletion by either side wins over keeping the line.
        if (i < n && !oursEdits.deleted[i] && !theirsEdits.deleted[i])
            out.line(b[i]);
    }

    MergeResult result;
    result.text = detail::join_lines(out.lines());
    result.status = overLimit ? MergeResult::kFallback : conflict ? MergeResult::kConflict : MergeResult::kClean;
    return result;
}

} // namespace

MergeResult three_way_merge_text(std::string_view base, std::string_view ours, std::string_view theirs,
                                 ConflictMarkers markers)
{
    return merge_on_base(base, ours, theirs, markers, true);
}

MergeResult merge_text_keeping_both(std::string_view ours, std::string_view theirs, ConflictMarkers markers)
{
    if (ours == theirs)
        return {MergeResult::kClean, std::string(ours)};
    const detail::SplitLines oursLines(ours);
    const detail::SplitLines theirsLines(theirs);
    bool overLimit = false;
    const detail::LineEdits edits = diff_edits_from_base(oursLines.lines(), theirsLines.lines(), &overLimit);
    Lines shared;
    for (std::size_t i = 0; i < oursLines.size(); ++i)
        if (!edits.deleted[i])
            shared.push_back(oursLines[i]);
    // The shared lines are no version either side was made on: two lines
    // in one place may be one line changed, so they stay between markers.
    // Where one side holds every line of the other in order, only that side
    // added anything and the merge is that side, clean.
    const bool oneHoldsTheOther = shared.size() == oursLines.size() || shared.size() == theirsLines.size();
    MergeResult result = merge_on_base(detail::join_lines(shared), ours, theirs, markers, false);
    if (overLimit)
        result.status = MergeResult::kFallback;
    else if (result.status == MergeResult::kClean && !oneHoldsTheOther)
        result.status = MergeResult::kConflict;
    return result;
}

} // namespace vorn
