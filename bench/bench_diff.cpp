// Line patch and three-way merge on texts of 1,000 to 100,000 lines, with the
// time of `git merge-file -p` on the same files for comparison.
//
// Prints one line per measurement: time per call (median), peak heap bytes
// during one call, and for merges git's time with the cost of starting a
// trivial git command subtracted.
#include "text_diff.h"
#include "three_way_merge.h"

#if defined(__linux__)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <new>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Measures the line patch and the three-way merge in time and heap, with git's own merge as a
// yardstick. The replaced global new and delete keep a live byte count and a peak, which the
// timing helper resets before each call and reads after it. The main function builds seeded texts
// for each size and kind of edit, times both operations, then writes the same texts to a temporary
// directory for git.
extern char** environ;

namespace {

std::atomic<std::size_t> g_heapNow{0};
std::atomic<std::size_t> g_heapPeak{0};

// Counts the usable size malloc really gave, which can exceed the request; the release side must
// use the same measure for the live count to balance.
void note_alloc(void* p)
{
    if (!p)
        return;
    // fetch_add returns the old total, so the size is added once more to get the new one.
    const std::size_t now = g_heapNow.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_heapPeak.load();
    // A failed exchange reloads the peak, and the loop ends as soon as another thread has stored a
    // value at least as high.
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}

// Has to run before the block is freed, because the size is read from the block itself.
void note_free(void* p)
{
    if (p)
        g_heapNow.fetch_sub(malloc_usable_size(p));
}

} // namespace

