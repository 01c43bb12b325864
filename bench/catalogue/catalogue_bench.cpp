// Catalogue build and LZH header walk, each against a baseline measured in the same run:
//   - the build over 19 directories (1024 songs, 64 archives) with fresh caches, against
//     only listing those directories and reading their cache files (the floor of the
//     work): goal within twice the baseline;
//   - the same build with stale caches (every archive walked, every cache rewritten);
//   - our header walk of the 64 archives against liblhasa's header reading of the same
//     archives: goal at least twice as fast.
// The program prints each ratio and exits with 1 when a goal is missed.
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/lzh_reader.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <lhasa.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int DirCount = 19;
constexpr int ArchiveCount = 64;
constexpr int MembersPerArchive = 10;
constexpr int SongCount = 1024;
constexpr int PlainCount = SongCount - ArchiveCount * MembersPerArchive;
constexpr std::uint32_t MemberData = 400;
constexpr std::int64_t Jan2020 = 1577836800;

void setTime(const std::filesystem::path& path, std::int64_t time) {
    struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A level-1 header as LHA writes it for an MS-DOS member without extended headers,
// checksum included, followed by `MemberData` bytes of stored data.
void appendMember(std::vector<std::uint8_t>& out, const std::string& name) {
    std::vector<std::uint8_t> h(22, 0);
    h[0] = static_cast<std::uint8_t>(25 + name.size());
    const char method[] = "-lh0-";
    std::copy(method, method + 5, h.begin() + 2);
    for (int i = 0; i < 4; ++i) {
        h[7 + i] = static_cast<std::uint8_t>(MemberData >> (8 * i));
        h[11 + i] = static_cast<std::uint8_t>(MemberData >> (8 * i));
    }
    h[15] = 0x05; // 07:08:10
    h[16] = 0x39;
    h[17] = 0xA6; // 2024-05-06
    h[18] = 0x58;
    h[19] = 0x20;
    h[20] = 1;
    h[21] = static_cast<std::uint8_t>(name.size());
    h.insert(h.end(), name.begin(), name.end());
    h.insert(h.end(), {0, 0, 'M', 0, 0}); // CRC, OS id, no extended header
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + h[i]);
    }
    h[1] = sum;
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), MemberData, 0x55);
}

class BenchDrive {
public:
    BenchDrive() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "klc-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        int song = 0;
        for (int a = 0; a < ArchiveCount; ++a) {
            std::vector<std::uint8_t> bytes;
            for (int m = 0; m < MembersPerArchive; ++m) {
                char name[16];
                std::snprintf(name, sizeof name, "M%07d.MDT", song++);
                appendMember(bytes, name);
            }
            bytes.push_back(0);
            char name[16];
            std::snprintf(name, sizeof name, "ARC%02d.LZH", a);
            const auto path = dirPath(a % DirCount) / name;
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            setTime(path, Jan2020);
            archives_.push_back(path.string());
            char dosPath[32];
            std::snprintf(dosPath, sizeof dosPath, "A:\\D%02d\\%s", a % DirCount, name);
            dosArchives_.emplace_back(dosPath);
        }
        for (int p = 0; p < PlainCount; ++p) {
            char name[16];
            std::snprintf(name, sizeof name, "P%07d.MDC", song++);
            std::ofstream(dirPath(p % DirCount) / name) << "song";
        }
        for (int d = 0; d < DirCount; ++d) {
            char dir[16];
            std::snprintf(dir, sizeof dir, "A:\\D%02d ", d);
            options_ += dir;
        }
        pc98::HostDosConfig config;
        config.driveRoots[0] = root_.string();
        config.workingDirectory = root_.string();
        dos_ = std::make_unique<pc98::HostDos>(config);
        pc98::ServiceSlot<pc98::Dos>::exchange(dos_.get());
    }
    ~BenchDrive() {
        pc98::ServiceSlot<pc98::Dos>::exchange(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path dirPath(int d) const {
        char dir[8];
        std::snprintf(dir, sizeof dir, "D%02d", d);
        auto path = root_ / dir;
        std::filesystem::create_directories(path);
        return path;
    }
    const std::string& options() const { return options_; }
    const std::vector<std::string>& hostArchives() const { return archives_; }
    const std::vector<std::string>& dosArchives() const { return dosArchives_; }

private:
    std::filesystem::path root_;
    std::unique_ptr<pc98::HostDos> dos_;
    std::string options_;
    std::vector<std::string> archives_;
    std::vector<std::string> dosArchives_;
};

BenchDrive& drive() {
    static BenchDrive instance;
    return instance;
}

int build(bool force) {
    klc::settings.forceScan = force ? 1 : 0;
    klc::Catalogue catalogue;
    if (!catalogue.splitSearchDirs(drive().options().c_str()) || !catalogue.buildCatalogue()) {
        std::abort();
    }
    klc::settings.forceScan = 0;
    return catalogue.entryCount();
}

void BM_BuildFreshCaches(benchmark::State& state) {
    if (build(true) != SongCount) { // caches written once, then fresh
        std::abort();
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(build(false));
    }
}

void BM_BuildStaleCaches(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(build(true));
    }
}

