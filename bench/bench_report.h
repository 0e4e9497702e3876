#pragma once
// How a benchmark prints a figure: the value beside its budget and, where
// there is one, the reference measured in the same run, with a missed budget
// marked plainly. The exit status stays the benchmark's own.

#include <cstdio>

namespace vorn::bench {

// The one word a budgeted figure ends its line with, so a reader or a script
// finds every miss with one search.
inline const char* verdict(bool within)
{
    return within ? "within" : "OVER";
}

// The same for rates, where higher is better.
inline const char* rate_verdict(bool within)
{
    return within ? "within" : "BELOW TARGET";
}

// Lower is better. `reference` < 0: none. Returns whether the budget was met.
inline bool report(const char* what, double value, const char* unit, double budget, double reference = -1.0,
                   const char* referenceWhat = "")
{
    const bool within = value <= budget;
    std::printf("%-52s %9.2f %-3s budget %9.2f", what, value, unit, budget);
    if (reference >= 0.0)
        std::printf("  reference %8.2f (%s, ratio %.2f)", reference, referenceWhat,
                    reference > 0.0 ? value / reference : 0.0);
    std::printf("  %s\n", verdict(within));
    return within;
}

// Higher is better (rates). `reference` < 0: none.
inline bool report_at_least(const char* what, double value, const char* unit, double budget, double reference = -1.0,
                            const char* referenceWhat = "")
{
    const bool within = value >= budget;
    std::printf("%-52s %9.2f %-3s budget >= %6.2f", what, value, unit, budget);
    if (reference >= 0.0)
        std::printf("  reference %8.2f (%s, ratio %.2f)", reference, referenceWhat,
                    reference > 0.0 ? value / reference : 0.0);
    std::printf("  %s\n", rate_verdict(within));
    return within;
}

// A figure shown for comparison only.
inline void note(const char* what, double value, const char* unit)
{
    std::printf("%-52s %9.2f %-3s (no budget)\n", what, value, unit);
}

} // namespace vorn::bench
