#pragma once
// Line-by-line three-way merge of page text against the common version, used
// by the conflict preview when a page changed on this device and on a peer.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

struct MergeResult {
    // 0: merged without conflict.
    static constexpr std::int32_t kClean = 0;
    // 1: the text holds at least one block between "<<<<<<< ours", "=======" and
    // ">>>>>>> theirs" for the user to settle.
    static constexpr std::int32_t kConflict = 1;
    // 2: a side differs from the base too much to be diffed in time (large
    // texts, nearly every line changed). The text is NOT a merge: it is a
    // crude fallback (the side replaces the whole base) that may drop the
    // other side's edits. Never apply it without the user choosing it.
    static constexpr std::int32_t kFallback = 2;

    std::int32_t status = kClean;
    // The merged lines joined with line feeds.
    std::string text;
};

// How a conflict block is written into the merged text.
enum class ConflictMarkers {
    // The three marker lines directly around the two sides' lines.
    Lines,
    // For page text: every marker line stands apart between empty lines and
    // the closing one begins with a backslash, so that reading the text as
    // blocks keeps each marker as a paragraph (a line that begins with ">"
    // would read as a quote) and writing the blocks back gives the same text.
    PageBlocks,
};

// The closing marker as PageBlocks writes it.
inline constexpr std::string_view kTheirsMarkerPageLine = "\\>>>>>>> theirs";

// Merges ours and theirs against base (all UTF-8). When ours equals theirs, or
// one side equals the base, the other side comes back unchanged with status 0,
// carriage returns included; otherwise carriage returns are dropped. Lines
// both sides added at one place are both kept, in an order that does not
// depend on which side is ours. A line both sides changed gives a conflict
// block, unless one side's line holds the base's and the other side's whole
// (both only typed on): then the fuller line stands. Never fails.
MergeResult three_way_merge_text(std::string_view base, std::string_view ours, std::string_view theirs,
                                 ConflictMarkers markers = ConflictMarkers::Lines);

// Merges ours and theirs when no version both were made on is known: the
// lines they share stand for the base, so every line of either side is kept
// (a line changed on both sides comes in both forms, between markers, or
// once where one form holds the other whole). Clean only where one side
// holds every line of the other in order; otherwise status 1, or 2 over the
// size limit.
MergeResult merge_text_keeping_both(std::string_view ours, std::string_view theirs,
                                    ConflictMarkers markers = ConflictMarkers::Lines);

} // namespace vorn
