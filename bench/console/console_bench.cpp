// What the terminal display and the keyboard cost, each against the floor of its work
// measured in the same run:
//   - bytes sent for one list-cursor move (one row back to normal, the next reversed)
//     against a full redraw: goal at most 5 percent;
//   - bytes sent by a present() with nothing changed: goal none at all;
//   - a sense turn that a notification's wake-up ends (the display up to date, no key)
//     against the bare self-pipe round trip it rests on: goal at most twice as long.
// The program prints each figure with its goal and exits with 1 when one is missed.
#include "platform/console/terminal_display.h"
#include "platform/keyboard/host_keyboard.h"
#include "platform/service.h"
#include "tests/support/console/pty_terminal.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using pc98::Console;
using pc98::TerminalDisplay;
using pc98::testing::PtyTerminal;

constexpr double MaxCursorMovePercent = 5.0;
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

// Fills every row with text that differs from one frame to the next: a full redraw.
void drawWholeScreen(Console& screen, int frame) {
    static constexpr std::uint16_t Colours[] = {0x00F, 0x00E, 0x002, 0x203, 0x20F};
    screen.selectWindow(1, 1, 80, 24);
    for (int row = 1; row <= 24; ++row) {
        screen.locate(1, row);
        screen.setAttribute(Colours[(row + frame) % 5]);
        std::string text;
        for (int i = 0; i < 20; ++i) {
            text += static_cast<char>('A' + (row + frame + i) % 26);
            text += "\x82\xa0"; // a double-byte character
            text += static_cast<char>('a' + (frame + i) % 26);
        }
        screen.writeString(text);
    }
}

// The song list's cursor moving down one row of the main window: the row it leaves is
// drawn again in white, the row it reaches in reverse.
void drawCursorMove(Console& screen, int frame) {
    static constexpr const char* Row = "0012 SONGNAME.MDT \x8b\xc8\x96\xbc      ";
    screen.selectWindow(50, 4, 79, 23);
    const int from = 1 + frame % 19;
    screen.locate(1, from);
    screen.setAttribute(0x00F);
    screen.writeString(Row);
    screen.locate(1, from + 1);
    screen.setAttribute(0x20F);
    screen.writeString(Row);
}

void BM_CursorMoveAgainstFullRedraw(benchmark::State& state) {
    PtyTerminal pty(80, 25);
    Console screen;
    auto display = openDisplay(screen, pty);
    if (!display) {
        state.SkipWithError("no terminal display on the pseudo-terminal");
        return;
    }
    pty.take();
    std::size_t fullBytes = 0, moveBytes = 0, unchangedBytes = 0;
    int frame = 0;
    for (auto _ : state) {
        drawWholeScreen(screen, frame);
        display->present();
        fullBytes += pty.take().size();
        drawCursorMove(screen, frame);
        display->present();
        moveBytes += pty.take().size();
        screen.setCursorShape(screen.cursorShape()); // what an idle turn does
        display->present();
        unchangedBytes += pty.take().size();
        ++frame;
    }
    const double frames = static_cast<double>(frame);
    state.counters["full_redraw_bytes"] = static_cast<double>(fullBytes) / frames;
    state.counters["cursor_move_bytes"] = static_cast<double>(moveBytes) / frames;
    state.counters["cursor_move_percent"] =
        100.0 * static_cast<double>(moveBytes) / static_cast<double>(fullBytes);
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
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool met = true;
    const auto& c = reporter.counters;
    if (auto move = c.find("BM_CursorMoveAgainstFullRedraw/cursor_move_percent"); move != c.end()) {
        met = goal("one cursor move against a full redraw", "percent of the bytes", move->second,
                   MaxCursorMovePercent) &&
              met;
        met = goal("a present with nothing changed", "bytes",
                   c.at("BM_CursorMoveAgainstFullRedraw/unchanged_bytes"),
                   MaxUnchangedPresentBytes) &&
              met;
    }
    const auto& t = reporter.times;
    if (t.contains("BM_WokenSenseTurn") && t.contains("BM_BarePipeRoundTrip")) {
        met = goal("a woken sense turn against the bare self-pipe round trip", "x",
                   t.at("BM_WokenSenseTurn") / t.at("BM_BarePipeRoundTrip"), MaxWokenTurnRatio) &&
              met;
    }
    benchmark::Shutdown();
    return met ? 0 : 1;
}
