// Whole-mode tests: a private DOS drive with songs, a real klang daemon through the
// resident link (its journal is the record of what the modes asked of the player), a
// headless console with the main window open, a scripted keyboard, and the program's
// parts as main would hand them to a mode.
#pragma once

#include "platform/console/console.h"
#include "platform/fepctrl/fepctrl.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/machine/far_heap.h"
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/base/settings.h"
#include "src/base/start_directory.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/library/index_file.h"
#include "src/library/package_file.h"
#include "src/modes/file_select_mode.h"
#include "src/modes/package_select_mode.h"
#include "src/player/player.h"
#include "src/screen/error_window.h"
#include "src/screen/window.h"
#include "src/session/player_session.h"
#include "tests/support/console/console_dump.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace klc::test {

using klc::testing::songsOf;

using Lines = std::vector<std::string>;

// What main hands to the modes, with the modes' own state: the entry points take any
// object that holds these members.
struct ProgramParts {
    Player player;
    Catalogue catalogue;
    Index index;
    PackageList packages;
    PackageReader packageReader;
    WindowLayer windows;
    SongLoader songLoader{catalogue, player};
    StartDirectory startDirectory;
    PlayerSession session{player, catalogue, songLoader, startDirectory};
    FileSelectState fileSelect;
    PackageSelectState packageSelect;
};

inline constexpr Rect TestMainWindow{49, 3, 80, 24};

// While it lives, the player refuses one request (function `ah` with `al`) with error
// number 1; every other request reaches the player as before. A refused request is not
// in the player's journal: `refused` counts them.
class RefusedRequest {
public:
    RefusedRequest(pc98::Machine& machine, std::uint8_t ah, std::uint8_t al)
        : machine_(machine), player_(machine.getVector(PlayerVector)) {
        refuser_ = machine_.addFarProcedure([this, ah, al](pc98::Registers& regs) {
            if (regs.ah() == ah && regs.al() == al) {
                ++refused;
                regs.carry = true;
                regs.setAl(1);
                return;
            }
            machine_.callFar(player_, regs);
        });
        machine_.setVector(PlayerVector, refuser_);
    }
    ~RefusedRequest() {
        machine_.setVector(PlayerVector, player_);
        machine_.removeFarProcedure(refuser_);
    }
    RefusedRequest(const RefusedRequest&) = delete;
    RefusedRequest& operator=(const RefusedRequest&) = delete;

    int refused = 0;

private:
    static constexpr std::uint8_t PlayerVector = 0xED;
    pc98::Machine& machine_;
    pc98::FarPtr player_;
    pc98::FarPtr refuser_;
};

// getPlaybackSetting and getExternalBuffer.
inline constexpr std::uint8_t PlaybackSettingRequest = 0x20;
inline constexpr std::uint8_t ExternalBufferRequest = 0x16;

// The setPlaybackSetting lines of a journal.
inline Lines settingWrites(const Lines& requests) {
    Lines writes;
    for (const std::string& line : requests) {
        if (line.rfind("setPlaybackSetting", 0) == 0) {
            writes.push_back(line);
        }
    }
    return writes;
}

