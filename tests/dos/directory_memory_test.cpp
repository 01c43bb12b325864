// What name resolution remembers of a directory: it answers as a fresh listing would, it
// reads a directory once while the directory stays as it was, it reads again whatever
// changed on the host and whenever the listing could have missed a change, and the
// layer's own changes are written into it.
#include "platform/dos/directory_memory.h"
#include "tests/support/dos/dos_sandbox.h"

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <vector>

namespace pc98 {
namespace {

using test::DosSandbox;

// A margin shorter than the layer's own, so that a test waits little for a directory to
// be old enough to trust.
constexpr TrustMargins Short{20'000'000, 2};

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Whether `path` lies on a local file system of a kind that takes stamps from the clock
// tick (ext2/3/4, xfs, btrfs, tmpfs).
bool takesStampsFromTheTick(const std::string& path) {
    struct statfs fs {};
    EXPECT_EQ(::statfs(path.c_str(), &fs), 0) << path;
    return fs.f_type == 0xEF53 || fs.f_type == 0x58465342 || fs.f_type == 0x9123683E ||
           fs.f_type == 0x01021994;
}

long long nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Waits until the directory's last change is older than the short margin, as the
// directories users keep songs in are.
void waitUntilOld(const std::string& directory) {
    const struct stat st = statOf(directory);
    const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    const long long last = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)) +
                           (coarse ? Short.coarseSeconds * 1'000'000'000LL : Short.fineNanoseconds);
    timespec now{};
    while (::clock_gettime(CLOCK_REALTIME, &now) == 0 && nanoseconds(now) <= last) {
        std::this_thread::yield();
    }
}

// The DOS name's entry as a fresh listing gives it, worked out from every host name.
std::optional<HostName> reference(const std::vector<std::string>& hostNames,
                                  std::string_view dosName) {
    std::optional<HostName> best;
    for (const std::string& name : hostNames) {
        std::optional<HostName> form = dosFormOf(name);
        if (!form || form->dosName != dosName) {
            continue;
        }
        if (!best || (form->hidden != best->hidden ? !form->hidden
                                                   : form->hostName.compare(best->hostName) < 0)) {
            best = form;
        }
    }
    return best;
}

// Host names that share DOS forms, hidden ones, ones DOS does not see, Shift JIS ones
// (ソ ends in 5Ch, 表 in 7Ch), and lower-case ASCII throughout, with its edges: full
// fields, a field one too long, an empty extension, a byte DOS refuses, mixed case.
const std::vector<std::string> Names{
    "abcdefgh.mdt",
    "abcdefghi.mdc",
    "abc.mdtx",
    "dot.",
    "a+b.mdt",
    ".h.lzh",
    "MiXeD.Mdt",
    "song.mdt",
    "Song.mdt",
    "SONG.MDC",
    ".song.mdc",
    ".notes.txt",
    "readme",
    "toolongname.mdt",
    "a.b.c",
    "x.md",
    "\xE3\x82\xBD.mdt",
    "\xE8\xA1\xA8.mdc",
    "\xE6\x9B\xB2.MDT",
    "\xE6\x9B\xB2.mdx",
    "arc.lzh",
    "ARC.lzh",
};

class DirectoryMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& name : Names) {
            ASSERT_TRUE(box.writeFile("D/" + name, name));
        }
        directory = box.hostPath("D");
        waitUntilOld(directory);
    }

    DosSandbox box;
    std::string directory;
};

