// Start-up to the first screen: the real klc with the real player on a pseudo-terminal of
// 80 x 25, from its spawn until the song list's first screen has been sent whole (the
// list's title and its last song row have come and the terminal then stays quiet for
// 300 ms: the time is that of the last byte), then quit with ESC. Two collections, every
// host name in lower case and every archive list cache up to date (written by a run of
// klc that is not timed):
//   - a typical one: 400 songs over 8 directories, 192 of them in 24 archives;
//   - the raised one (KLC_LIMITS): 20,000 songs over 40 directories, 16,000 of them in
//     1,000 archives.
// The floor of each, measured in the same run, the cases taking turns:
//   - a trivial program's start: /bin/true spawned on a pseudo-terminal the same way
//     (forkpty, the same environment and directory), until it has exited;
//   - the host's floor of the catalogue's work: opendir/readdir of each directory with
//     an fstatat of each archive it shows, a stat of each cache and a read of it;
//   - the screen's own draw: the bytes klc sent for its first screen written to a
//     pseudo-terminal in raw mode and read at its other end.
// Goal: at most 1.5 times the floor at both sizes; the median of 15 samples of each
// (--typical-goal=X, --raised-goal=X set others). Prints each figure with its goal and
// "met" or "missed"; exits 1 on a miss, 2 when the tree or a session cannot be made.
#include "bench/support/bench_measure.h"
#include "bench/support/host_floor.h"
#include "bench/support/song_tree.h"
#include "bench/terminal/klc_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using klc::bench::Clock;
using klc::bench::goalOption;
using klc::bench::median;
using klc::bench::reportRatio;
using klc::bench::Tree;
using klc::bench::TreeShape;

constexpr int Rounds = 15;
constexpr double TypicalGoal = 1.5;
constexpr double RaisedGoal = 1.5;

constexpr TreeShape Typical{"400 songs, 24 archives, 8 directories", 8, 24, 8, 400, nullptr};
constexpr TreeShape Raised{"20,000 songs, 1,000 archives, 40 directories",
                           40,
                           1000,
                           16,
                           20000,
                           "songs=20000 archives=1000 dirs=40"};

// klc on the tree: drive M: is its root, the song directories are those of KLANG.
klc::bench::KlcLaunch launchOn(const Tree& tree) {
    klc::bench::KlcLaunch launch;
    launch.environment = {"PC98_DRIVE_M=" + tree.root().string(), "KLANG=" + tree.klang()};
    if (tree.shape().limits != nullptr) {
        launch.environment.push_back(std::string("KLC_LIMITS=") + tree.shape().limits);
    }
    launch.directory = tree.root().string();
    return launch;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The name klc shows last on its first page: the list is sorted by name and shows 20
// rows, archive members (M...) before plain songs (S...).
std::string lastRowName(const TreeShape& shape) {
    const int last = std::min(shape.songs, 20) - 1;
    char name[24];
    std::snprintf(name, sizeof name, "%c%05d",
                  last < shape.archives * shape.membersPerArchive ? 'M' : 'S', last);
    return name;
}

struct KlcSample {
    double seconds = 0;
    std::string screen;
    std::string error;
};

KlcSample klcToFirstScreen(const Tree& tree) {
    KlcSample sample;
    klc::bench::KlcSession session({"--tick-ms", "0", "--song-ms", "600000"}, 0, launchOn(tree));
    if (!session.error().empty()) {
        sample.error = session.error();
        return sample;
    }
    const klc::bench::KlcSession::Received& screen = session.firstScreen();
    if (screen.bytes.find(lastRowName(tree.shape())) == std::string::npos) {
        sample.error = "the first screen lacks its last row, " + lastRowName(tree.shape());
        return sample;
    }
    sample.seconds = seconds(screen.last - session.spawned());
    sample.screen = screen.bytes;
    return sample;
}

// /bin/true on a pseudo-terminal as the session starts klc: from the spawn until it has
// exited and its terminal has nothing more to say.
double trivialStart(const Tree& tree) {
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8", "TZ=UTC"};
    for (const std::string& entry : launchOn(tree).environment) {
        env.push_back(entry);
    }
    int master = -1;
    Clock::time_point start;
    const pid_t pid = klc::bench::spawnOnTerminal({"/bin/true"}, std::move(env),
                                                  tree.root().string(), master, start);
    if (pid < 0) {
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    char buffer[256];
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
    const auto end = Clock::now();
    ::close(master);
    return seconds(end - start);
}

// The host's floor of the catalogue's work on the tree: each directory listed with its
// archives' stamps, each cache's stamp looked up and the cache read.
double catalogueFloor(const Tree& tree) {
    const auto start = Clock::now();
    std::size_t seen = 0;
    for (int d = 0; d < tree.shape().dirs; ++d) {
        seen += klc::bench::listWithArchiveStamps(tree.dir(d));
        seen += klc::bench::stampAndReadCache(tree.cache(d));
    }
    const auto end = Clock::now();
    return seen > 0 ? seconds(end - start) : 0;
}

// The first screen's bytes through a pseudo-terminal: written at one end in raw mode,
// read whole at the other.
double drawFloor(const std::string& screen) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return 0;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(slave, F_SETFL, O_NONBLOCK);
    const auto start = Clock::now();
    std::size_t written = 0;
    std::size_t read = 0;
    char buffer[65536];
    while (read < screen.size()) {
        if (written < screen.size()) {
            const ssize_t n = ::write(slave, screen.data() + written, screen.size() - written);
            written += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 1000) <= 0) {
            break;
        }
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        read += static_cast<std::size_t>(n);
    }
    const auto end = Clock::now();
    ::close(slave);
    ::close(master);
    return read >= screen.size() ? seconds(end - start) : 0;
}

