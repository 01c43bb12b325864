// Creating, replacing, deleting and locking files through the host DOS: never through a
// symbolic link at the name, exclusive creation, unique names, one-step replacement and a
// lock that a second program is refused while it is held.
#include "platform/dos/dos.h"
#include "tests/support/dos/dos_sandbox.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pc98 {
namespace {

using test::DosSandbox;

// Reads from the current position until a read gives 0 bytes, so the end of the file and a failed
// read look the same to the caller. Compare the result with the expected text to tell them apart.
std::string readAll(DosFile& file) {
    std::string out;
    std::array<std::uint8_t, 64> chunk{};
    while (std::size_t n = file.read(chunk)) {
        out.append(reinterpret_cast<const char*>(chunk.data()), n);
    }
    return out;
}

// A short write counts as a failure: the number of bytes taken must equal the size of the text.
bool writeAll(DosFile& file, std::string_view text) {
    return file.write(text) == text.size();
}

// DIR\LINK.TXT points at AWAY/KEEP.TXT, DIR\DANGLE.TXT at AWAY/NEW.TXT, which is not there.
class LinkedDirectory : public ::testing::Test {
protected:
    // Made anew for each test of the fixture, and in place before SetUp puts files into it.
    DosSandbox box;

    void SetUp() override {
        // The two files come first because symlink makes no directories: DIR has to exist before a
        // link can be put in it.
        ASSERT_TRUE(box.writeFile("AWAY/KEEP.TXT", "keep"));
        ASSERT_TRUE(box.writeFile("DIR/PLAIN.TXT", "plain"));
        ASSERT_EQ(
            ::symlink(box.hostPath("AWAY/KEEP.TXT").c_str(), box.hostPath("DIR/LINK.TXT").c_str()),
            0);
        ASSERT_EQ(
            ::symlink(box.hostPath("AWAY/NEW.TXT").c_str(), box.hostPath("DIR/DANGLE.TXT").c_str()),
            0);
    }

