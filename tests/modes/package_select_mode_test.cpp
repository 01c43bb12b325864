// The package select mode driven by scripted keys against a real klang daemon: the
// package list and its page kept between visits, the detail window of one package, what
// the player was asked in which order, and what the mode returns.
#include "mode_fixture.h"
#include "src/base/messages.h"

#include <cstdio>

namespace klc::test {
namespace {

// Colour words of the kind windows are opened with; attribute() turns one into the byte a console
// cell holds. White + Reverse gives 0x20F, the word of a highlighted row. Adding works like OR
// because 15 and 0x200 share no bits.
constexpr std::uint16_t White = 15, Reverse = 0x200;
// A turn without a check that queues ESC. ESC leaves the mode only from the package list; while a
// detail window is open it closes just that window, so this turn has to come after the detail is
// gone.
const Turn Quit{{}, "\x1B"};

// A 29-byte key, and one whose 26th byte begins a double-byte character (漢).
constexpr char LongKey[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123";
// The literal is split after \xBF because a hexadecimal escape takes in every hex digit that
// follows it; joined, the digits 1 and 2 would become part of the escape. The bytes are 25
// letters, 2 for the character and 2 digits, 29 together.
constexpr char LongKanjiKey[] = "ABCDEFGHIJKLMNOPQRSTUVWXY\x8A\xBF"
                                "12";
// sizeof counts the terminating zero, hence the minus one. The title cases rely on both keys being
// longer than 26 bytes, and keyRow on their being no longer than 30.
static_assert(sizeof LongKey - 1 == 29 && sizeof LongKanjiKey - 1 == 29);

// Two digits with a leading zero, so numbered(7) is "S07". The files on the drive, the package
// text and the expected rows all take their names from here and so stay in step.
std::string numbered(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "S%02d", n);
    return name;
}

// Writes 23 songs: three with their own names, one of them an .MDC, and S01 to S20. The package
// text also names nai, nai1 and nai2, which have no file here and so never get into the catalogue.
Lines songFiles() {
    Lines files{"S/AKI.MDT", "S/BARA.MDT", "S/CHOU.MDC"};
    for (int n = 1; n <= 20; ++n) {
        files.push_back("S/" + numbered(n) + ".MDT");
    }
    return files;
}

// The order of the packages is part of the contract: Keys repeats it, and the tests reach a
// package by counting cursor steps from ONE. A package added in the middle shifts every later step
// count.
std::string packageText() {
    std::string text = ":ONE:\r\naki.mdt\r\nbara.mdt First\r\n"
                       ":FIVE:\r\naki.mdt\r\nnai1.mdt\r\nbara.mdt\r\nnai2.mdt\r\nchou.mdc\r\n";
    // Names wrap round after S20, since only twenty numbered files exist: entry i is S(i % 20 +
    // 1). With i = 20 that is S01 again, so MANY lists each of the twenty songs ten times.
    auto songs = [](int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += numbered(i % 20 + 1) + ".mdt\r\n";
        }
        return lines;
    };
    text += ":SIXTEEN:\r\n" + songs(16);
    text += ":TWENTY:\r\n" + songs(20);
    text += ":MANY:\r\n" + songs(200);
    text += std::string(":") + LongKey + ":\r\naki.mdt\r\n";
    text += std::string(":") + LongKanjiKey + ":\r\naki.mdt\r\n";
    text += ":NONE:\r\nnai.mdt\r\n";
    return text;
}

// The keys in file order, so Keys[i] is expected on screen row 4 + i and is reached with i
// cursor-down keys: FIVE with 1, TWENTY with 3, MANY with 4, NONE with 7.
const Lines Keys = {"ONE", "FIVE", "SIXTEEN", "TWENTY", "MANY", LongKey, LongKanjiKey, "NONE"};

// A package list row as the page shows it (Shift JIS).
std::string keyRow(const std::string& key) {
    // Pads to the 30 columns of the page, 50 to 79. The key must not exceed 30 bytes: the
    // subtraction is unsigned and would wrap to a huge count. The 29-byte keys leave one space.
    return key + std::string(30 - key.size(), ' ');
}

// A detail row of a song without an index record (UTF-8).
std::string songRow(const std::string& base) {
    // The row fills the 25 columns inside the detail frame: 2 for each bracket, 8 for the padded
    // name, a space, 3 for the extension and 9 trailing spaces. The extension is fixed, so a row
    // for an .MDC song has to be written out by hand.
    char row[64];
    std::snprintf(row, sizeof row, "【%-8s MDT】         ", base.c_str());
    return row;
}

// Adds a package file and a loaded package list to the base fixture. A test usually queues keys,
// gives the turns to script() and calls runPackageMode, which returns once a key leaves the mode;
// overruns then tells whether the mode polled for more keys than the script held.
class PackageModeTest : public ModeTest {
protected:
    // Two external buffers are the fewest that let a step forward succeed once and then run off
    // the end, which the buffer tests need.
    PackageModeTest() : ModeTest({"--buffers", "2"}) {}

    void SetUp() override {
        ModeTest::SetUp();
        // A failed ASSERT returns only from the function it stands in, so a failure inside the
        // base SetUp or prepare() has to be looked for here. Without the checks the code below
        // would use a program or window that was never made.
        if (!HasFatalFailure()) {
            prepare(songFiles(), indexText);
        }
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(sandbox.writeFile("MDT.KLP", packageText()));
        settings.packageFile = "C:\\MDT.KLP";
        ASSERT_EQ(program->packages.loadPackageList(settings.packageFile), ErrNone);
        ASSERT_EQ(program->packages.packageCount(), static_cast<int>(Keys.size()));
        // Synchronising the catalogue in prepare() asks the player questions. Clearing the journal
        // last lets a test read it as the record of the mode alone.
        daemon.clearJournal();
    }

    // Index file contents, or null for no index. SetUp hands it to prepare(), so a derived fixture
    // must set it in its constructor; in a test body it would come too late.
    const char* indexText = nullptr;

    // Compares raw Shift JIS bytes where rowText gives UTF-8, because the keys are held as Shift
    // JIS and their padding is counted in bytes.
    std::string listRow(int row) const { return pc98::testing::rowSjis(console, row, 50, 79); }
    const ListCursor& cursor() const { return program->packageSelect.cursor; }

