// The keys of the song list at the sizes KLC_LIMITS allows against the same keys at the
// default size, measured in one run with the two taking turns: End, ROLL UP (a page
// forward), the string search (a text that no song holds, and the last song's name looked
// for from the first song), the condition dialog (a singer chosen and applied, then "any"
// again, with the page drawn afresh after each as the file select mode does), and the
// dialog followed by the search on the list it left. The songs are 1,024 and 20,000
// archive members, 1,024 of them with an index record (16 singers, lyricists and
// authors); the screen is the headless console, the keys come from a scripted keyboard.
// Goal: each key at 20,000 songs at most 2 times its time at 1,024. Prints each figure
// with its goal; exits 1 on a miss, 2 when the songs cannot be set up. --goal=X sets
// another goal.
#include "bench/support/bench_measure.h"
#include "platform/console/console.h"
#include "platform/dos/host_dos.h"
#include "platform/fepctrl/fepctrl.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/service.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "src/modes/condition.h"
#include "src/modes/file_list.h"
#include "src/screen/list_view.h"
#include "src/screen/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using klc::bench::median;
using klc::bench::threadSeconds;

constexpr int SmallSongs = 1024;
constexpr int LargeSongs = 20000;
constexpr int IndexedSongs = 1024;
constexpr int Credits = 16;
constexpr int Rounds = 31;
constexpr int RunsPerSample = 20;
constexpr double Goal = 2.0;

constexpr klc::Rect MainWindow{49, 3, 80, 24};

// One list of songs: a catalogue of `songs` archive members (one archive, its cache text
// read directly) and an index over the first IndexedSongs of them.
struct SongList {
    klc::Catalogue catalogue;
    klc::Index index;
    klc::FileRows rows{catalogue};
    klc::ConditionState condition;

    bool make(const std::filesystem::path& root, const std::string& dir, int songs) {
        std::filesystem::create_directories(root / dir);
        std::ofstream(root / dir / "SONGS.LZH") << "lzh";
        std::ofstream(root / dir / "ONE.MDT") << "song";
        std::string cache = "SONGS.LZH\n";
        std::string indexText;
        for (int i = 0; i < songs; ++i) {
            char line[48];
            // Scattered, so that the sort has work to do.
            const int n = static_cast<int>((static_cast<long long>(i) * 7919) % songs);
            std::snprintf(line, sizeof line, "\tS%07d.MDT:%d:100\n", n, n * 100);
            cache += line;
            if (n < IndexedSongs) {
                char record[160];
                std::snprintf(record, sizeof record,
                              "\"Song title %d\",\"Singer %02d\",\"Lyricist %02d\",\"Author %02d\","
                              "0,\"S%07d.MDT\"\n",
                              n, n % Credits, n / Credits % Credits, n % 7, n);
                indexText += record;
            }
        }
        std::ofstream(root / dir / "MDT.IDX") << indexText;
        klc::settings.limits.songs = std::max(songs + 1, klc::TableLimits::DefaultSongs);
        const std::string options = "A:\\" + dir;
        const bool built = catalogue.splitSearchDirs(options.c_str()) && catalogue.buildCatalogue();
        klc::settings = klc::Settings{};
        if (!built) {
            return false;
        }
        catalogue.readArchiveCache(0, cache);
        catalogue.sortAndMerge();
        catalogue.applyCondition(nullptr, nullptr, nullptr);
        const std::string indexPath = options + "\\MDT.IDX";
        return catalogue.fileListCount() == songs + 1 &&
               index.loadIndex(indexPath.c_str(), catalogue);
    }
};