TEST_F(DirectoryMemoryTest, AnswersAsAFreshListingDoes) {
    DirectoryMemory memory(Short);
    int hostErrno = 0;
    const DirectoryNames* names = memory.names(directory, statOf(directory), hostErrno);
    ASSERT_NE(names, nullptr);
    std::vector<std::string> dosNames{"NOSUCH.MDT", "TOOLONGN.MDT"};
    for (const std::string& name : Names) {
        if (std::optional<HostName> form = dosFormOf(name)) {
            dosNames.push_back(form->dosName);
        }
    }
    for (const std::string& dosName : dosNames) {
        SCOPED_TRACE(dosName);
        const std::optional<HostName> expected = reference(Names, dosName);
        const std::optional<HostName> found = names->find(dosName);
        ASSERT_EQ(found.has_value(), expected.has_value());
        if (found) {
            EXPECT_EQ(found->hostName, expected->hostName);
            EXPECT_EQ(found->hidden, expected->hidden);
        }
    }

    // A search: every DOS name that matches once, in DOS order, by the same pick.
    for (const char* pattern : {"*.MD?", "*.LZH", "*", "SONG.*", "?.MD"}) {
        SCOPED_TRACE(pattern);
        std::vector<HostName> matched;
        names->matching(*fcbName(pattern, true), matched);
        std::vector<std::string> expected;
        for (const std::string& name : Names) {
            std::optional<HostName> form = dosFormOf(name);
            if (form && fcbMatches(*fcbName(pattern, true), *fcbName(form->dosName, false)) &&
                std::find(expected.begin(), expected.end(), form->dosName) == expected.end()) {
                expected.push_back(form->dosName);
            }
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(matched.size(), expected.size());
        for (std::size_t i = 0; i < matched.size(); ++i) {
            EXPECT_EQ(matched[i].dosName, expected[i]);
            EXPECT_EQ(matched[i].hostName, reference(Names, expected[i])->hostName);
        }
    }
}

TEST_F(DirectoryMemoryTest, ReadsOnceUntilTheHostChangesTheDirectory) {
    DirectoryMemory memory(Short);
    int hostErrno = 0;
    for (int i = 0; i < 3; ++i) {
        const DirectoryNames* names = memory.names(directory, statOf(directory), hostErrno);
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(names->find("SONG.MDT")->hostName, "Song.mdt");
        EXPECT_FALSE(names->find("NEW.MDT").has_value());
    }
    EXPECT_EQ(memory.readCount(), 1u);

    // Made on the host behind the layer's back: the directory's stamp moved.
    ASSERT_TRUE(box.writeFile("D/new.mdt", "new"));
    const DirectoryNames* names = memory.names(directory, statOf(directory), hostErrno);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(memory.readCount(), 2u);
    EXPECT_EQ(names->find("NEW.MDT")->hostName, "new.mdt");
}

TEST_F(DirectoryMemoryTest, AListingTakenSoonAfterAChangeIsReadAgain) {
    // A change just now is within the layer's own margin; an hour's margin covers the
    // set-up's too.
    ASSERT_TRUE(box.writeFile("D/late.txt", "late"));
    for (const TrustMargins margins : {TrustMargins{}, TrustMargins{3'600'000'000'000, 3600}}) {
        DirectoryMemory memory(margins);
        int hostErrno = 0;
        ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
        EXPECT_EQ(memory.remembered(directory, statOf(directory)), nullptr);
        ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
        EXPECT_EQ(memory.readCount(), 2u);
    }
}

// Where the kernel moves a directory's stamp on every change after a look at it (a local
// file system of a kind that takes stamps from the clock tick, seen with two stamps
// closer together than half a tick), a listing is trusted as soon as it is read, and a
// change on the host just after it is still never missed.
TEST_F(DirectoryMemoryTest, WhereEveryChangeMovesTheStampAListingIsTrustedAtOnce) {
    DirectoryMemory memory; // the layer's own margins: a listing soon after a change is not old
    int hostErrno = 0;
    timespec tick{};
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &tick), 0);
    const bool tickStamped = takesStampsFromTheTick(directory);
    // Changes one after another, each looked at: the first in a tick takes the tick's
    // stamp, the next ones finer ones where the kernel moves stamps.
    struct stat before = statOf(directory);
    ASSERT_NE(memory.names(directory, before, hostErrno), nullptr);
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {
        ASSERT_TRUE(box.writeFile("D/step" + std::to_string(i) + ".txt", "x"));
        const struct stat after = statOf(directory);
        ASSERT_NE(memory.names(directory, after, hostErrno), nullptr);
        const long long gap = std::max(nanoseconds(after.st_mtim), nanoseconds(after.st_ctim)) -
                              std::max(nanoseconds(before.st_mtim), nanoseconds(before.st_ctim));
        shown = gap > 0 && 2 * gap < nanoseconds(tick);
        before = after;
    }
    if (!tickStamped || !shown) {
        GTEST_SKIP() << "the sandbox's stamps do not show a kernel that moves them";
    }
    ASSERT_NE(memory.remembered(directory, statOf(directory)), nullptr);

    struct Change {
        const char* what;
        std::function<bool()> make;
        const char* dosName;
        bool present;
    };
    const std::string d = box.hostPath("D");
    const Change changes[] = {
        {"made", [&] { return box.writeFile("D/three.txt", "3"); }, "THREE.TXT", true},
        {"removed", [&] { return ::unlink((d + "/readme").c_str()) == 0; }, "README", false},
        {"renamed",
         [&] { return ::rename((d + "/arc.lzh").c_str(), (d + "/Four.txt").c_str()) == 0; },
         "FOUR.TXT", true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const std::size_t reads = memory.readCount();
        const DirectoryNames* names = memory.names(directory, statOf(directory), hostErrno);
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(names->find(change.dosName).has_value(), !change.present);
        // Read now, so trusted at once; then changed behind the layer's back at once.
        ASSERT_NE(memory.remembered(directory, statOf(directory)), nullptr);
        ASSERT_TRUE(change.make());
        EXPECT_EQ(memory.remembered(directory, statOf(directory)), nullptr);
        names = memory.names(directory, statOf(directory), hostErrno);
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(names->find(change.dosName).has_value(), change.present);
        EXPECT_EQ(memory.readCount(), reads + 1);
    }
}

