// The catalogue build and the LZH header walk against the host's floor of the same work,
// measured in one run with the compared cases taking turns:
//   - the build over 19 directories (1024 songs, 64 archives) with fresh caches, against
//     plain POSIX calls on the same tree (readdir of each directory, a stat of each
//     archive and of each cache, whose times say whether the cache is up to date, and
//     reading each cache file): goal at most 3 times the floor;
//   - the same at the sizes KLC_LIMITS allows (20,000 songs in 1,000 archives over 40
//     directories), once with upper-case and once with lower-case host names: goal at
//     most 1.5 times the floor; the DOS layer's directory searches are shown beside it,
//     against the listing and the archives' stamps alone;
//   - that build with every cache out of date (the first archive of each directory newer
//     than its cache, so each cache is written afresh from a walk of all the archives),
//     against the listing and stamps, an open, read and close of each archive that
//     reaches every header, and each cache's write (new file, text, rename): goal at most
//     2 times the floor;
//   - our header walk of the 64 archives (made by jlha here: lh5, members of 2 KB to
//     200 KB, header levels 0, 1 and 2) against liblhasa's header reading of the same
//     files: goal at most 0.30 times liblhasa's time.
// Prints each figure with its goal and "met" or "missed"; exits 1 on a miss, 2 when the
// tree cannot be made. --build-goal=X, --raised-goal=X, --stale-goal=X and --walk-goal=X
// set other goals.
#include "bench/support/bench_measure.h"
#include "bench/support/host_floor.h"
#include "bench/support/song_tree.h"
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/lzh_reader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <lhasa.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using klc::bench::goalOption;
using klc::bench::listWithArchiveStamps;
using klc::bench::median;
using klc::bench::reportRatio;
using klc::bench::stampAndReadCache;
using klc::bench::startQuietly;
using klc::bench::storedMember;
using klc::bench::threadSeconds;
using klc::bench::writeSongData;

// The shape of one tree: its directories, its archives (jlha, lh5, members spread on a
// log scale between two sizes, header levels 0, 1 and 2 in turn) and its plain songs.
struct TreeShape {
    int dirs;
    int archives;
    int membersPerArchive;
    int songs;
    double smallestMember;
    double largestMember;
    bool byJlha; // else stored (-lh0-) members with level-0 headers, written here
    int plain() const { return songs - archives * membersPerArchive; }
    klc::TableLimits limits() const {
        return klc::TableLimits{std::max(songs, klc::TableLimits::DefaultSongs),
                                std::max(archives, klc::TableLimits::DefaultArchives),
                                std::max(dirs, klc::TableLimits::DefaultDirs)};
    }
};

// The tables at their default sizes, filled.
constexpr TreeShape DefaultTree{19, 64, 8, 1024, 2 * 1024, 200 * 1024, true};
// A collection that needs KLC_LIMITS. Only its caches are read in the timed builds, so
// its archives are plain stored ones, quick to make.
constexpr TreeShape RaisedTree{40, 1000, 16, 20000, 64, 1024, false};

constexpr std::int64_t Jan2020 = 1577836800; // archives older than any cache
constexpr int Rounds = 41;                   // samples of each case, taken in turns
constexpr int RunsPerSample = 4;

constexpr double BuildGoal = 3.0;
constexpr double RaisedBuildGoal = 1.5;
constexpr double StaleBuildGoal = 2.0;
constexpr double WalkGoal = 0.30;

