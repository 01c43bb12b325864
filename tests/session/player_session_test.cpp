// Every operation of the player session against a real klang daemon: which of them
// bracket their work with the playback setting (read first, the same value written back
// once), and where each leaves the player's external buffer, the current directory and
// the change flag. Loading runs over more songs than one buffer holds, so it steps on
// to the next buffer and has to come back.
#include "platform/console/console.h"
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/base/start_directory.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/library/package_file.h"
#include "src/player/player.h"
#include "src/session/player_session.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <array>
#include <cctype>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace klc::test {
namespace {

using Lines = std::vector<std::string>;

// A view that records what it is told; `opens` says whether it can be opened; ESC is
// typed once `escapeAfter` songs have begun (never when it is negative).
class RecordingView final : public LoadView {
public:
    // The call is recorded before the answer is given, so a refused open still leaves "open" in
    // the events. The case with opens set to false expects exactly that, followed by "error 5" and
    // no "close".
    bool open() override {
        events.push_back("open");
        return opens;
    }
    void close() override { events.push_back("close"); }
    void showError(ErrorCode code) override { events.push_back("error " + std::to_string(code)); }
    void songBegun(const FileEntry&, const char* name) override {
        events.push_back(std::string("begun ") + name);
        ++begun;
    }
    void unpackWaiting(const char* name) override {
        events.push_back(std::string("waiting ") + name);
    }
    // Compares a running count instead of using up a key press. With escapeAfter 1 the answer is
    // false until songBegun has been called once and true at every poll after that; with 0 it
    // would be true from the first poll.
    bool escapeTyped() override { return escapeAfter >= 0 && begun >= escapeAfter; }
    // Taken songs leave no event, so the expected lists stay short. A refused song does leave one
    // and would fail the comparison.
    void songTaken(const char*) override {}
    void songRefused(const char* name, ErrorCode) override {
        events.push_back(std::string("refused ") + name);
    }
    void stepFailed(ErrorCode code) override { events.push_back("failed " + std::to_string(code)); }