    // Compares the whole state SetUp left, so one call shows whether a refused operation had a
    // side effect. is_symlink looks at the name itself and not at its target, so the dangling link
    // counts too; with the error_code overload a vanished name gives false instead of an
    // exception.
    bool linksUntouched() const {
        std::error_code error;
        return box.readFile("AWAY/KEEP.TXT") == std::optional<std::string>("keep") &&
               !box.existsOnHost("AWAY/NEW.TXT") &&
               std::filesystem::is_symlink(box.hostPath("DIR/LINK.TXT"), error) &&
               std::filesystem::is_symlink(box.hostPath("DIR/DANGLE.TXT"), error) &&
               box.readFile("DIR/PLAIN.TXT") == std::optional<std::string>("plain");
    }
};

// One DOS call that has to fail. The call is kept as a function so that it runs inside the loop,
// after the state left by the case before it has been checked.
struct RefusedCase {
    const char* what;
    std::function<bool()> call; // true when the DOS call succeeded
    std::uint16_t error;
};

TEST_F(LinkedDirectory, NoCallCreatesTruncatesRenamesOrDeletesThroughALink) {
    // Builds the deferred open. The closure copies the path pointer and not the text, which is
    // enough for the string literals given here.
    auto opens = [](const char* path, OpenMode mode) {
        return [=] { return openFile(path, mode).isOpen(); };
    };
    // All cases share one sandbox, so a call that got through would also upset the checks after
    // it. Creating a new file reports DosFileExists, since a link takes up the name even when its
    // target is missing; the others report DosAccessDenied.
    const RefusedCase cases[] = {
        {"truncating a link", opens("C:\\DIR\\LINK.TXT", OpenMode::Write), DosAccessDenied},
        {"creating at a dangling link", opens("C:\\DIR\\DANGLE.TXT", OpenMode::Write),
         DosAccessDenied},
        {"appending at a dangling link", opens("C:\\DIR\\DANGLE.TXT", OpenMode::Append),
         DosAccessDenied},
        {"truncating a link, other case", opens("c:\\dir\\link.txt", OpenMode::Write),
         DosAccessDenied},
        {"deleting a link", [] { return dos().remove("C:\\DIR\\LINK.TXT"); }, DosAccessDenied},
        {"deleting a dangling link", [] { return dos().remove("C:\\DIR\\DANGLE.TXT"); },
         DosAccessDenied},
        {"renaming a link", [] { return dos().rename("C:\\DIR\\LINK.TXT", "C:\\DIR\\MOVED.TXT"); },
         DosAccessDenied},
        {"renaming onto a dangling link",
         [] { return dos().rename("C:\\DIR\\PLAIN.TXT", "C:\\DIR\\DANGLE.TXT"); }, DosAccessDenied},
        {"creating a new file at a link",
         [] { return createNewFile("C:\\DIR\\LINK.TXT").isOpen(); }, DosFileExists},
        {"creating a new file at a dangling link",
         [] { return createNewFile("C:\\DIR\\DANGLE.TXT").isOpen(); }, DosFileExists},
        {"replacing a link",
         [] { return dos().replace("C:\\DIR\\PLAIN.TXT", "C:\\DIR\\LINK.TXT"); }, DosAccessDenied},
        {"replacing a dangling link",
         [] { return dos().replace("C:\\DIR\\PLAIN.TXT", "C:\\DIR\\DANGLE.TXT"); },
         DosAccessDenied},
        {"putting a link in place of a file",
         [] { return dos().replace("C:\\DIR\\LINK.TXT", "C:\\DIR\\PLAIN.TXT"); }, DosAccessDenied},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        // Read straight after the call, because lastError belongs to the latest DOS call.
        EXPECT_EQ(dos().lastError(), c.error);
        EXPECT_TRUE(linksUntouched());
        // MOVED.TXT is the target of the renaming case; linksUntouched does not look for it.
        EXPECT_FALSE(box.existsOnHost("DIR/MOVED.TXT"));
    }
}

// The counterpart of the refusals above: with the target there, Read and Append follow the link.
// Append is refused only at the dangling link, where it would have to create the target.
TEST_F(LinkedDirectory, ReadingAndWritingAnExistingFileStillGoThroughALink) {
    DosFile read = openFile("C:\\DIR\\LINK.TXT", OpenMode::Read);
    ASSERT_TRUE(read.isOpen());
    EXPECT_EQ(readAll(read), "keep");
    EXPECT_TRUE(dos().exists("C:\\DIR\\LINK.TXT"));
    DosFile append = openFile("C:\\DIR\\LINK.TXT", OpenMode::Append);
    ASSERT_TRUE(append.isOpen());
    EXPECT_TRUE(writeAll(append, "+more"));
    // Closed before the host's copy is compared, so the check does not depend on when written
    // bytes reach the file.
    EXPECT_TRUE(append.close());
    EXPECT_EQ(box.readFile("AWAY/KEEP.TXT"), "keep+more");
}

// --- createNew ------------------------------------------------------------------------------

TEST(HostDosCreateNew, CreatesOnlyWhereNothingIsThere) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("song.txt", "old"));
    ASSERT_TRUE(box.makeDirectory("SUB"));
    struct Case {
        const char* path;
        // DosOk stands for success, and the loop derives from it whether the handle must be open.
        std::uint16_t error; // DosOk: created
    };
    const Case cases[] = {
        {"C:\\NEW.TXT", DosOk},
        {"C:\\SONG.TXT", DosFileExists}, // the host spells it in lower case
        {"C:\\SUB", DosFileExists},
        {"C:\\NODIR\\NEW.TXT", DosPathNotFound},
        {"C:\\", DosAccessDenied},
    };
    // Each case expects a handle exactly when the error is DosOk, so a success has to report DosOk
    // as well and not leave the error of an earlier failure standing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DosFile file = createNewFile(c.path);
        EXPECT_EQ(dos().lastError(), c.error);
        EXPECT_EQ(file.isOpen(), c.error == DosOk);
    }
    // The refused C:\SONG.TXT must not have emptied the file it collided with.
    EXPECT_EQ(box.readFile("song.txt"), "old");
    // The new file is open for reading and writing.
    DosFile again = openFile("C:\\NEW.TXT", OpenMode::ReadWrite);
    // Opens the file made by the first case, which shows that its handle left a usable file
    // behind.
    ASSERT_TRUE(again.isOpen());
    DosFile created = createNewFile("C:\\SUB\\NEW.TXT");
    ASSERT_TRUE(created.isOpen());
    EXPECT_TRUE(writeAll(created, "fresh"));
    // After five bytes are written the position is 5, at the end of the file. Without going back
    // to 0 the read would find nothing.
    ASSERT_TRUE(created.seek(0));
    EXPECT_EQ(readAll(created), "fresh");
    EXPECT_TRUE(created.close());
    EXPECT_EQ(box.readFile("SUB/NEW.TXT"), "fresh");
}

