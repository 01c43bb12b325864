// The latency of `klang watch`: from starting `klang next` to the line of its
// notification on watch's output. The floor is the run of `klang next` itself (process
// start, the round trip, exit), timed in the same rounds: the line cannot come before
// the daemon has `next`, which is most of that run. Each round's latency is taken as a
// ratio of its own floor; the goals are on the median and the worst of those ratios
// (--median-goal=X, --worst-goal=X). Prints figures and goals; exits 1 on a miss.
#include "bench/support/bench_measure.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/klang/klang_watch.h"
#include "tests/support/klang/linked_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Drives one daemon, one linked program and one watch through a fixed series of rounds. The songs
// go in first and the watch must be ready before timing starts, since each round starts one
// process and expects one line for it. Both of a round's times count from the same starting point.
// A setup step or round that fails ends the whole run with exit code 1, so the figures printed at
// the end cover complete rounds only.
extern char** environ;

namespace {

using klc::bench::median;

constexpr int Rounds = 30;
constexpr double MedianGoal = 1.0;
constexpr double WorstGoal = 1.0;

using Clock = std::chrono::steady_clock;

// The floating-point duration keeps fractions of a millisecond: 1,500,000 ns gives 1.5.
double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Returns without waiting for the child, or -1 if it could not be started. The caller must reap
// the pid it gets.
pid_t startNext(const std::string& runtimeDir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded, so the child's text cannot mix with the printed figures;
    // its error output still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(klc::testing::klangBinary()),
                    const_cast<char*>("--runtime-dir"), const_cast<char*>(runtimeDir.c_str()),
                    const_cast<char*>("next"), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and pid has no dependable
    // value after a failure, so rc decides the result. argv[0] is used as a path, with no search
    // of PATH.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool report(const char* what, double ratio, double goal) {
    // A ratio equal to the goal is met: 1.00 against 1.00 passes.
    const bool met = ratio <= goal;
    std::printf("%s: %.2fx klang next's own run (goal at most %.2fx): %s\n", what, ratio, goal,
                met ? "met" : "missed");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    double medianGoal = MedianGoal;
    double worstGoal = WorstGoal;
    for (int i = 1; i < argc; ++i) {
        // An argument is refused only when neither option takes it.
        if (!klc::bench::goalOption(argv[i], "--median-goal=", medianGoal) &&
            !klc::bench::goalOption(argv[i], "--worst-goal=", worstGoal)) {
            std::fprintf(stderr, "usage: bench_klang_watch [--median-goal=X] [--worst-goal=X]\n");
            return 2;
        }
    }
    klc::testing::KlangDaemon daemon({"--song-ms", "600000"});
    if (!daemon.running()) {
        std::fprintf(stderr, "bench_klang_watch: %s\n", daemon.error().c_str());
        return 1;
    }
    klc::testing::LinkedProgram program(daemon);
    if (!program.connected()) {
        std::fprintf(stderr, "bench_klang_watch: %s\n", program.link().error().c_str());
        return 1;
    }
    for (const char* name : {"ONE.MDT", "TWO.MDT", "THREE.MDT"}) {
        daemon.writeSong(name);
        if (program.addSong(name).carry) {
            std::fprintf(stderr, "bench_klang_watch: addSong %s failed\n", name);
            return 1;
        }
    }
    // Must be ready before the first round, or that round's line could pass unseen.
    klc::testing::KlangWatch watch(daemon);
    if (!watch.ready()) {
        std::fprintf(stderr, "bench_klang_watch: %s\n", watch.error().c_str());
        return 1;
    }
    std::vector<double> latencies;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (int round = 0; round < Rounds; ++round) {
        // Read before the spawn, so the cost of creating the process counts.
        const auto start = Clock::now();
        const pid_t next = startNext(daemon.runtimeDir());
        if (next < 0) {
            std::fprintf(stderr, "bench_klang_watch: cannot run klang next\n");
            return 1;
        }
        // The limit turns a lost notification into a failed round instead of an endless wait.
        const auto line = watch.nextLine(std::chrono::seconds(5));
        // Read before waitpid, which keeps the reaping out of the latency.
        const auto seen = Clock::now();
        int status = 0;
        ::waitpid(next, &status, 0);
        const auto ended = Clock::now();
        // The empty result is tested first because the later tests dereference line. WEXITSTATUS
        // has meaning only after WIFEXITED holds, so a child killed by a signal fails here too.
        if (!line || !line->starts_with("song ") ||
            line->find(" slot 1 ah 00 ") == std::string::npos || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_klang_watch: round %d: no line for klang next (%s)\n",
                         round, line ? line->c_str() : "nothing");
            return 1;
        }
        latencies.push_back(msSince(start, seen));
        floors.push_back(msSince(start, ended));
        // For example, 6 ms against 8 ms gives 0.75.
        ratios.push_back(latencies.back() / floors.back());
    }
    std::printf("klang watch: line of a klang next after %.2f ms (median), %.2f ms (worst of %d)\n",
                median(latencies), *std::max_element(latencies.begin(), latencies.end()), Rounds);
    std::printf("floor: klang next itself runs %.2f ms (median), %.2f ms (worst)\n", median(floors),
                *std::max_element(floors.begin(), floors.end()));
    bool met = report("line against klang next, median round", median(ratios), medianGoal);
    // The call stands before met so that && cannot skip it: the worst round is printed even when
    // the median has missed.
    met = report("line against klang next, worst round",
                 *std::max_element(ratios.begin(), ratios.end()), worstGoal) &&
          met;
    return met ? 0 : 1;
}
