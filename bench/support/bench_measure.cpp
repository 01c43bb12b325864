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
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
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
    goal = std::strtod(std::string(arg.substr(name.size())).c_str(), nullptr);
    return true;
}

} // namespace klc::bench