    // The detail window's drawing area rows, as UTF-8, and whether each is highlighted.
    void expectDetail(Rect rect, const Lines& rows, int highlighted) {
        // The rectangle includes the frame, so the checks take three corners and then the cells
        // just below and just right of it, to prove the window is no larger. The top right corner
        // is left out: a 26-byte title starting in column 30 reaches column 55 and covers it.
        const std::uint8_t frame = pc98::attributeByte(0x203);
        EXPECT_EQ(console.cell(rect.left, rect.top).attribute, frame);
        EXPECT_EQ(console.cell(rect.right, rect.bottom).attribute, frame);
        EXPECT_EQ(console.cell(rect.left, rect.bottom).attribute, frame);
        EXPECT_NE(console.cell(rect.left, rect.bottom + 1).attribute, frame) << "no lower";
        EXPECT_NE(console.cell(rect.right + 1, rect.top + 1).attribute, frame) << "no wider";
        // The top and bottom frame rows hold no songs: {29, 5, 55, 9} gives 9 - 5 - 1 = 3 rows.
        // The ASSERT also keeps the loop from reading screen rows outside the window when a case
        // is wrong.
        ASSERT_EQ(static_cast<int>(rows.size()), rect.bottom - rect.top - 1);
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            SCOPED_TRACE(i);
            const int row = rect.top + 1 + i;
            EXPECT_EQ(rowText(row, rect.left + 1, rect.right - 1), rows[i]);
            // The highlighted row is counted from 1 so that 0 can mean that no row is reversed.
            EXPECT_EQ(rowAttribute(row, rect.left + 1, rect.right - 1),
                      attribute(i + 1 == highlighted ? White + Reverse : White));
        }
    }
};

// The mode draws before it first polls for a key, so one turn with ESC is enough, and the screen
// can still be examined after the mode has returned. The empty journal shows that drawing the list
// asks nothing of the player.
TEST_F(PackageModeTest, FirstVisitDrawsTheTitleAndTheKeysWithTheCursorOnTheFirst) {
    script({Quit});
    EXPECT_EQ(runPackageMode(ModePackage), ModeQuit);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(rowText(3, 50, 71), "  PACKAGE select mode ");
    EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x202));
    for (int i = 0; i < static_cast<int>(Keys.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listRow(4 + i), keyRow(Keys[i]));
        EXPECT_EQ(rowAttribute(4 + i), attribute(i == 0 ? White + Reverse : White));
    }
    // The row under the last key must be blank: eight keys fill rows 4 to 11, so this looks at row
    // 12.
    EXPECT_EQ(listRow(4 + static_cast<int>(Keys.size())), std::string(30, ' '));
    EXPECT_TRUE(daemon.requests().empty());
}

// Keys for one visit and the state it must return. The text keys are queued first and the keys in
// press after them, so a case whose special keys come before TAB must put TAB in press too.
struct ResultCase {
    const char* what;
    std::string keys;
    std::vector<pc98::BiosKey> press;
    ModeState result;
};

// ModeRefresh tells the next mode that the player's buffer may have changed. It is returned even
// when nothing changed in the end, as with a second append or a step back from buffer 1, but not
// for the timer. Quitting returns ModeQuit alone, even after an append.
const ResultCase ResultCases[] = {
    {"TAB", "\t", {}, ModeFile | ModePackage},
    {"T then TAB: the timer changes no buffer", "T\t", {}, ModeFile | ModePackage},
    {"A then TAB", "A\t", {}, ModeFile | ModePackage | ModeRefresh},
    {"X then TAB", "x\t", {}, ModeFile | ModePackage | ModeRefresh},
    {"C then TAB", "C\t", {}, ModeFile | ModePackage | ModeRefresh},
    {"< then TAB", "<\t", {}, ModeFile | ModePackage | ModeRefresh},
    {"> then TAB", ">\t", {}, ModeFile | ModePackage | ModeRefresh},
    {"A twice then TAB", "Aa\t", {}, ModeFile | ModePackage | ModeRefresh},
    {"ESC", "\x1B", {}, ModeQuit},
    {"Q", "Q", {}, ModeQuit},
    {"q after A", "Aq", {}, ModeQuit},
    {"f.10", "", {{0x6B, 0}}, ModeQuit},
    {"f.3, f.8 and f.9 mean nothing here, then TAB",
     "",
     {{0x64, 0}, {0x69, 0}, {0x6A, 0}, {pc98::scan::Tab, 0x09}},
     ModeFile | ModePackage},
};

TEST_F(PackageModeTest, LeavingKeysReturnTheirState) {
    for (const ResultCase& c : ResultCases) {
        SCOPED_TRACE(c.what);
        script({{{}, c.keys, c.press}});
        EXPECT_EQ(runPackageMode(ModePackage), c.result);
        EXPECT_EQ(overruns, 0);
        // The ">" case leaves buffer 2 current. Going back to buffer 1 gives every case the same
        // starting buffer.
        program->songLoader.returnToExternalBuffer(1);
    }
}

// The setting is read and playing stopped before loading; the restart, the setting's old value and
// the synchronisation follow. BARA is already held, so only AKI is handed over. The second
// getExternalBuffer belongs to returning to the remembered buffer: it answers 1, the same number,
// so no step follows.
TEST_F(PackageModeTest, AppendBracketsThePackageAndSynchronisesAfter) {
    playerHolds({"BARA.MDT"});
    daemon.clearJournal();
    keyboard.press(pc98::scan::F1, 0); // f.1
    script({{[&] {
                 EXPECT_EQ(
                     takeRequests(),
                     (Lines{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok",
                            "getExternalBuffer -> ok cl=1", "addSong \"AKI.MDT\" -> ok AKI.MDT",
                            "getExternalBuffer -> ok cl=1", "startPlay 0 -> ok",
                            "setPlaybackSetting 0001 -> ok", "getPlayState -> ah=01 al=01",
                            "queryBuffer -> es:dx=1000:0300 cx=031B",
                            "queryBuffer2 -> es:cx=1000:0300"}));
             },
             "A"},
            {[&] {
                 // Both songs are held now: the second append hands the player nothing.
                 EXPECT_EQ(requestNames(takeRequests()),
                           (Lines{"getPlaybackSetting", "stopPlay", "getExternalBuffer",
                                  "getExternalBuffer", "startPlay", "setPlaybackSetting",
                                  "getPlayState", "queryBuffer", "queryBuffer2"}));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0);
    // The new song stands behind the one already held, because append keeps the buffer's contents.
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"BARA.MDT", "AKI.MDT"}));
}