    bool opens = true;
    int escapeAfter = -1;
    int begun = 0;
    Lines events;
};

// Declared ahead because the two types need each other: SessionCase has functions taking a
// SessionTest&, while SessionTest derives from TestWithParam<SessionCase>.
class SessionTest;

// The first word of each request line.
Lines requestNamesOf(const Lines& requests) {
    Lines names;
    for (const std::string& line : requests) {
        // A line without a space is kept whole, because find then returns npos.
        // "getPlaybackSetting -> ok cx=0003" becomes "getPlaybackSetting".
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

// One row of the table that the parameterised test runs. Requests made by `before` do not count,
// since the journal is cleared between `before` and `run`; the remaining fields are compared after
// `run`.
struct SessionCase {
    const char* what;
    std::function<void(SessionTest&)> before; // the buffer the operation meets
    std::function<void(SessionTest&)> run;
    // False means that no setPlaybackSetting may appear at all. Reads of the setting are not
    // checked in that case.
    bool bracketed;         // the playback setting read first and written back once
    const char* buffer;     // the current external buffer afterwards
    Lines buffer1, buffer2; // the songs of each buffer afterwards
    int redraw;             // redrawPending afterwards
    Lines viewEvents;       // what the view was told
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case in messages;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* out) {
    *out << c.what;
}

// Buffers of two songs; the playback setting 0003.
class SessionTest : public ::testing::TestWithParam<SessionCase> {
public:
    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.error();
        // redrawPending outlives the fixture, so it is zeroed here and again in TearDown. A value
        // left by one test would otherwise show up in the redraw check of the next.
        redrawPending.store(0);
        // Three songs against buffers of two: loading them all has to spill CHOU into the second
        // buffer.
        for (const char* song : {"S/AKI.MDT", "S/BARA.MDT", "S/CHOU.MDT"}) {
            ASSERT_TRUE(sandbox.writeFile(song, "song data"));
        }
        // The package cases look up the key ALL. NONE is absent from the file, which is how the
        // one-shot append case gets ErrKeyNotFound.
        ASSERT_TRUE(sandbox.writeFile("MDT.KLP", ":ALL:\r\nAKI.MDT\r\nBARA.MDT\r\nCHOU.MDT\r\n"));
        pc98::ResidentLinkOptions options = daemon.linkOptions();
        options.hostPath = [](std::string_view name) { return pc98::dos().hostPath(name); };
        link = daemon.connect(machine, options);
        ASSERT_TRUE(link->connected()) << link->error();
        // Waits are noted instead of slept, which keeps the tests quick and lets the play case
        // check the exact list of waits.
        console.setWaitFunction([this](int milliseconds) { waits.push_back(milliseconds); });
        ASSERT_TRUE(startDirectory.saveStartDirectory());
        // The order matters: the search directories are set first, the catalogue is built from
        // them, and then the entries are matched against what the player holds.
        ASSERT_TRUE(catalogue.splitSearchDirs("C:\\S"));
        ASSERT_TRUE(catalogue.buildCatalogue());
        resync();
        loader.setWaitFunction([](int) {});
    }
    void TearDown() override { redrawPending.store(0); }

    // Needed after the player has been changed directly, behind the catalogue's back. A failed
    // ASSERT here leaves just this function, so a caller that must stop has to test
    // HasFatalFailure().
    void resync() { ASSERT_TRUE(catalogue.syncWithPlayer(player)); }
    // `base` is the name without its extension, "AKI" for AKI.MDT, and must be in the catalogue,
    // as the result of the search is used at once.
    void mark(const char* base) { catalogue.findByName(base)->flags |= Marked; }
    // Puts songs into the current buffer through the player itself, not the session. The names are
    // bare, so the current directory has to be C:\S while they are added. Nothing is cleared
    // first, and a buffer takes two songs.
    void holds(const Lines& names) {
        ASSERT_TRUE(pc98::dos().changeDirectory("C:\\S"));
        for (const std::string& name : names) {
            ASSERT_EQ(player.addSong(name.c_str()), 0) << name;
        }
        // Back to the root before the operation runs: the package cases name MDT.KLP relative to
        // it, and the test ends by checking that the directory is C:\.
        ASSERT_TRUE(pc98::dos().changeDirectory("C:\\"));
        resync();
    }
    const FileEntry& entry(const char* base) { return *catalogue.findByName(base); }

    // The order of these members is the order of construction, and destruction runs backwards. The
    // link therefore goes before the machine and the daemon it was made from, and the session
    // comes after the player, catalogue, loader and start directory it is built on.
    testing::KlangDaemon daemon{{"--buffers", "2", "--buffer-songs", "2", "--setting", "0x0003"}};
    pc98::test::DosSandbox sandbox;
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> currentMachine{machine};
    std::unique_ptr<pc98::ResidentLink> link;
    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> currentConsole{console};
    std::vector<int> waits;
    Player player;
    Catalogue catalogue;
    SongLoader loader{catalogue, player};
    StartDirectory startDirectory;
    PlayerSession session{player, catalogue, loader, startDirectory};
    PackageReader reader;
    RecordingView view;
};

void markAll(SessionTest& t) {
    for (const char* base : {"AKI", "BARA", "CHOU"}) {
        t.mark(base);
    }
}

// The view is opened and closed once for the whole load, even though CHOU goes into another buffer
// than the first two songs.
const Lines Loaded = {"open", "begun AKI.MDT", "begun BARA.MDT", "begun CHOU.MDT", "close"};

// What buffer 1 holds after a full load, hence two names and not three; the third song is in
// Third, for buffer 2.
const Lines All = {"AKI.MDT", "BARA.MDT"};
const Lines Third = {"CHOU.MDT"};
const Lines None = {};

void holdsBara(SessionTest& t) {
    t.holds({"BARA.MDT"});
}
void holdsBaraMarkAll(SessionTest& t) {
    holdsBara(t);
    markAll(t);
}
void holdsTwoMarkOne(SessionTest& t) {
    t.holds({"AKI.MDT", "BARA.MDT"});
    t.mark("AKI");
}
// Steps the player directly and leaves the catalogue unsynchronised. With two buffers, the next
// step forward comes round to buffer 1.
void inBufferTwo(SessionTest& t) {
    ASSERT_EQ(t.player.stepExternalBuffer(true), 0);
}

// Take the second row: buffer 1 holds BARA and all three songs are marked. BARA is passed over
// without an event, AKI fills buffer 1 as {BARA, AKI}, CHOU goes to buffer 2, and the current
// buffer is 1 again at the end. An exchange from the same start gives {AKI, BARA}, since the old
// contents go first. The rows copy Loaded, All, Third and None during start-up, so those must stay
// defined above.
const SessionCase SessionCases[] = {
    {"append of the marked songs", markAll,
     [](SessionTest& t) { EXPECT_TRUE(t.session.loadMarkedSongs(LoadHow::Append, 0, t.view)); },
     true, "1", All, Third, 0, Loaded},
    {"append passes over what the buffer holds",
     holdsBaraMarkAll,
     [](SessionTest& t) { EXPECT_TRUE(t.session.loadMarkedSongs(LoadHow::Append, 0, t.view)); },
     true,
     "1",
     {"BARA.MDT", "AKI.MDT"},
     Third,
     0,
     {"open", "begun AKI.MDT", "begun CHOU.MDT", "close"}},
    {"exchange of the marked songs", holdsBaraMarkAll,
     [](SessionTest& t) { EXPECT_TRUE(t.session.loadMarkedSongs(LoadHow::Exchange, 0, t.view)); },
     true, "1", All, Third, 0, Loaded},
    {"exchange of the cursor song without marks",
     holdsBara,
     [](SessionTest& t) { EXPECT_TRUE(t.session.loadMarkedSongs(LoadHow::Exchange, 2, t.view)); },
     true,
     "1",
     Third,
     None,
     0,
     {"open", "begun CHOU.MDT", "close"}},
    {"an ESC after the first marked song ends the load",
     markAll,
     [](SessionTest& t) {
         // AKI has begun when the count reaches 1, and it is still loaded; BARA is never begun.
         // The load returns true all the same, and the marks are gone even from the songs that
         // were not reached.
         t.view.escapeAfter = 1;
         EXPECT_TRUE(t.session.loadMarkedSongs(LoadHow::Append, 0, t.view));
         for (const char* base : {"AKI", "BARA", "CHOU"}) {
             EXPECT_EQ(t.entry(base).flags & Marked, 0) << base;
         }
         EXPECT_EQ(t.entry("BARA").flags & InBuffer, 0);
     },
     true,
     "1",
     {"AKI.MDT"},
     None,
     0,
     {"open", "begun AKI.MDT", "close"}},
    {"a view that cannot open loads nothing",
     markAll,
     [](SessionTest& t) {
         // The setting is still read and written back although nothing is loaded, so the bracket
         // has to close on this early way out too.
         t.view.opens = false;
         EXPECT_FALSE(t.session.loadMarkedSongs(LoadHow::Append, 0, t.view));
     },
     true,
     "1",
     None,
     None,
     0,
     {"open", "error 5"}},
    {"delete of the marked song",
     holdsTwoMarkOne,
     [](SessionTest& t) { t.session.deleteMarkedSongs(1); },
     true,
     "1",
     {"BARA.MDT"},
     None,
     1,
     {}},
    {"play the cursor song",
     holdsBara,
     [](SessionTest& t) {
         t.session.playSong(t.entry("BARA"));
         EXPECT_EQ(t.waits, std::vector<int>{PlayStartWait});
     },
     true,
     "1",
     {"BARA.MDT"},
     None,
     0,
     {}},
    {"clear with the setting kept",
     holdsBara,
     [](SessionTest& t) { t.session.emptyBuffer(); },
     true,
     "1",
     None,
     None,
     1,
     {}},
    {"step to the next buffer",
     holdsBara,
     [](SessionTest& t) { t.session.stepBuffer(true); },
     true,
     "2",
     {"BARA.MDT"},
     None,
     1,
     {}},
    {"step past the last buffer",
     inBufferTwo,
     [](SessionTest& t) { t.session.stepBuffer(true); },
     true,
     "1",
     None,
     None,
     1,
     {}},
    {"package append from a relative file",
     holdsBara,
     [](SessionTest& t) {
         // AKI goes into buffer 1, which is current again after the spill into buffer 2, so its
         // InBuffer flag must be set.
         t.session.applyPackage(t.reader, "MDT.KLP", "ALL", LoadHow::Append, t.view);
         EXPECT_NE(t.entry("AKI").flags & InBuffer, 0) << "resynchronised";
     },
     true,
     "1",
     {"BARA.MDT", "AKI.MDT"},
     Third,
     0,
     {"open", "begun AKI.MDT", "begun CHOU.MDT", "close"}},
    {"package exchange", holdsBara,
     [](SessionTest& t) {
         t.session.applyPackage(t.reader, "MDT.KLP", "ALL", LoadHow::Exchange, t.view);
     },
     true, "1", All, Third, 0, Loaded},
    {"an ESC after the first song ends the package",
     holdsBara,
     [](SessionTest& t) {
         t.view.escapeAfter = 1;
         t.session.applyPackage(t.reader, "MDT.KLP", "ALL", LoadHow::Exchange, t.view);
     },
     true,
     "1",
     {"AKI.MDT"},
     None,
     0,
     {"open", "begun AKI.MDT", "close"}},
    {"package clear",
     holdsBara,
     [](SessionTest& t) {
         // Unlike emptyBuffer, this writes no setting and leaves redrawPending at 0, but it does
         // bring the catalogue up to date itself.
         t.session.emptyBufferStopped();
         EXPECT_EQ(t.entry("BARA").flags & InBuffer, 0) << "resynchronised";
     },
     false,
     "1",
     None,
     None,
     0,
     {}},
    {"package step follows the new buffer",
     holdsBara,
     [](SessionTest& t) {
         // Buffer 1 still holds BARA, yet its flag must be clear: InBuffer speaks of the current
         // buffer, which is now the empty buffer 2.
         t.session.stepBufferFollowed(true);
         EXPECT_EQ(t.entry("BARA").flags & InBuffer, 0) << "resynchronised";
     },
     true,
     "2",
     {"BARA.MDT"},
     None,
     0,
     {}},
    {"one-shot append, twice from a relative file",
     holdsBara,
     [](SessionTest& t) {
         // The one-shot commands do not step back: the load spills CHOU into buffer 2 and that
         // buffer stays current. The second call can open the same relative name only if the first
         // left the directory at C:\, and its missing key changes neither buffer.
         EXPECT_EQ(t.session.runPackageCommand(t.reader, "MDT.KLP", "ALL", LoadHow::Append),
                   ErrNone);
         EXPECT_EQ(t.session.runPackageCommand(t.reader, "MDT.KLP", "NONE", LoadHow::Append),
                   ErrKeyNotFound);
     },
     false,
     "2",
     {"BARA.MDT", "AKI.MDT"},
     Third,
     0,
     {}},
    {"one-shot exchange",
     holdsBara,
     [](SessionTest& t) {
         EXPECT_EQ(t.session.runPackageCommand(t.reader, "MDT.KLP", "ALL", LoadHow::Exchange),
                   ErrNone);
     },
     false,
     "2",
     All,
     Third,
     0,
     {}},
    {"one-shot clear",
     holdsBara,
     [](SessionTest& t) { t.session.runClearCommand(); },
     false,
     "1",
     None,
     None,
     0,
     {}},
    {"the end of the one-shot commands",
     inBufferTwo,
     [](SessionTest& t) {
         // The case starts in buffer 2 and must end in buffer 1, with startPlay as the last
         // request. That buffer is empty, so the player answers with an error.
         t.session.finishCommands(1);
         EXPECT_EQ(t.daemon.requests().back(), "startPlay 0 -> error 3") << "nothing to play";
     },
     false,
     "1",
     None,
     None,
     0,
     {}},
};

TEST_P(SessionTest, KeepsItsBracketBufferAndDirectory) {
    const SessionCase& c = GetParam();
    c.before(*this);
    // An ASSERT that fails inside `before` returns from that function alone, so the test has to
    // stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    // Drops the requests of the preparation, so that the first entry below is the operation's own
    // first request.
    daemon.clearJournal();
    c.run(*this);
    const Lines requests = daemon.requests();
    Lines writes;
    for (const std::string& line : requests) {
        if (line.starts_with("setPlaybackSetting")) {
            writes.push_back(line);
        }
    }
    if (c.bracketed) {
        // Must be an ASSERT, because front() on an empty list is undefined.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front(), "getPlaybackSetting -> ok cx=0003");
        // Comparing with a list of one checks the number of writes as well as the value.
        EXPECT_EQ(writes, Lines{"setPlaybackSetting 0003 -> ok"});
    } else {
        EXPECT_TRUE(writes.empty());
    }
    const std::string status = daemon.status();
    EXPECT_EQ(daemon.statusValue("current-buffer"), c.buffer);
    EXPECT_EQ(testing::songsOf(status, 1), c.buffer1);
    EXPECT_EQ(testing::songsOf(status, 2), c.buffer2);
    EXPECT_EQ(redrawPending.load(), c.redraw);
    EXPECT_EQ(view.events, c.viewEvents);
    std::array<char, 80> directory{};
    EXPECT_TRUE(pc98::dos().currentDirectory(directory));
    EXPECT_STREQ(directory.data(), "C:\\") << "the start directory again";
}

// GoogleTest accepts only letters, digits and underscores here, so "one-shot clear" becomes
// "one_shot_clear". Names must also stay unique: two texts that differ just in punctuation would
// collide.
std::string caseName(const ::testing::TestParamInfo<SessionCase>& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, SessionTest, ::testing::ValuesIn(SessionCases), caseName);

// The session's link to a player that goes away and comes back: the program's handlers in
// the slots, as during the interactive run.
class RelinkTest : public SessionTest {
public:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        notify = machine.addFarProcedure(onPlayerNotify);
        event = machine.addFarProcedure(onPlayerEvent);
        static_cast<void>(player.setNotifyHandler1(notify));
        static_cast<void>(player.setNotifyHandler2(event));
    }
    void TearDown() override {
        // The link goes first, while the procedures installed as the player's handlers still
        // exist; they are removed next, and the base class finishes last.
        link.reset();
        machine.removeFarProcedure(notify);
        machine.removeFarProcedure(event);
        SessionTest::TearDown();
    }

    pc98::FarPtr notify;
    pc98::FarPtr event;
};

// While it lives, the first getPlaybackSetting finds the player gone: the daemon stops
// before the request reaches it, and a new one is up (and linked) before it returns.
class PlayerRestartedUnderARequest {
public:
    // Saves the current 0xED vector and puts a hook in its place, which passes every request on to
    // the saved address. The hook captures `this`, so the object must stay where it is, and it is
    // not copyable.
    explicit PlayerRestartedUnderARequest(RelinkTest& t)
        : t_(t), player_(t.machine.getVector(0xED)) {
        hook_ = t.machine.addFarProcedure([this](pc98::Registers& regs) {
            if (regs.ah() == 0x20 && regs.al() == 0x00 && !done_) {
                // Set before anything else happens, so that a further read of the setting passes
                // straight through and the restart is done once.
                done_ = true;
                t_.daemon.stop();
                // The request is still passed on after the stop, so the caller gets the link's
                // real answer for a lost player. The registers are not touched afterwards: the
                // caller sees the loss although a new player is already up.
                t_.machine.callFar(player_, regs);
                answeredLost = regs.carry && regs.al() == PlayerLinkLost;
                restarted = t_.daemon.start() &&
                            pc98::testing::waitFor([&] { return t_.link->connected(); });
                return;
            }
            t_.machine.callFar(player_, regs);
        });
        t.machine.setVector(0xED, hook_);
    }
    ~PlayerRestartedUnderARequest() {
        // The vector is restored before the hook is removed, or it would briefly point at a
        // procedure that no longer exists.
        t_.machine.setVector(0xED, player_);
        t_.machine.removeFarProcedure(hook_);
    }
    PlayerRestartedUnderARequest(const PlayerRestartedUnderARequest&) = delete;
    PlayerRestartedUnderARequest& operator=(const PlayerRestartedUnderARequest&) = delete;

