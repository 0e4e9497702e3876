#pragma once
// Line patches between two versions of a UTF-8 text: in-line replacements when
// the line counts agree, else whole lines inserted and deleted along a longest
// common subsequence. The engine behind content patches and the merge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// All indices count the base's lines as split_lines cuts them (carriage
// returns dropped, a line feed ends a line, the last piece is always a line);
// offsets and lengths count bytes.
struct LinePatch {
    struct Replacement {
        std::uint64_t line = 0;
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::string text;
        friend bool operator==(const Replacement&, const Replacement&) = default;
    };
    // The lines go in front of base line `at`; `at` equal to the base line
    // count puts them after the last line.
    struct Insertion {
        std::uint64_t at = 0;
        std::vector<std::string> lines;
        friend bool operator==(const Insertion&, const Insertion&) = default;
    };

    std::vector<Replacement> rep;
    std::vector<Insertion> ins;
    std::vector<std::uint64_t> del;

    bool empty() const { return rep.empty() && ins.empty() && del.empty(); }
    friend bool operator==(const LinePatch&, const LinePatch&) = default;
};

// The cell limit used by content patches and the merge: the line table of one
// diff never holds more than this many 32-bit counts.
inline constexpr std::uint64_t kLineTableCellLimit = 2'000'000;

// A patch that turns `base` into `target` with its carriage returns removed.
// Equal line counts give replacements only; otherwise insertions and deletions
// only. When (base lines + 1) x (target lines + 1) exceeds `cell_limit`, the
// patch deletes every base line and inserts every target line at 0.
LinePatch compute_line_patch(std::string_view base, std::string_view target, std::uint64_t cell_limit);

// The patched text, or no value when the patch does not fit `base`. A patch is
// taken whole or not at all: it is refused when a replacement lies outside its
// line or cuts a UTF-8 character, when an insertion or deletion points past the
// base, when two edits touch the same line or insertion point, or when a text
// it brings is not valid UTF-8. An empty result is a real result (every line
// deleted), distinct from no value.
std::optional<std::string> apply_line_patch(std::string_view base, const LinePatch& patch);

namespace detail {

// The lines of a text by the split rule above. Holds its own copy only when
// the text has carriage returns to drop; otherwise the lines view the input,
// which must outlive this object.
class SplitLines {
public:
    explicit SplitLines(std::string_view text);
    SplitLines(const SplitLines&) = delete;
    SplitLines& operator=(const SplitLines&) = delete;

    const std::vector<std::string_view>& lines() const { return m_lines; }
    std::size_t size() const { return m_lines.size(); }
    std::string_view operator[](std::size_t i) const { return m_lines[i]; }

private:
    std::string m_stripped;
    std::vector<std::string_view> m_lines;
};

std::string join_lines(const std::vector<std::string_view>& lines);

// The insertions and deletions that turn the base lines into the side lines,
// found by the longest-common-subsequence walk: equal lines stay, ties go to
// the insertion. `inserted` lists (base index, side index) pairs ascending by
// base index and, within one base index, in side order.
struct LineEdits {
    std::vector<std::pair<std::size_t, std::size_t>> inserted;
    std::vector<bool> deleted;
};

// The walk through the full line table; the caller has checked the cell limit.
LineEdits lcs_line_edits(const std::vector<std::string_view>& base, const std::vector<std::string_view>& side);

// The same kind of edits found in linear space (Myers' O(ND) walk, split at
// the middle snake, after the common head and tail are cut off), for line
// counts whose table would be too large. The edits are a shortest script but
// may choose differently from the table walk among equally short ones. No
// value when the texts differ so much that the walk would take more than
// about `step_budget` steps.
std::optional<LineEdits> linear_line_edits(const std::vector<std::string_view>& base,
                                           const std::vector<std::string_view>& side, std::uint64_t step_budget);

// The edits used over the cell limit: every base line deleted, every side
// line inserted in front of base line 0.
LineEdits replace_all_edits(std::size_t base_count, std::size_t side_count);

bool exceeds_cell_limit(std::size_t base_count, std::size_t side_count, std::uint64_t cell_limit);

} // namespace detail

} // namespace vorn