// The getPlayState right after clearBuffer is the catalogue catching up with the emptied buffer.
// Without it BARA would still count as held and be skipped, as append skips held songs, and the
// package would load incomplete. CHOU is not in the package and is gone afterwards.
TEST_F(PackageModeTest, ExchangeEmptiesAndResynchronisesBeforeLoading) {
    playerHolds({"BARA.MDT", "CHOU.MDC"});
    daemon.clearJournal();
    keyboard.type("X");
    script({{[&] {
                 EXPECT_EQ(
                     requestNames(takeRequests()),
                     (Lines{"getPlaybackSetting", "stopPlay", "getExternalBuffer", "clearBuffer",
                            "getPlayState", "addSong", "addSong", "getExternalBuffer", "startPlay",
                            "setPlaybackSetting", "getPlayState", "queryBuffer", "queryBuffer2"}));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"AKI.MDT", "BARA.MDT"}))
        << "BARA was held before, and is loaded again after the clear";
}

// Playing is started first so that the stop has something to act on. Clear has no bracket: the
// setting is neither read nor written back and startPlay is not asked for, since no song is left
// to play.
TEST_F(PackageModeTest, ClearStopsAndEmptiesWithoutRestarting) {
    playerHolds({"AKI.MDT"});
    ASSERT_EQ(program->player.startPlay(0), 0);
    daemon.clearJournal();
    keyboard.press(pc98::scan::F1 + 3, 0); // f.4
    script({{[&] {
                 EXPECT_EQ(takeRequests(), (Lines{"stopPlay -> ok", "clearBuffer -> ok",
                                                  "getPlayState -> ah=00 al=00"}));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(daemon.statusValue("state"), "stopped");
    EXPECT_TRUE(songsOf(daemon.status(), 1).empty());
}

// All four keys are waiting before the mode starts, so it never polls idly and needs no turns. The
// second A loads both songs only if C brought the catalogue up to date; otherwise they would pass
// for held and the buffer would stay empty.
TEST_F(PackageModeTest, AppendAfterClearInTheSameVisitLoadsThePackageAgain) {
    keyboard.type("ACA\t");
    script({});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"AKI.MDT", "BARA.MDT"}));
}

TEST_F(PackageModeTest, ARelativePackageFileOpensAgainAfterEachLoad) {
    // Named from the start directory C:\, while loading makes C:\S current.
    settings.packageFile = "MDT.KLP";
    // Three reads of the relative name follow one another: this exchange, the second one, and the
    // detail opened by Enter. Each works only if the load before it put the current directory back
    // to C:\.
    keyboard.type("X");
    script({{[&] {
                 EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"AKI.MDT", "BARA.MDT"}));
                 std::array<char, 80> here{};
                 ASSERT_TRUE(pc98::dos().currentDirectory(here));
                 EXPECT_STREQ(here.data(), "C:\\");
             },
             "X\r"},
            {[&] {
                 // The second exchange and the detail found the file again.
                 EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"AKI.MDT", "BARA.MDT"}));
                 EXPECT_EQ(rowText(5, 30, 32), "ONE");
             },
             "\x1B\t"}});
    ::testing::internal::CaptureStderr();
    // Failure to open the package for the detail is reported on standard error, so the capture has
    // to stay empty for the test to mean that the file was found.
    const ModeState result = runPackageMode(ModePackage);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0);
}

