// Draws a framed box with Japanese text, opens a window like the program's main window
// (with its hint title and double-byte text up to its right frame) and sets the
// function-key labels on the real terminal, then waits for 'q' (or a signal; 'x' leaves through
// exit() with the display still open, 'c' crashes). The terminal test runs it inside tmux and reads
// the screen back.
//
//   terminal_probe READY_FILE   writes its process id to READY_FILE once drawn
#include "platform/console/console.h"
#include "platform/console/terminal_display.h"
#include "platform/keyboard/host_keyboard.h"
#include "platform/service.h"
#include "src/screen/window.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* Japanese = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67";
constexpr const char* Katakana = "\xb6\xc0\xb6\xc5"; // half-width
constexpr const char* Arrows = "\x1c\x1d\x1e\x1f";
constexpr const char* Greek = "\x83\xbf\x83\xc0"; // double-byte, but narrow glyphs
struct Label {
    int key;
    const char* text; // five bytes
};
constexpr std::array<Label, 4> Labels = {{
    {1, "\x95\x5c\x8e\xa6\x20"},  // "表示 "
    {5, "\x20\x81\x83\x20\x20"},  // " ＜  ", a full-width sign after a blank
    {7, "\xd3\x2d\xc4\xde\x20"},  // "ﾓ-ﾄﾞ ", half-width katakana
    {10, "\x8f\x49\x97\xb9\x20"}, // "終了 "
}};

void drawBox(pc98::Console& screen) {
    // A frame of reverse blanks from (10, 3) to (41, 8), as the program's windows are.
    screen.selectWindow(10, 3, 41, 8);
    screen.setAttribute(0x203);
    screen.setWrapMode(pc98::WrapMode::SameRow);
    for (int row = 1; row <= 6; ++row) {
        screen.locate(1, row);
        if (row == 1 || row == 6) {
            screen.writeString(std::string(32, ' '));
        } else {
            screen.writeString(" ");
            screen.locate(32, row);
            screen.writeString(" ");
        }
    }
    screen.selectWindow(11, 4, 40, 7);
    screen.setAttribute(0x00F);
    screen.locate(2, 2);
    screen.writeString(std::string(Japanese) + "|");
    screen.locate(2, 3);
    screen.writeString(std::string(Katakana) + Arrows + "|");
    screen.locate(2, 4);
    screen.writeString(std::string(Greek) + "|");
}

// The main window of the program at (49, 3) - (80, 24): the hint at the bottom, "日本語" at
// the top left of its drawing area and fifteen "表" filling its second row.
klc::Window* drawMainWindow(klc::WindowLayer& windows) {
    windows.initWindows();
    klc::Window* window = windows.openWindow({49, 3, 80, 24}, klc::AttrReverseCyan);
    if (window == nullptr) {
        return nullptr;
    }
    klc::WindowLayer::titleWindow(window, " [HELP]\x82\xc5\x83\x77\x83\x8b\x83\x76 ",
                                  klc::AttrReverseCyan, 1);
    pc98::Console& screen = pc98::console();
    screen.setAttribute(klc::AttrWhite);
    screen.writeString("\x93\xfa\x96\x7b\x8c\xea");
    screen.locate(1, 2);
    for (int i = 0; i < 15; ++i) {
        screen.writeString("\x95\x5c");
    }
    return window;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: terminal_probe READY_FILE\n");
        return 2;
    }
    pc98::Console& screen = pc98::console();
    std::string error;
    auto display = pc98::TerminalDisplay::open(screen, {}, &error);
    if (!display) {
        std::fprintf(stderr, "terminal_probe: %s\n", error.c_str());
        return 1;
    }
    screen.setDisplay(display.get());
    pc98::HostKeyboard keys;
    pc98::ScopedService<pc98::Keyboard> installed(keys);

    for (const Label& label : Labels) {
        std::array<std::uint8_t, 16> definition{};
        definition[0] = 0xFE;
        for (std::size_t k = 0; k < 5; ++k) {
            definition[1 + k] = static_cast<std::uint8_t>(label.text[k]);
        }
        pc98::keyboard().writeDefinition(static_cast<std::uint16_t>(label.key), definition);
    }
    drawBox(screen);
    klc::WindowLayer windows;
    klc::Window* mainWindow = drawMainWindow(windows);
    screen.setCursorShape(pc98::CursorShape::Hidden);
    screen.present();

    if (std::FILE* ready = std::fopen(argv[1], "w")) {
        std::fprintf(ready, "%d\n", static_cast<int>(getpid()));
        std::fclose(ready);
    }
    for (;;) {
        if (!pc98::keyboard().senseKey()) {
            continue;
        }
        std::uint8_t key = pc98::keyboard().readKey().character;
        if (key == 'q') {
            break;
        }
        if (key == 'x') {
            std::exit(3);
        }
        if (key == 'c') {
            // A real fault, not a sent signal: a store to an address nothing maps (read
            // through a volatile, so that the optimiser neither sees nor drops it).
            volatile std::uintptr_t unmapped = 8;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
        }
    }
    windows.closeWindow(mainWindow);
    screen.setDisplay(nullptr);
    return 0;
}
