// What klc and klang keep in memory against the data they hold:
//   - klc's peak resident memory (VmHWM, the median of 5 starts) with the song list of 20,000 songs
//   (16,000 of
//     them in 1,000 archives over 40 directories, KLC_LIMITS, caches up to date) on the
//     screen, against the same with a collection of 3 songs: what the large collection
//     adds, against the bytes of what klc must keep of it (each song's name, its
//     directory and status, each member's archive, place and length, each archive's
//     path): goal at most 4 times those bytes (--klc-goal=X);
//   - the resident memory (VmRSS) of the player with its 4 buffers of 256 KB filled
//     with songs of 8 KB, against the player without a song: what the songs add, against
//     their bytes: goal at most 1.25 times (--klang-goal=X).
// Prints each figure with its goal and "met" or "missed"; exits 1 on a miss, 2 when a
// figure cannot be had.
#include "bench/support/bench_measure.h"
#include "bench/support/song_tree.h"
#include "bench/terminal/klc_session.h"
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/player/player.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using klc::bench::goalOption;
using klc::bench::Tree;
using klc::bench::TreeShape;

constexpr double KlcGoal = 4.0;
constexpr double KlangGoal = 1.25;

constexpr TreeShape Tiny{"3 songs", 1, 0, 0, 3, nullptr};
constexpr TreeShape Raised{
    "20,000 songs", 40, 1000, 16, 20000, "songs=20000 archives=1000 dirs=40"};

constexpr int StartsMeasured = 5; // of klc, after the one that writes the caches

constexpr int Buffers = 4;
constexpr std::size_t BufferBytes = 256 * 1024;
constexpr std::size_t SongBytes = 8 * 1024;

// A field of /proc/PID/status in bytes ("VmHWM", "VmRSS").
std::optional<double> statusBytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stod(line.substr(field.size() + 1)) * 1024; // in kB
        }
    }
    return std::nullopt;
}

// The bytes klc must keep of a collection: per song its 8.3 name with its end, its
// directory and its status; per member its archive (2 bytes), place and length (4 each);
// per archive its DOS path ("M:\D00\A0000.LZH") with its end.
double keptBytes(const TreeShape& shape) {
    return shape.songs * (13.0 + 1 + 1) + shape.members() * 10.0 + shape.archives * 17.0;
}

// klc's peak resident memory with the collection's list on the screen.
std::optional<double> klcPeak(const TreeShape& shape) {
    Tree tree(shape);
    if (!tree.made()) {
        return std::nullopt;
    }
    klc::bench::KlcLaunch launch;
    launch.environment = {"PC98_DRIVE_M=" + tree.root().string(), "KLANG=" + tree.klang()};
    if (shape.limits != nullptr) {
        launch.environment.push_back(std::string("KLC_LIMITS=") + shape.limits);
    }
    launch.directory = tree.root().string();
    // The first run writes the caches; the ones after it are the start users have on most
    // days. A start's peak moves by a few hundred KB from one start to the next (the
    // threads' timing decides what is allocated when), so the median of several is taken.
    std::vector<double> peaks;
    for (int run = 0; run <= StartsMeasured; ++run) {
        klc::bench::KlcSession session({"--tick-ms", "0"}, 0, launch);
        if (!session.error().empty()) {
            std::fprintf(stderr, "bench_memory: %s: %s\n", shape.what, session.error().c_str());
            return std::nullopt;
        }
        if (run > 0) {
            const std::optional<double> peak = statusBytes(session.pid(), "VmHWM");
            if (!peak) {
                return std::nullopt;
            }
            peaks.push_back(*peak);
        }
    }
    return klc::bench::median(peaks);
}

struct PlayerFigures {
    double empty = 0;
    double full = 0;
    double songBytes = 0;
};

// The player's resident memory without a song and with every buffer full.
std::optional<PlayerFigures> playerMemory() {
    klc::testing::KlangDaemon daemon({"--buffers", std::to_string(Buffers), "--buffer-size",
                                      std::to_string(BufferBytes), "--no-mpris", "--no-state"});
    if (!daemon.running()) {
        std::fprintf(stderr, "bench_memory: no daemon: %s\n", daemon.error().c_str());
        return std::nullopt;
    }
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    auto link = daemon.connect(machine);
    klc::Player player;
    PlayerFigures figures;
    const auto empty = statusBytes(daemon.pid(), "VmRSS");
    if (!link->connected() || !empty) {
        return std::nullopt;
    }
    figures.empty = *empty;
    int song = 0;
    for (int buffer = 0; buffer < Buffers; ++buffer) {
        if (buffer > 0 && player.stepExternalBuffer(true) != 0) {
            std::fprintf(stderr, "bench_memory: the player did not step to buffer %d\n", buffer);
            return std::nullopt;
        }
        for (;;) {
            char name[24];
            std::snprintf(name, sizeof name, "F%d.MDT", ++song);
            daemon.writeSong(name, std::string(SongBytes, static_cast<char>('a' + song % 26)));
            if (player.addSong(name) != 0) {
                break; // this buffer is full
            }
            figures.songBytes += SongBytes;
        }
    }
    const auto full = statusBytes(daemon.pid(), "VmRSS");
    if (!full || figures.songBytes < Buffers * BufferBytes / 2) {
        std::fprintf(stderr, "bench_memory: the player's buffers did not fill\n");
        return std::nullopt;
    }
    figures.full = *full;
    return figures;
}

bool report(const char* what, double grown, const char* against, double bytes, double goal) {
    const double ratio = grown / bytes;
    const bool met = ratio <= goal;
    std::printf("%s: %.0f KB; %s: %.0f KB; %.2fx (goal at most %.2fx): %s\n", what, grown / 1024,
                against, bytes / 1024, ratio, goal, met ? "met" : "missed");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    double klcGoal = KlcGoal;
    double klangGoal = KlangGoal;
    for (int i = 1; i < argc; ++i) {
        if (!goalOption(argv[i], "--klc-goal=", klcGoal) &&
            !goalOption(argv[i], "--klang-goal=", klangGoal)) {
            std::fprintf(stderr, "usage: bench_memory [--klc-goal=X] [--klang-goal=X]\n");
            return 2;
        }
    }
    const auto tiny = klcPeak(Tiny);
    const auto raised = klcPeak(Raised);
    const auto player = playerMemory();
    if (!tiny || !raised || !player) {
        return 2;
    }
    const double kept = keptBytes(Raised) - keptBytes(Tiny);
    bool met = report("klc's peak memory, 20,000 songs over 3 songs", *raised - *tiny,
                      "the bytes it must keep of them", kept, klcGoal);
    std::printf("  klc's peak: %.0f KB with 20,000 songs, %.0f KB with 3 (%.2fx)\n", *raised / 1024,
                *tiny / 1024, *raised / *tiny);
    met = report("the player's memory, 4 buffers full over none", player->full - player->empty,
                 "the songs' bytes", player->songBytes, klangGoal) &&
          met;
    std::printf("  the player's resident memory: %.0f KB full, %.0f KB without a song\n",
                player->full / 1024, player->empty / 1024);
    return met ? 0 : 1;
}