    bool answeredLost = false;
    bool restarted = false;

private:
    RelinkTest& t_;
    pc98::FarPtr player_;
    pc98::FarPtr hook_;
    bool done_ = false;
};

TEST_F(RelinkTest, ASettingThatWasNotReadFromThisPlayerIsNotWrittenOverItsOwn) {
    holds({"BARA.MDT"});
    {
        // The inner scope puts the vector back before the checks below. The two flags have to be
        // read inside it, while the object lives.
        PlayerRestartedUnderARequest restart(*this);
        session.emptyBuffer();
        ASSERT_TRUE(restart.answeredLost);
        ASSERT_TRUE(restart.restarted) << link->error();
    }
    // The new player emptied its buffer and kept its own setting.
    const Lines requests = daemon.requests();
    EXPECT_EQ(testing::songsOf(daemon.status(), 1), None);
    for (const std::string& request : requests) {
        EXPECT_FALSE(request.starts_with("setPlaybackSetting")) << request;
    }
    EXPECT_EQ(daemon.statusValue("setting"), "0003");
}

// After the restart the player holds BARA first: the position the catalogue knows for
// BARA is AKI's now. The program is told only that it has a player again.
void restartHoldingBaraFirst(RelinkTest& t) {
    t.holds({"AKI.MDT", "BARA.MDT"});
    // Read before the stop, so that a change arriving while the daemon is still starting is not
    // missed by the wait below.
    const std::uint32_t before = playerLinkEvents.load();
    t.daemon.stop();
    ASSERT_TRUE(t.daemon.start()) << t.daemon.error();
    ASSERT_TRUE(pc98::testing::waitFor([&] { return playerLinkEvents.load() != before; }));
    ASSERT_TRUE(pc98::dos().changeDirectory("C:\\S"));
    // Done with direct player calls and not with holds(), which would end in a resync and remove
    // the stale positions this setup is for. The catalogue still has AKI at 1 and BARA at 2; the
    // player now has BARA at 1 and AKI at 2.
    ASSERT_EQ(t.player.clearBuffer(), 0);
    ASSERT_EQ(t.player.addSong("BARA.MDT"), 0);
    ASSERT_EQ(t.player.addSong("AKI.MDT"), 0);
    ASSERT_TRUE(pc98::dos().changeDirectory("C:\\"));
    t.daemon.clearJournal();
}

TEST_F(RelinkTest, AfterAPlayerIsTakenUpAgainPlayingNamesTheSongMeant) {
    restartHoldingBaraFirst(*this);
    ASSERT_FALSE(HasFatalFailure());
    session.playSong(entry("BARA"));
    // Playing by the old position 2 would have started AKI. The play number checked below shows
    // that the entry itself was brought up to date as well.
    EXPECT_EQ(daemon.statusValue("current-song"), "1 BARA.MDT");
    EXPECT_EQ(daemon.statusValue("state"), "playing");
    EXPECT_EQ(entry("BARA").slot->playNumber, 1);

    // With nothing lost since, the next play asks in the order it always has.
    daemon.clearJournal();
    session.playSong(entry("AKI"));
    EXPECT_EQ(requestNamesOf(daemon.requests()), (Lines{"getPlaybackSetting", "stopPlay", "playAt",
                                                        "startPlay", "setPlaybackSetting"}));
}

TEST_F(RelinkTest, AfterAPlayerIsTakenUpAgainDeletingNamesTheSongMeant) {
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "under the cursor");
        ASSERT_TRUE(daemon.start()) << daemon.error();
        // The second pass meets the songs left by the first, so the buffer and the catalogue are
        // emptied of them before the setup is repeated.
        ASSERT_EQ(player.clearBuffer(), 0);
        resync();
        restartHoldingBaraFirst(*this);
        ASSERT_FALSE(HasFatalFailure());
        int cursor = -1;
        for (int item = 0; item < catalogue.fileListCount(); ++item) {
            // Finds BARA's place in the file list by comparing entry addresses; the cursor stays
            // -1 if it is not listed.
            cursor = catalogue.fileListEntry(item) == &entry("BARA") ? item : cursor;
        }
        ASSERT_GE(cursor, 0);
        if (marked) {
            mark("BARA");
        }
        // Without a mark, the song under the cursor is deleted. In both passes that is BARA, so
        // AKI must remain; deleting by the old position 2 would have removed AKI instead.
        session.deleteMarkedSongs(cursor);
        EXPECT_EQ(testing::songsOf(daemon.status(), 1), Lines{"AKI.MDT"});
    }
}

