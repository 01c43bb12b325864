// What the terminal display and the keyboard cost, each against the floor of its work
// measured in the same run:
//   - bytes sent for one cursor move on klc's song list (one row back to normal, the next
//     reversed) against the list's first screen (the main window with the page of the
//     list on a fresh terminal), both drawn by the real list view and rows over a
//     catalogue of 500 songs with Shift JIS titles from an index file: the move changes
//     60 of the screen's 2,000 cells, 3 percent; goal at most 5 percent of the first
//     screen's bytes (--move-goal=X). What a page forward sends is shown beside it;
//   - bytes sent by a present() with nothing changed: goal none at all;
//   - a sense turn that a notification's wake-up ends (the display up to date, no key)
//     against the bare self-pipe round trip it rests on: goal at most twice as long
//     (--turn-goal=X).
// The program prints each figure with its goal and exits with 1 when one is missed.
#include "bench/support/bench_measure.h"
#include "platform/console/terminal_display.h"
#include "platform/dos/host_dos.h"
#include "platform/keyboard/host_keyboard.h"
#include "platform/service.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "src/modes/file_list.h"
#include "src/screen/list_view.h"
#include "src/screen/window.h"
#include "tests/support/console/pty_terminal.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using pc98::Console;
using pc98::TerminalDisplay;
using pc98::testing::PtyTerminal;

constexpr double MaxCursorMovePercent = 5.0;
constexpr int ListSongs = 500;
// The file select mode's main window.
constexpr klc::Rect MainWindow{49, 3, 80, 24};
constexpr double MaxUnchangedPresentBytes = 0.0;
constexpr double MaxWokenTurnRatio = 2.0;

std::unique_ptr<TerminalDisplay> openDisplay(Console& screen, PtyTerminal& pty) {
    TerminalDisplay::Options options;
    options.inputFd = pty.slave();
    options.outputFd = pty.slave();
    options.terminalType = "xterm-256color";
    options.catchSignals = false;
    return TerminalDisplay::open(screen, options);
}

// klc's song list as the file select mode shows it: the main window, and in it the page
// of a catalogue of ListSongs song files (lower-case host names) drawn by the real rows, most with
// a Shift JIS title from an index file (trail bytes 5Ch and 7Ch among them), every tenth shown by
// its file name.
class SongList {
public:
    // Titles as varied as a real index's: two Shift JIS words (kanji, kana, the trail
    // bytes 5Ch and 7Ch among them), an English word, a number; at most 24 bytes.
    static std::string title(int song) {
        static constexpr const char* Words[] = {
            "\x89\xc4\x82\xcc\x89\xcc", // 夏の歌
            "\x90\xaf\x8b\xf3",         // 星空
            "\x83\x5c\x83\x74\x83\x67", // ソフト
            "\x83\x7c\x83\x62\x83\x76", // ポップ
            "\x95\x5c\x8c\xbb",         // 表現
            "\x8a\x43\x82\xc6\x95\x97", // 海と風
            "\x89\x4a",                 // 雨
            "\x97\x5c\x8d\x90",         // 予告
        };
        static constexpr const char* English[] = {"Blue", "Night", "Moon", "Run", "Stage", "Fly"};
        char text[32];
        std::snprintf(text, sizeof text, "%s%s %s %d", Words[song % 8], Words[song / 8 % 8],
                      English[song / 3 % 6], song);
        return text;
    }

    SongList() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "klc-console-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        pc98::HostDosConfig config;
        config.driveRoots[0] = root_.string();
        config.workingDirectory = root_.string();
        dos_ = std::make_unique<pc98::HostDos>(config);
        pc98::ServiceSlot<pc98::Dos>::exchange(dos_.get());
        std::filesystem::create_directories(root_ / "SONGS");
        std::string index;
        for (int i = 0; i < ListSongs; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "ka%05d.mdt", i);
            std::ofstream(root_ / "SONGS" / name) << "song data";
            if (i % 10 != 0) {
                char record[160];
                std::snprintf(record, sizeof record,
                              "\"%s\",\"Singer %02d\",\"Lyricist\",\"Author\",0,\"KA%05d.MDT\"\n",
                              title(i).c_str(), i % 16, i);
                index += record;
            }
        }
        std::ofstream(root_ / "SONGS" / "MDT.IDX") << index;
        made_ = catalogue_.splitSearchDirs("A:\\SONGS") && catalogue_.buildCatalogue();
        if (made_) {
            made_ = catalogue_.fileListCount() == ListSongs &&
                    index_.loadIndex("A:\\SONGS\\MDT.IDX", catalogue_);
        }
    }
    ~SongList() {
        pc98::ServiceSlot<pc98::Dos>::exchange(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    SongList(const SongList&) = delete;
    SongList& operator=(const SongList&) = delete;

    bool made() const { return made_; }
    int count() { return catalogue_.fileListCount(); }
    klc::FileRows& rows() { return rows_; }

private:
    std::filesystem::path root_;
    std::unique_ptr<pc98::HostDos> dos_;
    klc::Catalogue catalogue_;
    klc::Index index_;
    klc::FileRows rows_{catalogue_};
    bool made_ = false;
};

void BM_CursorMoveAgainstFullRedraw(benchmark::State& state) {
    PtyTerminal pty(80, 25);
    Console screen;
    pc98::ScopedService<Console> installed(screen);
    SongList songs;
    klc::WindowLayer windows;
    windows.initWindows();
    klc::Window* window = songs.made() ? windows.openWindow(MainWindow, 0x203) : nullptr;
    auto display = openDisplay(screen, pty);
    if (window == nullptr || !display) {
        state.SkipWithError("no song list or no terminal display on the pseudo-terminal");
        return;
    }
    klc::ListView view;
    klc::ListCursor cursor;
    view.setList(songs.count(), klc::FilePageHeight, &songs.rows());
    view.listTop(cursor);
    display->present();
    const auto firstScreenBytes = static_cast<double>(pty.take().size());
    std::size_t pageBytes = 0, moveBytes = 0, unchangedBytes = 0;
    int frame = 0;
    for (auto _ : state) {
        // A page forward, back at the end of the list: every row of the page drawn anew.
        if (cursor.index + klc::FilePageHeight >= songs.count()) {
            view.listTop(cursor);
        } else {
            view.listPageForward(cursor);
        }
        display->present();
        pageBytes += pty.take().size();
        view.listDown(cursor);
        display->present();
        moveBytes += pty.take().size();
        screen.setCursorShape(screen.cursorShape()); // what an idle turn does
        display->present();
        unchangedBytes += pty.take().size();
        ++frame;
    }
    windows.closeWindow(window);
    const double frames = static_cast<double>(frame);
    state.counters["first_screen_bytes"] = firstScreenBytes;
    state.counters["page_forward_bytes"] = static_cast<double>(pageBytes) / frames;
    state.counters["cursor_move_bytes"] = static_cast<double>(moveBytes) / frames;
    state.counters["cursor_move_percent"] =
        100.0 * static_cast<double>(moveBytes) / frames / firstScreenBytes;
    state.counters["unchanged_bytes"] = static_cast<double>(unchangedBytes) / frames;
}
BENCHMARK(BM_CursorMoveAgainstFullRedraw)->Iterations(200);

// The floor of a woken turn: one byte through a self-pipe, seen by poll and read back.
void BM_BarePipeRoundTrip(benchmark::State& state) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    for (auto _ : state) {
        const char byte = 1;
        benchmark::DoNotOptimize(write(ends[1], &byte, 1));
        pollfd fd{ends[0], POLLIN, 0};
        benchmark::DoNotOptimize(poll(&fd, 1, -1));
        char drained[16];
        benchmark::DoNotOptimize(read(ends[0], drained, sizeof drained));
    }
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_BarePipeRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);

