// Applying a package without a screen against a real klang daemon: the songs the buffer
// lacks reach the player in file order, each name on standard output; a song the
// catalogue lacks is reported on standard error; a song already held is passed over.
#include "platform/console/console.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/machine/far_heap.h"
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/base/messages.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/library/package_file.h"
#include "src/modes/reading_window.h"
#include "src/player/player.h"
#include "src/screen/window.h"
#include "src/session/player_session.h"
#include "tests/support/console/console_dump.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/klang/klang_daemon.h"

#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace klc {
namespace {

using Lines = std::vector<std::string>;

// These tests apply a package file to a player backed by a running klang daemon and compare the
// daemon's journal and song list with what the user is shown. SetUp() writes songs and a package
// into a DOS sandbox, connects the link and then builds the catalogue that the loader works from.
// The local applyPackage() joins catalogue, loader and an optional window into a target and hands
// it to the library function of the same name. The journal is cleared just before a call whose
// requests are to be checked, so that setup traffic does not count.
Lines addSongRequests(const Lines& requests) {
    Lines adds;
    for (const std::string& request : requests) {
        // The daemon's reply is part of the line, so comparing these lines checks the order of the
        // songs and also that each was accepted.
        if (request.starts_with("addSong")) {
            adds.push_back(request);
        }
    }
    return adds;
}

// Applying as the program does: through the session's target, into the "Reading"
// window when there is a screen, else on the standard streams.
ErrorCode applyPackage(PackageReader& reader, const char* name, const char* key, ApplyMode mode,
                       Catalogue& catalogue, SongLoader& loader, WindowLayer* windows) {
    // Declared before the target, which is given a pointer to it, so that the window is destroyed
    // after the target. It closes when this function returns, on success or failure.
    std::optional<ReadingWindow> reading;
    if (windows != nullptr) {
        reading.emplace(*windows);
    }
    // A null window pointer is what sends names and errors to the standard streams.
    LoaderTarget target(catalogue, loader, reading ? &*reading : nullptr);
    // Five arguments select the library's overload, not this function.
    return applyPackage(reader, name, key, mode, target);
}

// Member order matters: the machine comes before its service and link, and the catalogue and
// player before the loader built from them. Destruction runs the other way, so the link goes
// before the machine and the daemon.
class ApplyPackageDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.error();
        // The songs must be on disk before the catalogue is built below. MISSING.MDT is left out
        // on purpose, and TOKEI.MDT belongs to another key, so loading it would show that reading
        // ran past the end of MIX.
        for (const char* name : {"S/SONG.MDT", "S/KAZE.MDT", "S/HELD.MDT", "S/TOKEI.MDT"}) {
            ASSERT_TRUE(sandbox.writeFile(name, "song data"));
        }
        ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":MIX:\r\n"
                                                 "song.mdt First\r\n"
                                                 "missing.mdt Not in the catalogue\r\n"
                                                 "held.mdt Already in the buffer\r\n"
                                                 "# a comment\r\n"
                                                 "kaze.mdt\r\n"
                                                 ":OTHER:\r\n"
                                                 "tokei.mdt\r\n"));
        pc98::ResidentLinkOptions options = daemon.linkOptions();
        // Gives the link a way to turn a DOS name into a host path. The DOS service is looked up
        // at each call, so the sandbox has to be alive for as long as the link is used.
        options.hostPath = [](std::string_view name) { return pc98::dos().hostPath(name); };
        link = daemon.connect(machine, options);
        ASSERT_TRUE(link->connected()) << link->error();
        // The search directories have to be set before the catalogue is built from them.
        ASSERT_TRUE(catalogue.splitSearchDirs("C:\\S"));
        ASSERT_TRUE(catalogue.buildCatalogue());
        loader.setWaitFunction([](int) {}); // no buffer should fill; never wait
    }

    testing::KlangDaemon daemon;
    pc98::test::DosSandbox sandbox;
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> currentMachine{machine};
    std::unique_ptr<pc98::ResidentLink> link;
    Player player;
    Catalogue catalogue;
    SongLoader loader{catalogue, player};
    PackageReader reader;
};

TEST_F(ApplyPackageDaemonTest, CommandLineAddsWhatTheBufferLacks) {
    // The bare name HELD.MDT on the next line is resolved against this directory.
    ASSERT_TRUE(pc98::dos().changeDirectory("C:\\S"));
    ASSERT_EQ(player.addSong("HELD.MDT"), 0);
    // HELD.MDT was added through the player directly, so the catalogue learns of it only by this
    // step. The flag checked next is the precondition of the test: without it the song would not
    // count as held.
    ASSERT_TRUE(catalogue.syncWithPlayer(player));
    ASSERT_NE(catalogue.findByName("HELD")->flags & InBuffer, 0);
    // Drops the request that added HELD.MDT, which would otherwise appear among the adds compared
    // below.
    daemon.clearJournal();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const ErrorCode result = applyPackage(reader, "C:\\MDT.KLP", "MIX", ApplyMode::CommandLine,
                                          catalogue, loader, nullptr);
    const std::string output = ::testing::internal::GetCapturedStdout();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, ErrNone);
    EXPECT_FALSE(reader.isOpen());
    // The package spells its names in lower case, but the output has them in upper case. HELD and
    // MISSING do not appear.
    EXPECT_EQ(output, "SONG.MDT\r\nKAZE.MDT\r\n");
    EXPECT_EQ(errors, std::string("MISSING\r\nklc: ") + messageText(ErrFileNotFound) + ".\r\n");
    // HELD.MDT comes first because it was there before the package, and the new songs follow in
    // file order.
    EXPECT_EQ(testing::songsOf(daemon.status()), (Lines{"HELD.MDT", "SONG.MDT", "KAZE.MDT"}));
    EXPECT_EQ(addSongRequests(daemon.requests()), (Lines{"addSong \"SONG.MDT\" -> ok SONG.MDT",
                                                         "addSong \"KAZE.MDT\" -> ok KAZE.MDT"}));
}