// Starts in buffer 1 of 2. The first step reaches buffer 2, where startPlay is refused with error
// 3, and the setting is written back all the same. The catalogue is synchronised before the
// restart, the reverse of the order after an append.
TEST_F(PackageModeTest, BufferSwitchResynchronisesBeforeRestarting) {
    keyboard.type(">");
    script({{[&] {
                 EXPECT_EQ(takeRequests(),
                           (Lines{"getPlaybackSetting -> ok cx=0001", "stopPlay -> ok",
                                  "stepExternalBuffer next -> ok 2", "getPlayState -> ah=00 al=00",
                                  "startPlay 0 -> error 3", "setPlaybackSetting 0001 -> ok"}));
             },
             "."},
            {[&] {
                 // There is no buffer after 2, so the step is refused. The mode then asks for the
                 // current number, gets 2 and steps once more to reach buffer 1, which makes two
                 // stepExternalBuffer requests.
                 EXPECT_EQ(requestNames(takeRequests()),
                           (Lines{"getPlaybackSetting", "stopPlay", "stepExternalBuffer",
                                  "getExternalBuffer", "stepExternalBuffer", "getPlayState",
                                  "startPlay", "setPlaybackSetting"}));
                 EXPECT_EQ(daemon.statusValue("current-buffer"), "1") << "back to buffer 1";
             },
             ",t"},
            {[&] {
                 // There is no buffer before 1 either, but here the number asked for is already 1,
                 // so no second step follows. The last request comes from the T key and stands
                 // outside the bracket.
                 EXPECT_EQ(requestNames(takeRequests()),
                           (Lines{"getPlaybackSetting", "stopPlay", "stepExternalBuffer",
                                  "getExternalBuffer", "getPlayState", "startPlay",
                                  "setPlaybackSetting", "resetTimer"}));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0);
}

// Two steps down put the cursor at {3, 2}: row 3 of the page counted from 1, entry 2 counted from
// 0. The file then gains a package at the front. The refresh value makes the next visit read it
// again and drop the old cursor, so each old key appears one row lower.
TEST_F(PackageModeTest, RefreshValueRereadsTheListAndPutsTheCursorOnTheFirstPackage) {
    keyboard.type("\x18\x18\t");
    script({});
    ASSERT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage);
    ASSERT_EQ(cursor(), (ListCursor{3, 2}));

    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":NEW:\r\naki.mdt\r\n" + packageText()));
    script({{[&] {
                 EXPECT_EQ(cursor(), (ListCursor{1, 0}));
                 EXPECT_EQ(listRow(4), keyRow("NEW"));
                 EXPECT_EQ(rowAttribute(4), attribute(White + Reverse));
                 EXPECT_EQ(listRow(5), keyRow("ONE"));
                 EXPECT_EQ(rowAttribute(5), attribute(White));
                 EXPECT_EQ(rowAttribute(6), attribute(White));
                 EXPECT_EQ(listRow(11), keyRow(LongKanjiKey));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage | ModeRefresh), ModeFile | ModePackage);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(program->packages.packageCount(), static_cast<int>(Keys.size()) + 1);
}

// Three steps down and one up leave the cursor on page row 3, which is screen row 6. The page is
// wiped between the visits, so equal cells prove that the second visit draws it again from the
// state kept in packageSelect and does not count on what the screen holds.
TEST_F(PackageModeTest, ReturningWithoutTheRefreshValueShowsThePageAsLeft) {
    keyboard.type("\x18\x18\x18\x05\t");
    script({});
    ASSERT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage);
    const std::vector<pc98::Cell> left = cells(mainWindow->inner);
    EXPECT_EQ(rowAttribute(6), attribute(White + Reverse));

    // The file select mode draws its own page meanwhile.
    console.selectWindow(50, 4, 79, 23);
    console.clearWindow();
    script({{[&] { EXPECT_EQ(cells(mainWindow->inner), left); }, "\x18"},
            {[&] {
                 EXPECT_EQ(cursor(), (ListCursor{4, 3})) << "the cursor was kept";
                 EXPECT_EQ(rowAttribute(7), attribute(White + Reverse));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage);
    EXPECT_EQ(overruns, 0);
}

struct DetailCase {
    const char* what;
    int downs; // cursor down to the package
    Rect rect;
    Lines rows;
    int highlighted; // the highlighted row, 0 for none
    int highlightedAfterDown;
};

Lines numberedRows(int first, int count) {
    Lines rows;
    for (int n = first; n < first + count; ++n) {
        rows.push_back(songRow(numbered(n)));
    }
    return rows;
}

// Songs missing from the catalogue leave no gap: five entries give three rows. Up to sixteen songs
// fit, and then there is no cursor row and cursor down changes nothing. From seventeen on the
// window stays at sixteen rows and the first one is highlighted.
const DetailCase DetailCases[] = {
    {"five entries, two missing from the catalogue",
     1,
     {29, 5, 55, 9},
     {"【AKI      MDT】         ", "【BARA     MDT】         ", "【CHOU     MDC】         "},
     0,
     0},
    {"sixteen songs: all in view, nothing to move", 2, {29, 5, 55, 22}, numberedRows(1, 16), 0, 0},
    {"twenty songs: a page of sixteen and a cursor", 3, {29, 5, 55, 22}, numberedRows(1, 16), 1, 2},
};

TEST_F(PackageModeTest, DetailWindowFitsTheSongsOfThePackage) {
    for (const DetailCase& c : DetailCases) {
        SCOPED_TRACE(c.what);
        // The state outlives a visit, so each case puts the cursor back on the first package.
        // Setting shown to 0 makes the mode build the page from the cursor again instead of
        // keeping the page of the case before.
        program->packageSelect.cursor = ListCursor{};
        program->packageSelect.shown = 0;
        const std::vector<pc98::Cell> leftBefore = cells(Rect{1, 1, 27, 24});
        std::string keys(static_cast<std::size_t>(c.downs), '\x18');
        script({{{}, keys + "\r"},
                {[&] {
                     EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x402)) << "title underlined";
                     expectDetail(c.rect, c.rows, c.highlighted);
                 },
                 "\x18"},
                {[&] {
                     expectDetail(c.rect, c.rows, c.highlightedAfterDown);
                     EXPECT_EQ(cells(Rect{1, 1, 27, 24}), leftBefore) << "nothing wider";
                 },
                 "\x1B"},
                {[&] {
                     // The first ESC closed only the detail: the list title is back in its normal
                     // colour, the area under the window is blank and the list cursor is still on
                     // the package looked at. The ESC queued by this turn then quits.
                     EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x202));
                     EXPECT_EQ(rowText(c.rect.top + 1, 1, 48), std::string(48, ' '))
                         << "the detail window is gone";
                     EXPECT_EQ(rowAttribute(4 + c.downs), attribute(White + Reverse));
                     EXPECT_TRUE(takeRequests().empty()) << "looking asks the player nothing";
                 },
                 "\x1B"}});
        EXPECT_EQ(runPackageMode(ModePackage), ModeQuit);
        EXPECT_EQ(overruns, 0);
    }
}

TEST_F(PackageModeTest, DetailShowsAtMost128Songs) {
    // MANY names 200 songs; the last one listed is the 128th: S08.
    keyboard.type("\x18\x18\x18\x18\r\x02");
    // Sixteen rows fill screen rows 6 to 21, and CTRL+B goes to the end. Entry 127 counted from 0
    // is S(127 % 20 + 1) = S08 in the last row; entry 112 is S(112 % 20 + 1) = S13 in the first.
    script({{[&] {
                 EXPECT_EQ(rowText(21, 30, 54), songRow("S08"));
                 EXPECT_EQ(rowAttribute(21, 30, 54), attribute(White + Reverse));
                 EXPECT_EQ(rowText(6, 30, 54), songRow("S13")) << "songs 113 to 128";
             },
             "q"},
            {{}, "\t"}});
    // Q in the detail closes just the detail. Had it quit the mode, the result would be ModeQuit
    // and the TAB of the last turn would never be read.
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage);
    EXPECT_EQ(overruns, 0);
}

struct TitleCase {
    int downs;
    std::string title; // Shift JIS
};

