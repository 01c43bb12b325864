// Loading songs to the real player, against its floor measured in the same run, the
// cases taking turns so that the machine's load falls on both alike:
//   - 8 plain songs with lower-case host names from a directory of 20,000 other files,
//     against the same load with upper-case names: goal at most 1.2 times;
//   - 8 archive members, each unpacked by lha, against 8 bare extraction processes
//     (lhasa's command extracting the same members): goal at most 1.5 times.
// Each sample is a fresh run of the DOS layer with the catalogue built over the songs
// (not timed), as klc loads songs after building its catalogue. Prints each figure with
// its goal and "met" or "missed"; exits 1 on a miss, 2 when the setting cannot be made.
// --plain-goal=X and --member-goal=X set other goals.
#include "bench/support/bench_measure.h"
#include "bench/support/song_tree.h"
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using klc::bench::goalOption;
using klc::bench::median;
using klc::bench::reportRatio;
using klc::bench::runQuietly;
using klc::bench::writeSongData;

constexpr int SongCount = 8;
constexpr int OtherFiles = 20000;
constexpr int Rounds = 15;
constexpr double PlainGoal = 1.2;
constexpr double MemberGoal = 1.5;
constexpr std::size_t MemberSize = 20 * 1024;

using Clock = std::chrono::steady_clock;

std::string cased(std::string name, bool lower) {
    if (lower) {
        for (char& c : name) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return name;
}

std::string songName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%07d.MDT", i);
    return name;
}

class Silent final : public klc::LoadReporter {
public:
    void songBegun(const klc::FileEntry&, const char*) override {}
    void songTaken(const char*) override {}
    void songRefused(const char*, klc::ErrorCode) override { ++refused; }
    void stepFailed(klc::ErrorCode) override { ++refused; }
    void unpackWaiting(const char*) override { ++refused; } // no other program unpacks here
    bool loadEnded() override { return false; }
    int refused = 0;
};

// A drive of its own for each case: A:\SONGS (upper- or lower-case on the host) with the
// plain songs and the other files, A:\ARC with one archive of 8 members, A:\TMP.
class Setting {
public:
    Setting(const std::filesystem::path& root, bool lower) : root_(root) {
        const std::filesystem::path songs = root / cased("SONGS", lower);
        std::filesystem::create_directories(songs);
        std::filesystem::create_directories(root / "ARC");
        std::filesystem::create_directories(root / "TMP");
        std::filesystem::create_directories(root / "STAGE");
        for (int i = 0; i < OtherFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%07d.DAT", i);
            std::ofstream(songs / cased(name, lower)) << "x";
        }
        for (int i = 0; i < SongCount; ++i) {
            writeSongData(songs / cased(songName(i), lower), 2000, static_cast<std::uint32_t>(i));
        }
        std::vector<std::string> add{"jlha", "aq", (root / "ARC" / "MEMBERS.LZH").string()};
        for (int i = 0; i < SongCount; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "M%07d.MDT", i);
            writeSongData(root / "STAGE" / name, MemberSize, static_cast<std::uint32_t>(100 + i));
            add.emplace_back(name);
            members_.emplace_back(name);
        }
        made_ = runQuietly(add, root / "STAGE");
    }
    bool made() const { return made_; }
    const std::filesystem::path& root() const { return root_; }
    const std::vector<std::string>& members() const { return members_; }

private:
    std::filesystem::path root_;
    std::vector<std::string> members_;
    bool made_ = false;
};

// One fresh run of the DOS layer over a setting, its catalogue built.
class Run {
public:
    Run(const Setting& setting, const char* searchDirs) {
        pc98::HostDosConfig config;
        config.driveRoots[0] = setting.root().string();
        config.workingDirectory = setting.root().string();
        config.programsDirectory = KLC_DOS_PROGRAMS_DIR;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            config.environment.emplace_back(*entry);
        }
        // lha sees the drive as klc does.
        config.environment.push_back("PC98_DRIVE_A=" + setting.root().string());
        dos_ = std::make_unique<pc98::HostDos>(config);
        dos_->setEnv("TMP", "A:\\TMP");
        pc98::ServiceSlot<pc98::Dos>::exchange(dos_.get());
        built_ = catalogue.splitSearchDirs(searchDirs) && catalogue.buildCatalogue();
    }
    ~Run() { pc98::ServiceSlot<pc98::Dos>::exchange(nullptr); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool built() const { return built_; }
    klc::Catalogue catalogue;

private:
    std::unique_ptr<pc98::HostDos> dos_;
    bool built_ = false;
};

struct Bench {
    klc::testing::KlangDaemon& daemon;
    klc::Player& player;
    bool right = true;

