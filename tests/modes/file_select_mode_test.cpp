// The file select mode driven by scripted keys against a real klang daemon: what the
// page shows (cells and attributes), what the player was asked in which order, and what
// the mode returns.
#include "mode_fixture.h"
#include "platform/console/headless_display.h"
#include "src/base/messages.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace klc::test {
namespace {

// The five songs of C:\S, in catalogue order.
const Lines Songs = {"S/AKI.MDT", "S/BARA.MDT", "S/CHOU.MDC", "S/DAIGO.MDT", "S/EKI.MDT"};

// A file list row as the page shows it (UTF-8): mark, play number, the name in brackets.
std::string songRow(char mark, int number, const char* base, const char* ext) {
    // Zero stands for a song outside the buffer and leaves the three number columns blank. The
    // fields add up to 30 columns, as the name is padded to 8 and the extension to 3. In UTF-8
    // each bracket takes three bytes, so the string is longer than 30 bytes.
    char numberText[16] = "   ";
    if (number > 0) {
        std::snprintf(numberText, sizeof numberText, "%3d", number);
    }
    char row[96];
    std::snprintf(row, sizeof row, "%c%s 【%-8s %-3s】         ", mark, numberText, base, ext);
    return row;
}

// The colours use the low bits and Reverse a higher one, so adding them combines the two without
// disturbing either.
constexpr std::uint16_t White = 15, Yellow = 14, Green = 2, Reverse = 0x200;

const std::string Blank30(30, ' ');

class FileModeTest : public ModeTest {
protected:
    // Two buffers are the fewest with which a step can succeed in one direction and be refused in
    // the other. COMSPEC names the program that the ! key starts.
    FileModeTest() : ModeTest({"--buffers", "2"}, {{"COMSPEC", "C:\\BIN\\SHELL.COM"}}) {}

    // A fatal failure inside ModeTest::SetUp or prepare only leaves that function, so it is asked
    // for before each further step. The journal is emptied last, so a test sees the requests of
    // the mode and not those of the preparation.
    void SetUp() override {
        ModeTest::SetUp();
        if (!HasFatalFailure()) {
            prepare(Songs);
        }
        if (!HasFatalFailure()) {
            daemon.clearJournal();
        }
    }

    // `base` is the name without its extension and has to be in the catalogue. The check is an
    // EXPECT because an ASSERT can be used only in a function that returns nothing.
    FileEntry& entry(const char* base) {
        FileEntry* found = program->catalogue.findByName(base);
        EXPECT_NE(found, nullptr) << base;
        return *found;
    }
    int markedCount() const { return program->fileSelect.markedCount; }
    const ListCursor& cursor() const { return program->fileSelect.list.cursor; }
};

// A turn first runs its check and then gives its keys, so what a key does can be seen only in a
// later turn or after the mode has returned.
const Turn Quit{{}, "\x1B"};

TEST_F(FileModeTest, FirstVisitDrawsTheTitleAndThePageWithTheCursorOnTheFirstSong) {
    script({Quit});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);

    EXPECT_EQ(rowText(3, 50, 71), " MDT file select mode ");
    EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x20E));
    const char* names[][2] = {
        {"AKI", "MDT"}, {"BARA", "MDT"}, {"CHOU", "MDC"}, {"DAIGO", "MDT"}, {"EKI", "MDT"}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The page begins on console row 4, so the five songs are on rows 4 to 8 and the loop
        // below expects blanks from row 9 to row 23.
        EXPECT_EQ(rowText(4 + i), songRow(' ', 0, names[i][0], names[i][1]));
        EXPECT_EQ(rowAttribute(4 + i), attribute(i == 0 ? White + Reverse : White));
    }
    for (int row = 9; row <= 23; ++row) {
        EXPECT_EQ(rowText(row), Blank30) << row;
    }
    // Set once the page has been drawn. Tests that place the cursor themselves put it back to 0 so
    // that the page is drawn anew.
    EXPECT_EQ(program->fileSelect.list.shown, 1);
    EXPECT_TRUE(daemon.requests().empty()) << "drawing asks the player nothing";
}

// Main's hook of the first visit runs once, with the page already shown on the display
// (title and rows, no cursor) and before the mode has read a key or asked the player.
TEST_F(FileModeTest, TheFirstShownHookRunsOnceWithThePageOnTheDisplay) {
    // The hook reads the display and not the console, so it sees only what has really been shown
    // by then and not what is merely written to the cells.
    pc98::HeadlessDisplay display(console);
    console.setDisplay(&display);
    int runs = 0;
    std::string titleShown, firstRowShown;
    // Both start with the value that fails, so a hook that never ran cannot pass the checks below.
    bool cursorShown = true;
    bool askedBefore = true;
    program->fileSelect.whenFirstShown = [&] {
        ++runs;
        for (int column = 50; column <= 71; ++column) {
            titleShown += static_cast<char>(display.shown(column, 3).code);
        }
        // Mark, number, blank and opening bracket take columns 50 to 56, so the name starts at 57.
        for (int column = 57; column <= 59; ++column) {
            firstRowShown += static_cast<char>(display.shown(column, 4).code);
        }
        cursorShown = display.cursorShown();
        askedBefore = !daemon.requests().empty();
    };
    script({Quit});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(titleShown, " MDT file select mode ");
    EXPECT_EQ(firstRowShown, "AKI");
    EXPECT_FALSE(cursorShown);
    EXPECT_FALSE(askedBefore);
    // The mode empties the hook after running it, and that is why the second visit leaves `runs`
    // at 1.
    EXPECT_FALSE(program->fileSelect.whenFirstShown);

    // A later visit finds no hook.
    script({Quit});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(runs, 1);
    // The display is local to this test while the console belongs to the fixture, so it is
    // detached before it goes.
    console.setDisplay(nullptr);
}

struct LeaveCase {
    const char* what;
    pc98::BiosKey key;
    const char* packageFile;
    ModeState result;
};

constexpr std::uint8_t F10 = 0x6B;

const LeaveCase LeaveCases[] = {
    {"ESC", {pc98::scan::Esc, 0x1B}, nullptr, ModeQuit},
    {"CTRL+[", {pc98::scan::Text, 0x1B}, "C:\\MDT.KLP", ModeQuit},
    {"Q", {pc98::scan::Text, 'Q'}, nullptr, ModeQuit},
    {"q", {pc98::scan::Text, 'q'}, nullptr, ModeQuit},
    {"f.10", {F10, 0}, nullptr, ModeQuit},
    {"TAB with a package file", {pc98::scan::Tab, 0x09}, "C:\\MDT.KLP", ModePackage},
    {"CTRL+I with a package file", {pc98::scan::Text, 0x09}, "C:\\MDT.KLP", ModePackage},
};

TEST_F(FileModeTest, LeavingKeysReturnTheirState) {
    for (const LeaveCase& c : LeaveCases) {
        SCOPED_TRACE(c.what);
        settings.packageFile = c.packageFile;
        // The key is pending before the mode starts, so the script needs no turn. With no overrun
        // the mode has left on this key and has not waited for another.
        keyboard.press(c.key);
        script({});
        EXPECT_EQ(runFileMode(ModeFile), c.result);
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(settings.packageFile, c.packageFile);
    }
}