const TitleCase TitleCases[] = {
    {5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, // 29 bytes cut to 26
    {6, "ABCDEFGHIJKLMNOPQRSTUVWXY"},  // the 26th byte begins 漢: 25
};

// The title has room for 26 bytes, columns 30 to 55. The Latin key is cut to exactly that. In the
// other key byte 26 is the first half of a character, so the title stops at 25 bytes and column 55
// must be blank instead of showing half a character.
TEST_F(PackageModeTest, DetailTitleIsTheKeyCutWithoutSplittingACharacter) {
    for (const TitleCase& c : TitleCases) {
        SCOPED_TRACE(c.downs);
        program->packageSelect.cursor = ListCursor{};
        program->packageSelect.shown = 0;
        script({{{}, std::string(static_cast<std::size_t>(c.downs), '\x18') + "\r"},
                {[&] {
                     // The title colour ends with the text: 26 bytes reach column 30 + 26 - 1 =
                     // 55, while 25 bytes end at 54.
                     const int end = 30 + static_cast<int>(c.title.size()) - 1;
                     EXPECT_EQ(pc98::testing::rowSjis(console, 5, 30, 55),
                               c.title + std::string(26 - c.title.size(), ' '));
                     EXPECT_EQ(rowAttribute(5, 30, end), attribute(0x202));
                     expectDetail({29, 5, 55, 7}, {songRow("AKI")}, 0);
                 },
                 "\r"},
                Quit});
        EXPECT_EQ(runPackageMode(ModePackage), ModeQuit);
        EXPECT_EQ(overruns, 0);
    }
}

// X inside the detail closes it and then goes through the same requests as X in the list, for the
// package that was shown. The title colour proves that the list is active again, and CHOU is gone
// because an exchange empties the buffer first.
TEST_F(PackageModeTest, ExchangeFromTheDetailExchangesThatPackage) {
    playerHolds({"CHOU.MDC"});
    daemon.clearJournal();
    keyboard.type("\r");
    script({{[&] {
                 expectDetail({29, 5, 55, 8}, {songRow("AKI"), songRow("BARA")}, 0);
             },
             "x"},
            {[&] {
                 EXPECT_EQ(
                     requestNames(takeRequests()),
                     (Lines{"getPlaybackSetting", "stopPlay", "getExternalBuffer", "clearBuffer",
                            "getPlayState", "addSong", "addSong", "getExternalBuffer", "startPlay",
                            "setPlaybackSetting", "getPlayState", "queryBuffer", "queryBuffer2"}));
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x202));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(songsOf(daemon.status(), 1), (Lines{"AKI.MDT", "BARA.MDT"}));
}

// The list in memory still shows ONE although the file no longer has it. The buffer is emptied
// before the key is looked up, so the old song is lost and nothing replaces it. An error window
// would wait for a key and drive up overruns.
TEST_F(PackageModeTest, ExchangeOfAVanishedKeyLeavesTheBufferEmptyWithoutAWord) {
    playerHolds({"CHOU.MDC"});
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":FIVE:\r\nchou.mdc\r\n"));
    daemon.clearJournal();
    keyboard.type("X"); // ONE is gone from the file
    script({{[&] {
                 const Lines names = requestNames(takeRequests());
                 EXPECT_EQ(std::count(names.begin(), names.end(), "clearBuffer"), 1);
                 EXPECT_EQ(std::count(names.begin(), names.end(), "addSong"), 0);
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0) << "no error window waited for a key";
    EXPECT_TRUE(songsOf(daemon.status(), 1).empty());
}

// The keys are every cursor movement, then Enter, append and exchange. With no package under the
// cursor none of them may reach the player, and since nothing was applied the result carries no
// ModeRefresh. The file holds only a remark, and the refresh value makes the mode read it.
TEST_F(PackageModeTest, AnEmptyPackageListIgnoresTheCommandsThatNeedAPackage) {
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", "# nothing yet\r\n"));
    script({{[&] {
                 EXPECT_EQ(program->packages.packageCount(), 0);
                 EXPECT_EQ(rowText(4), std::string(30, ' '));
             },
             "\x18\x05\x1A\x17\x14\x02\rAX"},
            {[&] { EXPECT_TRUE(takeRequests().empty()); }, "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage | ModeRefresh), ModeFile | ModePackage);
    EXPECT_EQ(overruns, 0);
}

// The first key is echoed when the page is drawn, then one key for each move: down to FIVE, down
// to SIXTEEN, up to FIVE. Each echo is the full 30-column row without a line end, so the expected
// text is four rows joined together.
TEST_F(PackageModeTest, EchoWritesEachNewlyHighlightedKeyOnce) {
    settings.echoToStderr = 1;
    ::testing::internal::CaptureStderr();
    keyboard.type("\x18\x18\x05\t");
    script({});
    const ModeState result = runPackageMode(ModePackage);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, ModeFile | ModePackage);
    EXPECT_EQ(echoed, keyRow("ONE") + keyRow("FIVE") + keyRow("SIXTEEN") + keyRow("FIVE"));
}

// M and f.7 each run the program named in the settings, which adds one line to C.TXT, and the
// third key opens the help window. The X that closes the help must not reach the list as well: an
// exchange would add ModeRefresh to the result.
TEST_F(PackageModeTest, ModeChangeAndHelpKeepTheListAndRestoreTheTitle) {
    ASSERT_TRUE(sandbox.writeScript("BIN/KLS.COM", "echo mode >> C.TXT\n"));
    settings.modeProgram = "C:\\BIN\\KLS";
    keyboard.type("m");
    keyboard.press(0x68, 0); // f.7
    keyboard.type("\x1D");
    script({{[&] {
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x402));
                 EXPECT_EQ(rowText(8, 3, 35), " PACKAGE select mode Help Window ");
             },
             "x"},
            {[&] {
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x202));
                 EXPECT_EQ(listRow(4), keyRow("ONE"));
                 EXPECT_EQ(rowAttribute(4), attribute(White + Reverse));
                 EXPECT_EQ(rowText(9, 1, 48), std::string(48, ' '));
             },
             "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(sandbox.readFile("C.TXT"), "mode\nmode\n");
}

// Unlike an exchange of a vanished key, looking at one is reported: a line on standard error, no
// window, and the title back in its normal colour. The mode goes on, since TAB still leaves it in
// the usual way.
TEST_F(PackageModeTest, ADetailThatCannotOpenItsPackageReportsOnStandardError) {
    ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":FIVE:\r\nchou.mdc\r\n"));
    const std::vector<pc98::Cell> before = cells(Rect{1, 1, 48, 24});
    ::testing::internal::CaptureStderr();
    keyboard.type("\r"); // ONE is gone from the file
    script({{[&] {
                 EXPECT_EQ(cells(Rect{1, 1, 48, 24}), before) << "no window";
                 EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x202));
             },
             "\t"}});
    const ModeState result = runPackageMode(ModePackage);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, ModeFile | ModePackage);
    EXPECT_EQ(errors, std::string("klc: ") + messageText(ErrKeyNotFound) + ".\r\n");
}

