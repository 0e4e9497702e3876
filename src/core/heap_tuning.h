#pragma once
// How the process's heap treats memory it gets back: the page list and the
// tree of a large database are tens of megabytes of small blocks, read anew
// at every reload.

namespace vorn {

// Keeps freed heap memory for the next reload instead of handing it back to
// the system, which made every reload fault in the same pages again, and
// has freed small blocks merged as they are freed rather than all at once
// in the middle of the next read. Called once, first thing in the process.
void tune_heap_for_reloads();

// Hands the heap's free pages back to the system after work on a long text:
// its passing copies leave tens of megabytes free in the middle of the heap,
// which the trim threshold above never returns.
void return_free_heap();

} // namespace vorn
