// Song loading against the real player daemon, the real lha front end and a real
// archive: plain files from their directories, archive members through the temporary
// directory, full buffers, and the reports of a run without a screen.
#include "platform/console/sjis.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/base/messages.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/lzh_reader.h"
#include "src/catalogue/song_loader.h"
#include "src/player/player.h"
#include "tests/support/dos/captured_output.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/lzh/crafted_lzh.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace klc {
namespace {

// What loading reports without a screen: standard output and standard error.
StreamLoadReporter noScreen;

// Binary mode keeps the archive's bytes as they are. A file that cannot be opened gives an empty
// string and no error of its own.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(KLC_SOURCE_DIR) + "/tests/fixtures/lha/" + std::string(name),
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts the children started and keeps the temporary archive as each child found it.
class ChildSpy : public pc98::ChildObserver {
public:
    // Takes a host path, since the file is read with a host stream; the file need not exist yet.
    explicit ChildSpy(std::string watched) : watched_(std::move(watched)) {}
    // The temporary archive is gone again when loadSong returns, so the moment before lha starts
    // is when a test can still read it. An absent file is kept as nullopt, which tells it from an
    // empty one. Each start adds one entry, so seen[0] belongs to the first child.
    void beforeChild(pc98::ChildConsole) override {
        ++started;
        std::ifstream in(watched_, std::ios::binary);
        seen.push_back(
            in ? std::optional<std::string>(std::string(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>()))
               : std::nullopt);
    }
    void afterChild(pc98::ChildConsole) override {}

    int started = 0;
    std::vector<std::optional<std::string>> seen;

private:
    std::string watched_;
};

// What the loader's pauses were, and how many requests the player had served by then.
struct Pause {
    int milliseconds;
    // Places the pause in the daemon's journal: 3 means that it came after the third request and
    // before the fourth.
    std::size_t requestsBefore;
    friend bool operator==(const Pause&, const Pause&) = default;
};
// The three variables below are global because the loader is given recordPause as a plain
// function, which carries no rig with it. The constructor of Loading empties the list, so it tells
// of the latest rig alone.
std::vector<Pause> pauses;
// Has to point at a living daemon whenever recordPause runs. Loading sets it to its own daemon
// before it hands recordPause to its loader.
const testing::KlangDaemon* pausedDaemon = nullptr;
std::function<void()> onPause; // runs after each pause is recorded
// Takes the place of the loader's real wait and returns at once, so a hundred pauses cost no time.
// The pause is stored before onPause runs, so the callback finds it already counted in
// pauses.size().
void recordPause(int milliseconds) {
    pauses.push_back({milliseconds, pausedDaemon->requests().size()});
    if (onPause) {
        onPause();
    }
}

// A private drive C: with song directories, a daemon, the link and the program's objects.
class Loading {
public:
    // The defaults give a player with two buffers, the host's environment and drive C:. The
    // environment goes to the sandbox and the options to the daemon, so a test can change where
    // programs are looked for without touching the player.
    explicit Loading(std::vector<std::string> daemonOptions = {"--buffers", "2"},
                     std::vector<std::pair<std::string, std::string>> environment = {},
                     char drive = 'C')
        : sandbox(drive, std::move(environment)), daemon(std::move(daemonOptions)),
          current(machine) {
        pc98::ResidentLinkOptions options = daemon.linkOptions();
        // The link gets DOS names and needs host files. The current DOS service is asked at each
        // call, so a bare ALPHA.MDT is looked up in the directory that is current at that moment,
        // the one the loader has just changed to.
        options.hostPath = [](std::string_view name) { return pc98::dos().hostPath(name); };
        link = daemon.connect(machine, std::move(options));
        pauses.clear();
        pausedDaemon = &daemon;
        loader.setWaitFunction(recordPause);
    }

    // Songs in SONGS, the fixture archive in ARC; the catalogue built over both.
    bool build(const char* searchDirs = nullptr) {
        // Without an argument both directories are taken from the rig's own drive: a rig on X:
        // searches "X:\SONGS X:\ARC". A blank separates the directories.
        const std::string dirs = searchDirs != nullptr
                                     ? searchDirs
                                     : std::string(1, sandbox.drive()) + ":\\SONGS " +
                                           std::string(1, sandbox.drive()) + ":\\ARC";
        // The order matters: the files have to be on the drive and the search directories split
        // before the catalogue is built from them. The chain stops at the first failure, so a
        // false result means that the catalogue must not be relied on.
        return sandbox.writeFile("SONGS/ALPHA.MDT", "alpha") &&
               sandbox.writeFile("SONGS/BETA.MDT", "beta") &&
               sandbox.writeFile("SONGS/GAMMA.MDC", "gamma") &&
               sandbox.writeFile("ARC/SONGS.LZH", fixture("SONGS.LZH")) &&
               catalogue.splitSearchDirs(dirs.c_str()) && catalogue.buildCatalogue();
    }

    // Looks a song up by its name without the extension and returns the catalogue's own entry, so
    // a test sees what the loader changes in it. An unknown name is recorded as a failure and
    // answered with a shared blank entry, because a function that returns a value cannot use
    // ASSERT and a null dereference would end the whole run.
    FileEntry& entry(const char* name) {
        FileEntry* found = catalogue.findByName(name);
        EXPECT_NE(found, nullptr) << name;
        static FileEntry none;
        return found != nullptr ? *found : none;
    }