void* operator new(std::size_t size)
{
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which would look like a failure here.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    note_alloc(p);
    return p;
}
// The array and sized forms forward to the plain ones, so each block is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept
{
    note_free(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;

std::string random_line(std::mt19937& rng)
{
    static const char* words[] = {"note", "page", "sync", "merge", "block", "todo", "- item", "## heading",
                                  "the", "and", "of", "été", "日本", "quick", "brown", "fox"};
    std::string line;
    // Between 3 and 10 words. Taking the remainder of raw generator output, not a library
    // distribution, keeps the texts the same for a given seed on any standard library.
    const int count = 3 + int(rng() % 8);
    for (int k = 0; k < count; ++k) {
        if (k)
            line += ' ';
        line += words[rng() % std::size(words)];
    }
    line += ' ';
    line += std::to_string(rng() % 100000);
    return line;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

struct Texts {
    std::string base, ours, theirs;
};

// Scattered in-line edits (line count kept), or a few inserted lines; ours
// and theirs touch different lines so that the merge is clean.
Texts make_texts(std::size_t lines, bool insertLines, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> base(lines);
    for (auto& line : base)
        line = random_line(rng);
    std::vector<std::string> ours = base, theirs = base;
    if (!insertLines) {
        // For 1,000 lines this is 10 edits at indexes 1, 101, 201 up to 901, given in turn to ours
        // and theirs, five each.
        const std::size_t edits = std::max<std::size_t>(4, lines / 100);
        for (std::size_t k = 0; k < edits; ++k) {
            const std::size_t at = (k * lines) / edits + 1;
            auto& side = (k % 2 == 0) ? ours : theirs;
            side[at] += " (edited)";
        }
    } else {
        for (int k = 0; k < 6; ++k) {
            // For 1,000 lines the positions are 3, 169, 336, 503, 669 and 836. Earlier insertions
            // shift a side by at most two lines, far less than the gap between the two sides'
            // changes.
            const std::size_t at = (std::size_t(k) * lines) / 6 + 3;
            auto& side = (k % 2 == 0) ? ours : theirs;
            side.insert(side.begin() + std::ptrdiff_t(at), "inserted line " + std::to_string(k));
        }
    }
    return {join(base), join(ours), join(theirs)};
}

template <typename F>
void measure(F&& f, double& medianUs, std::size_t& peakBytes)
{
    peakBytes = 0;
    std::vector<double> times;
    const auto started = Clock::now();
    // At least five calls even when they are slow; after that it stops at 200 calls or 300 ms,
    // whichever comes first.
    while (times.size() < 5 || (times.size() < 200 && Clock::now() - started < std::chrono::milliseconds(300))) {
        const std::size_t before = g_heapNow.load();
        // The peak restarts from the bytes now live. A result kept from the previous call is part
        // of that base, so only growth during this call counts.
        g_heapPeak.store(before);
        const auto t0 = Clock::now();
        f();
        const auto t1 = Clock::now();
        peakBytes = std::max(peakBytes, g_heapPeak.load() - before);
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    medianUs = times[times.size() / 2];
}

// Wall time of one run of git with stdout to /dev/null, in microseconds.
double run_git(const std::vector<std::string>& args)
{
    // The pointers borrow the strings in args, which must outlive the spawn; the list ends with a
    // null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("git"));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    // Only a failed spawn gives -1. The time runs from the spawn to the child's exit, so it
    // includes process start-up, which main subtracts.
    if (posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto t1 = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double median_git(const std::vector<std::string>& args, int runs)
{
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        const double t = run_git(args);
        if (t < 0)
            return -1;
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void write_file(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // git opens it.
    std::ofstream(path, std::ios::binary) << text;
}

const char* patch_path(const vorn::LinePatch& p, std::size_t n, std::size_t m)
{
    // Tested first, so a patch with replacements counts as same-count even where the texts would
    // exceed the cell limit.
    if (!p.rep.empty())
        return "same-count";
    if (vorn::detail::exceeds_cell_limit(n, m, vorn::kLineTableCellLimit))
        return "fallback";
    return "table";
}

std::size_t line_count(const std::string& s)
{
    // A text that ends in a line break counts an empty last line: 1,000 joined lines give 1,001.
    return std::size_t(std::count(s.begin(), s.end(), '\n')) + 1;
}

} // namespace

int main()
{
    char dirTemplate[] = "/tmp/bench_diff_XXXXXX";
    // mkdtemp writes the final name into the array, so it must be writable, and dir points into
    // it.
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string basePath = std::string(dir) + "/base.txt";
    const std::string oursPath = std::string(dir) + "/ours.txt";
    const std::string theirsPath = std::string(dir) + "/theirs.txt";

    const double gitStart = median_git({"--version"}, 41);
    if (gitStart < 0)
        std::printf("git: not found, git comparison skipped\n");
    else
        std::printf("git --version (start-up cost): %.0f us\n", gitStart);

    for (const std::size_t lines : {std::size_t(1000), std::size_t(10000), std::size_t(100000)}) {
        for (const bool insertLines : {false, true}) {
            const Texts t = make_texts(lines, insertLines, unsigned(lines) + insertLines);
            const char* kind = insertLines ? "inserted-lines" : "same-count-edits";

            vorn::LinePatch patch;
            double us = 0;
            std::size_t peak = 0;
            measure([&] { patch = vorn::compute_line_patch(t.base, t.ours, vorn::kLineTableCellLimit); }, us, peak);
            std::printf("lines=%zu case=%s op=compute_line_patch path=%s time_us=%.1f peak_heap_kb=%.0f\n", lines, kind,
                        patch_path(patch, line_count(t.base), line_count(t.ours)), us, peak / 1024.0);

            vorn::MergeResult merged;
            measure([&] { merged = vorn::three_way_merge_text(t.base, t.ours, t.theirs); }, us, peak);
            std::printf("lines=%zu case=%s op=three_way_merge_text status=%d time_us=%.1f peak_heap_kb=%.0f", lines, kind,
                        merged.status, us, peak / 1024.0);
            if (gitStart >= 0) {
                write_file(basePath, t.base);
                write_file(oursPath, t.ours);
                write_file(theirsPath, t.theirs);
                // The order is ours, base, theirs. With -p git prints the merge and leaves
                // ours.txt unchanged, so all 41 runs see the same input.
                const double git = median_git({"merge-file", "-p", oursPath, basePath, theirsPath}, 41);
                // Start-up time is a separate median, so noise could push the difference below
                // zero.
                std::printf(" git_merge_file_us=%.0f git_net_us=%.0f", git, std::max(0.0, git - gitStart));
            }
            std::printf("\n");
        }
    }

    struct rusage usage {};
    // On Linux this is in kilobytes and is the high-water mark of the whole process, not of one
    // case.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("process max_rss_kb=%ld\n", usage.ru_maxrss);

    std::remove(basePath.c_str());
    std::remove(oursPath.c_str());
    std::remove(theirsPath.c_str());
    // rmdir removes only an empty directory, so the files go first. Without git they were never
    // written, and the removals simply fail.
    rmdir(dir);
    return 0;
}

#else
#include <cstdio>

// The heap accounting and the git runs use Linux interfaces.
int main()
{
    std::printf("bench_diff: runs on Linux only\n");
    return 0;
}
#endif