// One collection: klc's start-up to its first screen against the floor, in turns.
int measure(const TreeShape& shape, double goal) {
    Tree tree(shape);
    if (!tree.made()) {
        std::fprintf(stderr, "bench_first_screen: cannot make the tree\n");
        return 2;
    }
    // The run that writes the caches, so that the timed ones find them up to date.
    if (const KlcSample first = klcToFirstScreen(tree); !first.error.empty()) {
        std::fprintf(stderr, "bench_first_screen: %s: %s\n", shape.what, first.error.c_str());
        return 2;
    }
    for (int d = 0; d < shape.dirs; ++d) {
        if (!std::filesystem::exists(tree.cache(d))) {
            std::fprintf(stderr, "bench_first_screen: no cache in %s\n", tree.dir(d).c_str());
            return 2;
        }
    }
    std::vector<double> klc, trivial, catalogue, draw;
    std::size_t screenBytes = 0;
    for (int round = 0; round < Rounds; ++round) {
        const KlcSample sample = klcToFirstScreen(tree);
        if (!sample.error.empty()) {
            std::fprintf(stderr, "bench_first_screen: %s: %s\n", shape.what, sample.error.c_str());
            return 2;
        }
        klc.push_back(sample.seconds);
        screenBytes = sample.screen.size();
        trivial.push_back(trivialStart(tree));
        catalogue.push_back(catalogueFloor(tree));
        draw.push_back(drawFloor(sample.screen));
    }
    if (std::find(trivial.begin(), trivial.end(), 0.0) != trivial.end() ||
        std::find(catalogue.begin(), catalogue.end(), 0.0) != catalogue.end() ||
        std::find(draw.begin(), draw.end(), 0.0) != draw.end()) {
        std::fprintf(stderr, "bench_first_screen: a floor could not be measured\n");
        return 2;
    }
    const double floor = median(trivial) + median(catalogue) + median(draw);
    const std::string what = std::string("klc to its first screen, ") + shape.what;
    const bool met = reportRatio(what.c_str(), median(klc), "floor", floor, goal);
    std::printf("  the floor: /bin/true's start %.3f ms, readdir, stat and cache reads %.3f ms, "
                "the screen's %zu bytes through a terminal %.3f ms\n",
                median(trivial) * 1e3, median(catalogue) * 1e3, screenBytes, median(draw) * 1e3);
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    double typicalGoal = TypicalGoal;
    double raisedGoal = RaisedGoal;
    for (int i = 1; i < argc; ++i) {
        if (!goalOption(argv[i], "--typical-goal=", typicalGoal) &&
            !goalOption(argv[i], "--raised-goal=", raisedGoal)) {
            std::fprintf(stderr,
                         "usage: bench_first_screen [--typical-goal=X] [--raised-goal=X]\n");
            return 2;
        }
    }
    const int typical = measure(Typical, typicalGoal);
    const int raised = measure(Raised, raisedGoal);
    return std::max(typical, raised);
}