    // The order of these members is the order of construction: the drive and the daemon come
    // first, then the machine and its registration as the current one, and last the loader, built
    // from the catalogue and the player. Destruction runs backwards, so the loader goes before
    // what it was built from.
    pc98::test::DosSandbox sandbox;
    testing::KlangDaemon daemon;
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current;
    std::unique_ptr<pc98::ResidentLink> link;
    Player player;
    Catalogue catalogue;
    SongLoader loader{catalogue, player};
};

// Gives a std::string, so that the expected texts below can be joined to literals with +.
std::string message(ErrorCode code) {
    return messageText(code);
}

TEST(LoadSong, UnpacksAMemberThroughTheTemporaryArchive) {
    Loading rig;
    ASSERT_TRUE(rig.daemon.running()) << rig.daemon.error();
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
    ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
    ASSERT_TRUE(rig.sandbox.writeFile("TMP/KEEP.MDT", "someone else's"));
    ASSERT_TRUE(rig.build());
    ChildSpy spy(rig.sandbox.hostPath("TMP/_KLC$MDC.LZH"));
    rig.sandbox.dos().setChildObserver(&spy);

    const FileEntry& song = rig.entry("SONG");
    // An archiveIndex of -1 marks a plain file; this test needs a member of an archive.
    ASSERT_NE(song.archiveIndex, -1);
    // Drops the requests made while the rig was set up, so the journal compared below holds those
    // of the two loads alone.
    rig.daemon.clearJournal();
    test::CapturedOutput output;
    const bool first = rig.loader.loadSong(song, noScreen);
    // A second load finds the unpacked file and hands it over as it is.
    const bool second = rig.loader.loadSong(song, noScreen);
    output.restore();
    // The spy is declared after the rig and is destroyed before it, so the sandbox must let go of
    // the pointer first.
    rig.sandbox.dos().setChildObserver(nullptr);

    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // lha ran once, on the member's own bytes: its header and data, nothing more.
    ASSERT_EQ(spy.started, 1);
    const std::string archive = fixture("SONGS.LZH");
    ASSERT_TRUE(spy.seen[0].has_value());
    EXPECT_EQ(*spy.seen[0], archive.substr(static_cast<std::size_t>(song.memberOffset),
                                           static_cast<std::size_t>(song.memberLength)));
    EXPECT_EQ(song.memberOffset, 0);
    // Works the length out from the archive itself. The first byte is the header's size without
    // its first two bytes, and bytes 7 and 8 are the low half of the packed size, low byte first.
    // With 22h there and 34h 01h, the sum would be 2 + 34 + 308 = 344.
    EXPECT_EQ(
        static_cast<std::size_t>(song.memberLength),
        2 + static_cast<std::uint8_t>(archive[0]) +
            (static_cast<std::uint8_t>(archive[7]) | static_cast<std::uint8_t>(archive[8]) << 8));
    EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/_KLC$MDC.LZH"));
    EXPECT_EQ(rig.sandbox.readFile("TMP/SONG.MDT"), fixture("SONG.MDT"));
    // The journal writes a backslash as \x5C, so these lines stand for C:\TMP\SONG.MDT. The path
    // is the same both times, though only the first load unpacked anything.
    EXPECT_EQ(rig.daemon.requests(), (std::vector<std::string>{
                                         "addSong \"C:\\x5CTMP\\x5CSONG.MDT\" -> ok SONG.MDT",
                                         "addSong \"C:\\x5CTMP\\x5CSONG.MDT\" -> ok SONG.MDT",
                                     }));
    // The song is announced by its name before it is unpacked.
    EXPECT_EQ(output.standardOutput(), "SONG.MDT\r\nSONG.MDT\r\n");
    EXPECT_EQ(output.standardError(), "");

    // Only what was unpacked is listed, once, and only that is deleted.
    ASSERT_EQ(rig.loader.unpackedFiles().count(), 1);
    EXPECT_STREQ(rig.loader.unpackedFiles().path(0), "C:\\TMP\\SONG.MDT");
    rig.loader.deleteUnpackedFiles();
    EXPECT_EQ(rig.loader.unpackedFiles().count(), 0);
    EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/SONG.MDT"));
    EXPECT_EQ(rig.sandbox.readFile("TMP/KEEP.MDT"), "someone else's");
    EXPECT_TRUE(rig.sandbox.existsOnHost("ARC/SONGS.LZH"));
}

TEST(LoadSong, AFileAlreadyThereIsUsedAndNotListed) {
    // A file left by an earlier run (with -k) is handed over unchanged and is not ours to
    // delete.
    Loading rig;
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
    ASSERT_TRUE(rig.sandbox.writeFile("TMP/OTHER.MDC", fixture("OTHER.MDC")));
    ASSERT_TRUE(rig.build());
    ChildSpy spy(rig.sandbox.hostPath("TMP/_KLC$MDC.LZH"));
    rig.sandbox.dos().setChildObserver(&spy);
    test::CapturedOutput output;
    EXPECT_TRUE(rig.loader.loadSong(rig.entry("OTHER"), noScreen));
    output.restore();
    rig.sandbox.dos().setChildObserver(nullptr);
    // These two go together: the list holds what this run tried to unpack, so without a child
    // there is no entry, and deleteUnpackedFiles has nothing to take away.
    EXPECT_EQ(spy.started, 0);
    EXPECT_EQ(rig.loader.unpackedFiles().count(), 0);
    rig.loader.deleteUnpackedFiles();
    EXPECT_EQ(rig.sandbox.readFile("TMP/OTHER.MDC"), fixture("OTHER.MDC"));
}

TEST(LoadSong, AFileThereOfAnySizeIsNeverReplacedNorListed) {
    // The user's own file of that name, or one cut short: whatever is there stays as it
    // is, is handed over, and is not this run's to delete.
    for (const std::string& there :
         {fixture("OTHER.MDC").substr(0, 10), std::string("notes"), fixture("OTHER.MDC") + "x"}) {
        // Each content gets a rig of its own. None of the three has the member's bytes (the first
        // 10 bytes, unrelated text, one byte too many), so neither size nor content may decide
        // whether the file is kept.
        Loading rig;
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
        ASSERT_TRUE(rig.sandbox.writeFile("TMP/OTHER.MDC", there));
        ASSERT_TRUE(rig.build());
        ChildSpy spy(rig.sandbox.hostPath("TMP/_KLC$MDC.LZH"));
        rig.sandbox.dos().setChildObserver(&spy);
        rig.daemon.clearJournal();
        test::CapturedOutput output;
        // The result is left unchecked, because whether the player accepts such a file is not the
        // loader's decision. For the same reason only the start of the request is compared below,
        // without the player's answer.
        rig.loader.loadSong(rig.entry("OTHER"), noScreen);
        output.restore();
        rig.sandbox.dos().setChildObserver(nullptr);
        EXPECT_EQ(spy.started, 0);
        ASSERT_FALSE(rig.daemon.requests().empty());
        EXPECT_TRUE(rig.daemon.requests()[0].starts_with("addSong \"C:\\x5CTMP\\x5COTHER.MDC\""))
            << rig.daemon.requests()[0];
        EXPECT_EQ(rig.loader.unpackedFiles().count(), 0);
        rig.loader.deleteUnpackedFiles();
        EXPECT_EQ(rig.sandbox.readFile("TMP/OTHER.MDC"), there);
    }
}

struct TmpCase {
    const char* tmp;
};

TEST(LoadSong, TmpWithOrWithoutItsBackslashGivesTheSamePaths) {
    for (const TmpCase& c : {TmpCase{"X:\\TMP\\"}, TmpCase{"X:\\TMP"}}) {
        SCOPED_TRACE(c.tmp);
        // A rig on X: searches its own drive, so TMP and the song directories lie together there
        // and no path may fall back to C:.
        Loading rig({"--buffers", "2"}, {}, 'X');
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        rig.sandbox.dos().setEnv("TMP", c.tmp);
        ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
        ASSERT_TRUE(rig.build());
        rig.daemon.clearJournal();
        test::CapturedOutput output;
        EXPECT_TRUE(rig.loader.loadSong(rig.entry("SONG"), noScreen));
        output.restore();
        EXPECT_EQ(rig.daemon.requests(),
                  std::vector<std::string>{"addSong \"X:\\x5CTMP\\x5CSONG.MDT\" -> ok SONG.MDT"});
        EXPECT_EQ(rig.sandbox.readFile("TMP/SONG.MDT"), fixture("SONG.MDT"));
        EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/_KLC$MDC.LZH"));
        // The texts below are the same for both rows: one backslash stands between directory and
        // name, whether TMP brought it or the loader added it.
        ASSERT_EQ(rig.loader.unpackedFiles().count(), 1);
        EXPECT_STREQ(rig.loader.unpackedFiles().path(0), "X:\\TMP\\SONG.MDT");
    }
}

TEST(LoadSong, WithoutTmpMembersGoWhereverLoadingLeftTheCurrentDirectory) {
    Loading rig;
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    rig.sandbox.dos().setEnv("TMP", std::nullopt);
    ASSERT_TRUE(rig.build());
    ASSERT_TRUE(rig.sandbox.makeDirectory("WORK"));
    // With TMP unset the temporary directory is ".", so this call alone decides that SONG is
    // unpacked into C:\WORK.
    ASSERT_TRUE(rig.sandbox.dos().changeDirectory("C:\\WORK"));
    rig.daemon.clearJournal();
    test::CapturedOutput output;
    EXPECT_TRUE(rig.loader.loadSong(rig.entry("SONG"), noScreen));
    // A plain song makes its own directory current; the next member is unpacked there.
    EXPECT_TRUE(rig.loader.loadSong(rig.entry("ALPHA"), noScreen));
    EXPECT_TRUE(rig.loader.loadSong(rig.entry("OTHER"), noScreen));
    output.restore();
    EXPECT_EQ(rig.sandbox.readFile("WORK/SONG.MDT"), fixture("SONG.MDT"));
    EXPECT_EQ(rig.sandbox.readFile("SONGS/OTHER.MDC"), fixture("OTHER.MDC"));
    EXPECT_FALSE(rig.sandbox.existsOnHost("WORK/_KLC$MDC.LZH"));
    EXPECT_FALSE(rig.sandbox.existsOnHost("SONGS/_KLC$MDC.LZH"));
    // The two kinds of song are handed over differently: a member as directory plus name, here
    // ".\SONG.MDT", a plain file by its bare name after its directory has been made current.
    EXPECT_EQ(rig.daemon.requests(), (std::vector<std::string>{
                                         "addSong \".\\x5CSONG.MDT\" -> ok SONG.MDT",
                                         "addSong \"ALPHA.MDT\" -> ok ALPHA.MDT",
                                         "addSong \".\\x5COTHER.MDC\" -> ok OTHER.MDC",
                                     }));
    EXPECT_EQ(output.standardOutput(), "SONG.MDT\r\nALPHA.MDT\r\nOTHER.MDC\r\n");
    std::array<char, 80> here{};
    // Still the directory of ALPHA: unpacking OTHER out of C:\ARC did not make the archive's
    // directory current.
    ASSERT_TRUE(pc98::dos().currentDirectory(here));
    EXPECT_STREQ(here.data(), "C:\\SONGS");

    // The list names the files in full, so deleting them later, from another directory,
    // removes those files and not namesakes where the program then stands.
    ASSERT_EQ(rig.loader.unpackedFiles().count(), 2);
    EXPECT_STREQ(rig.loader.unpackedFiles().path(0), "C:\\WORK\\SONG.MDT");
    EXPECT_STREQ(rig.loader.unpackedFiles().path(1), "C:\\SONGS\\OTHER.MDC");
    ASSERT_TRUE(rig.sandbox.writeFile("SONG.MDT", "the user's own"));
    ASSERT_TRUE(rig.sandbox.writeFile("OTHER.MDC", "the user's own"));
    // From the root a remembered ".\SONG.MDT" would now mean the user's own file written just
    // above. The full names in the list are what keeps the deletion on WORK and SONGS.
    ASSERT_TRUE(pc98::dos().changeDirectory("C:\\"));
    rig.loader.deleteUnpackedFiles();
    EXPECT_FALSE(rig.sandbox.existsOnHost("WORK/SONG.MDT"));
    EXPECT_FALSE(rig.sandbox.existsOnHost("SONGS/OTHER.MDC"));
    EXPECT_EQ(rig.sandbox.readFile("SONG.MDT"), "the user's own");
    EXPECT_EQ(rig.sandbox.readFile("OTHER.MDC"), "the user's own");
    EXPECT_TRUE(rig.sandbox.existsOnHost("SONGS/ALPHA.MDT"));
}

TEST(LoadSong, FailedUnpackingIsReportedAndLeavesNoTemporaryArchive) {
    struct Case {
        const char* what;
        bool hideLha;
        std::string tmp; // DOS form, below the drive root
        bool lhaRuns;
        bool listed;         // an unpacking attempt was made
        bool corrupt;        // a byte of the member's data is changed after the catalogue
        const char* lhaSays; // what lha itself writes to standard error
    };
    // 54 bytes of directory: every path fits in 80 bytes, the command line does not fit
    // in 126 characters.
    const std::string longDir = "C:\\LONGNAME.ONE\\LONGNAME.TWO\\LONGNAME.SIX\\LONGNAME.TEN";
    // A directory of no programs, this test's own.
    std::string empty = (std::filesystem::temp_directory_path() / "klc-noprog-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and the
    // finished name is in "empty" afterwards.
    ASSERT_NE(::mkdtemp(empty.data()), nullptr);
    // The second row fails by length: "e -n2 " is 6 characters, the archive's path 54 + 13, the
    // target directory 54 + 1, the name 8, and two more blanks make 138, over the 126 allowed.
    // Each single path still fits its buffer, so the failure comes from the command line and not
    // from building the paths.
    const Case cases[] = {
        {"lha cannot be found", true, "C:\\TMP", false, true, false, ""},
        {"the command line is too long for DOS", false, longDir, false, false, false, ""},
        // lha runs but the member's data fails its check: it writes nothing.
        {"lha unpacks nothing", false, "C:\\TMP", true, true, true,
         "lha: song.mdt: damaged data (CRC or length)\r\n"
         "lha: SONG.MDT: not extracted\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> environment;
        if (c.hideLha) {
            // Both the platform's directory of programs and the host's search path are pointed at
            // the empty directory, so neither can supply an lha.
            environment = {{"PC98_DOS_PROGRAMS", empty}, {"PATH", empty}};
        }
        Loading rig({"--buffers", "2"}, environment);
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        rig.sandbox.dos().setEnv("TMP", c.tmp);
        // Turns the DOS form into a name below the sandbox's root: three characters, "C:\", are
        // cut off and the loop changes the rest to slashes, so "C:\TMP" becomes "TMP".
        std::string hostTmp = c.tmp.substr(3);
        for (char& ch : hostTmp) {
            if (ch == '\\') {
                ch = '/';
            }
        }
        ASSERT_TRUE(rig.sandbox.makeDirectory(hostTmp));
        ASSERT_TRUE(rig.build());
        FileEntry& song = rig.entry("SONG");
        if (c.corrupt) {
            std::string archive = fixture("SONGS.LZH");
            // Offset plus length minus one is the member's last byte, which belongs to its data
            // and not to its header. Flipping bits keeps every size and position as catalogued, so
            // the member is still found and copied, and it is lha's own check that fails.
            archive[static_cast<std::size_t>(song.memberOffset + song.memberLength - 1)] ^= 0x55;
            ASSERT_TRUE(rig.sandbox.writeFile("ARC/SONGS.LZH", archive));
        }
        ChildSpy spy(rig.sandbox.hostPath(hostTmp + "/_KLC$MDC.LZH"));
        rig.sandbox.dos().setChildObserver(&spy);
        rig.daemon.clearJournal();
        test::CapturedOutput output;
        const bool loaded = rig.loader.loadSong(song, noScreen);
        output.restore();
        rig.sandbox.dos().setChildObserver(nullptr);

        EXPECT_FALSE(loaded);
        EXPECT_EQ(spy.started, c.lhaRuns ? 1 : 0);
        EXPECT_FALSE(rig.sandbox.existsOnHost(hostTmp + "/_KLC$MDC.LZH"));
        EXPECT_FALSE(rig.sandbox.existsOnHost(hostTmp + "/SONG.MDT"));
        // A song that could not be unpacked must not be offered to the player at all.
        EXPECT_EQ(rig.daemon.requests(), std::vector<std::string>{});
        // The name stands without a line end, because the line end is written only once the song
        // has been loaded.
        EXPECT_EQ(output.standardOutput(), "SONG.MDT");
        // The brackets join the right-hand part into a std::string first; lhaSays and "klc: " are
        // both character pointers and cannot be added to each other.
        EXPECT_EQ(output.standardError(), c.lhaSays + ("klc: " + message(ErrExtract) + ".\r\n"));
        // The list records the attempt and not its success: with lha missing the path is listed,
        // with the command line refused beforehand it is not. A listed file that never appeared
        // does no harm, as its deletion fails quietly.
        EXPECT_EQ(rig.loader.unpackedFiles().count(), c.listed ? 1 : 0);
    }
    // Removed only after the loop, since the environment of more than one rig could name it.
    std::filesystem::remove_all(empty);
}

// The bytes of the first member of an archive, header and data.
std::string firstMember(const std::string& archive) {
    // Looks at the string's bytes without copying them, so the string has to outlive the walk over
    // it.
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    LzhArchive walk = openArchiveBytes(bytes);
    LzhMember member;
    // An archive that does not open and one without a member both give an empty string, which the
    // caller has to check before building on it.
    if (!walk || walk.nextMember(member) != LzhNext::Member) {
        return {};
    }
    // Starting at the header's position and taking the whole length keeps the header with its
    // data, so the result can be put in front of another archive as a complete member.
    return archive.substr(static_cast<std::size_t>(member.headerPos),
                          static_cast<std::size_t>(member.wholeLength()));
}

TEST(LoadSong, AnArchiveReplacedSinceItsCacheIsReadWhereItHoldsTheMemberNow) {
    Loading rig;
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
    ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
    ASSERT_TRUE(rig.build());
    const std::string other = firstMember(fixture("DIRL1.LZH"));
    ASSERT_FALSE(other.empty());
    const FileEntry& song = rig.entry("SONG");
    // Taken before loading, because song refers to the catalogue's own entry: after the load its
    // offset is the new one and would cut the wrong bytes out of the old archive.
    const std::string songBytes = fixture("SONGS.LZH")
                                      .substr(static_cast<std::size_t>(song.memberOffset),
                                              static_cast<std::size_t>(song.memberLength));
    // Also computed before the load, from the old offset: a member that began at 0 behind a new
    // one of 120 bytes begins at 120.
    const std::int32_t movedTo = song.memberOffset + static_cast<std::int32_t>(other.size());
    // The same name, another file: one more member in front moves every other one.
    ASSERT_TRUE(rig.sandbox.writeFile("ARC/SONGS.LZH", other + fixture("SONGS.LZH")));
    ChildSpy spy(rig.sandbox.hostPath("TMP/_KLC$MDC.LZH"));
    rig.sandbox.dos().setChildObserver(&spy);
    test::CapturedOutput output;
    EXPECT_TRUE(rig.loader.loadSong(song, noScreen));
    output.restore();
    rig.sandbox.dos().setChildObserver(nullptr);
    ASSERT_EQ(spy.started, 1);
    // The member's bytes are those of the old archive although its place has changed, so lha was
    // given the right member and not whatever now lies at the old offset.
    EXPECT_EQ(spy.seen[0], songBytes);
    EXPECT_EQ(rig.sandbox.readFile("TMP/SONG.MDT"), fixture("SONG.MDT"));
    EXPECT_EQ(output.standardError(), "");
    // The entry and the directory's cache know the new place.
    EXPECT_EQ(song.memberOffset, movedTo);
    const std::optional<std::string> cache = rig.sandbox.readFile("ARC/_KLCLZH.LST");
    ASSERT_TRUE(cache.has_value());
    // The cache is searched for a tab, the name, and the offset between two colons. The closing
    // colon matters: without it an offset of 120 would also be found in 1200.
    EXPECT_NE(cache->find("\tSONG.MDT:" + std::to_string(movedTo) + ":"), std::string::npos)
        << *cache;

    // Replaced by an archive without the member: it cannot be unpacked.
    ASSERT_TRUE(rig.sandbox.writeFile("ARC/SONGS.LZH", fixture("LH7L2.LZH")));
    test::CapturedOutput gone;
    // The catalogue still lists OTHER, since it was built from the earlier archive; that the
    // member is gone shows only when the archive is read again.
    EXPECT_FALSE(rig.loader.loadSong(rig.entry("OTHER"), noScreen));
    gone.restore();
    EXPECT_EQ(gone.standardError(), "klc: " + message(ErrExtract) + ".\r\n");
    EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/OTHER.MDC"));
}

TEST(LoadSong, AMemberDeclaringTheLargestSizeIsNeverTakenForAFileThere) {
    // FFFFFFFFh is -1 as a signed size, the size of no file at all.
    Loading rig;
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
    ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
    test::lzh::Member huge;
    huge.name = "HUGE.MDT";
    huge.data = "small";
    // The header claims 4294967295 bytes while five are stored. Were a missing file's size taken
    // as -1 and compared with this, the absent HUGE.MDT would pass for one already unpacked.
    huge.declaredSize = 0xFFFFFFFF;
    ASSERT_TRUE(
        rig.sandbox.writeFile("ARC/HUGE.LZH", test::lzh::archive({test::lzh::build(huge)})));
    // The catalogue is set up by hand over ARC alone, because build() would add the ordinary songs
    // and archive, which this test has no use for.
    ASSERT_TRUE(rig.catalogue.splitSearchDirs("C:\\ARC"));
    ASSERT_TRUE(rig.catalogue.buildCatalogue());
    ChildSpy spy(rig.sandbox.hostPath("TMP/_KLC$MDC.LZH"));
    rig.sandbox.dos().setChildObserver(&spy);
    rig.daemon.clearJournal();
    test::CapturedOutput output;
    EXPECT_FALSE(rig.loader.loadSong(rig.entry("HUGE"), noScreen));
    output.restore();
    rig.sandbox.dos().setChildObserver(nullptr);
    // lha was asked, and refused a member that large.
    EXPECT_EQ(spy.started, 1);
    EXPECT_EQ(rig.daemon.requests(), std::vector<std::string>{});
    // Searched for instead of compared whole, since lha shares standard error and may put its own
    // words there.
    EXPECT_NE(output.standardError().find("klc: " + message(ErrExtract) + ".\r\n"),
              std::string::npos)
        << output.standardError();
}

// Every kind of double-byte character: first bytes 81h-9Fh and E0h-FCh, second bytes
// 40h-7Eh (5Ch, 7Ch and the letters named) and 80h-FCh. Their place in this list is the
// <ii> of the members of CHARS0.LZH, CHARS1.LZH and CHARS2.LZH (fixture README); the last
// two are IBM extensions that jlha cannot name, crafted here.
struct DoubleByte {
    const char* bytes;
    const char* kind;
};
const DoubleByte DoubleBytes[] = {
    {"\x83\x5C", "ソ, second byte 5Ch"},
    {"\x95\x5C", "表, second byte 5Ch"},
    {"\x94\x5C", "能, second byte 5Ch"},
    {"\x8F\x5C", "十, second byte 5Ch"},
    {"\x97\x5C", "予, second byte 5Ch"},
    {"\x83\x41", "ア, second byte 'A'"},
    {"\x9F\x40", "檗, second byte 40h"},
    {"\x83\x7C", "ポ, second byte 7Ch"},
    {"\x9F\x7C", "毫, second byte 7Ch"},
    {"\x83\x63", "ツ, second byte 'c'"},
    {"\x95\x7A", "布, second byte 'z'"},
    {"\x83\x80", "ム, second byte 80h"},
    {"\x88\x9F", "亜, second byte 9Fh"},
    {"\x95\xFC", "朋, second byte FCh"},
    {"\xE0\x40", "漾, first byte E0h, second 40h"},
    {"\xE0\x5C", "濬, first byte E0h, second 5Ch"},
    {"\xE9\x7C", "驂, first byte E9h, second 7Ch"},
    {"\xEA\x61", "鸞, first byte EAh, second 'a'"},
    {"\xE0\x80", "烙, first byte E0h, second 80h"},
    {"\xEA\x9F", "堯, first byte EAh, second 9Fh"},
    {"\xFA\x5C", "纊, first byte FAh, second 5Ch"},
    {"\xFB\xFC", "髙, first byte FBh, second FCh"},
};
// The entries from index 20 on, the last two, are those ibmExtensionArchive makes. An index is
// also part of the members' names in the fixtures, so a new character may not be put in between
// without renaming them.
constexpr int JlhaNamed = 20;

// Works for 0 to 99, with a leading zero: 7 gives "07" and 21 gives "21". From 100 on the first
// character would no longer be a digit.
std::string twoDigits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// Index 3 at level 1 gives "song 03 level 1" and a newline. The members in the fixture archives
// must hold just this text, because the test compares what was unpacked with it.
std::string memberData(int index, int level) {
    return "song " + twoDigits(index) + " level " + std::to_string(level) + "\n";
}

// The members jlha cannot name, stored as it stores the others: the folder in the name at
// level 0, in a directory header (FFh after it) at levels 1 and 2.
std::string ibmExtensionArchive() {
    std::vector<std::string> members;
    for (int level = 0; level <= 2; ++level) {
        for (int i = JlhaNamed; i < static_cast<int>(std::size(DoubleBytes)); ++i) {
            const std::string c = DoubleBytes[i].bytes;
            // The two-byte character, the level and the index make a five-byte name, the same
            // pattern as in the fixtures: at level 1 index 20 ends in "120.MDT".
            const std::string name = c + std::to_string(level) + twoDigits(i) + ".MDT";
            test::lzh::Member m;
            m.level = level;
            m.data = memberData(i, level);
            if (level == 0) {
                // For the character FAh 5Ch this puts two 5Ch bytes in a row: the first is the
                // character's second byte, and only the other separates folder and name.
                m.name = "D" + c + "\\" + name;
            } else {
                m.exts.push_back({test::lzh::ExtDirectory, "D" + c + "\xFF"});
                // Level 1 still has a place for the name in its base header; level 2 does not, so
                // there the name travels in an extended header like the folder.
                if (level == 1) {
                    m.name = name;
                } else {
                    m.exts.push_back({test::lzh::ExtName, name});
                }
            }
            members.push_back(test::lzh::build(m));
        }
    }
    return test::lzh::archive(members);
}

// Reads by a DOS path in Shift JIS, where the sandbox's readFile wants a host name. A file that
// does not open gives nullopt, which differs from an empty file's empty string.
std::optional<std::string> dosRead(const std::string& path) {
    pc98::DosFile file = pc98::openFile(path, pc98::OpenMode::Read);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    std::uint8_t piece[256];
    // A file longer than 256 bytes arrives in several pieces; a read of zero bytes ends the loop.
    while (const std::size_t got = file.read(piece)) {
        bytes.append(reinterpret_cast<const char*>(piece), got);
    }
    return bytes;
}

TEST(LoadSong, EveryKindOfDoubleByteCharacterInSongsFoldersSearchDirectoriesAndTmp) {
    // Each character names a search directory, a song in it, and the folder and name of
    // a member at levels 0, 1 and 2, unpacked into a TMP named with it. Two runs, as the
    // search directories are limited to 19.
    constexpr int Count = static_cast<int>(std::size(DoubleBytes));
    // With 22 characters the runs cover 0 to 10 and 11 to 21. Each needs 11 search directories and
    // ARC, 12 in all, where a single run would need 23.
    for (const int first : {0, Count / 2}) {
        // Each run loads four songs for each of its 11 characters, 44 in all. One buffer for 200
        // songs therefore never fills, and no step to another buffer gets into the test.
        Loading rig({"--buffers", "1", "--buffer-songs", "200"});
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        const int last = first == 0 ? Count / 2 : Count;
        std::string dirs;
        for (int i = first; i < last; ++i) {
            const std::string c = DoubleBytes[i].bytes;
            // The character is needed in two forms: as UTF-8 for files the sandbox makes on the
            // host, and as Shift JIS bytes for the search directories and song names the program
            // itself sees.
            const std::string utf8 = pc98::sjisToUtf8(c);
            ASSERT_TRUE(rig.sandbox.writeFile("S" + utf8 + "/" + utf8 + "F" + twoDigits(i) + ".MDT",
                                              "plain " + twoDigits(i)));
            ASSERT_TRUE(rig.sandbox.makeDirectory("T" + utf8));
            dirs += "C:\\S" + c + " ";
        }
        dirs += "C:\\ARC";
        for (int level = 0; level <= 2; ++level) {
            const std::string name = "CHARS" + std::to_string(level) + ".LZH";
            std::ifstream in(std::string(KLC_SOURCE_DIR) + "/tests/fixtures/lzh/" + name,
                             std::ios::binary);
            ASSERT_TRUE(rig.sandbox.writeFile(
                "ARC/" + name,
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())));
        }
        // Supplies the members for indexes 20 and 21, which the three fixture archives do not
        // hold; without it the lookups of the last two characters would fail.
        ASSERT_TRUE(rig.sandbox.writeFile("ARC/IBMEXT.LZH", ibmExtensionArchive()));
        ASSERT_TRUE(rig.catalogue.splitSearchDirs(dirs.c_str()));
        ASSERT_TRUE(rig.catalogue.buildCatalogue());

        for (int i = first; i < last; ++i) {
            SCOPED_TRACE(DoubleBytes[i].kind);
            const std::string c = DoubleBytes[i].bytes;
            const std::string tmp = "C:\\T" + c;
            rig.sandbox.dos().setEnv("TMP", pc98::sjisToUtf8(tmp)); // the host's text
            const std::string plain = c + "F" + twoDigits(i);
            const FileEntry& song = rig.entry(plain.c_str());
            EXPECT_EQ(song.archiveIndex, -1);
            test::CapturedOutput output;
            const bool plainLoaded = rig.loader.loadSong(song, noScreen);
            output.restore();
            EXPECT_TRUE(plainLoaded);
            EXPECT_EQ(output.standardError(), "");
            for (int level = 0; level <= 2; ++level) {
                SCOPED_TRACE(level);
                // The level is part of the name, so the three members of one character differ and
                // none is found in TMP as already unpacked by the level before.
                const std::string base = c + std::to_string(level) + twoDigits(i);
                const FileEntry& member = rig.entry(base.c_str());
                EXPECT_NE(member.archiveIndex, -1);
                test::CapturedOutput unpacking;
                const bool loaded = rig.loader.loadSong(member, noScreen);
                unpacking.restore();
                EXPECT_TRUE(loaded);
                EXPECT_EQ(unpacking.standardOutput(), base + ".MDT\r\n");
                EXPECT_EQ(unpacking.standardError(), "");
                // The path is in Shift JIS here, which is why it is read through DOS. The content
                // names index and level, so a mix-up between members would show.
                EXPECT_EQ(dosRead(tmp + "\\" + base + ".MDT"), memberData(i, level));
            }
        }
    }
}

TEST(LoadSong, AMemberStoredInAFolderOfItsArchiveIsUnpackedUnderItsName) {
    for (const char* archive : {"DIRL0.LZH", "DIRL1.LZH", "DIRL2.LZH"}) {
        SCOPED_TRACE(archive);
        Loading rig;
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
        ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
        // The three archives, one for each header level, are stored under one name, so only the
        // way the folder is recorded differs between the rounds.
        ASSERT_TRUE(rig.sandbox.writeFile("ARC/DIRS.LZH", fixture(archive)));
        ASSERT_TRUE(rig.catalogue.splitSearchDirs("C:\\ARC"));
        ASSERT_TRUE(rig.catalogue.buildCatalogue());
        rig.daemon.clearJournal();
        test::CapturedOutput output;
        EXPECT_TRUE(rig.loader.loadSong(rig.entry("INSUB"), noScreen));
        output.restore();
        EXPECT_EQ(output.standardError(), "");
        // INSUB has the same content as the ordinary SONG.MDT, so that fixture serves for the
        // comparison.
        EXPECT_EQ(rig.sandbox.readFile("TMP/INSUB.MDT"), fixture("SONG.MDT"));
        // The folder recorded in the archive must not be made below TMP: the loader hands the
        // player TMP plus the bare name, and a file in TMP\SUB would not be found there.
        EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/SUB"));
        EXPECT_EQ(rig.daemon.requests(),
                  std::vector<std::string>{"addSong \"C:\\x5CTMP\\x5CINSUB.MDT\" -> ok INSUB.MDT"});
    }
}

TEST(LoadSong, LinksAtTheTemporaryNamesAreNeverWrittenThrough) {
    for (const char* name : {"_KLC$MDC.LZH", "_KLC$MDC.LCK"}) {
        SCOPED_TRACE(name);
        Loading rig;
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
        ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
        ASSERT_TRUE(rig.sandbox.writeFile("PRECIOUS.TXT", "keep me"));
        // The link is made on the host and leads to a file that exists, so a plain open for
        // writing would follow it and destroy that file's text.
        std::filesystem::create_symlink(rig.sandbox.hostPath("PRECIOUS.TXT"),
                                        rig.sandbox.hostPath(std::string("TMP/") + name));
        ASSERT_TRUE(rig.build());
        test::CapturedOutput output;
        EXPECT_FALSE(rig.loader.loadSong(rig.entry("SONG"), noScreen));
        output.restore();
        EXPECT_EQ(output.standardError(), "klc: " + message(ErrExtract) + ".\r\n");
        EXPECT_EQ(rig.sandbox.readFile("PRECIOUS.TXT"), "keep me");
        // The link itself is still there too: loading gives up instead of deleting it and going
        // on.
        EXPECT_TRUE(std::filesystem::is_symlink(rig.sandbox.hostPath(std::string("TMP/") + name)));
    }
}

TEST(LoadSong, WaitsForAnotherProgramsUnpackingLockAsLongAsItIsTold) {
    struct Case {
        const char* what;
        std::optional<std::string> wait; // KLC_LOCK_WAIT_MS
        int releasedAfter;               // pauses before the other program lets go; -1 never
        int tries;                       // pauses of UnpackLockRetry made
        bool loaded;
    };
    // The wait is cut into pauses of UnpackLockRetry and rounded up: 300 ms makes 3 and 350 ms
    // makes 4, so a pause is 100 ms. The default of ten seconds, which also replaces a text that
    // is not a number, makes 100. With 0 the lock is tried once and no pause follows.
    const Case cases[] = {
        {"unset: ten seconds", std::nullopt, -1, 100, false},
        {"300 ms", "300", -1, 3, false},
        {"350 ms: rounded up to a whole try", "350", -1, 4, false},
        {"0: one try", "0", -1, 0, false},
        {"not a number", "3x", -1, 100, false},
        {"let go while it waits", "300", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loading rig;
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
        rig.sandbox.dos().setEnv(UnpackLockWaitVariable, c.wait);
        ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
        ASSERT_TRUE(rig.build());
        // The other program's lock: a handle of its own on the lock file.
        int other = ::open(rig.sandbox.hostPath("TMP/_KLC$MDC.LCK").c_str(),
                           O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0);
        // A flock lock belongs to the opened handle and not to the process. The loader opens the
        // lock file for itself, so it is kept out by this handle even though both are in one
        // process.
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        // Runs inside loadSong, from the loader's pauses, and so plays the other program while the
        // loader waits.
        onPause = [&] {
            // In the last row this is true at the second pause, since that pause is already
            // counted. The file is removed while the lock is still held, and closing the handle
            // then releases it; the loader's next try succeeds. A row with -1 never gets here.
            if (static_cast<int>(pauses.size()) == c.releasedAfter) {
                ::unlink(rig.sandbox.hostPath("TMP/_KLC$MDC.LCK").c_str());
                ::close(other);
                // Marks the handle as closed, so that the clean-up after the load does not close
                // the same number again.
                other = -1;
            }
        };
        test::CapturedOutput output;
        EXPECT_EQ(rig.loader.loadSong(rig.entry("SONG"), noScreen), c.loaded);
        output.restore();
        // The callback refers to variables of this round of the loop, so it must be gone before
        // they are.
        onPause = nullptr;
        if (other >= 0) {
            ::close(other);
        }
        EXPECT_EQ(pauses.size(), static_cast<std::size_t>(c.tries));
        for (const Pause& pause : pauses) {
            EXPECT_EQ(pause.milliseconds, UnpackLockRetry);
        }
        // The return to the start of the line writes over the name already printed there, which is
        // padded to 13 columns before the colon. The notice appears in every row, even in the one
        // with no pause, because it is given as soon as the lock is found taken.
        const std::string waiting = std::string("\rSONG.MDT     : ") + UnpackWaitText + "\r\n";
        EXPECT_EQ(output.standardError(),
                  c.loaded ? waiting : waiting + "klc: " + message(ErrExtract) + ".\r\n");
        EXPECT_EQ(rig.sandbox.existsOnHost("TMP/SONG.MDT"), c.loaded);
        EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/_KLC$MDC.LZH"));
    }
}

TEST(LoadSong, ATemporaryArchiveLeftByAKilledRunIsReplaced) {
    Loading rig;
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    rig.sandbox.dos().setEnv("TMP", "C:\\TMP");
    // Only the archive is left here and nobody holds the lock, which is how a run that ended
    // midway differs from one still at work. Its content is no usable archive, so using it as it
    // stands would make the load fail.
    ASSERT_TRUE(rig.sandbox.writeFile("TMP/_KLC$MDC.LZH", "half an archive"));
    ASSERT_TRUE(rig.build());
    test::CapturedOutput output;
    EXPECT_TRUE(rig.loader.loadSong(rig.entry("SONG"), noScreen));
    output.restore();
    EXPECT_EQ(rig.sandbox.readFile("TMP/SONG.MDT"), fixture("SONG.MDT"));
    EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/_KLC$MDC.LZH"));
    // The lock file is removed as well, so a finished load leaves SONG.MDT as the only trace in
    // TMP.
    EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/_KLC$MDC.LCK"));
}

TEST(LoadSong, GivesLhaItsCommandLine) {
    struct Case {
        const char* what;
        std::optional<std::string> tmp;
        std::string arguments; // one a line, as the child got them
    };
    // The target directory is passed with a backslash at its end, added where TMP has none and not
    // doubled where it has one. The last argument is the bare member name. Without TMP both paths
    // start from ".", the directory the child runs in.
    const Case cases[] = {
        {"TMP set", "C:\\TMP", "e\n-n2\nC:\\TMP\\_KLC$MDC.LZH\nC:\\TMP\\\nSONG.MDT\n"},
        {"TMP with its backslash", "C:\\TMP\\",
         "e\n-n2\nC:\\TMP\\_KLC$MDC.LZH\nC:\\TMP\\\nSONG.MDT\n"},
        {"no TMP", std::nullopt, "e\n-n2\n.\\_KLC$MDC.LZH\n.\\\nSONG.MDT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The platform's programs directory holds an lha that only notes its arguments
        // and unpacks nothing.
        pc98::test::DosSandbox programs('D');
        // The programs' sandbox comes first, because its root goes into the environment the rig is
        // built with.
        Loading rig({"--buffers", "2"}, {{"PC98_DOS_PROGRAMS", programs.root()}});
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        rig.sandbox.dos().setEnv("TMP", c.tmp);
        ASSERT_TRUE(rig.sandbox.makeDirectory("TMP"));
        ASSERT_TRUE(rig.build());
        // One argument is printed on each line, so an argument split or joined at a blank would
        // show. A host shell runs the script, so it is told the host path of ARGS.TXT, which is
        // known only once the rig exists.
        ASSERT_TRUE(
            programs.writeScript("LHA.EXE", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                                rig.sandbox.hostPath("ARGS.TXT") + "\"\n"));
        test::CapturedOutput output;
        // The program ran, but SONG.MDT did not appear, and that alone makes the load a failure.
        EXPECT_FALSE(rig.loader.loadSong(rig.entry("SONG"), noScreen));
        output.restore();
        EXPECT_EQ(rig.sandbox.readFile("ARGS.TXT"), c.arguments);
        EXPECT_FALSE(rig.sandbox.existsOnHost("TMP/_KLC$MDC.LZH"));
        EXPECT_FALSE(rig.sandbox.existsOnHost("_KLC$MDC.LZH"));
        EXPECT_EQ(output.standardError(), "klc: " + message(ErrExtract) + ".\r\n");
    }
}

TEST(LoadSong, ATemporaryDirectoryTooLongForItsPathsFails) {
    // 70 bytes fit the buffer, but not with "\_KLC$MDC.LZH" after them.
    Loading rig;
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    // "C:\" and 67 letters are 70 bytes; the backslash and the 12 characters of the archive's name
    // bring it to 83, more than the 80 a path may take with its terminator.
    const std::string tmp = "C:\\" + std::string(67, 'T');
    rig.sandbox.dos().setEnv("TMP", tmp);
    ASSERT_TRUE(rig.build());
    rig.daemon.clearJournal();
    test::CapturedOutput output;
    EXPECT_FALSE(rig.loader.loadSong(rig.entry("SONG"), noScreen));
    output.restore();
    EXPECT_EQ(output.standardError(), "klc: " + message(ErrExtract) + ".\r\n");
    EXPECT_EQ(rig.daemon.requests(), std::vector<std::string>{});
}

TEST(LoadSong, AFullBufferMovesOnAfterAPauseAndTheLastOneReportsIt) {
    // Room for one song in a buffer makes the second song already meet a full one, and with two
    // buffers the third finds no way on.
    Loading rig({"--buffers", "2", "--buffer-songs", "1"});
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    ASSERT_TRUE(rig.build());
    rig.daemon.clearJournal();
    test::CapturedOutput output;
    const bool alpha = rig.loader.loadSong(rig.entry("ALPHA"), noScreen);
    const bool beta = rig.loader.loadSong(rig.entry("BETA"), noScreen);
    // Both buffers are full now: each further song is reported and loading goes on.
    const bool gamma = rig.loader.loadSong(rig.entry("GAMMA"), noScreen);
    // ALPHA is in the first buffer already, but the second is the current one and full, so it is
    // refused like any other song.
    const bool alphaAgain = rig.loader.loadSong(rig.entry("ALPHA"), noScreen);
    // The loader stays on the buffer it moved to, so the caller has to ask for the way back.
    rig.loader.returnToExternalBuffer(1);
    output.restore();

    EXPECT_TRUE(alpha);
    EXPECT_TRUE(beta);
    EXPECT_FALSE(gamma);
    EXPECT_FALSE(alphaAgain);
    // Error 2 is a full buffer and makes the loader step on; error 7 means that there is no
    // further buffer. BETA's step succeeds, so BETA is offered again. GAMMA's and ALPHA's steps
    // fail, so neither is retried and neither causes a pause.
    EXPECT_EQ(rig.daemon.requests(), (std::vector<std::string>{
                                         "addSong \"ALPHA.MDT\" -> ok ALPHA.MDT",
                                         "addSong \"BETA.MDT\" -> error 2",
                                         "stepExternalBuffer next -> ok 2",
                                         "addSong \"BETA.MDT\" -> ok BETA.MDT",
                                         "addSong \"GAMMA.MDC\" -> error 2",
                                         "stepExternalBuffer next -> error 7",
                                         "addSong \"ALPHA.MDT\" -> error 2",
                                         "stepExternalBuffer next -> error 7",
                                         "getExternalBuffer -> ok cl=2",
                                         "stepExternalBuffer prev -> ok 1",
                                     }));
    // One pause of a second, after the step and before the retry.
    EXPECT_EQ(pauses, (std::vector<Pause>{{1000, 3}}));
    // The refused songs have no line end after their names. On a terminal the error line starts
    // with a carriage return and takes the name's place; in the captured streams the two names
    // simply run together.
    EXPECT_EQ(output.standardOutput(), "ALPHA.MDT\r\nBETA.MDT\r\nGAMMA.MDCALPHA.MDT");
    EXPECT_EQ(output.standardError(), "\rGAMMA.MDC    : " + message(ErrBufferFull) +
                                          "\r\n\rALPHA.MDT    : " + message(ErrBufferFull) +
                                          "\r\n");
}

TEST(LoadSong, PlayerRefusalsAndAMissingDirectoryAreReported) {
    Loading rig({"--buffers", "2"});
    ASSERT_TRUE(rig.link->connected()) << rig.link->error();
    ASSERT_TRUE(rig.sandbox.writeFile("GONE/DELTA.MDT", "delta"));
    // The same two directories as by default and GONE after them, so that DELTA is catalogued
    // while its directory still exists.
    ASSERT_TRUE(rig.build("C:\\SONGS C:\\ARC C:\\GONE"));
    // After the catalogue was built: one song's file, and another's directory, vanish.
    std::filesystem::remove(rig.sandbox.hostPath("SONGS/BETA.MDT"));
    std::filesystem::remove_all(rig.sandbox.hostPath("GONE"));
    rig.daemon.clearJournal();
    test::CapturedOutput output;
    // BETA's directory is there, so the player is asked and answers with error 3. DELTA already
    // fails at the change of directory and never reaches the player, so it has no request in the
    // journal. ALPHA shows that neither failure spoils the next load.
    const bool beta = rig.loader.loadSong(rig.entry("BETA"), noScreen);
    const bool delta = rig.loader.loadSong(rig.entry("DELTA"), noScreen);
    const bool alpha = rig.loader.loadSong(rig.entry("ALPHA"), noScreen);
    output.restore();
    EXPECT_FALSE(beta);
    EXPECT_FALSE(delta);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(rig.daemon.requests(), (std::vector<std::string>{
                                         "addSong \"BETA.MDT\" -> error 3",
                                         "addSong \"ALPHA.MDT\" -> ok ALPHA.MDT",
                                     }));
    EXPECT_EQ(output.standardOutput(), "BETA.MDTDELTA.MDTALPHA.MDT\r\n");
    // The two failures are reported in different forms: the player's refusal stands on the song's
    // own line, the failed change of directory is a message of the program and names no song.
    EXPECT_EQ(output.standardError(), "\rBETA.MDT     : " + message(ErrFileNotFound) +
                                          "\r\nklc: " + message(ErrChangeDir) + ".\r\n");
}

TEST(ReturnToExternalBuffer, StepsBackOnlyWhenAhead) {
    struct Case {
        int forward; // steps made before
        int target;
        std::vector<std::string> requests;
    };
    // Buffers count from 1, so two steps forward reach 3, and the way to 1 takes two steps back.
    // Standing on the target already, or short of it as in the last row (1 with target 3), only
    // the question is asked: the function never steps forward.
    const Case cases[] = {
        {2,
         1,
         {"getExternalBuffer -> ok cl=3", "stepExternalBuffer prev -> ok 2",
          "stepExternalBuffer prev -> ok 1"}},
        {1, 2, {"getExternalBuffer -> ok cl=2"}},
        {0, 3, {"getExternalBuffer -> ok cl=1"}},
    };
    for (const Case& c : cases) {
        // The targets 1, 2 and 3 differ from row to row, so the number is enough to name the row.
        SCOPED_TRACE(c.target);
        Loading rig({"--buffers", "4"});
        ASSERT_TRUE(rig.link->connected()) << rig.link->error();
        for (int i = 0; i < c.forward; ++i) {
            // Moves the player directly, without the loader, so the loader has to ask the player
            // where it stands and cannot rely on steps of its own.
            ASSERT_EQ(rig.player.stepExternalBuffer(true), 0);
        }
        rig.daemon.clearJournal();
        rig.loader.returnToExternalBuffer(c.target);
        EXPECT_EQ(rig.daemon.requests(), c.requests);
    }
}

} // namespace
} // namespace klc
