// What the benchmarks measure and report with: the thread's processor time, the median
// of samples, the line that sets a figure against its floor and goal, and goal options.
#pragma once

#include <string_view>
#include <vector>

namespace klc::bench {

// The processor time of this thread, user and system: what the work itself costs, which
// other programs on a busy machine change far less than they change the clock's time.
double threadSeconds();

// The middle sample (the upper one of an even count).
double median(std::vector<double> samples);

// "WHAT: M ms; AGAINST: F ms; Rx (goal at most Gx): met|missed", times given in seconds;
// true when the ratio meets the goal.
bool reportRatio(const char* what, double measured, const char* against, double floor, double goal);

// `arg` of the form NAME VALUE ("--walk-goal=0.3") with a number of 0 or more for VALUE: the
// value into `goal`, true; else false.
bool goalOption(std::string_view arg, std::string_view name, double& goal);

} // namespace klc::bench