class IndexedPackageModeTest : public PackageModeTest {
protected:
    // Runs before SetUp, which is when the text is written to the drive and loaded. Only AKI gets
    // a record, so one detail can show both kinds of row.
    IndexedPackageModeTest() {
        indexText = "\"Aki no uta\",\"Abe\",\"Sato\",\"Kato\",0,\"AKI.MDT\"\n";
    }
};

// A song with an index record shows its title, padded to the 25 columns of the row: 10 letters and
// 15 spaces. BARA has no record and falls back to its file name in brackets.
TEST_F(IndexedPackageModeTest, DetailRowsShowTitlesOfIndexedSongs) {
    keyboard.type("\r");
    script({{[&] {
                 expectDetail({29, 5, 55, 8},
                              {"Aki no uta" + std::string(15, ' '), songRow("BARA")}, 0);
             },
             "\x1B"},
            Quit});
    EXPECT_EQ(runPackageMode(ModePackage), ModeQuit);
    EXPECT_EQ(overruns, 0);
}

// The only song of NONE is not in the catalogue, so no rows are left and the frame closes directly
// under the title. Cursor down has nothing to move, and ESC must still close the window.
TEST_F(PackageModeTest, ADetailWithoutCatalogueSongsShowsFrameAndTitleOnly) {
    keyboard.type(std::string(7, '\x18') + "\r");
    script({{[&] {
                 const std::uint8_t frame = pc98::attributeByte(0x203);
                 EXPECT_EQ(rowText(5, 30, 33), "NONE");
                 // (29, 5, 55, 6): the bottom frame right under the title.
                 EXPECT_EQ(rowAttribute(6, 29, 55), attribute(0x203));
                 EXPECT_EQ(rowText(6, 29, 55), std::string(27, ' '));
                 EXPECT_NE(console.cell(29, 7).attribute, frame);
                 EXPECT_NE(console.cell(55, 7).attribute, frame);
             },
             "\x18\x1B"},
            {[&] { EXPECT_EQ(rowText(6, 1, 48), std::string(48, ' ')); }, "\t"}});
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage);
    EXPECT_EQ(overruns, 0);
}

TEST_F(PackageModeTest, NoMemoryForTheDetailIsReportedAndTheModeGoesOn) {
    // The first far-heap request of the view is its song table, the second its window.
    for (unsigned failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        const std::vector<pc98::Cell> before = cells(Rect{1, 1, 48, 24});
        ::testing::internal::CaptureStderr();
        // The failure is set in a check, directly before Enter is queued, so requests are counted
        // from the opening of the detail. The next turn lifts it before anything else can ask for
        // memory.
        script({{[&] { pc98::farHeap().failRequest(failing); }, "\r"},
                {[&] {
                     pc98::farHeap().clearFailures();
                     EXPECT_EQ(cells(Rect{1, 1, 48, 24}), before) << "no window";
                 },
                 "\x18\t"}});
        const ModeState result = runPackageMode(ModePackage);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, ModeFile | ModePackage);
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(errors, std::string("klc: ") + messageText(ErrNoMemory) + ".\r\n");
        // One step down from the first package. It also shows that the failed view left the list's
        // cursor alone; the two resets below undo the step for the second round.
        EXPECT_EQ(cursor(), (ListCursor{2, 1})) << "the list still moves";
        program->packageSelect.cursor = ListCursor{};
        program->packageSelect.shown = 0;
    }
}

// Every key of the mode's table, by each of the keys that give its KeyCode (both letter
// cases, the function key, the special key and its CTRL form): what the player is asked,
// where the cursor goes, and what TAB returns afterwards. The player's buffer 1 is empty
// at the start of each case; the cursor package ONE names AKI and BARA.
struct PackageKeyCase {
    const char* what;
    pc98::BiosKey key;
    ListCursor start;
    Lines requests;
    ListCursor after;
    ModeState result;
};

// CTRL combinations arrive as text keys with a control code, so letter('\x18') stands for CTRL+X.
constexpr pc98::BiosKey letter(char c) {
    return {pc98::scan::Text, static_cast<std::uint8_t>(c)};
}
constexpr pc98::BiosKey special(std::uint8_t scan) {
    return {scan, 0};
}
// Function keys have consecutive scan codes, so n counts from 1: function(4) is F1 + 3.
constexpr pc98::BiosKey function(int n) {
    return {static_cast<std::uint8_t>(pc98::scan::F1 + n - 1), 0};
}

const Lines SyncRequests{"getPlayState", "queryBuffer", "queryBuffer2"};
// Two addSong requests because each case starts with an empty buffer; a song already held would be
// left out. The last three requests are the synchronisation.
const Lines AppendPackage{
    "getPlaybackSetting", "stopPlay",  "getExternalBuffer",  "addSong",      "addSong",
    "getExternalBuffer",  "startPlay", "setPlaybackSetting", "getPlayState", "queryBuffer",
    "queryBuffer2"};
// The buffer is cleared and the catalogue synchronised even when nothing was held. That first
// synchronisation stops after getPlayState, as there are no songs to walk through.
const Lines ExchangePackage{"getPlaybackSetting",
                            "stopPlay",
                            "getExternalBuffer",
                            "clearBuffer",
                            "getPlayState",
                            "addSong",
                            "addSong",
                            "getExternalBuffer",
                            "startPlay",
                            "setPlaybackSetting",
                            "getPlayState",
                            "queryBuffer",
                            "queryBuffer2"};
// The catalogue is brought up to date with the emptied buffer (a walk of no songs).
const Lines ClearBuffer{"stopPlay", "clearBuffer", "getPlayState"};
// At buffer 1 there is no previous one: back to buffer 1, which asks for the number.
const Lines PreviousBuffer{"getPlaybackSetting", "stopPlay",     "stepExternalBuffer",
                           "getExternalBuffer",  "getPlayState", "startPlay",
                           "setPlaybackSetting"};
// Shorter than PreviousBuffer by getExternalBuffer: the step to buffer 2 succeeds, so the current
// number is not needed.
const Lines NextBuffer{"getPlaybackSetting", "stopPlay",  "stepExternalBuffer",
                       "getPlayState",       "startPlay", "setPlaybackSetting"};
const Lines Timer{"resetTimer"};