// The first word of each request line: the request's name.
inline Lines requestNames(const Lines& requests) {
    Lines names;
    for (const std::string& line : requests) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

// What happens each time the mode finds no key waiting, in order: the turn's check
// runs (seeing the screen and journal as the keys before left them), then its keys
// are queued. A turn without keys lets the mode see one idle poll.
struct Turn {
    std::function<void()> check;
    std::string keys;
    std::vector<pc98::BiosKey> press = {}; // after the keys: keys that are not text
};

class ModeTest : public ::testing::Test {
protected:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    explicit ModeTest(std::vector<std::string> daemonOptions = {}, Environment environment = {})
        : daemon(std::move(daemonOptions)), sandbox('C', std::move(environment)) {}

    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.error();
        settings = Settings{};
        redrawPending.store(0);
        pc98::ResidentLinkOptions options = daemon.linkOptions();
        options.hostPath = [](std::string_view name) { return pc98::dos().hostPath(name); };
        link = daemon.connect(machine, options);
        ASSERT_TRUE(link->connected()) << link->error();
        console.setWaitFunction([this](int milliseconds) { waits.push_back(milliseconds); });
        keyboard.setIdleHook([this] { nextTurn(); });
    }

    void TearDown() override {
        if (notifyInstalled) {
            static_cast<void>(program->player.setNotifyHandler1(replacedNotify));
            machine.removeFarProcedure(notifyHandler);
        }
        if (program && mainWindow != nullptr) {
            static_cast<void>(program->windows.closeWindow(mainWindow));
        }
        program.reset();
        settings = Settings{};
        redrawPending.store(0);
        pc98::farHeap().clearFailures();
    }

    // Writes each song (a path under C:\) and builds the catalogue of C:\S, synchronised
    // with the player; the main window open with its hint as main leaves it.
    void prepare(const Lines& songFiles, const char* indexText = nullptr) {
        for (const std::string& file : songFiles) {
            ASSERT_TRUE(sandbox.writeFile(file, "song data " + file));
        }
        program = std::make_unique<ProgramParts>();
        ASSERT_TRUE(program->startDirectory.saveStartDirectory());
        ASSERT_TRUE(program->catalogue.splitSearchDirs("C:\\S"));
        ASSERT_TRUE(program->catalogue.buildCatalogue());
        if (indexText != nullptr) {
            ASSERT_TRUE(sandbox.writeFile("MDT.IDX", indexText));
            ASSERT_TRUE(program->index.loadIndex("C:\\MDT.IDX", program->catalogue));
        }
        ASSERT_TRUE(program->catalogue.syncWithPlayer(program->player));
        program->songLoader.setWaitFunction([](int) {});
        program->windows.initWindows();
        mainWindow = program->windows.openWindow(TestMainWindow, 0x203);
        ASSERT_NE(mainWindow, nullptr);
    }

    // The program's first notification handler in the player's first slot, as main
    // installs it.
    void installNotifyHandler() {
        notifyHandler = machine.addFarProcedure(onPlayerNotify);
        replacedNotify = program->player.setNotifyHandler1(notifyHandler);
        notifyInstalled = true;
    }

    // Waits (up to 2 s) for a notification of the player to reach the program's handler.
    static bool waitForRedraw() {
        return pc98::testing::waitFor([] { return redrawPending.load() != 0; },
                                      std::chrono::seconds(2));
    }

    // Puts songs into the player's current buffer directly (as another program would).
    void playerHolds(const Lines& names) {
        ASSERT_TRUE(pc98::dos().changeDirectory("C:\\S"));
        for (const std::string& name : names) {
            ASSERT_EQ(program->player.addSong(name.c_str()), 0) << name;
        }
        ASSERT_TRUE(pc98::dos().changeDirectory("C:\\"));
        ASSERT_TRUE(program->catalogue.syncWithPlayer(program->player));
    }

    void script(std::vector<Turn> turns) {
        turns_ = std::move(turns);
        nextTurn_ = 0;
        overruns = 0;
    }

    ModeState runFileMode(ModeState state) {
        return fileSelectMode(*program, state, mainWindow, settings.packageFile);
    }
    ModeState runPackageMode(ModeState state) {
        return packageSelectMode(*program, state, mainWindow, settings.packageFile);
    }

    // Journal of the requests since the last call (and clears it).
    Lines takeRequests() {
        Lines requests = daemon.requests();
        daemon.clearJournal();
        return requests;
    }

    std::string rowText(int row, int first = 50, int last = 79) const {
        return pc98::testing::rowText(console, row, first, last);
    }
    // The attribute byte shared by every cell of a page row, or -1 when they differ.
    int rowAttribute(int row, int first = 50, int last = 79) const {
        const std::uint8_t attribute = console.cell(first, row).attribute;
        for (int column = first + 1; column <= last; ++column) {
            if (console.cell(column, row).attribute != attribute) {
                return -1;
            }
        }
        return attribute;
    }
    static int attribute(std::uint16_t word) { return pc98::attributeByte(word); }

    // Every cell of a rectangle (absolute).
    std::vector<pc98::Cell> cells(Rect area) const {
        std::vector<pc98::Cell> out;
        for (int row = area.top; row <= area.bottom; ++row) {
            for (int column = area.left; column <= area.right; ++column) {
                out.push_back(console.cell(column, row));
            }
        }
        return out;
    }

    testing::KlangDaemon daemon;
    pc98::test::DosSandbox sandbox;
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> currentMachine{machine};
    std::unique_ptr<pc98::ResidentLink> link;
    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> currentConsole{console};
    pc98::ScriptedKeyboard keyboard;
    pc98::ScopedService<pc98::Keyboard> currentKeyboard{keyboard};
    pc98::NoFep fep;
    pc98::ScopedService<pc98::Fep> currentFep{fep};
    std::unique_ptr<ProgramParts> program;
    Window* mainWindow = nullptr;
    std::vector<int> waits;
    // Idle polls after the script ran out; each one is answered with ESC.
    int overruns = 0;

private:
    void nextTurn() {
        if (nextTurn_ < turns_.size()) {
            Turn& turn = turns_[nextTurn_++];
            if (turn.check) {
                turn.check();
            }
            keyboard.type(turn.keys);
            for (const pc98::BiosKey key : turn.press) {
                keyboard.press(key);
            }
            return;
        }
        ++overruns;
        keyboard.type("\x1B");
    }

    std::vector<Turn> turns_;
    std::size_t nextTurn_ = 0;
    pc98::FarPtr notifyHandler;
    pc98::FarPtr replacedNotify;
    bool notifyInstalled = false;
};

} // namespace klc::test
