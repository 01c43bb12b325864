// What a walk over the player's buffer of 1023 songs costs, against its floor measured in
// the same run: a bare round trip (ping) on the same link. The two are timed in turns,
// so that a busy machine weighs on both alike, and compared by their medians.
//   - messages the link exchanges per walk (04h, 05h and one read of the buffer): counted,
//     not timed, so that a walk going back to the player per entry fails however fast
//     the machine is; goal at most 3;
//   - the walk's time in bare round trips: goal at most 4.
// Prints each figure with its goal and "met" or "missed"; exits 1 on a miss.
// --messages-goal=N and --time-goal=X set other goals.
#include "bench/support/bench_measure.h"
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using klc::bench::median;

constexpr int WalkEntries = 1023;
constexpr double MaxWalkMessages = 3;
constexpr double MaxWalkRoundTrips = 4;
constexpr int Turns = 400;
constexpr int PingsPerTurn = 8;
constexpr int WarmUpTurns = 20;

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// One walk from the first entry to the end; the number of entries found.
int walk(klc::Player& player) {
    char name[12];
    pc98::FarPtr position;
    int entries = 0;
    for (int rc = player.firstBufferEntry(name, &position); rc == 0;
         rc = player.nextBufferEntry(name, &position)) {
        ++entries;
    }
    return entries;
}

bool report(const char* what, double figure, double goal, const char* unit) {
    const bool met = figure <= goal;
    std::printf("%s: %.2f %s (goal at most %.2f): %s\n", what, figure, unit, goal,
                met ? "met" : "missed");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    double messagesGoal = MaxWalkMessages;
    double timeGoal = MaxWalkRoundTrips;
    for (int i = 1; i < argc; ++i) {
        if (!klc::bench::goalOption(argv[i], "--messages-goal=", messagesGoal) &&
            !klc::bench::goalOption(argv[i], "--time-goal=", timeGoal)) {
            std::fprintf(stderr, "usage: bench_player [--messages-goal=N] [--time-goal=X]\n");
            return 2;
        }
    }
    klc::testing::KlangDaemon daemon{{"--buffer-songs", std::to_string(WalkEntries)}};
    if (!daemon.running()) {
        std::fprintf(stderr, "bench_player: %s\n", daemon.error().c_str());
        return 1;
    }
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    auto link = daemon.connect(machine);
    if (!link->connected()) {
        std::fprintf(stderr, "bench_player: %s\n", link->error().c_str());
        return 1;
    }
    klc::Player player;
    for (int i = 0; i < WalkEntries; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "S%04d.MDT", i);
        daemon.writeSong(name, "x");
        if (player.addSong(name) != 0) {
            std::fprintf(stderr, "bench_player: the player refused %s\n", name);
            return 1;
        }
    }

    std::vector<double> pingUs;
    std::vector<double> walkUs;
    unsigned mostMessages = 0;
    for (int turn = -WarmUpTurns; turn < Turns; ++turn) {
        // Alternate which goes first, so neither always follows the other.
        double ping = 0;
        double walked = 0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == (turn % 2 == 0)) {
                const auto start = Clock::now();
                for (int i = 0; i < PingsPerTurn; ++i) {
                    if (!link->ping()) {
                        std::fprintf(stderr, "bench_player: the player stopped answering\n");
                        return 1;
                    }
                }
                ping = microseconds(Clock::now() - start) / PingsPerTurn;
            } else {
                const unsigned before = link->roundTrips();
                const auto start = Clock::now();
                const int entries = walk(player);
                walked = microseconds(Clock::now() - start);
                if (entries != WalkEntries) {
                    std::fprintf(stderr, "bench_player: the walk found %d entries of %d\n", entries,
                                 WalkEntries);
                    return 1;
                }
                mostMessages = std::max(mostMessages, link->roundTrips() - before);
            }
        }
        if (turn >= 0) {
            pingUs.push_back(ping);
            walkUs.push_back(walked);
        }
    }

    const double ping = median(pingUs);
    const double walked = median(walkUs);
    std::printf("bare round trip: %.1f us (median of %d turns); walk of %d entries: %.1f us\n",
                ping, Turns, WalkEntries, walked);
    bool met = report("walk of 1023 entries, messages (most in one walk)", mostMessages,
                      messagesGoal, "messages");
    met = report("walk of 1023 entries, time", walked / ping, timeGoal, "bare round trips") && met;
    return met ? 0 : 1;
}