// A sense turn that a notification wakes: the display is brought up to date (nothing
// changed), the wake-up is taken, no key.
void BM_WokenSenseTurn(benchmark::State& state) {
    PtyTerminal pty(80, 25);
    Console screen;
    pc98::ScopedService<Console> installed(screen);
    auto display = openDisplay(screen, pty);
    int ends[2];
    if (!display || pipe(ends) != 0) {
        state.SkipWithError("no terminal display or no pipe");
        return;
    }
    screen.setDisplay(display.get());
    {
        pc98::HostKeyboard keys(ends[0]);
        static_cast<void>(keys.senseKey()); // the start's own idle turn
        for (auto _ : state) {
            keys.wake();
            if (keys.senseKey()) {
                state.SkipWithError("a key arrived on an empty input");
                break;
            }
        }
    }
    screen.setDisplay(nullptr);
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_WokenSenseTurn)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's counters and median time next to the console output.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                for (const auto& [counter, value] : run.counters) {
                    counters[name + "/" + counter] = value;
                }
                times[name] = run.GetAdjustedRealTime();
            } else if (run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> counters;
    std::map<std::string, double> times;
};

bool goal(const char* what, const char* unit, double figure, double limit) {
    const bool met = figure <= limit;
    std::printf("%s: %.3f %s (goal at most %.3f): %s\n", what, figure, unit, limit,
                met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    double moveGoal = MaxCursorMovePercent;
    double unchangedGoal = MaxUnchangedPresentBytes;
    double turnGoal = MaxWokenTurnRatio;
    // Our goal options are taken out; the rest is the benchmark library's.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (!klc::bench::goalOption(argv[i], "--move-goal=", moveGoal) &&
            !klc::bench::goalOption(argv[i], "--unchanged-goal=", unchangedGoal) &&
            !klc::bench::goalOption(argv[i], "--turn-goal=", turnGoal)) {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::fprintf(stderr, "usage: bench_console [--move-goal=X] [--unchanged-goal=N] "
                             "[--turn-goal=X] [benchmark options]\n");
        return 2;
    }
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& c = reporter.counters;
    const auto& t = reporter.times;
    const auto move = c.find("BM_CursorMoveAgainstFullRedraw/cursor_move_percent");
    if (move == c.end() || !t.contains("BM_WokenSenseTurn") ||
        !t.contains("BM_BarePipeRoundTrip")) {
        std::fprintf(stderr, "bench_console: a benchmark did not run\n");
        return 2;
    }
    std::printf("the song list: first screen %.0f bytes, a page forward %.0f, a cursor move %.0f\n",
                c.at("BM_CursorMoveAgainstFullRedraw/first_screen_bytes"),
                c.at("BM_CursorMoveAgainstFullRedraw/page_forward_bytes"),
                c.at("BM_CursorMoveAgainstFullRedraw/cursor_move_bytes"));
    bool met = goal("one cursor move against the list's first screen", "percent of the bytes",
                    move->second, moveGoal);
    met = goal("a present with nothing changed", "bytes",
               c.at("BM_CursorMoveAgainstFullRedraw/unchanged_bytes"), unchangedGoal) &&
          met;
    met = goal("a woken sense turn against the bare self-pipe round trip", "x",
               t.at("BM_WokenSenseTurn") / t.at("BM_BarePipeRoundTrip"), turnGoal) &&
          met;
    benchmark::Shutdown();
    return met ? 0 : 1;
}