// A listing read before the stamps showed such a kernel is trusted from the moment they
// do: here the layer's own change, made just after the listing, shows it, and is written
// into the listing instead of the listing being read again.
TEST_F(DirectoryMemoryTest, AListingIsTrustedOnceTheStampsShowThatEveryChangeMovesThem) {
    timespec tick{};
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &tick), 0);
    const bool tickStamped = takesStampsFromTheTick(directory);
    bool shown = false;
    for (int i = 0; i < 20 && tickStamped && !shown; ++i) {
        DirectoryMemory memory;
        int hostErrno = 0;
        const std::string theirs = "D/theirs" + std::to_string(i) + ".txt";
        const std::string ours = "D/OURS" + std::to_string(i) + ".TXT";
        ASSERT_TRUE(box.writeFile(theirs, "x")); // just now: the listing is not old
        const struct stat listed = statOf(directory);
        ASSERT_NE(memory.names(directory, listed, hostErrno), nullptr);
        ASSERT_EQ(memory.remembered(directory, statOf(directory)), nullptr);
        ASSERT_TRUE(box.writeFile(ours, "x"));
        memory.added(box.hostPath(ours));
        const struct stat after = statOf(directory);
        const long long gap = std::max(nanoseconds(after.st_mtim), nanoseconds(after.st_ctim)) -
                              std::max(nanoseconds(listed.st_mtim), nanoseconds(listed.st_ctim));
        shown = gap > 0 && 2 * gap < nanoseconds(tick);
        const DirectoryNames* names = memory.remembered(directory, after);
        if (!shown) {
            EXPECT_EQ(names, nullptr);
            continue;
        }
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(memory.readCount(), 1u);
        EXPECT_TRUE(names->find("THEIRS" + std::to_string(i) + ".TXT").has_value());
        EXPECT_TRUE(names->find(ours.substr(2)).has_value());
    }
    if (!shown) {
        GTEST_SKIP() << "the sandbox's stamps do not show a kernel that moves them";
    }
}

