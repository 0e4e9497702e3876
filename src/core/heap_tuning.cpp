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

} // namespace

void tune_heap_for_reloads()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
    // Without fast bins the blocks of a freed list are merged as they are
    // freed; with them the next large request sweeps every one of them.
    mallopt(M_MXFAST, 0);
#endif
}

} // namespace vorn