    // Loads the entries named, in one fresh run; the wall-clock seconds of the loading.
    double load(const Setting& setting, const char* searchDirs,
                const std::vector<std::string>& names, bool unpacked) {
        Run run(setting, searchDirs);
        klc::SongLoader loader(run.catalogue, player);
        Silent reporter;
        right = right && run.built();
        std::vector<klc::FileEntry*> entries;
        for (const std::string& name : names) {
            const std::string base = name.substr(0, name.find('.'));
            klc::FileEntry* entry = run.catalogue.findByName(base.c_str());
            right = right && entry != nullptr && (entry->archiveIndex >= 0) == unpacked;
            entries.push_back(entry);
        }
        if (!right) {
            return 0;
        }
        const Clock::time_point start = Clock::now();
        int taken = 0;
        for (klc::FileEntry* entry : entries) {
            taken += loader.loadSong(*entry, reporter) ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        loader.deleteUnpackedFiles();
        right = right && taken == SongCount && reporter.refused == 0;
        right = right && daemon.command({"clear"}) == 0;
        return seconds;
    }
};

// Where the host's PATH has `program`, found once before the timing: klc finds LHA.EXE
// by a look at each DOS PATH directory, and a floor that tried an exec in each host PATH
// directory on every start would pay more than that.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
        const std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return program;
}

// The floor of unpacking: lhasa's command extracting each member of the archive, one
// process each (it spells the level-0 members in lower case, as it writes them).
double bareExtraction(const Setting& setting, const std::string& lhasa, bool& right) {
    const std::string out = (setting.root() / "TMP").string();
    const std::string archive = (setting.root() / "ARC" / "MEMBERS.LZH").string();
    const Clock::time_point start = Clock::now();
    for (const std::string& member : setting.members()) {
        right = right && runQuietly({lhasa, "xq2fw=" + out, archive, cased(member, true)}, out);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const std::string& member : setting.members()) {
        right = right && std::filesystem::remove(setting.root() / "TMP" / cased(member, true));
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    double plainGoal = PlainGoal;
    double memberGoal = MemberGoal;
    for (int i = 1; i < argc; ++i) {
        if (!goalOption(argv[i], "--plain-goal=", plainGoal) &&
            !goalOption(argv[i], "--member-goal=", memberGoal)) {
            std::fprintf(stderr, "usage: bench_loading [--plain-goal=X] [--member-goal=X]\n");
            return 2;
        }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "klc-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 2;
    }
    const std::filesystem::path base = pattern;
    int code = 2;
    {
        const Setting upper(base / "upper", false);
        const Setting lower(base / "lower", true);
        klc::testing::KlangDaemon daemon{{"--buffer-songs", "4096"}};
        pc98::Machine machine;
        pc98::ScopedService<pc98::Machine> current(machine);
        pc98::ResidentLinkOptions options = daemon.linkOptions();
        options.hostPath = [](std::string_view name) { return pc98::dos().hostPath(name); };
        auto link = daemon.connect(machine, std::move(options));
        if (!upper.made() || !lower.made() || !daemon.running() || !link->connected()) {
            std::fprintf(stderr, "bench_loading: the setting cannot be made (jlha, klang)\n");
        } else {
            // Directories users load from were made long before: past the time a listing
            // taken just after a change is not trusted.
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            klc::Player player;
            Bench bench{daemon, player};
            std::vector<std::string> songs;
            for (int i = 0; i < SongCount; ++i) {
                songs.push_back(songName(i));
            }
            std::vector<double> lowerTimes;
            std::vector<double> upperTimes;
            std::vector<double> memberTimes;
            std::vector<double> bareTimes;
            bool bareRight = true;
            const std::string lhasa = onPath("lhasa");
            for (int round = 0; round <= Rounds; ++round) {
                // The order swaps each round, as the machine's load may change.
                double l = 0;
                double u = 0;
                if (round % 2 == 0) {
                    l = bench.load(lower, "A:\\SONGS", songs, false);
                    u = bench.load(upper, "A:\\SONGS", songs, false);
                } else {
                    u = bench.load(upper, "A:\\SONGS", songs, false);
                    l = bench.load(lower, "A:\\SONGS", songs, false);
                }
                const double m = bench.load(lower, "A:\\ARC", lower.members(), true);
                const double b = bareExtraction(lower, lhasa, bareRight);
                if (round > 0) { // the first round warms the caches of the host
                    lowerTimes.push_back(l);
                    upperTimes.push_back(u);
                    memberTimes.push_back(m);
                    bareTimes.push_back(b);
                }
            }
            if (!bench.right || !bareRight) {
                std::fprintf(stderr, "bench_loading: a timed run gave a wrong result\n");
            } else {
                bool met = reportRatio("8 plain songs, lower-case names", median(lowerTimes),
                                       "upper-case names", median(upperTimes), plainGoal);
                met = reportRatio("8 archive members", median(memberTimes),
                                  "8 bare extraction processes", median(bareTimes), memberGoal) &&
                      met;
                code = met ? 0 : 1;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return code;
}