// Two stamps close together count only when they were seen close together too: a step
// of the clock between two looks could bring tick stamps that far apart that close.
TEST_F(DirectoryMemoryTest, StampsSeenATickApartShowNothing) {
    timespec tick{};
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &tick), 0);
    bool close = false;
    for (int i = 0; i < 20 && !close; ++i) {
        DirectoryMemory memory;
        int hostErrno = 0;
        ASSERT_TRUE(box.writeFile("D/first" + std::to_string(i) + ".txt", "1"));
        const struct stat before = statOf(directory);
        ASSERT_NE(memory.names(directory, before, hostErrno), nullptr);
        timespec seen{};
        ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &seen), 0);
        ASSERT_TRUE(box.writeFile("D/second" + std::to_string(i) + ".txt", "2"));
        const struct stat after = statOf(directory);
        const long long gap = std::max(nanoseconds(after.st_mtim), nanoseconds(after.st_ctim)) -
                              std::max(nanoseconds(before.st_mtim), nanoseconds(before.st_ctim));
        close = gap > 0 && 2 * gap < nanoseconds(tick);
        if (!close) {
            continue;
        }
        // A tick from `from` on, by the clock the layer times its looks with.
        const auto waitATickFrom = [&](const timespec& from) {
            timespec now{};
            while (::clock_gettime(CLOCK_MONOTONIC, &now) == 0 &&
                   nanoseconds(now) <= nanoseconds(from) + nanoseconds(tick)) {
                std::this_thread::yield();
            }
        };
        // Close stamps, but the second is looked at a tick after the first.
        waitATickFrom(seen);
        ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
        // So a listing just after a change is still not trusted. (This change too is
        // looked at a tick after the listing before it: its stamp may lie close to that
        // listing's, when the clock the stamps come from lags, and a close pair seen
        // within half a tick would rightly show a kernel that moves stamps.)
        timespec listed{};
        ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &listed), 0);
        ASSERT_TRUE(box.writeFile("D/third" + std::to_string(i) + ".txt", "3"));
        waitATickFrom(listed);
        ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
        EXPECT_EQ(memory.remembered(directory, statOf(directory)), nullptr);
    }
    if (!close) {
        GTEST_SKIP() << "the sandbox's stamps lie a tick apart";
    }
}

TEST_F(DirectoryMemoryTest, TheLayersOwnChangesAreWrittenIn) {
    DirectoryMemory memory(Short);
    int hostErrno = 0;
    ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
    ASSERT_TRUE(box.writeFile("D/MADE.TXT", "made"));
    memory.added(box.hostPath("D/MADE.TXT"));
    ASSERT_EQ(::unlink(box.hostPath("D/Song.mdt").c_str()), 0);
    memory.removed(box.hostPath("D/Song.mdt"));

    const DirectoryNames* names = memory.remembered(directory, statOf(directory));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(memory.readCount(), 1u);
    EXPECT_EQ(names->find("MADE.TXT")->hostName, "MADE.TXT");
    EXPECT_EQ(names->find("SONG.MDT")->hostName, "song.mdt");
}

// Searches kept from before the layer's own changes answer as a fresh listing of the
// changed directory does: a name that a search would give, a name that it gave, and the
// name that another spelling of a DOS name gave way to.
TEST_F(DirectoryMemoryTest, SearchesAfterTheLayersOwnChangesAnswerAsAFreshListingDoes) {
    DirectoryMemory memory(Short);
    int hostErrno = 0;
    ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
    const std::vector<const char*> patterns{"*.MD?", "*.LZH", "*", "SONG.*"};
    struct Change {
        const char* name;
        bool add;
    };
    const Change changes[] = {
        {"MADE.TXT", true},  // matches only "*"
        {"NEW.MDT", true},   // a new song
        {"Song.mdt", false}, // the pick for SONG.MDT: song.mdt takes its place
        {"ARC.lzh", false},  // the pick for ARC.LZH: arc.lzh takes its place
        {"AAA.LZH", true},   // sorts first
        {"MADE.TXT", false}, // gave only "*"
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        for (const char* pattern : patterns) {
            std::vector<HostName> kept;
            memory.remembered(directory, statOf(directory))
                ->matching(*fcbName(pattern, true), kept);
        }
        const std::string path = box.hostPath(std::string("D/") + change.name);
        if (change.add) {
            ASSERT_TRUE(box.writeFile(std::string("D/") + change.name, "x"));
            memory.added(path);
        } else {
            ASSERT_EQ(::unlink(path.c_str()), 0);
            memory.removed(path);
        }
        const DirectoryNames* names = memory.remembered(directory, statOf(directory));
        ASSERT_NE(names, nullptr);
        DirectoryNames fresh;
        ASSERT_TRUE(fresh.read(directory, hostErrno));
        for (const char* pattern : patterns) {
            SCOPED_TRACE(pattern);
            std::vector<HostName> found;
            std::vector<HostName> expected;
            names->matching(*fcbName(pattern, true), found);
            fresh.matching(*fcbName(pattern, true), expected);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].dosName, expected[i].dosName);
                EXPECT_EQ(found[i].hostName, expected[i].hostName);
                EXPECT_EQ(found[i].hidden, expected[i].hidden);
            }
        }
    }
    EXPECT_EQ(memory.readCount(), 1u);
}

