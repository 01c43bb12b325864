// Notification to screen: the player's hot key (next, then prev, 50 times) makes the
// daemon call klc's notification slot; klc refreshes its song list and the moved playing
// mark reaches the pseudo-terminal. Timed from the moment the hot key is sent to the
// daemon (so the daemon's own handling counts too) to the last byte of the change on the
// terminal. The floor, measured in the same run: a byte through a pseudo-terminal plus a
// control round trip to the daemon. Goal: a median of at most 5 ms. Prints the figures
// with the goal; exits with 1 when it is missed.
#include "bench/terminal/klc_session.h"

#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using klc::bench::Clock;

constexpr int Rounds = 50;
constexpr double MaxMedianMs = 5.0;
constexpr auto Quiet = std::chrono::milliseconds(30);
constexpr auto Limit = std::chrono::seconds(2);

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// One byte written on a pseudo-terminal's slave side until it is read on the master.
double ptyFloorMs() {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return -1;
    }
    std::vector<double> rounds;
    for (int i = 0; i < Rounds; ++i) {
        const auto start = Clock::now();
        if (::write(slave, "x", 1) != 1) {
            break;
        }
        pollfd fd{master, POLLIN, 0};
        char byte = 0;
        if (::poll(&fd, 1, 1000) != 1 || ::read(master, &byte, 1) != 1) {
            break;
        }
        rounds.push_back(msSince(start, Clock::now()));
    }
    ::close(master);
    ::close(slave);
    return rounds.size() == Rounds ? klc::bench::median(rounds) : -1;
}

} // namespace

int main() {
    klc::bench::KlcSession session({"--song-ms", "600000", "--tick-ms", "0"}, 2);
    if (!session.error().empty()) {
        std::fprintf(stderr, "bench_notify: %s\n", session.error().c_str());
        return 1;
    }
    klc::bench::PlayerControl control(session.daemon().runtimeDir());
    if (!control.connected()) {
        std::fprintf(stderr, "bench_notify: no control connection to the daemon\n");
        return 1;
    }
    std::vector<double> controlRounds;
    for (int i = 0; i < Rounds; ++i) {
        const auto start = Clock::now();
        static_cast<void>(control.command("no such command")); // refused: a bare answer
        controlRounds.push_back(msSince(start, Clock::now()));
    }
    const double ptyMs = ptyFloorMs();
    const double controlMs = klc::bench::median(controlRounds);

    std::vector<double> latencies;
    for (int i = 0; i < Rounds; ++i) {
        const auto start = Clock::now();
        if (!control.command(i % 2 == 0 ? "next" : "prev")) {
            std::fprintf(stderr, "bench_notify: the player refused its hot key\n");
            return 1;
        }
        const auto got = session.receive(Quiet, Limit);
        // The mark moves: its row is drawn again with the '*'.
        if (got.bytes.find('*') == std::string::npos) {
            std::fprintf(stderr, "bench_notify: round %d: the playing mark did not move\n", i);
            return 1;
        }
        latencies.push_back(msSince(start, got.last));
    }
    const double figure = klc::bench::median(latencies);
    const bool met = figure <= MaxMedianMs && ptyMs >= 0;
    std::printf("notification to screen: median %.3f ms of %d (floor %.3f ms: pty %.3f + player "
                "round trip %.3f; goal at most %.1f ms): %s\n",
                figure, Rounds, ptyMs + controlMs, ptyMs, controlMs, MaxMedianMs,
                met ? "met" : "MISSED");
    return met ? 0 : 1;
}