// Page row counted from 1, then entry counted from 0. The eight packages fit on one page, so the
// second number is one less than the first throughout.
const ListCursor First{1, 0}, Middle{3, 2}, Last{8, 7};
constexpr ModeState Back = ModeFile | ModePackage;
constexpr ModeState Changed = ModeFile | ModePackage | ModeRefresh;

// A page movement from the middle ends on the last or first package, because the whole list is
// shorter than a page. Keys without a meaning here must leave the cursor alone, ask nothing and
// not end the visit, so that the TAB after them gives the plain result.
const PackageKeyCase PackageKeyCases[] = {
    {"A", letter('A'), First, AppendPackage, First, Changed},
    {"a", letter('a'), First, AppendPackage, First, Changed},
    {"f.1", function(1), First, AppendPackage, First, Changed},
    {"X", letter('X'), First, ExchangePackage, First, Changed},
    {"x", letter('x'), First, ExchangePackage, First, Changed},
    {"f.2", function(2), First, ExchangePackage, First, Changed},
    {"C", letter('C'), First, ClearBuffer, First, Changed},
    {"c", letter('c'), First, ClearBuffer, First, Changed},
    {"f.4", function(4), First, ClearBuffer, First, Changed},
    {"<", letter('<'), First, PreviousBuffer, First, Changed},
    {",", letter(','), First, PreviousBuffer, First, Changed},
    {"f.5", function(5), First, PreviousBuffer, First, Changed},
    {">", letter('>'), First, NextBuffer, First, Changed},
    {".", letter('.'), First, NextBuffer, First, Changed},
    {"f.6", function(6), First, NextBuffer, First, Changed},
    {"T", letter('T'), First, Timer, First, Back},
    {"t", letter('t'), First, Timer, First, Back},
    {"cursor up", special(pc98::scan::Up), Middle, {}, {2, 1}, Back},
    {"CTRL+E", letter('\x05'), Middle, {}, {2, 1}, Back},
    {"cursor down", special(pc98::scan::Down), Middle, {}, {4, 3}, Back},
    {"CTRL+X", letter('\x18'), Middle, {}, {4, 3}, Back},
    {"ROLL UP", special(pc98::scan::RollUp), Middle, {}, Last, Back},
    {"CTRL+Z", letter('\x1A'), Middle, {}, Last, Back},
    {"ROLL DOWN", special(pc98::scan::RollDown), Middle, {}, First, Back},
    {"CTRL+W", letter('\x17'), Middle, {}, First, Back},
    {"HOME", special(pc98::scan::HomeClr), Middle, {}, First, Back},
    {"CTRL+T", letter('\x14'), Middle, {}, First, Back},
    {"CLR", special(pc98::scan::ShiftHomeClr), Middle, {}, Last, Back},
    {"CTRL+B", letter('\x02'), Middle, {}, Last, Back},
    // Commands of the file select mode mean nothing here.
    {"f.3", function(3), Middle, {}, Middle, Back},
    {"D", letter('D'), Middle, {}, Middle, Back},
    {"f.8", function(8), Middle, {}, Middle, Back},
    {"f.9", function(9), Middle, {}, Middle, Back},
    {"N", letter('N'), Middle, {}, Middle, Back},
    {"P", letter('P'), Middle, {}, Middle, Back},
    {"space", {pc98::scan::Space, ' '}, Middle, {}, Middle, Back},
    {"1", letter('1'), Middle, {}, Middle, Back},
    {"STOP", special(pc98::scan::Stop), Middle, {}, Middle, Back},
};

TEST_F(PackageModeTest, EveryKeyOfTheTableDoesItsCommand) {
    for (const PackageKeyCase& c : PackageKeyCases) {
        SCOPED_TRACE(c.what);
        // The order matters: the right buffer must be current before it is emptied, and the
        // catalogue must learn of the emptying or the songs of the case before would count as
        // held. All three steps make requests, so the journal is cleared after them.
        program->songLoader.returnToExternalBuffer(1);
        ASSERT_EQ(program->player.clearBuffer(), 0);
        ASSERT_TRUE(program->catalogue.syncWithPlayer(program->player));
        program->packageSelect.cursor = c.start;
        program->packageSelect.shown = 0; // the page is drawn from the cursor
        daemon.clearJournal();

        keyboard.press(c.key);
        script({{[&] {
                     EXPECT_EQ(requestNames(takeRequests()), c.requests);
                     EXPECT_EQ(cursor(), c.after);
                     // Page row 1 is screen row 4, hence the 3 added to the cursor's row.
                     EXPECT_EQ(rowAttribute(3 + c.after.row), attribute(White + Reverse));
                     EXPECT_EQ(rowAttribute(3, 50, 71), attribute(0x202));
                 },
                 "\t"}});
        EXPECT_EQ(runPackageMode(ModePackage), c.result);
        EXPECT_EQ(overruns, 0);
    }
}

// The detail rows take the colours of the file list: yellow for a marked song before
// green for one only the player's buffer holds, white for the rest; the cursor row of a
// long package reversed on top.
struct DetailColourCase {
    const char* what;
    int downs; // to the package
    std::vector<std::pair<const char*, std::uint16_t>> flags;
    std::vector<std::uint16_t> rows; // attributes of the first rows
};

// 14 is yellow, 2 green and 15 white. In the last case S01 is under the cursor of the long
// package, so its yellow is reversed, while S02 and the unflagged S03 keep their plain colours.
const DetailColourCase DetailColourCases[] = {
    {"marked yellow, buffer-only green", 0, {{"AKI", Marked}, {"BARA", BufferOnly}}, {14, 2}},
    {"marked before buffer-only", 0, {{"AKI", Marked | BufferOnly}, {"BARA", 0}}, {14, 15}},
    {"the cursor row reversed over its colour",
     3,
     {{"S01", Marked}, {"S02", BufferOnly}},
     {14 + Reverse, 2, 15}},
};

