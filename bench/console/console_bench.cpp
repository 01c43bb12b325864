// Bytes sent to the terminal for a one-row change against a full-screen redraw (goal:
// under 5 percent), and the cost of an idle sense turn and of an idle readKey turn
// against a bare wait of the same length. All are measured in the same run.
#include "platform/console/terminal_display.h"
#include "platform/keyboard/host_keyboard.h"
#include "platform/service.h"
#include "src/screen/keys.h"
#include "tests/support/console/pty_terminal.h"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using pc98::Console;
using pc98::TerminalDisplay;
using pc98::testing::PtyTerminal;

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

// A list cursor moving: one row of the main window is redrawn in another attribute.
void drawOneRow(Console& screen, int frame) {
    screen.selectWindow(50, 4, 79, 23);
    screen.locate(1, 1 + frame % 20);
    screen.setAttribute((frame & 1) ? 0x20F : 0x00F);
    screen.writeString("0012 SONGNAME.MDT \x8b\xc8\x96\xbc      ");
}

void BM_OneRowChangeAgainstFullRedraw(benchmark::State& state) {
    PtyTerminal pty(80, 25);
    Console screen;
    auto display = openDisplay(screen, pty);
    if (!display) {
        state.SkipWithError("no terminal display on the pseudo-terminal");
        return;
    }
    pty.take();
    std::size_t fullBytes = 0, rowBytes = 0;
    int frame = 0;
    for (auto _ : state) {
        drawWholeScreen(screen, frame);
        display->present();
        fullBytes += pty.take().size();
        drawOneRow(screen, frame);
        display->present();
        rowBytes += pty.take().size();
        ++frame;
    }
    const double frames = static_cast<double>(frame);
    state.counters["full_redraw_bytes"] = static_cast<double>(fullBytes) / frames;
    state.counters["one_row_bytes"] = static_cast<double>(rowBytes) / frames;
    state.counters["one_row_percent"] =
        100.0 * static_cast<double>(rowBytes) / static_cast<double>(fullBytes);
}
BENCHMARK(BM_OneRowChangeAgainstFullRedraw)->Iterations(200);

// The baseline of an idle turn: a bare wait on an empty input for as long as a sense
// waits.
void BM_BareWait(benchmark::State& state) {
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    for (auto _ : state) {
        pollfd fd{ends[0], POLLIN, 0};
        benchmark::DoNotOptimize(poll(&fd, 1, pc98::HostKeyboard::SenseWaitMs));
    }
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_BareWait)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// An idle sense turn: the display is brought up to date (nothing changed), the input and
// the wake-up are waited on, no key.
void BM_IdleSenseTurn(benchmark::State& state) {
    PtyTerminal pty(80, 25);
    Console screen;
    pc98::ScopedService<Console> installed(screen);
    auto display = openDisplay(screen, pty);
    if (!display) {
        state.SkipWithError("no terminal display on the pseudo-terminal");
        return;
    }
    screen.setDisplay(display.get());
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    {
        pc98::HostKeyboard keys(ends[0]);
        for (auto _ : state) {
            benchmark::DoNotOptimize(keys.senseKey());
        }
    }
    screen.setDisplay(nullptr);
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_IdleSenseTurn)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// An idle turn of the program's key loops: readKey with no key waiting, the whole way
// from the BIOS sense to the idle code.
void BM_IdleReadKeyTurn(benchmark::State& state) {
    PtyTerminal pty(80, 25);
    Console screen;
    pc98::ScopedService<Console> installed(screen);
    auto display = openDisplay(screen, pty);
    if (!display) {
        state.SkipWithError("no terminal display on the pseudo-terminal");
        return;
    }
    screen.setDisplay(display.get());
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    {
        pc98::HostKeyboard keys(ends[0]);
        pc98::ScopedService<pc98::Keyboard> current(keys);
        for (auto _ : state) {
            if (klc::readKey() != klc::KeyIdle) {
                state.SkipWithError("a key arrived on an empty input");
                break;
            }
        }
    }
    screen.setDisplay(nullptr);
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_IdleReadKeyTurn)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A sense turn that a notification wakes at once: what the program pays per wake-up.
void BM_WokenSenseTurn(benchmark::State& state) {
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    Console screen;
    pc98::ScopedService<Console> installed(screen);
    {
        pc98::HostKeyboard keys(ends[0]);
        for (auto _ : state) {
            keys.wake();
            benchmark::DoNotOptimize(keys.senseKey());
        }
    }
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_WokenSenseTurn)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