// The floor: list each directory's songs and archives and read its cache file.
void BM_ListAndReadCaches(benchmark::State& state) {
    build(true);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (int d = 0; d < DirCount; ++d) {
            char path[32];
            std::vector<pc98::DirEntry> found;
            std::snprintf(path, sizeof path, "A:\\D%02d\\*.MD?", d);
            (void)pc98::dos().findFiles(path, 0, found);
            std::snprintf(path, sizeof path, "A:\\D%02d\\*.LZH", d);
            (void)pc98::dos().findFiles(path, 0, found);
            std::snprintf(path, sizeof path, "A:\\D%02d\\_KLCLZH.LST", d);
            pc98::DosFile file =
                pc98::openFile(path, pc98::OpenMode::Read, pc98::Translation::Text);
            char line[80];
            while (file.readLine(line)) {
                bytes += line[0] != '\0' ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_HeaderWalk(benchmark::State& state) {
    for (auto _ : state) {
        int members = 0;
        for (const std::string& path : drive().dosArchives()) {
            klc::LzhArchive archive = klc::openArchive(path.c_str());
            klc::LzhMember member;
            while (archive.nextMember(member) == klc::LzhNext::Member) {
                ++members;
            }
        }
        if (members != ArchiveCount * MembersPerArchive) {
            std::abort();
        }
    }
}

void BM_HeaderWalkLiblhasa(benchmark::State& state) {
    for (auto _ : state) {
        int members = 0;
        for (const std::string& path : drive().hostArchives()) {
            FILE* file = std::fopen(path.c_str(), "rb");
            LHAInputStream* stream = lha_input_stream_from_FILE(file);
            LHAReader* reader = lha_reader_new(stream);
            while (lha_reader_next_file(reader) != nullptr) {
                ++members;
            }
            lha_reader_free(reader);
            lha_input_stream_free(stream);
            std::fclose(file);
        }
        if (members != ArchiveCount * MembersPerArchive) {
            std::abort();
        }
    }
}

// Opening the 64 archives through the DOS layer, the part of the walk that is not ours.
void BM_OpenArchivesOnly(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : drive().dosArchives()) {
            pc98::DosFile file = pc98::openFile(path, pc98::OpenMode::Read);
            benchmark::DoNotOptimize(file.isOpen());
        }
    }
}

BENCHMARK(BM_BuildFreshCaches)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BuildStaleCaches)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ListAndReadCaches)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HeaderWalk)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HeaderWalkLiblhasa)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenArchivesOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps each benchmark's median time per iteration (of five repetitions, as the machine
// may be busy) next to the console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

bool goal(const RatioReporter& r, const char* what, const char* measured, const char* baseline,
          double limit) {
    const auto m = r.times.find(measured);
    const auto b = r.times.find(baseline);
    if (m == r.times.end() || b == r.times.end()) {
        return true; // filtered out
    }
    const double ratio = m->second / b->second;
    const bool met = ratio <= limit;
    std::printf("%s: %.2f x the baseline (goal at most %.2f): %s\n", what, ratio, limit,
                met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    drive();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool met = goal(reporter, "build with fresh caches", "BM_BuildFreshCaches",
                    "BM_ListAndReadCaches", 2.0);
    met = goal(reporter, "our header walk against liblhasa's", "BM_HeaderWalk",
               "BM_HeaderWalkLiblhasa", 0.5) &&
          met;
    benchmark::Shutdown();
    return met ? 0 : 1;
}