TEST_F(PackageModeTest, DetailRowsAreColouredLikeTheFileList) {
    for (const DetailColourCase& c : DetailColourCases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, flags] : c.flags) {
            FileEntry* entry = program->catalogue.findByName(name);
            ASSERT_NE(entry, nullptr) << name;
            // Replaces just the two flags under test and keeps the entry's other bits. Marked
            // together with BufferOnly checks which of the two colours wins.
            entry->flags =
                static_cast<std::uint16_t>((entry->flags & ~(Marked | BufferOnly)) | flags);
        }
        program->packageSelect.cursor = ListCursor{};
        program->packageSelect.shown = 0;
        script({{{}, std::string(static_cast<std::size_t>(c.downs), '\x18') + "\r"},
                {[&] {
                     for (std::size_t i = 0; i < c.rows.size(); ++i) {
                         SCOPED_TRACE(i);
                         EXPECT_EQ(rowAttribute(6 + static_cast<int>(i), 30, 54),
                                   attribute(c.rows[i]));
                     }
                 },
                 "\x1B"},
                {{}, "\t"}});
        EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage);
        EXPECT_EQ(overruns, 0);
        // The catalogue lasts for the whole test, so flags left set would colour the rows of the
        // next case.
        for (const auto& [name, flags] : c.flags) {
            FileEntry* entry = program->catalogue.findByName(name);
            entry->flags = static_cast<std::uint16_t>(entry->flags & ~(Marked | BufferOnly));
        }
    }
}

// A playback setting that cannot be read is written back as 0.
TEST_F(PackageModeTest, AnUnreadablePlaybackSettingIsWrittenBackAsZero) {
    const char* keys[] = {"A", "X", ">", "<"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // The ">" round ends in buffer 2, so each round first goes back to buffer 1. This is done
        // before the journal is cleared and so does not show up in it.
        program->songLoader.returnToExternalBuffer(1);
        program->packageSelect.cursor = ListCursor{};
        program->packageSelect.shown = 0;
        daemon.clearJournal();
        // Stands between the mode and the player until the end of this round. The refused request
        // never gets to the journal, which is why stopPlay is the first name there and the refusal
        // is counted separately.
        RefusedRequest refusal(machine, PlaybackSettingRequest, 0x00);
        script({{{}, key},
                {[&] {
                     const Lines requests = takeRequests();
                     EXPECT_EQ(refusal.refused, 1);
                     EXPECT_EQ(settingWrites(requests), (Lines{"setPlaybackSetting 0000 -> ok"}));
                     ASSERT_FALSE(requests.empty());
                     EXPECT_EQ(requestNames(requests).front(), "stopPlay");
                 },
                 "\t"}});
        EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
        EXPECT_EQ(overruns, 0);
    }
}

// When the player does not tell its current external buffer, no buffer is remembered and
// none is stepped back to: the number is asked once.
TEST_F(PackageModeTest, AnUntoldExternalBufferIsNotSteppedBackTo) {
    const std::pair<const char*, Lines> cases[] = {
        {"A",
         {"getPlaybackSetting", "stopPlay", "addSong", "addSong", "startPlay", "setPlaybackSetting",
          "getPlayState", "queryBuffer", "queryBuffer2"}},
        {"X",
         {"getPlaybackSetting", "stopPlay", "clearBuffer", "getPlayState", "addSong", "addSong",
          "startPlay", "setPlaybackSetting", "getPlayState", "queryBuffer", "queryBuffer2"}},
    };
    // Compared with the usual lists both getExternalBuffer requests are missing. The first was
    // refused and so not recorded; a refusal count of 1 shows that the second was never made. The
    // buffer is emptied before each round, so both songs are handed over.
    for (const auto& [key, requests] : cases) {
        SCOPED_TRACE(key);
        ASSERT_EQ(program->player.clearBuffer(), 0);
        ASSERT_TRUE(program->catalogue.syncWithPlayer(program->player));
        program->packageSelect.cursor = ListCursor{};
        program->packageSelect.shown = 0;
        daemon.clearJournal();
        RefusedRequest refusal(machine, ExternalBufferRequest, 0x00);
        script({{{}, key},
                {[&] {
                     EXPECT_EQ(refusal.refused, 1);
                     EXPECT_EQ(requestNames(takeRequests()), requests);
                 },
                 "\t"}});
        EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
        EXPECT_EQ(overruns, 0);
    }
}

// A buffer step refused with an error other than 7 is passed over: no step back to
// buffer 1; the synchronisation and the restart follow all the same.
TEST_F(PackageModeTest, ABufferStepRefusedForAnotherReasonIsPassedOver) {
    for (const char* key : {">", "<"}) {
        SCOPED_TRACE(key);
        daemon.clearJournal();
        // The refusal answers with error 1. Only error 7 leads to asking for the number and going
        // back to buffer 1, so neither request may appear here. Both directions share this
        // function number, so one refusal serves both keys.
        RefusedRequest refusal(machine, ExternalBufferRequest, 0x01);
        script({{{}, key},
                {[&] {
                     EXPECT_EQ(refusal.refused, 1);
                     EXPECT_EQ(requestNames(takeRequests()),
                               (Lines{"getPlaybackSetting", "stopPlay", "getPlayState", "startPlay",
                                      "setPlaybackSetting"}));
                 },
                 "\t"}});
        EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(daemon.statusValue("current-buffer"), "1");
    }
}

// No memory for the "Reading" window: the package is not applied, nothing is shown, and
// the bracket around it is complete.
TEST_F(PackageModeTest, NoMemoryForTheReadingWindowAppliesNothingAndSaysNothing) {
    const std::vector<pc98::Cell> before = cells(Rect{1, 1, 48, 24});
    // The first memory request after A is that of the window, so it fails before any song is
    // handed over. The list below therefore has no addSong, and the closing synchronisation ends
    // after getPlayState because the buffer is empty.
    script({{[&] { pc98::farHeap().failRequest(1); }, "A"},
            {[&] {
                 pc98::farHeap().clearFailures();
                 EXPECT_EQ(cells(Rect{1, 1, 48, 24}), before) << "no window";
                 EXPECT_EQ(requestNames(takeRequests()),
                           (Lines{"getPlaybackSetting", "stopPlay", "getExternalBuffer",
                                  "getExternalBuffer", "startPlay", "setPlaybackSetting",
                                  "getPlayState"}));
             },
             "\t"}});
    // ModeRefresh is returned although no song was loaded: the command ran its bracket, and the
    // result does not depend on how the load went.
    EXPECT_EQ(runPackageMode(ModePackage), ModeFile | ModePackage | ModeRefresh);
    EXPECT_EQ(overruns, 0) << "no error window waited for a key";
    EXPECT_TRUE(songsOf(daemon.status(), 1).empty());
}

} // namespace
} // namespace klc::test