class KeyBench {
public:
    KeyBench() {
        std::string pattern = (std::filesystem::temp_directory_path() / "klc-keys-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        pc98::HostDosConfig config;
        config.driveRoots[0] = root_.string();
        config.workingDirectory = root_.string();
        dos_ = std::make_unique<pc98::HostDos>(config);
        pc98::ServiceSlot<pc98::Dos>::exchange(dos_.get());
        pc98::ServiceSlot<pc98::Console>::exchange(&console_);
        pc98::ServiceSlot<pc98::Keyboard>::exchange(&keyboard_);
        pc98::ServiceSlot<pc98::Fep>::exchange(&fep_);
        windows_.initWindows();
        window_ = windows_.openWindow(MainWindow, 0x203);
        made_ = window_ != nullptr && small_.make(root_, "SMALL", SmallSongs - 1) &&
                large_.make(root_, "LARGE", LargeSongs - 1);
    }
    ~KeyBench() {
        if (window_ != nullptr) {
            windows_.closeWindow(window_);
        }
        pc98::ServiceSlot<pc98::Fep>::exchange(nullptr);
        pc98::ServiceSlot<pc98::Keyboard>::exchange(nullptr);
        pc98::ServiceSlot<pc98::Console>::exchange(nullptr);
        pc98::ServiceSlot<pc98::Dos>::exchange(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    KeyBench(const KeyBench&) = delete;
    KeyBench& operator=(const KeyBench&) = delete;

    bool made() const { return made_; }
    SongList& small() { return small_; }
    SongList& large() { return large_; }
    pc98::ScriptedKeyboard& keyboard() { return keyboard_; }
    klc::WindowLayer& windows() { return windows_; }

private:
    std::filesystem::path root_;
    std::unique_ptr<pc98::HostDos> dos_;
    pc98::Console console_{25};
    pc98::ScriptedKeyboard keyboard_;
    pc98::NoFep fep_;
    klc::WindowLayer windows_;
    klc::Window* window_ = nullptr;
    SongList small_;
    SongList large_;
    bool made_ = false;
};

// One key on one list; false when it did not do what it should.
using Key = std::function<bool(SongList&)>;

// Median seconds of the key on the large list and on the small one, taking turns.
std::pair<double, double> timeKey(KeyBench& bench, const Key& key, bool& right) {
    const auto sample = [&](SongList& list) {
        const double start = threadSeconds();
        for (int i = 0; i < RunsPerSample; ++i) {
            right = key(list) && right;
        }
        return (threadSeconds() - start) / RunsPerSample;
    };
    std::vector<double> large;
    std::vector<double> small;
    sample(bench.large());
    sample(bench.small());
    for (int round = 0; round < Rounds; ++round) {
        if (round % 2 == 0) {
            large.push_back(sample(bench.large()));
            small.push_back(sample(bench.small()));
        } else {
            small.push_back(sample(bench.small()));
            large.push_back(sample(bench.large()));
        }
    }
    return {median(large), median(small)};
}

bool report(const char* key, double large, double small, double goal) {
    const double ratio = large / small;
    const bool met = ratio <= goal;
    std::printf("%s: %.1f us at 20,000 songs; %.1f us at 1,024; %.2fx (goal at most %.2fx): %s\n",
                key, large * 1e6, small * 1e6, ratio, goal, met ? "met" : "missed");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    double goal = Goal;
    for (int i = 1; i < argc; ++i) {
        if (!klc::bench::goalOption(argv[i], "--goal=", goal)) {
            std::fprintf(stderr, "usage: bench_list_keys [--goal=X]\n");
            return 2;
        }
    }
    KeyBench bench;
    if (!bench.made()) {
        std::fprintf(stderr, "bench_list_keys: the songs could not be set up\n");
        return 2;
    }
    klc::ListView view;
    pc98::ScriptedKeyboard& keyboard = bench.keyboard();
    klc::WindowLayer& windows = bench.windows();

    const Key end = [&](SongList& list) {
        const int count = list.catalogue.fileListCount();
        view.setList(count, klc::FilePageHeight, &list.rows);
        klc::ListCursor cursor;
        view.listEnd(cursor);
        return cursor.index == count - 1 && cursor.row == klc::FilePageHeight;
    };
    const Key pageForward = [&](SongList& list) {
        view.setList(list.catalogue.fileListCount(), klc::FilePageHeight, &list.rows);
        klc::ListCursor cursor;
        view.listPageForward(cursor);
        return cursor.index == klc::FilePageHeight;
    };
    const Key search = [&](SongList& list) {
        keyboard.type("ZZZ\r");
        return klc::searchList(windows, list.catalogue, 0) == -1 && keyboard.pendingKeys() == 0;
    };
    // The last song's name, looked for from the first song: found at the end of the list.
    const Key searchLast = [&](SongList& list) {
        const int last = list.catalogue.fileListCount() - 1;
        keyboard.type(std::string(list.catalogue.fileListEntry(last)->baseName) + "\r");
        return klc::searchList(windows, list.catalogue, 0) == last && keyboard.pendingKeys() == 0;
    };
    // A singer chosen (cursor down from "any") and applied, then "any" (HOME) applied again;
    // after each the page is drawn from the first song.
    const Key condition = [&](SongList& list) {
        bool right = true;
        // CTRL+X (cursor down) and CTRL+T (HOME), each followed by return.
        for (const char* keys : {"\x18\r", "\x14\r"}) {
            keyboard.type(keys);
            right =
                klc::selectCondition(list.condition, windows, list.catalogue, list.index) == 1 &&
                right;
            view.setList(list.catalogue.fileListCount(), klc::FilePageHeight, &list.rows);
            klc::ListCursor cursor;
            view.listTop(cursor);
        }
        return right && list.catalogue.fileListCount() == list.catalogue.entryCount();
    };
    // The dialog and then the search for the last song's name, on the list it left.
    const Key conditionThenSearch = [&](SongList& list) {
        return condition(list) && searchLast(list);
    };

    bool right = true;
    const auto [endLarge, endSmall] = timeKey(bench, end, right);
    const auto [pageLarge, pageSmall] = timeKey(bench, pageForward, right);
    const auto [searchLarge, searchSmall] = timeKey(bench, search, right);
    const auto [lastLarge, lastSmall] = timeKey(bench, searchLast, right);
    const auto [conditionLarge, conditionSmall] = timeKey(bench, condition, right);
    const auto [thenLarge, thenSmall] = timeKey(bench, conditionThenSearch, right);
    if (!right) {
        std::fprintf(stderr, "bench_list_keys: a key did not do what it should\n");
        return 2;
    }
    bool met = report("End", endLarge, endSmall, goal);
    met = report("ROLL UP (page forward)", pageLarge, pageSmall, goal) && met;
    met = report("search for a text no song holds", searchLarge, searchSmall, goal) && met;
    met = report("search for the last song's name", lastLarge, lastSmall, goal) && met;
    met =
        report("condition dialog, a singer and any again", conditionLarge, conditionSmall, goal) &&
        met;
    met = report("the dialog, then the search for the last song's name", thenLarge, thenSmall,
                 goal) &&
          met;
    return met ? 0 : 1;
}
