// Idling: the real klc on a pseudo-terminal with the real daemon holding 500 songs, the
// song list on the screen with titles from an index file, a period with the player paused
// and one playing with a play-position event every second (10 s each; --seconds=N).
// Measured from /proc over every thread of klc and of the daemon, together: processor
// time and voluntary context switches (each is a wake-up). The floor of the wake-ups is
// the player's own events, counted in the daemon's journal: each has to wake the daemon
// (its clock) and klc (the call), nothing else has to.
// Goals: paused, at most 0.01% of a core and 0.1 wake-ups a second (--paused-cpu-goal=P,
// --paused-wakeup-goal=N); playing, at most 0.1% of a core (--playing-cpu-goal=P) and
// at most 4.5 wake-ups per event of the player (--wakeup-goal=X): the floor is 2, the
// design adds the call's return to the daemon and the link's listener thread.
// Prints each figure with its goal; exits with 1 when one is missed.
#include "bench/terminal/klc_session.h"

#include <cstdio>
#include <string>

namespace {

using klc::bench::Clock;

constexpr int Songs = 500;
constexpr auto Settle = std::chrono::seconds(1);
constexpr double PausedCpuGoal = 0.01;
constexpr double PausedWakeupGoal = 0.1;
constexpr double PlayingCpuGoal = 0.1;
constexpr double WakeupsPerEventGoal = 4.5;

struct Figures {
    double klcPercent = 0, daemonPercent = 0;
    double klcWakeups = 0, daemonWakeups = 0; // a second
    double events = 0;                        // a second
    double percent() const { return klcPercent + daemonPercent; }
    double wakeups() const { return klcWakeups + daemonWakeups; }
};

// An index over every song: Shift JIS titles (trail bytes 5Ch and 7Ch among them) and
// credits, as users have them.
std::string indexText() {
    static constexpr const char* Words[] = {
        "\x89\xc4\x82\xcc\x89\xcc", "\x90\xaf\x8b\xf3", "\x83\x5c\x83\x74\x83\x67",
        "\x83\x7c\x83\x62\x83\x76", "\x95\x5c\x8c\xbb", "\x8a\x43\x82\xc6\x95\x97",
    };
    std::string text;
    for (int i = 1; i <= Songs; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "\"%s%s %d\",\"Singer %02d\",\"Lyricist %02d\",\"Author\",0,\"S%d.MDT\"\n",
                      Words[i % 6], Words[i / 6 % 6], i, i % 16, i % 9, i);
        text += line;
    }
    return text;
}

// Notifications the daemon made to klc since the journal was cleared.
int callsToKlc(const klc::testing::KlangDaemon& daemon) {
    int calls = 0;
    for (const std::string& line : daemon.journalTagged("CALL")) {
        calls += line.find("-> client") != std::string::npos ? 1 : 0;
    }
    return calls;
}

bool measure(klc::bench::KlcSession& session, std::chrono::milliseconds window, Figures& f) {
    session.receive(std::chrono::duration_cast<std::chrono::milliseconds>(Settle),
                    std::chrono::duration_cast<std::chrono::milliseconds>(Settle));
    session.daemon().clearJournal();
    const pid_t daemon = session.daemon().pid();
    const auto klcBefore = klc::bench::usageOf(session.pid());
    const auto daemonBefore = klc::bench::usageOf(daemon);
    const auto start = Clock::now();
    // Whatever klc sends meanwhile is taken, so that it never waits on the terminal.
    while (Clock::now() - start < window) {
        session.receive(window, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    window - (Clock::now() - start)));
    }
    const auto klcAfter = klc::bench::usageOf(session.pid());
    const auto daemonAfter = klc::bench::usageOf(daemon);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!klcBefore || !klcAfter || !daemonBefore || !daemonAfter) {
        return false;
    }
    f.klcPercent = 100.0 * (klcAfter->cpuSeconds - klcBefore->cpuSeconds) / seconds;
    f.daemonPercent = 100.0 * (daemonAfter->cpuSeconds - daemonBefore->cpuSeconds) / seconds;
    f.klcWakeups =
        static_cast<double>(klcAfter->voluntarySwitches - klcBefore->voluntarySwitches) / seconds;
    f.daemonWakeups =
        static_cast<double>(daemonAfter->voluntarySwitches - daemonBefore->voluntarySwitches) /
        seconds;
    // The journal is read after the usage: reading it costs the daemon nothing.
    f.events = callsToKlc(session.daemon()) / seconds;
    return true;
}

