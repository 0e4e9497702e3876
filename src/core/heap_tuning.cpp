#include "heap_tuning.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorn {

namespace {

// About the page list of 50,000 pages: what one reload frees and the next
// one takes again.
constexpr int kKeptFreeBytes = 64 * 1024 * 1024;
// glibc's own upper limit for the mmap threshold on 64-bit systems.
constexpr int kLargestHeapBlock = 32 * 1024 * 1024;

} // namespace

void tune_heap_for_reloads()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
    // A trim threshold of our own stops glibc from raising its mmap threshold
    // as large blocks come and go: every block of 128 KB or more, such as a
    // long page's text copied on each key, would be mapped anew and faulted
    // in again. Blocks up to glibc's largest threshold come from the heap.
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    // Without fast bins the blocks of a freed list are merged as they are
    // freed; with them the next large request sweeps every one of them.
    mallopt(M_MXFAST, 0);
#endif
}

void return_free_heap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vorn