// --- createUnique ---------------------------------------------------------------------------

bool isUniqueName(std::string_view name) {
    // Eight characters fill the base of an 8.3 name exactly, with no room for a dot and an
    // extension.
    if (name.size() != 8) {
        return false;
    }
    // The cast keeps isdigit defined where char is signed: a byte of 80h or more would otherwise
    // be passed as a negative number.
    for (char c : name) {
        // Digits only: a name without letters has one spelling on the host.
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

TEST(HostDosCreateUnique, MakesAFreshNameInTheDirectoryGiven) {
    DosSandbox box;
    ASSERT_TRUE(box.makeDirectory("TMP"));
    ASSERT_TRUE(box.makeDirectory("TMP/SUB"));
    // Makes TMP the current directory of C:, which the relative cases "C:", "" and "SUB" start
    // from.
    ASSERT_TRUE(dos().changeDirectory("C:\\TMP"));
    struct Case {
        const char* directory;
        const char* prefix; // of the returned path
        const char* host;   // the directory the file lands in, below the drive's root
    };
    // The returned path begins with the directory as the caller spelt it, and a backslash is added
    // only where one is needed: "SUB" gives "SUB\" and eight digits. "C:" and "" get none, since a
    // separator there would name the root instead of the current directory.
    const Case cases[] = {
        {"C:\\TMP", "C:\\TMP\\", "TMP"},
        {"C:\\TMP\\", "C:\\TMP\\", "TMP"},
        {"C:\\TMP/", "C:\\TMP/", "TMP"},
        {"C:", "C:", "TMP"}, // the drive's current directory
        {"", "", "TMP"},
        {"SUB", "SUB\\", "TMP/SUB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        std::vector<std::string> seen;
        // Three files for each spelling, all left in place, so the second and third call must
        // avoid names that are already taken.
        for (int i = 0; i < 3; ++i) {
            // A path left as it was would be noticed even with the empty prefix: "unchanged" has
            // nine characters and letters, so isUniqueName rejects it.
            std::string path = "unchanged";
            DosFile file = createUniqueFile(c.directory, path);
            ASSERT_TRUE(file.isOpen()) << dos().lastError();
            // Fatal on purpose: the next line cuts the prefix off, and substr throws when its
            // start lies past the end of a path that is too short.
            ASSERT_EQ(path.substr(0, std::string_view(c.prefix).size()), c.prefix);
            const std::string name = path.substr(std::string_view(c.prefix).size());
            EXPECT_TRUE(isUniqueName(name)) << name;
            // The file holds its own name, so reading it back on the host proves that this very
            // file landed in the expected directory.
            EXPECT_TRUE(writeAll(file, name));
            EXPECT_TRUE(file.close());
            EXPECT_EQ(box.readFile(std::string(c.host) + "/" + name), name);
            // The path must work in later DOS calls as it was returned, also when it is relative
            // to the current directory.
            EXPECT_TRUE(dos().exists(path));
            for (const std::string& other : seen) {
                EXPECT_NE(other, name);
            }
            seen.push_back(name);
        }
    }
}

// On failure the caller's string keeps its old value, so it must not be taken for a path unless
// the returned file is open.
TEST(HostDosCreateUnique, FailsForADirectoryThatIsNotThere) {
    DosSandbox box;
    std::string path = "unchanged";
    EXPECT_FALSE(createUniqueFile("C:\\NODIR\\", path).isOpen());
    EXPECT_EQ(dos().lastError(), DosPathNotFound);
    EXPECT_EQ(path, "unchanged");
}

// --- replace ----------------------------------------------------------------------------------

TEST(HostDosReplace, PutsTheNewFileInPlaceInOneStep) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("CACHE.LST", "old cache"));
    ASSERT_TRUE(box.writeFile("NEW.TMP", "new cache"));
    // A reader of the old file keeps the old bytes whole: the name moved, no byte did.
    DosFile reader = openFile("C:\\CACHE.LST", OpenMode::Read);
    ASSERT_TRUE(reader.isOpen());
    EXPECT_TRUE(dos().replace("C:\\NEW.TMP", "C:\\CACHE.LST"));
    // The first read on this handle comes after the replacement, so the bytes come from the old
    // file, which the open handle still holds although its name now leads to the new one.
    EXPECT_EQ(readAll(reader), "old cache");
    EXPECT_EQ(box.readFile("CACHE.LST"), "new cache");
    EXPECT_FALSE(box.existsOnHost("NEW.TMP"));
    // Onto a name that is not there yet.
    ASSERT_TRUE(box.writeFile("NEW.TMP", "second"));
    // Relative names, taken from the sandbox's current directory. Where the target is missing,
    // replace acts as a plain rename.
    EXPECT_TRUE(dos().replace("NEW.TMP", "OTHER.LST"));
    EXPECT_EQ(box.readFile("OTHER.LST"), "second");
}

TEST(HostDosReplace, KeepsTheHostSpellingOfTheReplacedName) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("cache.lst", "old"));
    ASSERT_TRUE(box.writeFile("NEW.TMP", "new"));
    EXPECT_TRUE(dos().replace("C:\\NEW.TMP", "C:\\CACHE.LST"));
    EXPECT_EQ(box.readFile("cache.lst"), "new");
    EXPECT_FALSE(box.existsOnHost("CACHE.LST"));
}