TEST_F(FileModeTest, SpaceMarksAndUnmarksAndMovesDown) {
    // Two spaces mark AKI and BARA and leave the cursor on CHOU. The first turn then goes up twice
    // and presses space on AKI, which takes its mark off and moves down to BARA, so BARA is yellow
    // and reversed at the end.
    keyboard.type("  ");
    script({{[&] {
                 EXPECT_EQ(markedCount(), 2);
                 EXPECT_NE(entry("AKI").flags & Marked, 0);
                 EXPECT_NE(entry("BARA").flags & Marked, 0);
                 EXPECT_EQ(rowAttribute(4), attribute(Yellow));
                 EXPECT_EQ(rowAttribute(5), attribute(Yellow));
                 EXPECT_EQ(rowAttribute(6), attribute(White + Reverse));
                 EXPECT_EQ(cursor(), (ListCursor{3, 2}));
             },
             "\x05\x05 "},
            {[&] {
                 EXPECT_EQ(cursor(), (ListCursor{2, 1}));
                 EXPECT_EQ(markedCount(), 1);
                 EXPECT_EQ(entry("AKI").flags & Marked, 0);
                 EXPECT_EQ(rowAttribute(4), attribute(White));
                 EXPECT_EQ(rowAttribute(5), attribute(Yellow + Reverse));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(markedCount(), 1) << "marks outlive the visit";
    EXPECT_TRUE(daemon.requests().empty());
}

// Moving down after a mark goes round the list: from the fifth of five songs the cursor goes to
// {1, 0}.
TEST_F(FileModeTest, MarkingTheLastSongWrapsToTheFirst) {
    keyboard.type("\x02 "); // CLR, then space on EKI
    script({{[&] {
                 EXPECT_NE(entry("EKI").flags & Marked, 0);
                 EXPECT_EQ(cursor(), (ListCursor{1, 0}));
                 EXPECT_EQ(rowAttribute(8), attribute(Yellow));
                 EXPECT_EQ(rowAttribute(4), attribute(White + Reverse));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// ZZZ comes from a directory that the catalogue does not list, so it is appended after the five
// songs at position 5. Space there neither sets the flag nor counts, and the cursor stays, unlike
// after a successful mark.
TEST_F(FileModeTest, ASongOnlyThePlayerHoldsCannotBeMarked) {
    ASSERT_TRUE(sandbox.writeFile("X/ZZZ.MDT", "elsewhere"));
    playerHolds({"C:\\X\\ZZZ.MDT"});
    ASSERT_EQ(program->catalogue.fileListCount(), 6);
    ASSERT_NE(program->catalogue.fileListEntry(5)->flags & BufferOnly, 0);
    keyboard.type("\x02 ");
    script({{[&] {
                 EXPECT_EQ(cursor(), (ListCursor{6, 5})) << "the cursor did not move";
                 EXPECT_EQ(program->catalogue.fileListEntry(5)->flags & Marked, 0);
                 EXPECT_EQ(markedCount(), 0);
                 EXPECT_EQ(rowText(9), songRow('*', 1, "ZZZ", "MDT")) << "the current song";
                 EXPECT_EQ(rowAttribute(9), attribute(Green + Reverse));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// AKI and BARA are marked but BARA is already held, so a single addSong goes out. The command
// notes the playback setting, stops playing, notes the buffer, loads, asks for the buffer again,
// starts playing and writes the setting back. Both answers name buffer 1, so no step between
// buffers is needed. The buffer then has BARA before AKI, and the rows show 1 for BARA and 2 for
// AKI.
TEST_F(FileModeTest, AppendLoadsOnlyMarkedSongsTheBufferLacksThenRefreshes) {
    playerHolds({"BARA.MDT"});
    installNotifyHandler();
    daemon.clearJournal();
    keyboard.type("  A");
    script(
        {{[&] {
              EXPECT_EQ(
                  takeRequests(),
                  (Lines{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok",
                         "getExternalBuffer -> ok cl=1", "addSong \"AKI.MDT\" -> ok AKI.MDT",
                         "getExternalBuffer -> ok cl=1", "startPlay 0 -> ok",
                         "setPlaybackSetting 0001 -> ok", "resetTimer ax=0200 bx=0008 cx=0014"}));
              EXPECT_EQ(markedCount(), 0);
              EXPECT_EQ(entry("AKI").flags & Marked, 0);
              EXPECT_EQ(entry("BARA").flags & Marked, 0);
              // Checks that the current directory, too, is as it was at the start once the load is
              // over.
              std::array<char, 80> directory{};
              EXPECT_TRUE(pc98::dos().currentDirectory(directory));
              EXPECT_STREQ(directory.data(), "C:\\") << "the start-up directory again";
              // The player tells the program that it plays again.
              EXPECT_TRUE(waitForRedraw());
          },
          ""},
         {[&] {
              // The idle turn brought the page up to date with the player.
              EXPECT_EQ(requestNames(takeRequests()),
                        (Lines{"getPlayState", "queryBuffer", "queryBuffer2"}));
              EXPECT_EQ(rowText(4), songRow(' ', 2, "AKI", "MDT"));
              EXPECT_EQ(rowText(5), songRow('*', 1, "BARA", "MDT"));
              EXPECT_EQ(rowAttribute(4), attribute(White));
              EXPECT_EQ(rowAttribute(5), attribute(White));
              EXPECT_EQ(rowAttribute(6), attribute(White + Reverse));
              EXPECT_EQ(redrawPending.load(), 0);
          },
          "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"BARA.MDT", "AKI.MDT"}));
}

// The ESC waits in the keyboard when A starts the load. The load takes it, adds nothing and still
// clears both marks. That no key is left afterwards shows that the mode did not see this ESC as
// its own; the mode ends only on the second one.
TEST_F(FileModeTest, AnEscTypedDuringALoadEndsItAndIsTakenByIt) {
    keyboard.type("  A\x1B");
    script({{[&] {
                 EXPECT_EQ(markedCount(), 0);
                 EXPECT_EQ(entry("AKI").flags & Marked, 0);
                 EXPECT_EQ(entry("BARA").flags & Marked, 0);
                 EXPECT_EQ(keyboard.pendingKeys(), 0u);
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(songsOf(daemon.status(), 1), Lines{});
}

// Return does not ask for a refresh itself. The mark moves from AKI to CHOU because the player
// notifies the handler, which sets the flag that the next idle turn acts on. Without the handler
// the page would keep the old mark.
TEST_F(FileModeTest, ThePlayingMarkFollowsReturnOnThePlayersNotification) {
    playerHolds({"AKI.MDT", "BARA.MDT", "CHOU.MDC"});
    installNotifyHandler();
    keyboard.type("\x18\x18\r"); // to CHOU, play it
    script({{[&] {
                 EXPECT_EQ(daemon.statusValue("current-song"), "3 CHOU.MDC") << daemon.status();
                 // The notification comes in on another thread, so it is waited for before the
                 // turn ends. Otherwise the next turn could run before the refresh was asked for.
                 EXPECT_TRUE(waitForRedraw());
             },
             ""},
            {[&] {
                 EXPECT_EQ(rowText(4), songRow(' ', 1, "AKI", "MDT"));
                 EXPECT_EQ(rowText(6), songRow('*', 3, "CHOU", "MDC"));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// Marked songs that the player holds are passed over, but the song under the cursor is loaded
// without that test, so AKI is in the buffer twice.
TEST_F(FileModeTest, AppendWithoutMarksLoadsTheCursorSongEvenWhenHeld) {
    playerHolds({"AKI.MDT"});
    keyboard.type("a");
    script({Quit});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"AKI.MDT", "AKI.MDT"}));
}

// The buffer is cleared directly before the first addSong and not again before the second, so CHOU
// joins BARA and only DAIGO is lost.
TEST_F(FileModeTest, ExchangeEmptiesTheBufferBeforeTheFirstMarkedSong) {
    playerHolds({"DAIGO.MDT"});
    daemon.clearJournal();
    // Down to BARA, mark BARA and CHOU, exchange (f.2).
    keyboard.type("\x18  ");
    // Function keys have consecutive scan codes, so f.2 is F1 + 1. The character is 0, and the
    // scan code alone identifies the key.
    keyboard.press(pc98::scan::F1 + 1, 0);
    script({{[&] {
                 EXPECT_EQ(
                     takeRequests(),
                     (Lines{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok",
                            "getExternalBuffer -> ok cl=1", "clearBuffer -> ok",
                            "addSong \"BARA.MDT\" -> ok BARA.MDT",
                            "addSong \"CHOU.MDC\" -> ok CHOU.MDC", "getExternalBuffer -> ok cl=1",
                            "startPlay 0 -> ok", "setPlaybackSetting 0001 -> ok"}));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"BARA.MDT", "CHOU.MDC"}));
}

// ZZZ cannot be loaded from the list, so no addSong goes out. The clearing belongs to the first
// song loaded and therefore does not happen either, which leaves both songs in the buffer. Playing
// is stopped and started again all the same.
TEST_F(FileModeTest, ExchangeOnASongOnlyThePlayerHoldsLeavesTheBuffer) {
    ASSERT_TRUE(sandbox.writeFile("X/ZZZ.MDT", "elsewhere"));
    playerHolds({"AKI.MDT", "C:\\X\\ZZZ.MDT"});
    daemon.clearJournal();
    keyboard.type("\x02X");
    script({{[&] {
                 EXPECT_EQ(requestNames(takeRequests()),
                           (Lines{"getPlaybackSetting", "stopPlay", "getExternalBuffer",
                                  "getExternalBuffer", "startPlay", "setPlaybackSetting"}));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"AKI.MDT", "ZZZ.MDT"}));
}

// Neither DAIGO nor EKI is in the buffer, so the marks give nothing to delete and the command
// turns to the cursor, which the second mark has carried round to AKI. 1000:0300 is the player's
// first entry. The marks are cleared although they had no effect.
TEST_F(FileModeTest, DeleteWithMarksOutsideTheBufferDeletesTheCursorSong) {
    playerHolds({"AKI.MDT", "BARA.MDT", "CHOU.MDC"});
    daemon.clearJournal();
    // Mark DAIGO and EKI (the second mark wraps the cursor to AKI), then delete.
    keyboard.type("\x18\x18\x18  D");
    script({{[&] {
                 EXPECT_EQ(takeRequests(),
                           (Lines{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok",
                                  "getExternalBuffer -> ok cl=1", "deleteSong 1000:0300 -> ok",
                                  "getExternalBuffer -> ok cl=1", "startPlay 0 -> ok",
                                  "setPlaybackSetting 0001 -> ok"}));
                 EXPECT_EQ(entry("DAIGO").flags & Marked, 0);
                 EXPECT_EQ(entry("EKI").flags & Marked, 0);
                 EXPECT_EQ(markedCount(), 0);
                 EXPECT_EQ(redrawPending.load(), 1);
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"BARA.MDT", "CHOU.MDC"}));
}

// Entries lie 0x0D bytes apart, so AKI is at 1000:0300, BARA at 030D and CHOU at 031A. Deleting
// AKI moves the others up, which puts CHOU at 030D. The walk after each deletion fetches the new
// addresses; with the old ones the second request would go to the wrong place.
TEST_F(FileModeTest, DeleteResynchronisesAfterEachMarkedSong) {
    playerHolds({"AKI.MDT", "BARA.MDT", "CHOU.MDC"});
    daemon.clearJournal();
    // Mark AKI and CHOU; CHOU moves up to the second place once AKI is gone.
    keyboard.type(" \x18 d");
    script({{[&] {
                 const Lines requests = takeRequests();
                 EXPECT_EQ(requestNames(requests),
                           (Lines{"getPlaybackSetting", "stopPlay", "getExternalBuffer",
                                  "deleteSong", "getPlayState", "queryBuffer", "queryBuffer2",
                                  "deleteSong", "getPlayState", "queryBuffer", "queryBuffer2",
                                  "getExternalBuffer", "startPlay", "setPlaybackSetting"}));
                 // Stops the check before the two entries below are read by position.
                 ASSERT_EQ(requests.size(), 14u);
                 EXPECT_EQ(requests[3], "deleteSong 1000:0300 -> ok");
                 EXPECT_EQ(requests[7], "deleteSong 1000:030D -> ok");
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"BARA.MDT"}));
}

// Clear has no startPlay, as nothing is left to play, but the playback setting is still written
// back. The command only asks for a refresh, so the row keeps its mark and number until the idle
// turn after it.
TEST_F(FileModeTest, ClearKeepsPlayingStoppedAndRefreshes) {
    playerHolds({"AKI.MDT"});
    daemon.clearJournal();
    keyboard.press(pc98::scan::F1 + 3, 0);
    script({{[&] {
                 EXPECT_EQ(takeRequests(),
                           (Lines{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok",
                                  "clearBuffer -> ok", "setPlaybackSetting 0001 -> ok"}));
                 EXPECT_EQ(rowText(4), songRow('*', 1, "AKI", "MDT")) << "not refreshed yet";
             },
             ""},
            {[&] {
                 // An emptied buffer needs no walk, so the play state is the whole of the refresh.
                 EXPECT_EQ(requestNames(takeRequests()), (Lines{"getPlayState"}));
                 EXPECT_EQ(rowText(4), songRow(' ', 0, "AKI", "MDT"));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(daemon.statusValue("state"), "stopped");
}

// For BARA the player is stopped, pointed at the second entry and started, with one wait of
// PlayStartWait in between. The second Return is on CHOU, which is not held: no request goes out,
// not even the stop, and `waits` still has one element.
TEST_F(FileModeTest, ReturnPlaysTheCursorSongOnlyWhenThePlayerHoldsIt) {
    playerHolds({"AKI.MDT", "BARA.MDT"});
    daemon.clearJournal();
    keyboard.type("\x18\r");
    script({{[&] {
                 EXPECT_EQ(takeRequests(),
                           (Lines{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok",
                                  "playAt 1000:030D -> ok", "startPlay 0 -> ok",
                                  "setPlaybackSetting 0001 -> ok"}));
                 EXPECT_EQ(waits, (std::vector<int>{PlayStartWait}));
             },
             "\x18\r"},
            {[&] {
                 EXPECT_TRUE(takeRequests().empty()) << "CHOU is not in the buffer";
                 EXPECT_EQ(waits.size(), 1u);
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(daemon.statusValue("current-song"), "2 BARA.MDT");
}

struct BufferStepCase {
    const char* what;
    std::string before; // keys that take the player where the case starts
    pc98::BiosKey key;
    // What is specific to the case; the test puts the setting and the stop before it and the start
    // and the setting after it.
    Lines requests; // between stopPlay and startPlay
    std::string currentBuffer;
};

// Gives the key the general text scan code, so that it can be recognised only by its character.
constexpr pc98::BiosKey text(char c) {
    return {pc98::scan::Text, static_cast<std::uint8_t>(c)};
}

// Error 7 means that there is no buffer in that direction, and the mode then goes to buffer 1.
// From buffer 2 that takes one step back; from buffer 1 the answer cl=1 already is the goal, so
// asking is enough. The cases that begin with > start in buffer 2.
const BufferStepCase BufferStepCases[] = {
    {"> to the next buffer", "", text('>'), {"stepExternalBuffer next -> ok 2"}, "2"},
    {". like >", "", text('.'), {"stepExternalBuffer next -> ok 2"}, "2"},
    {"f.6 like >", "", {0x67, 0}, {"stepExternalBuffer next -> ok 2"}, "2"},
    {"> on the last buffer goes back to buffer 1",
     ">",
     text('>'),
     {"stepExternalBuffer next -> error 7", "getExternalBuffer -> ok cl=2",
      "stepExternalBuffer prev -> ok 1"},
     "1"},
    {"< on the first buffer stays",
     "",
     text('<'),
     {"stepExternalBuffer prev -> error 7", "getExternalBuffer -> ok cl=1"},
     "1"},
    {", back from the second buffer", ">", text(','), {"stepExternalBuffer prev -> ok 1"}, "1"},
    {"f.5 like <", ">", {0x66, 0}, {"stepExternalBuffer prev -> ok 1"}, "1"},
};

TEST_F(FileModeTest, BufferSwitchesBracketTheStepAndRefresh) {
    for (const BufferStepCase& c : BufferStepCases) {
        SCOPED_TRACE(c.what);
        keyboard.type(c.before);
        // The turns need this order: the keys of `before` ask for a refresh, the empty turn lets
        // it happen, and only then is the journal emptied and the key given. The third turn thus
        // sees the requests of this one key.
        script({{{}, ""}, // the refresh that the keys before asked for
                {[&] { daemon.clearJournal(); }, "", {c.key}},
                {[&] {
                     Lines expected{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok"};
                     expected.insert(expected.end(), c.requests.begin(), c.requests.end());
                     // No song was loaded in this test, so starting to play is refused. The
                     // sequence goes on regardless and writes the setting back.
                     expected.push_back("startPlay 0 -> error 3");
                     expected.push_back("setPlaybackSetting 0001 -> ok");
                     EXPECT_EQ(takeRequests(), expected);
                     EXPECT_EQ(redrawPending.load(), 1) << "refresh on the next idle turn";
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(daemon.statusValue("current-buffer"), c.currentBuffer);
        // Back to buffer 1 for the next case.
        program->songLoader.returnToExternalBuffer(1);
        // ESC came while the refresh was still pending. Left set, the flag would make the next
        // case begin with a refresh of its own.
        redrawPending.store(0);
    }
}

TEST_F(FileModeTest, PlayNumbersAndThePlayingMarkMoveTheCursor) {
    playerHolds({"CHOU.MDC", "AKI.MDT"});
    std::array<char, 12> name{};
    pc98::FarPtr second;
    // The walk has to begin with the first entry; the next call then gives the address of the
    // second, which playAt needs.
    ASSERT_EQ(program->player.firstBufferEntry(name), 0);
    ASSERT_EQ(program->player.nextBufferEntry(name, &second), 0);
    ASSERT_EQ(program->player.playAt(second), 0); // AKI is the current song
    // playAt changes only the player. The catalogue learns that AKI is playing from this
    // synchronising, and the * key goes by the catalogue.
    ASSERT_TRUE(program->catalogue.syncWithPlayer(program->player));
    ASSERT_NE(entry("AKI").flags & Playing, 0);

    struct Jump {
        const char* keys;
        ListCursor expected;
    };
    // The strings are split after \x02 because a hex escape takes in the digits that follow, and
    // \x021 would be one character. CLR goes to EKI first, so that a jump has somewhere to come
    // from.
    const Jump jumps[] = {
        {"\x02"
         "1",
         {3, 2}},      // CHOU has play number 1
        {"2", {1, 0}}, // AKI has 2
        {"\x02"
         "9",
         {5, 4}},          // no 9: the cursor stays on EKI
        {"0", {5, 4}},     // 0 never moves it
        {"*", {1, 0}},     // the playing song
        {"\x02:", {1, 0}}, // ':' like '*'
    };
    std::vector<Turn> turns;
    std::string keys;
    // Makes two turns of each jump, one that gives its keys and one that checks the cursor, since
    // the keys of a turn are handled only after its check.
    for (const Jump& jump : jumps) {
        turns.push_back({{}, jump.keys});
        turns.push_back({[&, jump] { EXPECT_EQ(cursor(), jump.expected) << jump.keys; }, ""});
    }
    turns.push_back(Quit);
    script(std::move(turns));
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(rowText(4), songRow('*', 2, "AKI", "MDT"));
}

// The song commands stop and start the player around their work; this key sends its one request
// and nothing else, the same for both letter cases.
TEST_F(FileModeTest, TimerKeyRaisesTheTimerRequestOnly) {
    keyboard.type("Tt");
    script({{[&] {
                 EXPECT_EQ(takeRequests(), (Lines{"resetTimer ax=0200 bx=0008 cx=0014",
                                                  "resetTimer ax=0200 bx=0008 cx=0014"}));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
}

// The page is brought up to date only when asked. The song added behind the mode's back stays
// unseen for a whole turn; then the player notifies, the flag is set, and the next idle turn walks
// the buffer and clears the flag.
TEST_F(FileModeTest, ANotificationRefreshesThePageOnTheIdleTurn) {
    installNotifyHandler();
    daemon.clearJournal();
    script({{[&] {
                 // Another program adds a song; nothing tells the mode yet.
                 ASSERT_TRUE(pc98::dos().changeDirectory("C:\\S"));
                 // Goes straight to the player with a bare name, which is why the current
                 // directory was changed first.
                 ASSERT_EQ(program->player.addSong("BARA.MDT"), 0);
             },
             ""},
            {[&] {
                 EXPECT_EQ(rowText(5), songRow(' ', 0, "BARA", "MDT")) << "no refresh unasked";
                 EXPECT_EQ(requestNames(takeRequests()), (Lines{"addSong"}));
                 ASSERT_TRUE(daemon.event(1, 0));
                 waitForRedraw();
                 ASSERT_EQ(redrawPending.load(), 1);
             },
             ""},
            {[&] {
                 EXPECT_EQ(redrawPending.load(), 0);
                 EXPECT_EQ(requestNames(takeRequests()),
                           (Lines{"getPlayState", "queryBuffer", "queryBuffer2"}));
                 EXPECT_EQ(rowText(5), songRow('*', 1, "BARA", "MDT"));
                 EXPECT_EQ(rowAttribute(4), attribute(White + Reverse));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// The flag has to be cleared before the walk begins. Cleared afterwards, a notification that
// arrived during the walk would be lost and the page would miss that change. The two sets of three
// requests are the refresh asked for and the one more that the notification causes.
TEST_F(FileModeTest, ANotificationDuringTheRefreshCausesOneMore) {
    playerHolds({"BARA.MDT"}); // a song to walk over
    installNotifyHandler();
    // Between the refresh's first request and its walk the player really notifies: the
    // daemon calls slot 1 and the handler stores the flag on the link's thread.
    const pc98::FarPtr player = machine.getVector(0xED);
    // Lets only the first walk be interrupted. Otherwise the second refresh would raise the flag
    // again, and so on without end.
    bool injected = false;
    const pc98::FarPtr interposer = machine.addFarProcedure([&](pc98::Registers& regs) {
        if (!injected && regs.ah() == 0x04) { // queryBuffer: the walk begins
            injected = true;
            EXPECT_TRUE(daemon.event(1, 0));
            waitForRedraw();
            EXPECT_EQ(redrawPending.load(), 1) << "the notification arrived during the walk";
        }
        // Every call goes on to the real player, so the mode gets its usual answers and the
        // daemon's journal stays complete.
        machine.callFar(player, regs);
    });
    machine.setVector(0xED, interposer);
    script({{[&] {
                 daemon.clearJournal();
                 redrawPending.store(1);
             },
             ""},
            {[&] {
                 EXPECT_TRUE(injected);
                 EXPECT_EQ(redrawPending.load(), 1) << "the notification is kept";
             },
             ""},
            {[&] {
                 EXPECT_EQ(redrawPending.load(), 0);
                 EXPECT_EQ(requestNames(takeRequests()),
                           (Lines{"getPlayState", "queryBuffer", "queryBuffer2", "getPlayState",
                                  "queryBuffer", "queryBuffer2"}));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    // The player's own vector goes back before the procedure is removed, so the vector never leads
    // to a procedure that is gone. The procedure also refers to locals of this test.
    machine.setVector(0xED, player);
    machine.removeFarProcedure(interposer);
}

// HOME and CLR move the cursor and ask for a refresh as well; N and n only ask. The flag is still
// set in the turn after the key and is cleared by the one after that. The player holds nothing, so
// the refresh is a single getPlayState.
TEST_F(FileModeTest, HomeClrAndNAskForARefresh) {
    const char* keys[] = {"\x14", "\x02", "N", "n"};
    for (const char* key : keys) {
        SCOPED_TRACE(static_cast<int>(key[0]));
        script({{[&] { daemon.clearJournal(); }, key},
                {[&] { EXPECT_EQ(redrawPending.load(), 1); }, ""},
                {[&] {
                     EXPECT_EQ(redrawPending.load(), 0);
                     EXPECT_EQ(requestNames(takeRequests()), (Lines{"getPlayState"}));
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
    }
}

TEST_F(FileModeTest, SelectWithoutAnIndexShowsTheErrorAndChangesNothing) {
    const std::vector<pc98::Cell> screenBefore = cells(Rect{1, 1, 80, 24});
    keyboard.type("\x18");
    keyboard.press(0x6A, 0); // f.9
    const std::string message = messageText(ErrNoIndex);
    // The window's place follows from the length of the message in bytes, so the test reads the
    // right columns whatever the text is. The message is on the window's third row, after one
    // column of frame.
    const Rect errorWindow = errorWindowRect(static_cast<int>(message.size()));
    script({{[&] {
                 // The error window waits for its key.
                 EXPECT_EQ(
                     pc98::testing::rowSjis(console, errorWindow.top + 2, errorWindow.left + 1,
                                            errorWindow.left + static_cast<int>(message.size())),
                     message);
             },
             "x"},
            {[&] {
                 // The cursor was moved to BARA beforehand, so an unchanged cursor can be told
                 // from one that was reset to the first song.
                 EXPECT_EQ(cursor(), (ListCursor{2, 1}));
                 EXPECT_EQ(program->catalogue.fileListCount(), 5);
                 EXPECT_EQ(rowAttribute(5), attribute(White + Reverse));
                 // Columns 1 to 49 are those to the left of the page; they were blank and must be
                 // blank again.
                 EXPECT_EQ(rowText(errorWindow.top + 2, 1, 49), std::string(49, ' '))
                     << "the error window is gone";
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// The cursor goes down twice, space marks CHOU and moves on to DAIGO, and TAB leaves. Coming back
// shows exactly those cells, though the window was cleared in the meantime.
TEST_F(FileModeTest, ReturningShowsThePageAsLeftThenRefreshesWhenAsked) {
    settings.packageFile = "C:\\MDT.KLP";
    keyboard.type("\x18\x18 \t"); // mark CHOU, the cursor on DAIGO
    script({});
    ASSERT_EQ(runFileMode(ModeFile), ModePackage);
    const std::vector<pc98::Cell> left = cells(mainWindow->inner);

    // Something else draws in the main window meanwhile (the package mode does).
    console.selectWindow(50, 4, 79, 23);
    // Without this the old cells would still be on the console, and the comparison would hold even
    // if the mode redrew nothing.
    console.clearWindow();
    script({{[&] { EXPECT_EQ(cells(mainWindow->inner), left); }, "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);

    // Entered with the refresh bit after the player's buffer changed.
    playerHolds({"AKI.MDT"});
    // Two stages: the page is first put back as it was left, without AKI's play number, and the
    // refresh that the bit asks for comes on the idle turn. Mark and cursor survive both, CHOU in
    // yellow on row 6 and DAIGO reversed on row 7.
    script({{[&] {
                 EXPECT_EQ(cells(mainWindow->inner), left) << "put back first";
                 EXPECT_EQ(redrawPending.load(), 1);
             },
             ""},
            {[&] {
                 EXPECT_EQ(rowText(4), songRow('*', 1, "AKI", "MDT"));
                 EXPECT_EQ(rowAttribute(5), attribute(White));
                 EXPECT_EQ(rowAttribute(6), attribute(Yellow)) << "CHOU still marked";
                 EXPECT_EQ(rowAttribute(7), attribute(White + Reverse));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile | ModeRefresh), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

TEST_F(FileModeTest, PackageCommandNeedsMarksAndAPackageFile) {
    // No mark: P does nothing (no prompt opens, ESC then quits).
    keyboard.type("P");
    script({Quit});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);

    // A mark, no package file: the prompt asks first; ESC there keeps the mark.
    keyboard.type(" \x05p");
    script({{[&] { EXPECT_EQ(rowText(8, 8, 21), " package file "); }, "\x1B"}, Quit});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    // ESC in the prompt must leave no half-entered name behind, or a later TAB would take the file
    // as named.
    EXPECT_EQ(settings.packageFile, nullptr);
    EXPECT_EQ(markedCount(), 1);
    EXPECT_NE(entry("AKI").flags & Marked, 0);
}

// A package written to the file makes the list that the package mode holds out of date. The mode
// therefore adds ModeRefresh when it leaves for the package mode; quitting returns plain ModeQuit,
// since nobody will read the list.
TEST_F(FileModeTest, WritingAPackageAddsTheRefreshValueButQuitStillQuits) {
    keyboard.type("  P"); // AKI and BARA
    // The file prompt, then the title prompt.
    script({{{}, "C:\\NEW.KLP\r"}, {{}, "MIX\r"}, Quit});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_STREQ(settings.packageFile, "C:\\NEW.KLP");
    EXPECT_EQ(sandbox.readFile("NEW.KLP"), "\r\n:MIX:\r\nAKI.MDT\r\nBARA.MDT\r\n");
    EXPECT_EQ(markedCount(), 0);

    // The second visit finds the cursor on CHOU, where marking AKI and BARA had left it, and their
    // marks were cleared by the writing. So only CHOU goes into the second package.
    keyboard.type(" P"); // CHOU
    // The file is named by now, so the title prompt is the only one to answer before TAB. The new
    // package is appended after the first.
    script({{{}, "TWO\r"}, {{}, "\t"}});
    EXPECT_EQ(runFileMode(ModeFile), ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(sandbox.readFile("NEW.KLP"),
              "\r\n:MIX:\r\nAKI.MDT\r\nBARA.MDT\r\n\r\n:TWO:\r\nCHOU.MDC\r\n");
}

TEST_F(FileModeTest, AFileNamedForAPackageIsReadByThePackageModeEvenWhenNothingIsWritten) {
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":ONE:\r\naki.mdt\r\n"));
    keyboard.type(" P");
    // The file prompt names the file, ESC in the title prompt writes nothing.
    script({{{}, "C:\\MDT.KLP\r"}, {{}, "\x1B"}, {{}, "\t"}});
    // The refresh bit is there although the file was not touched: a file was newly named, and its
    // package has not been read yet.
    EXPECT_EQ(runFileMode(ModeFile), ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0);
    EXPECT_STREQ(settings.packageFile, "C:\\MDT.KLP");
    EXPECT_EQ(sandbox.readFile("MDT.KLP"), ":ONE:\r\naki.mdt\r\n");
    EXPECT_EQ(markedCount(), 1) << "the mark stays";
}

TEST_F(FileModeTest, TabWithoutAPackageFileAsksForOneAndLoadsItsList) {
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":ONE:\r\naki.mdt\r\n:TWO:\r\n"));
    keyboard.type("\t");
    // ESC in the prompt: the mode goes on; the second TAB names the file.
    script({{{}, "\x1B"}, {{}, "\t"}, {{}, "C:\\MDT.KLP\r"}});
    EXPECT_EQ(runFileMode(ModeFile), ModePackage);
    EXPECT_EQ(overruns, 0);
    EXPECT_STREQ(settings.packageFile, "C:\\MDT.KLP");
    // The same address and not just the same text: the setting points into the text kept in
    // fileSelect, so it is valid only as long as that is and changes with it.
    EXPECT_EQ(settings.packageFile, program->fileSelect.packageName.text);
    // TWO has no songs and still counts as a package.
    EXPECT_EQ(program->packages.packageCount(), 2);
}

TEST_F(FileModeTest, NoMemoryForTheReadingWindowLoadsNothing) {
    const std::string message = messageText(ErrNoMemory);
    const Rect errorWindow = errorWindowRect(static_cast<int>(message.size()));
    // The failure is armed after the page is up and just before the key is given, so that the
    // request that fails is the reading window's and not one made earlier.
    script({{[&] { pc98::farHeap().failRequest(1); }, "A"},
            {[&] {
                 EXPECT_EQ(
                     pc98::testing::rowSjis(console, errorWindow.top + 2, errorWindow.left + 1,
                                            errorWindow.left + static_cast<int>(message.size())),
                     message);
             },
             "x"},
            {[&] {
                 const Lines names = requestNames(takeRequests());
                 // No song is sent to the player, but the stop made before the window was tried is
                 // still followed by a start, so the command does not leave the player silent.
                 EXPECT_EQ(std::count(names.begin(), names.end(), "addSong"), 0);
                 EXPECT_EQ(std::count(names.begin(), names.end(), "startPlay"), 1);
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_TRUE(songsOf(daemon.status(), 1).empty());
}

TEST_F(FileModeTest, ModeChangeProgramAndShellRunAndGiveTheScreenBack) {
    // The scripts take the place of the two programs and append a line each to one file, so the
    // file shows how often and in which order they ran. The shell's line also shows its number of
    // arguments, which is 0.
    ASSERT_TRUE(sandbox.writeScript("BIN/KLS.COM", "echo mode >> C.TXT\n"));
    ASSERT_TRUE(sandbox.writeScript("BIN/SHELL.COM", "echo shell $# >> C.TXT\n"));
    settings.modeProgram = "C:\\BIN\\KLS";
    // M, m and f.7 give the three lines of the mode program and ! gives the shell's. None of them
    // needs a turn of its own, because the keys are all pending before the mode starts.
    keyboard.type("Mm");
    keyboard.press(0x68, 0); // f.7
    keyboard.type("!");
    script({{[&] {
                 // After the programs the title is drawn as before and the cursor is hidden again,
                 // and the player was asked nothing.
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x20E));
                 EXPECT_EQ(console.cursorShape(), pc98::CursorShape::Hidden);
                 EXPECT_TRUE(takeRequests().empty());
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(sandbox.readFile("C.TXT"), "mode\nmode\nmode\nshell 0\n");
}

TEST_F(FileModeTest, HelpOpensOverThePageWithTheTitleUnderlined) {
    // Columns 1 to 48 lie to the left of the page, where the help window opens. Comparing the
    // cells afterwards shows that it put back what it covered.
    const std::vector<pc98::Cell> before = cells(Rect{1, 1, 48, 24});
    keyboard.type("\x1D");
    script({{[&] {
                 // While the help is open the title changes from 0x20E to 0x40E, which marks the
                 // mode as not being the active window; any key closes the help and restores it.
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x40E));
                 EXPECT_EQ(rowText(5, 6, 39), " MDT file select mode Help Window ");
             },
             "x"},
            {[&] {
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x20E));
                 EXPECT_EQ(cells(Rect{1, 1, 48, 24}), before);
                 EXPECT_EQ(rowText(4), songRow(' ', 0, "AKI", "MDT"));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// Every key of the mode's table, by each of the keys that give its KeyCode (both letter
// cases, the function key, the special key and its CTRL form): what the player is asked,
// where the cursor goes and whether the mode asks for a refresh itself (A and X leave that
// to the player's notifications, which no handler receives here). The player holds AKI
// (play number 1, the current song) in buffer 1 at the start of each case.
struct KeyCase {
    const char* what;
    std::vector<pc98::BiosKey> keys;
    ListCursor start;
    Lines requests;
    ListCursor after;
    int refresh; // redrawPending afterwards
    int marked;  // MarkedCount afterwards
};

// The character is 0, so the mode must know the key by its scan code. In the table these stand
// beside text(), which does the opposite.
constexpr pc98::BiosKey special(std::uint8_t scan) {
    return {scan, 0};
}
// `n` counts from 1 as on the keys: function(3) is F1 + 2.
constexpr pc98::BiosKey function(int n) {
    return {static_cast<std::uint8_t>(pc98::scan::F1 + n - 1), 0};
}

// Nothing is marked, so the cursor's song AKI is added although it is held. The buffer is asked
// for twice, before and after the loading. Only append raises the timer request at the end.
const Lines AppendRequests{"getPlaybackSetting", "stopPlay",  "getExternalBuffer",  "addSong",
                           "getExternalBuffer",  "startPlay", "setPlaybackSetting", "resetTimer"};
const Lines ExchangeRequests{"getPlaybackSetting", "stopPlay",          "getExternalBuffer",
                             "clearBuffer",        "addSong",           "getExternalBuffer",
                             "startPlay",          "setPlaybackSetting"};
const Lines DeleteRequests{"getPlaybackSetting", "stopPlay",  "getExternalBuffer", "deleteSong",
                           "getExternalBuffer",  "startPlay", "setPlaybackSetting"};
// The only sequence with a stop but no start.
const Lines ClearRequests{"getPlaybackSetting", "stopPlay", "clearBuffer", "setPlaybackSetting"};
// At buffer 1 there is no previous one: back to buffer 1, which asks for the number.
const Lines PreviousRequests{"getPlaybackSetting", "stopPlay",  "stepExternalBuffer",
                             "getExternalBuffer",  "startPlay", "setPlaybackSetting"};
const Lines NextRequests{"getPlaybackSetting", "stopPlay", "stepExternalBuffer", "startPlay",
                         "setPlaybackSetting"};
const Lines PlayRequests{"getPlaybackSetting", "stopPlay", "playAt", "startPlay",
                         "setPlaybackSetting"};
const Lines TimerRequests{"resetTimer"};

// Each is a row that counts from 1 and an index that counts from 0. With five songs the page is
// not full, so the row is always the index plus one.
const ListCursor First{1, 0}, Middle{3, 2}, Last{5, 4};

// The moving keys start in the middle, so that a move in either direction can be seen. The list is
// shorter than the page, so ROLL UP and ROLL DOWN end on its last and first song. The cases for 1
// and * lead to AKI, which is both number 1 and the playing song.
const KeyCase KeyCases[] = {
    {"A", {text('A')}, First, AppendRequests, First, 0, 0},
    {"a", {text('a')}, First, AppendRequests, First, 0, 0},
    {"f.1", {function(1)}, First, AppendRequests, First, 0, 0},
    {"X", {text('X')}, First, ExchangeRequests, First, 0, 0},
    {"x", {text('x')}, First, ExchangeRequests, First, 0, 0},
    {"f.2", {function(2)}, First, ExchangeRequests, First, 0, 0},
    {"D", {text('D')}, First, DeleteRequests, First, 1, 0},
    {"d", {text('d')}, First, DeleteRequests, First, 1, 0},
    {"f.3", {function(3)}, First, DeleteRequests, First, 1, 0},
    {"C", {text('C')}, First, ClearRequests, First, 1, 0},
    {"c", {text('c')}, First, ClearRequests, First, 1, 0},
    {"f.4", {function(4)}, First, ClearRequests, First, 1, 0},
    {"<", {text('<')}, First, PreviousRequests, First, 1, 0},
    {",", {text(',')}, First, PreviousRequests, First, 1, 0},
    {"f.5", {function(5)}, First, PreviousRequests, First, 1, 0},
    {">", {text('>')}, First, NextRequests, First, 1, 0},
    {".", {text('.')}, First, NextRequests, First, 1, 0},
    {"f.6", {function(6)}, First, NextRequests, First, 1, 0},
    {"T", {text('T')}, First, TimerRequests, First, 0, 0},
    {"t", {text('t')}, First, TimerRequests, First, 0, 0},
    {"return", {{pc98::scan::Return, 0x0D}}, First, PlayRequests, First, 0, 0},
    {"CTRL+M", {text('\x0D')}, First, PlayRequests, First, 0, 0},
    {"N", {text('N')}, Middle, {}, Middle, 1, 0},
    {"n", {text('n')}, Middle, {}, Middle, 1, 0},
    {"cursor up", {special(pc98::scan::Up)}, Middle, {}, {2, 1}, 0, 0},
    {"CTRL+E", {text('\x05')}, Middle, {}, {2, 1}, 0, 0},
    {"cursor down", {special(pc98::scan::Down)}, Middle, {}, {4, 3}, 0, 0},
    {"CTRL+X", {text('\x18')}, Middle, {}, {4, 3}, 0, 0},
    {"ROLL UP", {special(pc98::scan::RollUp)}, Middle, {}, Last, 0, 0},
    {"CTRL+Z", {text('\x1A')}, Middle, {}, Last, 0, 0},
    {"ROLL DOWN", {special(pc98::scan::RollDown)}, Middle, {}, First, 0, 0},
    {"CTRL+W", {text('\x17')}, Middle, {}, First, 0, 0},
    {"HOME", {special(pc98::scan::HomeClr)}, Middle, {}, First, 1, 0},
    {"CTRL+T", {text('\x14')}, Middle, {}, First, 1, 0},
    {"CLR", {special(pc98::scan::ShiftHomeClr)}, Middle, {}, Last, 1, 0},
    {"CTRL+B", {text('\x02')}, Middle, {}, Last, 1, 0},
    {"space", {{pc98::scan::Space, ' '}}, Middle, {}, {4, 3}, 0, 1},
    {"1: the song with play number 1", {text('1')}, Middle, {}, First, 0, 0},
    {"2: no song has it", {text('2')}, Middle, {}, Middle, 0, 0},
    {"0 never moves", {text('0')}, Last, {}, Last, 0, 0},
    {"*: the playing song", {text('*')}, Middle, {}, First, 0, 0},
    {": like *", {text(':')}, Middle, {}, First, 0, 0},
    {"Z means nothing", {text('Z')}, Middle, {}, Middle, 0, 0},
    {"z means nothing", {text('z')}, Middle, {}, Middle, 0, 0},
    {"STOP means nothing", {special(pc98::scan::Stop)}, Middle, {}, Middle, 0, 0},
    {"cursor right means nothing", {special(pc98::scan::Right)}, Middle, {}, Middle, 0, 0},
};

TEST_F(FileModeTest, EveryKeyOfTheTableDoesItsCommand) {
    for (const KeyCase& c : KeyCases) {
        SCOPED_TRACE(c.what);
        // The cases that step forward leave the player in buffer 2. It has to be back in buffer 1
        // before the clearing, or the wrong buffer would be emptied.
        program->songLoader.returnToExternalBuffer(1);
        ASSERT_EQ(program->player.clearBuffer(), 0);
        playerHolds({"AKI.MDT"});
        ASSERT_NE(entry("AKI").flags & Playing, 0);
        for (int position = 0; position < program->catalogue.fileListCount(); ++position) {
            FileEntry& song = *program->catalogue.fileListEntry(position);
            // Takes away only the mark. The other flags come from the index and the player and are
            // needed for the case. The count is kept apart from the flags and has to be reset with
            // them.
            song.flags = static_cast<std::uint16_t>(song.flags & ~Marked);
        }
        program->fileSelect.markedCount = 0;
        program->fileSelect.list.cursor = c.start;
        program->fileSelect.list.shown = 0; // the page is drawn from the cursor
        redrawPending.store(0);
        daemon.clearJournal();

        for (const pc98::BiosKey key : c.keys) {
            keyboard.press(key);
        }
        script({{[&] {
                     EXPECT_EQ(requestNames(takeRequests()), c.requests);
                     EXPECT_EQ(cursor(), c.after);
                     // Page row 1 is console row 4, hence the 3.
                     EXPECT_EQ(rowAttribute(3 + c.after.row), attribute(White + Reverse));
                     EXPECT_EQ(redrawPending.load(), c.refresh);
                     EXPECT_EQ(markedCount(), c.marked);
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
    }
}

// R deletes the songs unpacked from archives so far, unless they are to be kept (-k).
class UnpackedFileModeTest : public ModeTest {
protected:
    // TMP names the directory that songs from an archive are unpacked into.
    UnpackedFileModeTest() : ModeTest({}, {{"TMP", "C:\\TMP"}}) {}

    void SetUp() override {
        ModeTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::ifstream in(std::string(KLC_SOURCE_DIR) + "/tests/fixtures/lha/SONGS.LZH",
                         std::ios::binary);
        const std::string archive{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        // A file that could not be opened reads as an empty string, so this also catches a missing
        // fixture.
        ASSERT_FALSE(archive.empty());
        ASSERT_TRUE(sandbox.makeDirectory("TMP"));
        ASSERT_TRUE(sandbox.writeFile("S/SONGS.LZH", archive));
        // Comes after the archive has been written, so that its members are listed when the
        // catalogue is built.
        prepare({"S/AKI.MDT"}); // AKI, then the members OTHER and SONG
    }
};

struct UnpackedCase {
    const char* what;
    char key;
    std::uint8_t keepExtracted;
    bool kept;
};

const UnpackedCase UnpackedCases[] = {
    {"R deletes", 'R', 0, false},
    {"r deletes", 'r', 0, false},
    {"R with -k keeps", 'R', 1, true},
};

// Append has to unpack SONG before the player can load it, so the file in TMP and the entry in the
// loader's list appear together. R must remove both or, when the songs are to be kept, neither.
TEST_F(UnpackedFileModeTest, RDeletesTheUnpackedSongsUnlessTheyAreKept) {
    for (const UnpackedCase& c : UnpackedCases) {
        SCOPED_TRACE(c.what);
        settings.keepExtracted = c.keepExtracted;
        // To SONG, the last entry, and append it: lha unpacks it into TMP.
        script({{{},
                 "\x02"
                 "A"},
                {[&] {
                     ASSERT_TRUE(sandbox.existsOnHost("TMP/SONG.MDT"));
                     ASSERT_EQ(program->songLoader.unpackedFiles().count(), 1);
                 },
                 std::string(1, c.key)},
                {[&] {
                     EXPECT_EQ(sandbox.existsOnHost("TMP/SONG.MDT"), c.kept);
                     EXPECT_EQ(program->songLoader.unpackedFiles().count(), c.kept ? 1 : 0);
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
        // The next case unpacks afresh.
        program->songLoader.deleteUnpackedFiles();
        // Holds after the case with keepExtracted set as well: the loader deletes when told to,
        // and it is the R command that looks at the setting.
        ASSERT_FALSE(sandbox.existsOnHost("TMP/SONG.MDT"));
    }
}

// No memory for a package prompt: the error window says so, the mode goes on, nothing is
// named or written and the mark stays.
struct PromptMemoryCase {
    const char* what;
    const char* packageFile; // named before
    char key;
};

// In the third case the file is named already, so P goes straight to the title prompt and the
// failing request is that prompt's.
const PromptMemoryCase PromptMemoryCases[] = {
    {"P: the package file prompt", nullptr, 'P'},
    {"TAB: the package file prompt", nullptr, '\t'},
    {"P: the package title prompt", "C:\\MDT.KLP", 'p'},
};

TEST_F(FileModeTest, NoMemoryForAPackagePromptIsShownAndTheModeGoesOn) {
    const std::string message = messageText(ErrNoMemory);
    const Rect errorWindow = errorWindowRect(static_cast<int>(message.size()));
    for (const PromptMemoryCase& c : PromptMemoryCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":ONE:\r\naki.mdt\r\n"));
        settings.packageFile = c.packageFile;
        program->fileSelect.markedCount = 0;
        // Flag and count are reset together, because space toggles the flag and counts
        // accordingly. A mark left from the case before would be taken off by the space below.
        entry("AKI").flags = static_cast<std::uint16_t>(entry("AKI").flags & ~Marked);
        program->fileSelect.list.cursor = ListCursor{};
        program->fileSelect.list.shown = 0;
        keyboard.type(" \x05"); // mark AKI, back to it
        script({{[&] { pc98::farHeap().failRequest(1); }, std::string(1, c.key)},
                {[&] {
                     // Turns off any failure still armed, so that only the prompt is affected and
                     // the rest of the mode has its memory.
                     pc98::farHeap().clearFailures();
                     EXPECT_EQ(pc98::testing::rowSjis(
                                   console, errorWindow.top + 2, errorWindow.left + 1,
                                   errorWindow.left + static_cast<int>(message.size())),
                               message);
                 },
                 "x"},
                {[&] {
                     EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x20E));
                     // The name must be as it was, a null pointer in the first two cases and the
                     // given file in the third.
                     EXPECT_EQ(settings.packageFile, c.packageFile);
                     EXPECT_EQ(markedCount(), 1);
                     EXPECT_NE(entry("AKI").flags & Marked, 0);
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(sandbox.readFile("MDT.KLP"), ":ONE:\r\naki.mdt\r\n");
    }
}

// A playback setting that cannot be read is written back as 0: the write goes out all
// the same, as every command's sequence ends with it.
TEST_F(FileModeTest, AnUnreadablePlaybackSettingIsWrittenBackAsZero) {
    // One key for each command that brackets its work with reading and writing the setting.
    const char* keys[] = {"C", "A", "X", "D", "<", ">", "\r"};
    for (const char* key : keys) {
        SCOPED_TRACE(static_cast<int>(key[0]));
        program->songLoader.returnToExternalBuffer(1);
        ASSERT_EQ(program->player.clearBuffer(), 0);
        playerHolds({"AKI.MDT"});
        program->fileSelect.list.cursor = ListCursor{};
        program->fileSelect.list.shown = 0;
        daemon.clearJournal();
        // Created after the songs are loaded and the journal is emptied, so the refusal can hit
        // only the mode's own request. It ends with the case, and the next one prepares
        // undisturbed.
        RefusedRequest refusal(machine, PlaybackSettingRequest, 0x00);
        // The first idle turn gives the key, the next one checks what it asked.
        script({{{}, key},
                {[&] {
                     const Lines requests = takeRequests();
                     EXPECT_EQ(refusal.refused, 1);
                     EXPECT_EQ(settingWrites(requests), (Lines{"setPlaybackSetting 0000 -> ok"}));
                     ASSERT_FALSE(requests.empty());
                     // The refused request never reached the daemon, so its journal begins with
                     // the stop that follows it.
                     EXPECT_EQ(requestNames(requests).front(), "stopPlay");
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
    }
}

// When the player does not tell its current external buffer, no buffer is remembered and
// none is stepped back to: the number is asked once.
struct UntoldBufferCase {
    const char* key;
    Lines requests;
};

// The usual sequences without either getExternalBuffer: the first is refused and so missing from
// the daemon's journal, and the second is not sent because there is no number to compare with.
const UntoldBufferCase UntoldBufferCases[] = {
    {"A",
     {"getPlaybackSetting", "stopPlay", "addSong", "startPlay", "setPlaybackSetting",
      "resetTimer"}},
    {"X",
     {"getPlaybackSetting", "stopPlay", "clearBuffer", "addSong", "startPlay",
      "setPlaybackSetting"}},
    {"D", {"getPlaybackSetting", "stopPlay", "deleteSong", "startPlay", "setPlaybackSetting"}},
};

TEST_F(FileModeTest, AnUntoldExternalBufferIsNotSteppedBackTo) {
    for (const UntoldBufferCase& c : UntoldBufferCases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(program->player.clearBuffer(), 0);
        playerHolds({"AKI.MDT"});
        program->fileSelect.list.cursor = ListCursor{};
        program->fileSelect.list.shown = 0;
        daemon.clearJournal();
        RefusedRequest refusal(machine, ExternalBufferRequest, 0x00);
        script({{{}, c.key},
                {[&] {
                     // One refusal means one question. A command that asked again after the
                     // loading would count two.
                     EXPECT_EQ(refusal.refused, 1);
                     EXPECT_EQ(requestNames(takeRequests()), c.requests);
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
    }
}

// A buffer step refused with an error other than 7 is passed over: no step back to
// buffer 1, and playing starts again all the same.
TEST_F(FileModeTest, ABufferStepRefusedForAnotherReasonIsPassedOver) {
    for (const char* key : {">", "<"}) {
        SCOPED_TRACE(key);
        daemon.clearJournal();
        // Refuses the step and not the question for the buffer number, which the test before this
        // one refuses with 0x00.
        RefusedRequest refusal(machine, ExternalBufferRequest, 0x01);
        script({{{}, key},
                {[&] {
                     EXPECT_EQ(refusal.refused, 1);
                     // Only the four requests around the step are left. After error 7 a
                     // getExternalBuffer would follow; here it does not, and the refresh is asked
                     // for all the same.
                     EXPECT_EQ(requestNames(takeRequests()),
                               (Lines{"getPlaybackSetting", "stopPlay", "startPlay",
                                      "setPlaybackSetting"}));
                     EXPECT_EQ(redrawPending.load(), 1);
                 },
                 "\x1B"}});
        EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(daemon.statusValue("current-buffer"), "1");
    }
}

} // namespace
} // namespace klc::test

namespace klc::test {
namespace {

// AKI and BARA have index records; the rest show their names.
constexpr char IndexText[] = "\"Aki no uta\",\"Abe\",\"Sato\",\"Kato\",0,\"AKI.MDT\"\n"
                             "\"Bara no hana\",\"Ito\",\"Sato\",\"Kato\",0,\"BARA.MDT\"\n";

// The same five songs with an index for two of them, so that titles and names appear on one page.
class IndexedFileModeTest : public ModeTest {
protected:
    void SetUp() override {
        ModeTest::SetUp();
        if (!HasFatalFailure()) {
            prepare(Songs, IndexText);
        }
    }
    const ListCursor& cursor() const { return program->fileSelect.list.cursor; }
};

// Five columns for mark and number, 24 for the title and a blank make the 30 of a row. The title
// may have at most 24 bytes, since the subtraction is unsigned. "Aki no uta" has 10 and gets 14
// blanks.
std::string titleRow(const std::string& title) {
    return "     " + title + std::string(24 - title.size(), ' ') + " ";
}

TEST_F(IndexedFileModeTest, IndexedSongsShowTheirTitles) {
    script({{[&] {
                 EXPECT_EQ(rowText(4), titleRow("Aki no uta"));
                 EXPECT_EQ(rowText(5), titleRow("Bara no hana"));
                 EXPECT_EQ(rowText(6), songRow(' ', 0, "CHOU", "MDC"));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

TEST_F(IndexedFileModeTest, AConditionRebuildsTheListAndShowsItFromItsFirstSong) {
    // The cursor is put on BARA first. The condition leaves only AKI, so a cursor kept at index 1
    // would point past the list; it has to return to {1, 0}.
    keyboard.type("\x18S");
    script({{[&] {
                 // As with the help, the title is underlined while the dialog is open and reversed
                 // again once it has closed.
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x40E));
                 EXPECT_EQ(rowText(8, 20, 37), " Select Condition ");
             },
             "\x18\r"}, // the first singer, Abe: only AKI
            {[&] {
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x20E));
                 EXPECT_EQ(program->catalogue.fileListCount(), 1);
                 EXPECT_EQ(cursor(), (ListCursor{1, 0}));
                 EXPECT_EQ(rowText(4), titleRow("Aki no uta"));
                 EXPECT_EQ(rowAttribute(4), attribute(White + Reverse));
                 // The four rows that songs have just left must be blanked along with the rest of
                 // the page.
                 for (int row = 5; row <= 23; ++row) {
                     EXPECT_EQ(rowText(row), Blank30) << row;
                 }
                 EXPECT_EQ(rowText(9, 19, 48), std::string(30, ' ')) << "the dialog is gone";
             },
             "s\x14\r"}, // any singer again: every song
            {[&] {
                 EXPECT_EQ(program->catalogue.fileListCount(), 5);
                 EXPECT_EQ(rowText(8), songRow(' ', 0, "EKI", "MDT"));
                 EXPECT_EQ(rowAttribute(4), attribute(White + Reverse));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// Each search takes two turns: "/" opens the prompt, and the next turn types the text into it.
// CHOU, DAIGO and EKI have no titles, so the match comes from the index. The failed search starts
// on BARA and not on the first song, which shows that the cursor is kept and not reset.
TEST_F(IndexedFileModeTest, SearchMovesTheCursorToTheSongFound) {
    // "hana" is in BARA's title only; "ZZZ" is nowhere and leaves the cursor.
    keyboard.type("/");
    script({{{}, "hana\r"},
            {[&] {
                 EXPECT_EQ(cursor(), (ListCursor{2, 1}));
                 EXPECT_EQ(rowAttribute(5), attribute(White + Reverse));
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x20E));
             },
             "/"},
            {{}, "ZZZ\r"},
            {[&] {
                 EXPECT_EQ(cursor(), (ListCursor{2, 1}));
             },
             "\x1B"}});
    EXPECT_EQ(runFileMode(ModeFile), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

} // namespace
} // namespace klc::test