// The first call opens the package and does not find the key; the second fails at opening. Each
// has its own error code, and neither may send the daemon a request.
TEST_F(ApplyPackageDaemonTest, AMissingKeyOrFileLoadsNothing) {
    daemon.clearJournal();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(applyPackage(reader, "C:\\MDT.KLP", "NONE", ApplyMode::CommandLine, catalogue, loader,
                           nullptr),
              ErrKeyNotFound);
    EXPECT_EQ(applyPackage(reader, "C:\\NONE.KLP", "MIX", ApplyMode::CommandLine, catalogue, loader,
                           nullptr),
              ErrPackageOpen);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(daemon.requests().empty());
    EXPECT_TRUE(testing::songsOf(daemon.status()).empty());
}

// Every row's Shift JIS text and attributes: what the user sees.
std::string screenImage(const pc98::Console& console) {
    std::string image;
    // Console rows count from 1.
    for (int row = 1; row <= console.rows(); ++row) {
        image += pc98::testing::rowSjis(console, row) + "|" +
                 pc98::testing::rowAttributes(console, row) + "\n";
    }
    return image;
}

// Adds a console, a scripted keyboard and window handling to the daemon setup, for runs that show
// a screen.
class InteractiveApplyTest : public ApplyPackageDaemonTest {
protected:
    void SetUp() override {
        ApplyPackageDaemonTest::SetUp();
        windows.initWindows();
        // Puts coloured text on the screen before any window opens. On a blank screen a window
        // that failed to restore what lay under it could go unnoticed.
        console.setAttribute(AttrGreen);
        console.writeString("Under the windows");
    }
    // The far heap is reached through a global function and outlives the fixture. A failure still
    // pending after a test that stopped early would hit the next one.
    void TearDown() override { pc98::farHeap().clearFailures(); }

    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> currentConsole{console};
    pc98::ScriptedKeyboard keyboard;
    pc98::ScopedService<pc98::Keyboard> currentKeyboard{keyboard};
    WindowLayer windows;
    SongLoader windowLoader{catalogue, player};
};

TEST_F(InteractiveApplyTest, LoadsInsideTheReadingWindowAndShowsMissingSongs) {
    // The base SetUp() gave its wait function to the other loader, so this one needs its own.
    windowLoader.setWaitFunction([](int) {});
    const std::string before = screenImage(console);
    const Window* root = windows.currentWindow();
    // Each wait for a key: what the screen shows then, and one key to go on.
    std::vector<std::string> seenWhileWaiting;
    // The hook runs when the keyboard has nothing to give. It types one key per wait, so the
    // number of images equals the number of times the program stopped for the user.
    keyboard.setIdleHook([&] {
        seenWhileWaiting.push_back(screenImage(console));
        keyboard.type("x");
    });
    ::testing::internal::CaptureStdout();
    const ErrorCode result = applyPackage(reader, "C:\\MDT.KLP", "MIX", ApplyMode::Interactive,
                                          catalogue, windowLoader, &windows);
    const std::string output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, ErrNone);
    EXPECT_EQ(output, "") << "the screen is in use";
    ASSERT_EQ(seenWhileWaiting.size(), 1u) << "one error window, for MISSING.MDT";
    EXPECT_NE(seenWhileWaiting[0].find(messageText(ErrFileNotFound)), std::string::npos);
    // The key typed was consumed by the error window and not left for whatever reads the keyboard
    // next.
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
    EXPECT_EQ(screenImage(console), before) << "both windows closed again";
    EXPECT_EQ(windows.currentWindow(), root);
    // HELD.MDT is loaded here, in its place in the file, because this test never put it into the
    // buffer beforehand.
    EXPECT_EQ(testing::songsOf(daemon.status()), (Lines{"SONG.MDT", "HELD.MDT", "KAZE.MDT"}));
}

TEST_F(InteractiveApplyTest, NoReadingWindowMeansNoMemoryAndNothingLoaded) {
    const std::string before = screenImage(console);
    daemon.clearJournal();
    // Makes the next far heap request fail. It is set right before the call so that the Reading
    // window's request is the one it hits.
    pc98::farHeap().failRequest(1);
    EXPECT_EQ(applyPackage(reader, "C:\\MDT.KLP", "MIX", ApplyMode::Interactive, catalogue,
                           windowLoader, &windows),
              ErrNoMemory);
    pc98::farHeap().clearFailures();
    // The package must be closed again, or not have been opened, when the window cannot be had.
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(screenImage(console), before);
    EXPECT_TRUE(daemon.requests().empty());
}

} // namespace
} // namespace klc