TEST(HostDosReplace, RefusesWhatIsNoOrdinaryFile) {
    // Drive D is mapped so that the case across drives gets as far as comparing them; an unmapped
    // letter would fail for another reason.
    DosSandbox box('C', {{"PC98_DRIVE_D", "/tmp"}});
    ASSERT_TRUE(box.makeDirectory("DIR"));
    // Seen from DOS this file is HIDDEN with the hidden attribute, and such a file is not
    // replaced.
    ASSERT_TRUE(box.writeFile(".HIDDEN", "hidden"));
    struct Case {
        const char* from;
        const char* to;
        std::uint16_t error;
    };
    // One obstacle in each case: source missing, source a directory, target a directory, target
    // hidden, target on another drive, target's directory missing.
    const Case cases[] = {
        {"C:\\NONE.TMP", "C:\\A.LST", DosFileNotFound},
        {"C:\\DIR", "C:\\A.LST", DosAccessDenied},
        {"C:\\NEW.TMP", "C:\\DIR", DosAccessDenied},
        {"C:\\NEW.TMP", "C:\\HIDDEN", DosAccessDenied},
        {"C:\\NEW.TMP", "D:\\A.LST", DosNotSameDevice},
        {"C:\\NEW.TMP", "C:\\NODIR\\A.LST", DosPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        // Written anew in each round, so a case that wrongly used up the source does not make the
        // next one fail as well.
        ASSERT_TRUE(box.writeFile("NEW.TMP", "new"));
        EXPECT_FALSE(dos().replace(c.from, c.to));
        EXPECT_EQ(dos().lastError(), c.error);
        // A refused replacement leaves the source where it was, so the caller can try again or
        // delete it.
        EXPECT_EQ(box.readFile("NEW.TMP"), "new");
    }
    EXPECT_EQ(box.readFile(".HIDDEN"), "hidden");
    EXPECT_TRUE(std::filesystem::is_directory(box.hostPath("DIR")));
}

// --- lock ---------------------------------------------------------------------------------------

struct GiveUpCase {
    const char* what;
    bool (*giveUp)(DosFile& held);
};

const GiveUpCase GiveUpCases[] = {
    {"unlock", [](DosFile& held) { return held.unlock(); }},
    {"close", [](DosFile& held) { return held.close(); }},
};

// A second program that opens the lock file itself and tries once to lock it; its answer:
// 'L' when it got the lock, 'V' when it was refused with DosLockViolation, 'F' on any
// other failure, 0 when it did not answer.
char lockInAnotherProgram(DosFile& held) {
    // One byte comes back through this pipe: the child writes to report[1], the parent reads from
    // report[0].
    std::array<int, 2> report{};
    if (::pipe(report.data()) != 0) {
        return 0;
    }
    // The child starts as a copy of this process with the sandbox installed, so C:\WORK.LCK leads
    // it to the same host file.
    const pid_t child = ::fork();
    if (child == 0) {
        // The copy of the handle that fork gave it goes (a child program would not have
        // it at all).
        ::close(report[0]);
        (void)held.close();
        // Opened by name, so the child tries its lock on a handle of its own and not on one it
        // shares with the parent.
        DosFile mine = openFile("C:\\WORK.LCK", OpenMode::Append);
        const bool locked = mine.lock();
        // lastError is asked only when the lock failed, before another DOS call can change it. The
        // child then leaves through _exit, so neither the parent's destructors nor the test
        // framework's ending run a second time in the copy.
        const char answer = locked ? 'L' : dos().lastError() == DosLockViolation ? 'V' : 'F';
        (void)!::write(report[1], &answer, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    // The parent has closed its own writing end by now. Otherwise a child that died without
    // answering would leave this read waiting for ever, instead of ending with 0 bytes.
    char got = 0;
    if (child > 0 && ::read(report[0], &got, 1) != 1) {
        got = 0;
    }
    ::close(report[0]);
    // Waiting collects the ended child. Its exit status is not looked at, as the answer came
    // through the pipe.
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return got;
}

TEST(HostDosLock, ASecondProgramIsRefusedAtOnceUntilTheLockIsGivenUp) {
    for (const GiveUpCase& c : GiveUpCases) {
        SCOPED_TRACE(c.what);
        DosSandbox box;
        // Append creates the lock file when it is missing and does not empty one that is there, so
        // programs may open it in any order.
        DosFile held = openFile("C:\\WORK.LCK", OpenMode::Append);
        ASSERT_TRUE(held.isOpen());
        ASSERT_TRUE(held.lock());
        // While this program holds the lock the other one is told so and does not wait.
        EXPECT_EQ(lockInAnotherProgram(held), 'V');
        ASSERT_TRUE(c.giveUp(held));
        // After the close case the handle is closed already when the child closes its copy; that
        // result is ignored there.
        EXPECT_EQ(lockInAnotherProgram(held), 'L');
    }
}

TEST(HostDosLock, AHandleWhoseLockFileWasRemovedIsToldToOpenItAgain) {
    DosSandbox box;
    DosFile held = openFile("C:\\WORK.LCK", OpenMode::Append);
    ASSERT_TRUE(held.lock());
    // Opened before the removal, so this handle stays with the old file after the name has gone.
    DosFile waiting = openFile("C:\\WORK.LCK", OpenMode::Append);
    ASSERT_TRUE(waiting.isOpen());
    // A second handle of the same program is kept out as well.
    EXPECT_FALSE(waiting.lock());
    EXPECT_EQ(dos().lastError(), DosLockViolation);
    // The holder takes its lock file away before it lets go, leaving nothing behind.
    ASSERT_TRUE(dos().remove("C:\\WORK.LCK"));
    ASSERT_TRUE(held.close());
    // The lock is free now, but the file has lost its name: a program opening WORK.LCK would get
    // another file and lock that one, and both would believe they hold the lock. Hence lock
    // reports DosFileNotFound.
    EXPECT_FALSE(waiting.lock());
    EXPECT_EQ(dos().lastError(), DosFileNotFound);
    // The failed lock must not bring the file back; only a new open creates it.
    EXPECT_FALSE(box.existsOnHost("WORK.LCK"));
    DosFile fresh = openFile("C:\\WORK.LCK", OpenMode::Append);
    EXPECT_TRUE(fresh.lock());
}

TEST(HostDosLock, AClosedHandleCannotBeLocked) {
    // In this new sandbox no file has been opened, so 12 is a number within reach of no open
    // handle.
    DosSandbox box;
    EXPECT_FALSE(dos().lock(12));
    EXPECT_EQ(dos().lastError(), DosInvalidHandle);
    EXPECT_FALSE(dos().unlock(12));
    EXPECT_EQ(dos().lastError(), DosInvalidHandle);
}

} // namespace
} // namespace pc98
