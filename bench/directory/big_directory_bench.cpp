// The catalogue build over a song directory of 100,000 other files, every host name in
// lower case, against the host's floor of that work measured in the same run: listing the
// directory with opendir/readdir and reading its archive cache. The two take turns (the
// order swapping each round) so that the machine's load falls on both alike; each build
// is a fresh run of the DOS layer, as each start of klc is. Times are the processor time
// of this thread, the median of the samples. Goal: at most 1.5 times the floor
// (--goal=X sets another). Prints the figure with its goal and "met" or "missed"; exits 1
// on a miss, 2 when the tree cannot be made or a build gives a wrong catalogue.
#include "bench/support/bench_measure.h"
#include "bench/support/host_floor.h"
#include "bench/support/song_tree.h"
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using klc::bench::median;
using klc::bench::runQuietly;
using klc::bench::threadSeconds;

constexpr int OtherFiles = 100000;
constexpr int PlainSongs = 60;
constexpr int Members = 4;
constexpr int SongCount = PlainSongs + Members;
constexpr int Rounds = 21;
constexpr double Goal = 1.5;

// A: holds songs/ with the other files, the plain songs and one archive, all in lower case.
class Tree {
public:
    Tree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "klc-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        const std::filesystem::path songs = songsPath();
        std::filesystem::create_directories(songs);
        std::filesystem::create_directories(root_ / "stage");
        for (int i = 0; i < OtherFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%07d.dat", i);
            std::ofstream(songs / name) << "x";
        }
        for (int i = 0; i < PlainSongs; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p%07d.mdt", i);
            std::ofstream(songs / name) << "song";
        }
        std::vector<std::string> add{"jlha", "aq", (songs / "arc.lzh").string()};
        for (int i = 0; i < Members; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "M%07d.MDT", i);
            std::ofstream(root_ / "stage" / name) << std::string(4000, static_cast<char>('a' + i));
            add.emplace_back(name);
        }
        made_ = runQuietly(add, root_ / "stage");
        std::filesystem::remove_all(root_ / "stage");
    }
    ~Tree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    bool made() const { return made_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path songsPath() const { return root_ / "songs"; }

private:
    std::filesystem::path root_;
    bool made_ = false;
};

// One fresh run of the DOS layer and its catalogue build; the number of songs.
int build(const Tree& tree, bool force) {
    pc98::HostDosConfig config;
    config.driveRoots[0] = tree.root().string();
    config.workingDirectory = tree.root().string();
    pc98::HostDos dos(config);
    pc98::ServiceSlot<pc98::Dos>::exchange(&dos);
    klc::settings.forceScan = force ? 1 : 0;
    int count = -1;
    {
        klc::Catalogue catalogue;
        if (catalogue.splitSearchDirs("A:\\SONGS") && catalogue.buildCatalogue()) {
            count = catalogue.entryCount();
        }
    }
    klc::settings.forceScan = 0;
    pc98::ServiceSlot<pc98::Dos>::exchange(nullptr);
    return count;
}

// The floor: the directory listed, its cache read, with plain POSIX calls.
std::size_t floorWork(const Tree& tree) {
    std::size_t seen = 0;
    if (DIR* stream = ::opendir(tree.songsPath().c_str())) {
        while (const dirent* entry = ::readdir(stream)) {
            seen += entry->d_name[0] != '\0' ? 1 : 0;
        }
        ::closedir(stream);
    }
    return seen + klc::bench::readWhole(tree.songsPath() / "_KLCLZH.LST");
}

template <class F> double timed(F&& work) {
    const double start = threadSeconds();
    work();
    return threadSeconds() - start;
}

} // namespace

int main(int argc, char** argv) {
    double goal = Goal;
    for (int i = 1; i < argc; ++i) {
        if (!klc::bench::goalOption(argv[i], "--goal=", goal)) {
            std::fprintf(stderr, "usage: bench_big_directory [--goal=X]\n");
            return 2;
        }
    }
    const Tree tree;
    if (!tree.made()) {
        std::fprintf(stderr, "bench_big_directory: the tree cannot be made (is jlha there?)\n");
        return 2;
    }
    // The cache is written once; every timed build finds it fresh.
    if (build(tree, true) != SongCount) {
        std::fprintf(stderr, "bench_big_directory: the catalogue is not what it should be\n");
        return 2;
    }
    // Directories users keep songs in were made long before they start klc.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const auto cacheTime = std::filesystem::last_write_time(tree.songsPath() / "_KLCLZH.LST");
    bool right = true;
    std::vector<double> builds;
    std::vector<double> floors;
    right = build(tree, false) == SongCount && floorWork(tree) > OtherFiles; // warm-up
    for (int round = 0; round < Rounds; ++round) {
        const auto ours = [&] { right = build(tree, false) == SongCount && right; };
        const auto bare = [&] { right = floorWork(tree) > OtherFiles && right; };
        if (round % 2 == 0) {
            builds.push_back(timed(ours));
            floors.push_back(timed(bare));
        } else {
            floors.push_back(timed(bare));
            builds.push_back(timed(ours));
        }
    }
    // A cache rewritten during the timing would have made a build no fresh one.
    right =
        right && std::filesystem::last_write_time(tree.songsPath() / "_KLCLZH.LST") == cacheTime;
    if (!right) {
        std::fprintf(stderr, "bench_big_directory: a timed build gave a wrong result\n");
        return 2;
    }
    const double measured = median(builds);
    const double floor = median(floors);
    const double ratio = measured / floor;
    const bool met = ratio <= goal;
    std::printf("catalogue build, %d other files, lower-case names: %.3f ms; host floor (readdir, "
                "cache read): %.3f ms; %.2fx (goal at most %.2fx): %s\n",
                OtherFiles, measured * 1e3, floor * 1e3, ratio, goal, met ? "met" : "missed");
    return met ? 0 : 1;
}