// Names are indexed for look-ups only when one is first asked for: look-ups after
// searches, and after enough of the layer's own changes to outgrow the first index,
// answer as a fresh listing does.
TEST_F(DirectoryMemoryTest, LookUpsAfterSearchesAndChangesAnswerAsAFreshListingDoes) {
    DirectoryMemory memory(Short);
    int hostErrno = 0;
    ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
    std::vector<HostName> matched;
    memory.remembered(directory, statOf(directory))->matching(*fcbName("*.MD?", true), matched);
    ASSERT_FALSE(matched.empty());
    std::vector<std::string> dosNames{"NOSUCH.MDT", "NEW99.MDT"};
    for (const std::string& name : Names) {
        if (std::optional<HostName> form = dosFormOf(name)) {
            dosNames.push_back(form->dosName);
        }
    }
    // Lower case, as a collection's files are; every one after the first look-up.
    for (int i = 0; i < 40; ++i) {
        if (i == 1) {
            EXPECT_EQ(memory.remembered(directory, statOf(directory))->find("SONG.MDT")->hostName,
                      "Song.mdt");
        }
        const std::string name = "new" + std::to_string(10 + i) + ".mdt";
        ASSERT_TRUE(box.writeFile("D/" + name, name));
        memory.added(box.hostPath("D/" + name));
        dosNames.push_back("NEW" + std::to_string(10 + i) + ".MDT");
    }
    for (const char* gone : {"Song.mdt", "ARC.lzh", "new20.mdt"}) {
        ASSERT_EQ(::unlink(box.hostPath(std::string("D/") + gone).c_str()), 0);
        memory.removed(box.hostPath(std::string("D/") + gone));
    }

    const DirectoryNames* names = memory.remembered(directory, statOf(directory));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(memory.readCount(), 1u);
    DirectoryNames fresh;
    ASSERT_TRUE(fresh.read(directory, hostErrno));
    for (const std::string& dosName : dosNames) {
        SCOPED_TRACE(dosName);
        const std::optional<HostName> expected = fresh.find(dosName);
        const std::optional<HostName> found = names->find(dosName);
        ASSERT_EQ(found.has_value(), expected.has_value());
        if (found) {
            EXPECT_EQ(found->hostName, expected->hostName);
            EXPECT_EQ(found->hidden, expected->hidden);
        }
    }
    EXPECT_FALSE(names->find("NEW20.MDT").has_value());
    EXPECT_EQ(names->find("SONG.MDT")->hostName, "song.mdt");
    EXPECT_EQ(names->find("NEW49.MDT")->hostName, "new49.mdt");
}

TEST_F(DirectoryMemoryTest, AChangeOfOthersIsNeverCoveredByOneOfOurs) {
    DirectoryMemory memory(Short);
    int hostErrno = 0;
    ASSERT_NE(memory.names(directory, statOf(directory), hostErrno), nullptr);
    // Someone else's file, then a lookup that finds the directory changed, then ours.
    ASSERT_TRUE(box.writeFile("D/theirs.txt", "theirs"));
    EXPECT_EQ(memory.remembered(directory, statOf(directory)), nullptr);
    ASSERT_TRUE(box.writeFile("D/OURS.TXT", "ours"));
    memory.added(box.hostPath("D/OURS.TXT"));

    const DirectoryNames* names = memory.names(directory, statOf(directory), hostErrno);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(memory.readCount(), 2u);
    EXPECT_TRUE(names->find("THEIRS.TXT").has_value());
    EXPECT_TRUE(names->find("OURS.TXT").has_value());
}

} // namespace
} // namespace pc98