bool report(const char* what, double figure, const char* unit, double goal) {
    const bool met = figure <= goal;
    std::printf("%s: %.4f %s (goal at most %.4f): %s\n", what, figure, unit, goal,
                met ? "met" : "missed");
    return met;
}

void show(const char* what, const Figures& f) {
    std::printf("%s: klc %.4f%% of a core, %.2f wake-ups/s; klang %.4f%%, %.2f/s; the player's "
                "events %.2f/s\n",
                what, f.klcPercent, f.klcWakeups, f.daemonPercent, f.daemonWakeups, f.events);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    double pausedCpuGoal = PausedCpuGoal;
    double pausedWakeupGoal = PausedWakeupGoal;
    double playingCpuGoal = PlayingCpuGoal;
    double wakeupGoal = WakeupsPerEventGoal;
    for (int i = 1; i < argc; ++i) {
        if (!klc::bench::goalOption(argv[i], "--seconds=", seconds) &&
            !klc::bench::goalOption(argv[i], "--paused-cpu-goal=", pausedCpuGoal) &&
            !klc::bench::goalOption(argv[i], "--paused-wakeup-goal=", pausedWakeupGoal) &&
            !klc::bench::goalOption(argv[i], "--playing-cpu-goal=", playingCpuGoal) &&
            !klc::bench::goalOption(argv[i], "--wakeup-goal=", wakeupGoal)) {
            std::fprintf(stderr, "usage: bench_idle [--seconds=N] [--paused-cpu-goal=P] "
                                 "[--paused-wakeup-goal=N] [--playing-cpu-goal=P] "
                                 "[--wakeup-goal=X]\n");
            return 2;
        }
    }
    if (seconds < 1) {
        std::fprintf(stderr, "bench_idle: at least 1 second\n");
        return 2;
    }
    const auto window = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    klc::bench::KlcLaunch launch;
    launch.indexText = indexText();
    klc::bench::KlcSession session(
        {"--song-ms", "600000", "--tick-ms", "1000", "--buffer-songs", std::to_string(Songs)},
        Songs, launch);
    if (!session.error().empty()) {
        std::fprintf(stderr, "bench_idle: %s\n", session.error().c_str());
        return 1;
    }
    // The first song's title, in UTF-8 on the terminal: the index is in use.
    if (session.firstScreen().bytes.find("\u661f\u7a7a\u590f\u306e\u6b4c 1") == std::string::npos) {
        std::fprintf(stderr, "bench_idle: the song list shows no titles from the index\n");
        return 1;
    }
    auto state = [&] { return session.daemon().statusValue("state"); };
    if (state() == "playing" && !session.daemon().hotKey("pause")) {
        std::fprintf(stderr, "bench_idle: the player did not pause\n");
        return 1;
    }
    Figures paused, playing;
    const bool pausedOk = state() == "paused" && measure(session, window, paused);
    const bool resumed = session.daemon().hotKey("pause") && state() == "playing";
    if (!pausedOk || !resumed || !measure(session, window, playing) || playing.events <= 0) {
        std::fprintf(stderr, "bench_idle: could not measure (player %s)\n", state().c_str());
        return 1;
    }
    show("paused", paused);
    show("playing", playing);
    bool met = report("paused, klc and klang", paused.percent(), "% of a core", pausedCpuGoal);
    met = report("paused, klc and klang", paused.wakeups(), "wake-ups/s (the player's events: 0)",
                 pausedWakeupGoal) &&
          met;
    met = report("playing, klc and klang", playing.percent(), "% of a core", playingCpuGoal) && met;
    met = report("playing, klc and klang", playing.wakeups() / playing.events,
                 "wake-ups per event of the player", wakeupGoal) &&
          met;
    return met ? 0 : 1;
}