// While it lives, the daemon stops just before the `n`th addSong reaches it.
class PlayerStoppedAtAddSong {
public:
    PlayerStoppedAtAddSong(SessionTest& t, int n) : t_(t), player_(t.machine.getVector(0xED)) {
        hook_ = t.machine.addFarProcedure([this, n](pc98::Registers& regs) {
            // Counts from 1, and counts addSong requests alone, because the increment is skipped
            // for other functions. The count moves past `n`, so the stop happens once; the request
            // is still passed on and meets the stopped player.
            if (regs.ah() == 0x07 && ++seen_ == n) {
                t_.daemon.stop();
            }
            t_.machine.callFar(player_, regs);
        });
        t.machine.setVector(0xED, hook_);
    }
    ~PlayerStoppedAtAddSong() {
        t_.machine.setVector(0xED, player_);
        t_.machine.removeFarProcedure(hook_);
    }
    PlayerStoppedAtAddSong(const PlayerStoppedAtAddSong&) = delete;
    PlayerStoppedAtAddSong& operator=(const PlayerStoppedAtAddSong&) = delete;

private:
    SessionTest& t_;
    pc98::FarPtr player_;
    pc98::FarPtr hook_;
    int seen_ = 0;
};

// A plain TEST_F on the parameterised fixture: it runs once, outside the table, and must not call
// GetParam().
TEST_F(SessionTest, APlayerLostDuringALoadIsToldOnceAndEndsTheLoad) {
    struct LoadCase {
        const char* what;
        std::function<void(SessionTest&)> load;
    };
    const LoadCase cases[] = {
        {"marked songs",
         [](SessionTest& t) {
             markAll(t);
             EXPECT_TRUE(t.session.loadMarkedSongs(LoadHow::Append, 0, t.view));
         }},
        {"a package",
         [](SessionTest& t) {
             t.session.applyPackage(t.reader, "MDT.KLP", "ALL", LoadHow::Append, t.view);
         }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The pass before this one left the daemon stopped. It has to be up, and the link
        // connected, before the buffer can be cleared; the view's events are cleared too, as they
        // would otherwise add up over both passes.
        ASSERT_TRUE(daemon.start()) << daemon.error();
        ASSERT_TRUE(pc98::testing::waitFor([&] { return link->connected(); })) << link->error();
        ASSERT_EQ(player.clearBuffer(), 0);
        resync();
        view.events.clear();
        {
            // AKI is the first addSong and BARA the second, so AKI is taken and BARA's request
            // finds the player gone.
            const PlayerStoppedAtAddSong stopped(*this, 2);
            c.load(*this);
        }
        // BARA found the player gone; CHOU is not tried.
        EXPECT_EQ(view.events,
                  (Lines{"open", "begun AKI.MDT", "begun BARA.MDT", "error 6", "close"}));
        // The marks are cleared even though the load was cut short, for BARA and CHOU as well as
        // for AKI.
        for (const char* base : {"AKI", "BARA", "CHOU"}) {
            EXPECT_EQ(entry(base).flags & Marked, 0) << base;
        }
    }
}

} // namespace
} // namespace klc::test