void setTime(const std::filesystem::path& path, std::int64_t time) {
    struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Runs jlha for each archive, as many at a time as the machine has processors.
bool runJlha(const std::vector<std::vector<std::string>>& commands,
             const std::vector<std::filesystem::path>& directories) {
    const long parallel = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::size_t next = 0;
    int running = 0;
    bool ok = true;
    while (next < commands.size() || running > 0) {
        if (next < commands.size() && running < parallel) {
            const std::vector<std::string>& command = commands[next];
            const std::filesystem::path& directory = directories[next];
            ++next;
            const pid_t child = startQuietly(command, directory);
            if (child < 0) {
                return false;
            }
            ++running;
            continue;
        }
        int status = 0;
        if (::wait(&status) < 0) {
            return false;
        }
        --running;
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

class BenchDrive {
public:
    // `lowerCase`: the same tree with every host name in lower case, made by renaming
    // the files of `upper` (the DOS names stay what they were).
    explicit BenchDrive(const TreeShape& shape, const BenchDrive* upper = nullptr)
        : shape_(shape), lowerCase_(upper != nullptr) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "klc-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        made_ = upper != nullptr ? copyLowerCase(*upper) : makeTree();
        for (int d = 0; d < shape_.dirs; ++d) {
            char dir[16];
            std::snprintf(dir, sizeof dir, "A:\\D%02d ", d);
            options_ += dir;
        }
        dos_ = freshDos();
    }
    ~BenchDrive() {
        pc98::ServiceSlot<pc98::Dos>::exchange(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    BenchDrive(const BenchDrive&) = delete;
    BenchDrive& operator=(const BenchDrive&) = delete;

    bool made() const { return made_; }
    // Makes this tree drive A: of the DOS the program sees.
    void use() const { pc98::ServiceSlot<pc98::Dos>::exchange(dos_.get()); }
    // A DOS layer of its own on this tree, remembering nothing yet, as at each start of klc.
    std::unique_ptr<pc98::HostDos> freshDos() const {
        pc98::HostDosConfig config;
        config.driveRoots[0] = root_.string();
        config.workingDirectory = root_.string();
        return std::make_unique<pc98::HostDos>(config);
    }
    const TreeShape& shape() const { return shape_; }
    std::filesystem::path dirPath(int d) const {
        char dir[8];
        std::snprintf(dir, sizeof dir, lowerCase_ ? "d%02d" : "D%02d", d);
        return root_ / dir;
    }
    const std::string& options() const { return options_; }
    const std::vector<std::string>& hostArchives() const { return hostArchives_; }
    const std::vector<std::string>& dosArchives() const { return dosArchives_; }

private:
    bool copyLowerCase(const BenchDrive& upper) {
        for (int d = 0; d < shape_.dirs; ++d) {
            std::filesystem::create_directories(dirPath(d));
            for (const auto& file : std::filesystem::directory_iterator(upper.dirPath(d))) {
                std::string name = file.path().filename().string();
                if (name == "_KLCLZH.LST") {
                    continue; // written afresh by this tree's first build
                }
                for (char& c : name) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                std::error_code failed;
                std::filesystem::copy_file(file.path(), dirPath(d) / name, failed);
                if (failed) {
                    return false;
                }
                setTime(dirPath(d) / name, Jan2020);
            }
        }
        return true;
    }

    bool makeTree() {
        for (int d = 0; d < shape_.dirs; ++d) {
            std::filesystem::create_directories(dirPath(d));
        }
        std::vector<std::vector<std::string>> commands;
        std::vector<std::filesystem::path> stages;
        int song = 0;
        const double smallest = shape_.smallestMember;
        const double largest = shape_.largestMember;
        for (int a = 0; a < shape_.archives; ++a) {
            char name[24];
            std::snprintf(name, sizeof name, "ARC%04d.LZH", a);
            const std::filesystem::path archive = dirPath(a % shape_.dirs) / name;
            const std::filesystem::path stage = root_ / "stage" / name;
            if (shape_.byJlha) {
                std::filesystem::create_directories(stage);
            }
            // "a0", "a1", "a2": the header level; lh5 is jlha's method.
            char add[4];
            std::snprintf(add, sizeof add, "a%d", a % 3);
            std::vector<std::string> command{"jlha", add, archive.string()};
            std::string stored;
            for (int m = 0; m < shape_.membersPerArchive; ++m, ++song) {
                char member[16];
                std::snprintf(member, sizeof member, "M%07d.MDT", song);
                // Sizes spread evenly on a log scale over the whole range.
                const double u = std::fmod(song * 0.6180339887, 1.0);
                const auto size =
                    static_cast<std::size_t>(smallest * std::pow(largest / smallest, u));
                if (!shape_.byJlha) {
                    stored += storedMember(member, size);
                    continue;
                }
                writeSongData(stage / member, size, static_cast<std::uint32_t>(song));
                command.emplace_back(member);
            }
            if (shape_.byJlha) {
                commands.push_back(std::move(command));
                stages.push_back(stage);
            } else {
                stored += '\0'; // the end mark
                std::ofstream(archive, std::ios::binary) << stored;
            }
            hostArchives_.push_back(archive.string());
            char dosPath[48];
            std::snprintf(dosPath, sizeof dosPath, "A:\\D%02d\\%s", a % shape_.dirs, name);
            dosArchives_.emplace_back(dosPath);
        }
        if (!runJlha(commands, stages)) {
            std::fprintf(stderr, "bench_catalogue: jlha failed (is jlha-utils installed?)\n");
            return false;
        }
        std::filesystem::remove_all(root_ / "stage");
        for (const std::string& archive : hostArchives_) {
            setTime(archive, Jan2020);
        }
        for (int p = 0; p < shape_.plain(); ++p, ++song) {
            char name[16];
            std::snprintf(name, sizeof name, "P%07d.MDC", song);
            std::ofstream(dirPath(p % shape_.dirs) / name) << "song";
        }
        return true;
    }

    TreeShape shape_;
    bool lowerCase_ = false;
    std::filesystem::path root_;
    bool made_ = false;
    std::unique_ptr<pc98::HostDos> dos_;
    std::string options_;
    std::vector<std::string> hostArchives_;
    std::vector<std::string> dosArchives_;
};

// One build as a start of klc makes it, on a fresh run of the DOS layer (which has listed
// no directory yet); the number of songs, or -1.
int build(const BenchDrive& drive, bool force) {
    const std::unique_ptr<pc98::HostDos> dos = drive.freshDos();
    pc98::ServiceSlot<pc98::Dos>::exchange(dos.get());
    klc::settings.forceScan = force ? 1 : 0;
    klc::settings.limits = drive.shape().limits();
    int songs = -1;
    {
        klc::Catalogue catalogue;
        const bool built =
            catalogue.splitSearchDirs(drive.options().c_str()) && catalogue.buildCatalogue();
        songs = built && !catalogue.leftOut().any() ? catalogue.entryCount() : -1;
    }
    klc::settings = klc::Settings{};
    drive.use();
    return songs;
}

// The floor of a build with fresh caches: every directory listed, every cache read. A
// cache is up to date only while no archive of its directory is newer than it, so the
// time stamp of each archive and of the cache is looked up too.
std::size_t hostFloor(const BenchDrive& drive) {
    std::size_t seen = 0;
    for (int d = 0; d < drive.shape().dirs; ++d) {
        const std::filesystem::path dir = drive.dirPath(d);
        seen += listWithArchiveStamps(dir);
        seen += stampAndReadCache(dir / "_KLCLZH.LST");
    }
    return seen;
}

// The floor of the DOS searches of a build: every directory listed and each archive's
// time stamp looked up (the searches' caller takes the cache's stamp and reads it).
std::size_t searchFloor(const BenchDrive& drive) {
    std::size_t seen = 0;
    for (int d = 0; d < drive.shape().dirs; ++d) {
        seen += listWithArchiveStamps(drive.dirPath(d));
    }
    return seen;
}

struct WalkCount {
    int members = 0;
    int damaged = 0;
};

WalkCount ourWalk(const BenchDrive& drive) {
    drive.use();
    WalkCount count;
    klc::LzhMember member;
    for (const std::string& path : drive.dosArchives()) {
        klc::LzhArchive archive = klc::openArchive(path.c_str());
        klc::LzhNext next;
        while ((next = archive.nextMember(member)) == klc::LzhNext::Member) {
            ++count.members;
        }
        count.damaged += next == klc::LzhNext::Damaged ? 1 : 0;
    }
    return count;
}

int liblhasaWalk(const BenchDrive& drive) {
    int members = 0;
    for (const std::string& path : drive.hostArchives()) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            continue;
        }
        LHAInputStream* stream = lha_input_stream_from_FILE(file);
        LHAReader* reader = lha_reader_new(stream);
        while (lha_reader_next_file(reader) != nullptr) {
            ++members;
        }
        lha_reader_free(reader);
        lha_input_stream_free(stream);
        std::fclose(file);
    }
    return members;
}

// Before timing: our walk finds each member where liblhasa does, of lh5 members only,
// and every archive ends cleanly.
bool walksAgree(const BenchDrive& drive) {
    drive.use();
    int levels[3] = {};
    for (std::size_t a = 0; a < drive.hostArchives().size(); ++a) {
        FILE* file = std::fopen(drive.hostArchives()[a].c_str(), "rb");
        if (file == nullptr) {
            return false;
        }
        LHAInputStream* stream = lha_input_stream_from_FILE(file);
        LHAReader* reader = lha_reader_new(stream);
        klc::LzhArchive archive = klc::openArchive(drive.dosArchives()[a].c_str());
        klc::LzhMember member;
        std::size_t position = 0;
        bool same = static_cast<bool>(archive);
        while (const LHAFileHeader* header = lha_reader_next_file(reader)) {
            same = same && archive.nextMember(member) == klc::LzhNext::Member &&
                   std::string_view(header->compress_method) == "-lh5-" &&
                   member.headerPos == static_cast<std::int32_t>(position) &&
                   member.headerLength == static_cast<std::int32_t>(header->raw_data_len) &&
                   member.dataLength == static_cast<std::int32_t>(header->compressed_length) &&
                   member.level == header->header_level;
            levels[header->header_level % 3] += 1;
            position += header->raw_data_len + header->compressed_length;
        }
        same = same && archive.nextMember(member) == klc::LzhNext::End;
        lha_reader_free(reader);
        lha_input_stream_free(stream);
        std::fclose(file);
        if (!same) {
            std::fprintf(stderr, "bench_catalogue: walks differ on %s\n",
                         drive.hostArchives()[a].c_str());
            return false;
        }
    }
    return levels[0] != 0 && levels[1] != 0 && levels[2] != 0;
}

template <class F> double secondsOf(F&& run) {
    const double start = threadSeconds();
    for (int i = 0; i < RunsPerSample; ++i) {
        run();
    }
    return (threadSeconds() - start) / RunsPerSample;
}

// Medians of both cases, sampled in turns (the order swapping each round) so that a
// change in the machine's load falls on both alike.
template <class A, class B> std::pair<double, double> interleaved(A&& a, B&& b) {
    std::vector<double> as;
    std::vector<double> bs;
    a();
    b();
    for (int round = 0; round < Rounds; ++round) {
        if (round % 2 == 0) {
            as.push_back(secondsOf(a));
            bs.push_back(secondsOf(b));
        } else {
            bs.push_back(secondsOf(b));
            as.push_back(secondsOf(a));
        }
    }
    return {median(as), median(bs)};
}

// The DOS layer's directory searches that a build makes, one listing of songs and of
// archives (with their times) per directory: the part of a build below the program.
std::size_t dosSearches(const BenchDrive& drive) {
    const std::unique_ptr<pc98::HostDos> dos = drive.freshDos(); // as at a start of klc
    pc98::ServiceSlot<pc98::Dos>::exchange(dos.get());
    std::size_t found = 0;
    for (int d = 0; d < drive.shape().dirs; ++d) {
        char songs[32];
        char archives[32];
        std::snprintf(songs, sizeof songs, "A:\\D%02d\\*.MD?", d);
        std::snprintf(archives, sizeof archives, "A:\\D%02d\\*.LZH", d);
        pc98::FileSearch searches[2];
        searches[0].pattern = songs;
        searches[0].details = 0;
        searches[1].pattern = archives;
        searches[1].details = pc98::FindSizeAndTime;
        pc98::dos().findFilesTogether(searches, 0);
        found += searches[0].found.size() + searches[1].found.size();
    }
    drive.use();
    return found;
}

// The build of a tree with fresh caches against its host floor: the build's time and the
// floor's, or nothing when a build gave a wrong result or rewrote a cache.
std::optional<std::pair<double, double>> timeBuild(const BenchDrive& drive) {
    const int songs = drive.shape().songs;
    // The caches are written once; every timed build then finds them fresh.
    if (build(drive, true) != songs) {
        std::fprintf(stderr, "bench_catalogue: the tree does not give what it should\n");
        return std::nullopt;
    }
    std::vector<std::filesystem::file_time_type> cacheTimes;
    for (int d = 0; d < drive.shape().dirs; ++d) {
        cacheTimes.push_back(std::filesystem::last_write_time(drive.dirPath(d) / "_KLCLZH.LST"));
    }
    bool builtRight = true;
    const auto times = interleaved([&] { builtRight = build(drive, false) == songs && builtRight; },
                                   [&] { builtRight = hostFloor(drive) != 0 && builtRight; });
    for (int d = 0; d < drive.shape().dirs; ++d) {
        // A cache rewritten during the timing would have made that build no fresh one.
        builtRight = builtRight && std::filesystem::last_write_time(drive.dirPath(d) /
                                                                    "_KLCLZH.LST") == cacheTimes[d];
    }
    if (!builtRight) {
        std::fprintf(stderr, "bench_catalogue: a timed build gave a wrong result\n");
        return std::nullopt;
    }
    return times;
}

// Another directory on the same file system, for the stale floor's writes: a write into
// a search directory would make the DOS layer list that directory again.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "klc-bench-writes-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where each member header of an archive begins, by liblhasa: the reads a header walk
// cannot do without.
std::vector<std::int64_t> headerPositions(const std::string& path) {
    std::vector<std::int64_t> positions;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return positions;
    }
    LHAInputStream* stream = lha_input_stream_from_FILE(file);
    LHAReader* reader = lha_reader_new(stream);
    std::int64_t position = 0;
    while (const LHAFileHeader* header = lha_reader_next_file(reader)) {
        positions.push_back(position);
        position += static_cast<std::int64_t>(header->raw_data_len + header->compressed_length);
    }
    lha_reader_free(reader);
    lha_input_stream_free(stream);
    std::fclose(file);
    return positions;
}

// The floor of a build whose caches are all out of date: the fresh floor's listing and
// time stamps (an archive newer than the cache decides it, so the old cache need not be
// read); for every archive of each directory (a cache is written afresh from all of
// them) an open, a read of up to 64 KB from each header not yet read (one read of each
// of this tree's archives) and a close; and the
// write of each new cache as the program writes one: a new file, its text, and the
// rename over the old. liblhasa's own walk is no floor here: it reads the members' data
// too, through stdio, and takes longer than the whole build.
std::size_t staleFloor(const BenchDrive& drive, const std::vector<std::string>& caches,
                       const std::vector<std::vector<std::int64_t>>& headers,
                       const std::filesystem::path& scratch) {
    std::size_t seen = 0;
    std::vector<char> window(64 * 1024);
    for (int d = 0; d < drive.shape().dirs; ++d) {
        const std::filesystem::path dir = drive.dirPath(d);
        seen += listWithArchiveStamps(dir);
        struct stat st {};
        seen += ::stat((dir / "_KLCLZH.LST").c_str(), &st) == 0 ? 1 : 0;
        for (std::size_t a = static_cast<std::size_t>(d); a < drive.hostArchives().size();
             a += static_cast<std::size_t>(drive.shape().dirs)) {
            const int fd = ::open(drive.hostArchives()[a].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // A header already in the bytes read is not read again.
            std::int64_t readTo = 0;
            for (const std::int64_t position : headers[a]) {
                if (position + static_cast<std::int64_t>(klc::LzhHeaderRead) <= readTo) {
                    continue;
                }
                const ssize_t got = ::pread(fd, window.data(), window.size(), position);
                readTo = position + std::max<ssize_t>(got, 0);
                seen += got > 0 ? 1 : 0;
            }
            ::close(fd);
        }
        char name[16];
        std::snprintf(name, sizeof name, "D%02d.LST", d);
        const std::filesystem::path written = scratch / name;
        const std::filesystem::path temporary = scratch / "NEW.TMP";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const std::string& text = caches[static_cast<std::size_t>(d)];
            seen += ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            seen += ::rename(temporary.c_str(), written.c_str()) == 0 ? 1 : 0;
        }
    }
    return seen;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The build of a tree whose caches are all out of date (the first archive of each
// directory newer than any cache) against its floor; nothing when a build gave a wrong
// result or a cache it wrote differs from the one a forced build writes.
std::optional<std::pair<double, double>> timeStaleBuild(const BenchDrive& drive) {
    const int songs = drive.shape().songs;
    if (build(drive, true) != songs) {
        std::fprintf(stderr, "bench_catalogue: the tree does not give what it should\n");
        return std::nullopt;
    }
    std::vector<std::string> caches;
    for (int d = 0; d < drive.shape().dirs; ++d) {
        caches.push_back(fileText(drive.dirPath(d) / "_KLCLZH.LST"));
    }
    // An hour ahead: every cache a timed build writes is older again.
    const std::int64_t later = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
    for (int d = 0; d < drive.shape().dirs; ++d) {
        setTime(drive.hostArchives()[static_cast<std::size_t>(d)], later);
    }
    const ScratchDirectory scratch;
    if (scratch.path().empty()) {
        return std::nullopt;
    }
    std::vector<std::vector<std::int64_t>> headers;
    for (const std::string& archive : drive.hostArchives()) {
        headers.push_back(headerPositions(archive));
    }
    std::vector<std::filesystem::file_time_type> cacheTimes;
    bool builtRight = true;
    const auto times =
        interleaved([&] { builtRight = build(drive, false) == songs && builtRight; },
                    [&] {
                        builtRight =
                            staleFloor(drive, caches, headers, scratch.path()) != 0 && builtRight;
                    });
    for (int d = 0; d < drive.shape().dirs; ++d) {
        // Each build wrote the cache afresh, as a forced one does.
        const std::filesystem::path cache = drive.dirPath(d) / "_KLCLZH.LST";
        builtRight = builtRight && fileText(cache) == caches[static_cast<std::size_t>(d)] &&
                     std::filesystem::last_write_time(cache) >
                         std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    }
    if (!builtRight) {
        std::fprintf(stderr, "bench_catalogue: a stale build gave a wrong result\n");
        return std::nullopt;
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    double buildGoal = BuildGoal;
    double raisedGoal = RaisedBuildGoal;
    double walkGoal = WalkGoal;
    double staleGoal = StaleBuildGoal;
    for (int i = 1; i < argc; ++i) {
        if (!goalOption(argv[i], "--build-goal=", buildGoal) &&
            !goalOption(argv[i], "--raised-goal=", raisedGoal) &&
            !goalOption(argv[i], "--stale-goal=", staleGoal) &&
            !goalOption(argv[i], "--walk-goal=", walkGoal)) {
            std::fprintf(stderr, "usage: bench_catalogue [--build-goal=X] [--raised-goal=X] "
                                 "[--stale-goal=X] [--walk-goal=X]\n");
            return 2;
        }
    }
    const BenchDrive drive(DefaultTree);
    const BenchDrive raised(RaisedTree);
    if (!drive.made() || !raised.made()) {
        return 2;
    }
    const BenchDrive lower(RaisedTree, &raised);
    if (!lower.made() || !walksAgree(drive)) {
        std::fprintf(stderr, "bench_catalogue: the trees do not give what they should\n");
        return 2;
    }
    const auto defaultTimes = timeBuild(drive);
    const auto raisedTimes = timeBuild(raised);
    const auto lowerTimes = timeBuild(lower);
    if (!defaultTimes || !raisedTimes || !lowerTimes) {
        return 2;
    }

    const int members = DefaultTree.archives * DefaultTree.membersPerArchive;
    bool walkedRight = true;
    const auto [walkTime, liblhasaTime] = interleaved(
        [&] {
            const WalkCount count = ourWalk(drive);
            walkedRight = walkedRight && count.members == members && count.damaged == 0;
        },
        [&] { walkedRight = walkedRight && liblhasaWalk(drive) == members; });
    if (!walkedRight) {
        std::fprintf(stderr, "bench_catalogue: a timed run gave a wrong result\n");
        return 2;
    }

    // Not a goal: how much of the raised builds the DOS layer's searches take by
    // themselves, against the part of the floor they do.
    bool searchedRight = true;
    const auto timeSearches = [&](const BenchDrive& tree) {
        return interleaved(
            [&] {
                searchedRight =
                    dosSearches(tree) ==
                        static_cast<std::size_t>(RaisedTree.plain() + RaisedTree.archives) &&
                    searchedRight;
            },
            [&] { searchedRight = searchFloor(tree) != 0 && searchedRight; });
    };
    const auto upperSearches = timeSearches(raised);
    const auto lowerSearches = timeSearches(lower);
    if (!searchedRight) {
        std::fprintf(stderr, "bench_catalogue: the DOS searches gave a wrong result\n");
        return 2;
    }
    // Last: it leaves the raised tree's caches out of date.
    const auto staleTimes = timeStaleBuild(raised);
    if (!staleTimes) {
        return 2;
    }

    const char* floorName = "host floor (readdir, stamps, cache reads)";
    bool met = reportRatio("catalogue build, fresh caches", defaultTimes->first, floorName,
                           defaultTimes->second, buildGoal);
    met = reportRatio("build of 20,000 songs in 1,000 archives over 40 directories",
                      raisedTimes->first, floorName, raisedTimes->second, raisedGoal) &&
          met;
    const auto printSearches = [](const std::pair<double, double>& times) {
        std::printf("  of which the DOS layer's directory searches alone: %.3f ms; their floor "
                    "(readdir, archive stamps): %.3f ms; %.2fx\n",
                    times.first * 1e3, times.second * 1e3, times.first / times.second);
    };
    printSearches(upperSearches);
    met = reportRatio("the same with lower-case host names", lowerTimes->first, floorName,
                      lowerTimes->second, raisedGoal) &&
          met;
    printSearches(lowerSearches);
    met = reportRatio("the raised build with every cache out of date", staleTimes->first,
                      "host floor (readdir, stamps, header reads, cache writes)",
                      staleTimes->second, staleGoal) &&
          met;
    met = reportRatio("header walk of 64 archives", walkTime, "liblhasa's header reading",
                      liblhasaTime, walkGoal) &&
          met;
    return met ? 0 : 1;
}
