#include "three_way_merge.h"

#include "text_diff.h"

#include <algorithm>
#include <cstdint>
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

void conflict_chunk(Lines& out, const Lines& ours, const Inserted& a, std::pair<std::size_t, std::size_t> ga,
                    const Lines& theirs, const Inserted& b, std::pair<std::size_t, std::size_t> gb)
{
    out.push_back(kOursMarker);
    for (std::size_t k = ga.first; k < ga.second; ++k)
        out.push_back(ours[a[k].second]);
    out.push_back(kSeparator);
    for (std::size_t k = gb.first; k < gb.second; ++k)
        out.push_back(theirs[b[k].second]);
    out.push_back(kTheirsMarker);
}

} // namespace

MergeResult three_way_merge_text(std::string_view base, std::string_view ours, std::string_view theirs)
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

    Lines out;
    out.reserve(std::max({n, o.size(), t.size()}) + 16);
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
                    out.push_back(o[oursEdits.inserted[k].second]);
            } else {
                conflict_chunk(out, o, oursEdits.inserted, ga, t, theirsEdits.inserted, gb);
                conflict = true;
            }
        } else if (lenA > 0) {
            for (std::size_t k = ga.first; k < ga.second; ++k)
                out.push_back(o[oursEdits.inserted[k].second]);
        } else if (lenB > 0) {
            for (std::size_t k = gb.first; k < gb.second; ++k)
                out.push_back(t[theirsEdits.inserted[k].second]);
        }
        // A deletion by either side wins over keeping the line.
        if (i < n && !oursEdits.deleted[i] && !theirsEdits.deleted[i])
            out.push_back(b[i]);
    }

    MergeResult result;
    result.text = detail::join_lines(out);
    result.status = overLimit ? MergeResult::kFallback : conflict ? MergeResult::kConflict : MergeResult::kClean;
    return result;
}

MergeResult merge_text_keeping_both(std::string_view ours, std::string_view theirs)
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
    MergeResult result = three_way_merge_text(detail::join_lines(shared), ours, theirs);
    if (overLimit)
        result.status = MergeResult::kFallback;
    else if (result.status == MergeResult::kClean)
        result.status = MergeResult::kConflict;
    return result;
}

} // namespace vorn
