/*
 * Reads the thread's processor time and turns samples into a met-or-missed verdict; goals given on
 * the command line replace a benchmark's defaults only when they parse.
 */
#include "bench/support/bench_measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace klc::bench {

double threadSeconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Subtract two readings taken on the same thread to time the work between them.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    // Needs at least one sample. Three samples give index 1, four give index 2.
    return samples[samples.size() / 2];
}

bool reportRatio(const char* what, double measured, const char* against, double floor,
                 double goal) {
    const double ratio = measured / floor;
    const bool met = ratio <= goal;
    std::printf("%s: %.3f ms; %s: %.3f ms; %.2fx (goal at most %.2fx): %s\n", what, measured * 1e3,
                against, floor * 1e3, ratio, goal, met ? "met" : "missed");
    return met;
}

bool goalOption(std::string_view arg, std::string_view name, double& goal) {
    if (arg.substr(0, name.size()) != name) {
        return false;
    }
    // A value that is not wholly a number of 0 or more is no goal ("x" is not read as 0).
    const std::string value(arg.substr(name.size()));
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    // In "3x" strtod stops at the x, so the value is refused. The negated comparison also refuses
    // NaN, and a refusal leaves goal untouched.
    if (value.empty() || *end != '\0' || !(parsed >= 0)) {
        return false;
    }
    goal = parsed;
    return true;
}

} // namespace klc::bench
