/*
 * Drives askPackageFile and writePackage with scripted keys against a sandbox drive, then compares
 * the returned code, the file's bytes, the marks and the screen. writePackage opens or creates the
 * file before it asks for the title, so the tests cover leaving or failing at each step along that
 * path. Keys are queued before a call, or typed from an idle hook when the prompt must be looked
 * at while it is open. Keys still pending afterwards show how far a call got. The last test uses a
 * helper that takes away disk room and gives it back when destroyed.
 */
#include "platform/console/sjis.h"
#include "platform/fepctrl/fepctrl.h"
#include "src/library/package_file.h"
#include "src/modes/package_prompts.h"
#include "src/screen/window.h"
#include "tests/modes/song_shelf.h"
#include "tests/screen/keyboard_fixture.h"
#include "tests/support/console/console_dump.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>

namespace klc::test {
namespace {

using pc98::testing::rowAttributes;
using pc98::testing::rowText;

// 24 bytes of title.
const std::string LongTitle = "１２３４５６７８９０ＡＢ";
// Only ALPHA and GAMMA are indexed, so BETA and SONG appear in a package by file name alone. The
// index is converted to Shift-JIS as a whole, which makes the twelve wide characters of the long
// title 24 bytes.
const std::string PromptIndex = pc98::utf8ToSjis(indexLine("Summer", "A", "B", "C", "ALPHA.MDT") +
                                                 indexLine(LongTitle, "A", "B", "C", "GAMMA.MDT"));

// Expands runs of (attribute word, cell count) into the blank-separated hex text that
// rowAttributes gives. {0x201, 1}, {0x20F, 14}, {0x201, 52} becomes 67 entries, one for each cell
// of columns 7 to 73.
std::string attributeRun(std::initializer_list<std::pair<std::uint16_t, int>> runs) {
    std::string out;
    for (const auto& [word, count] : runs) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", pc98::attributeByte(word));
        for (int i = 0; i < count; ++i) {
            out += std::string(out.empty() ? "" : " ") + hex;
        }
    }
    return out;
}

// Four songs with a filled screen, so that a window which is not taken away again shows up in a
// comparison with `before`. `useFep` refers to `fep` and has to stay declared after it, so that it
// is destroyed first.
class PromptTest : public KeyboardTest {
protected:
    PromptTest() {
        windows.initWindows();
        fillScreen();
    }
    // Raises the count even when the song is marked already: marking ALPHA twice gives a count of
    // 2 for one marked song.
    void mark(const char* name) {
        shelf.find(name).flags |= Marked;
        ++markedCount;
    }
    bool marked(const char* name) { return (shelf.find(name).flags & Marked) != 0; }

    SongShelf shelf{{"ALPHA.MDT", "BETA.MDC", "GAMMA.MDT", "SONG.MDC"}, PromptIndex};
    pc98::NoFep fep;
    pc98::ScopedService<pc98::Fep> useFep{fep};
    WindowLayer windows;
    // Passed to writePackage, which sets it to 0 once a package is written.
    int markedCount = 0;
};

struct AskCase {
    const char* what;
    const char* typed;
    // True if the name pointer must end up at the buffer, false if it must be null.
    bool named;
    const char* text; // the buffer afterwards
};

const AskCase AskCases[] = {
    {"a name and return", "A:\\PACK.TXT\r", true, "A:\\PACK.TXT"},
    {"ESC", "A:\\PACK.TXT\x1b", false, ""},
    {"an empty name", "\r", false, ""},
};

// Leaving the prompt is no error: ESC and an empty name return ErrNone too, and only the null
// pointer tells them from a name. The buffer and the pointer both start with other values, so each
// result must come from the call itself.
TEST_F(PromptTest, AskPackageFileSetsTheNameOrNull) {
    for (const AskCase& c : AskCases) {
        SCOPED_TRACE(c.what);
        const auto before = screen();
        PackageNameBuffer buffer;
        std::snprintf(buffer.text, sizeof buffer.text, "OLD.TXT"); // emptied before editing
        const char* packageFile = "SOMETHING";
        keyboard.type(c.typed);
        EXPECT_EQ(askPackageFile(windows, buffer, packageFile), ErrNone);
        if (c.named) {
            // Compares addresses, not text: the name lives in the caller's buffer and is valid
            // only as long as that is.
            EXPECT_EQ(packageFile, buffer.text);
        } else {
            EXPECT_EQ(packageFile, nullptr);
        }
        EXPECT_STREQ(buffer.text, c.text);
        EXPECT_TRUE(screen() == before);
        EXPECT_EQ(keyboard.pendingKeys(), 0u);
        EXPECT_EQ(console.cursorShape(), pc98::CursorShape::Hidden);
    }
    EXPECT_EQ(fep.calls().on, 0); // the input method stays off for a file name
}

TEST_F(PromptTest, AskPackageFileShowsItsWindowAndTakesSixtyFourBytes) {
    std::string title, titleAttributes;
    pc98::CursorShape shape = pc98::CursorShape::Hidden;
    // No key is queued before the call, so the hook runs when the prompt waits for one, with its
    // window on the screen. It takes its readings, types the answer and removes itself, so the
    // keys are typed once.
    keyboard.setIdleHook([&] {
        title = rowText(console, 8, 7, 73);
        titleAttributes = rowAttributes(console, 8, 7, 73);
        shape = console.cursorShape();
        keyboard.type(std::string(70, 'N') + "\r");
        keyboard.setIdleHook(nullptr);
    });
    PackageNameBuffer buffer;
    const char* packageFile = nullptr;
    EXPECT_EQ(askPackageFile(windows, buffer, packageFile), ErrNone);
    EXPECT_EQ(title, "  package file " + std::string(52, ' '));
    EXPECT_EQ(titleAttributes, attributeRun({{0x201, 1}, {0x20F, 14}, {0x201, 52}}));
    EXPECT_EQ(shape, pc98::CursorShape::Solid);
    // Of the 70 bytes typed the last six are dropped, and the return after them still ends the
    // prompt.
    EXPECT_EQ(std::string(buffer.text), std::string(64, 'N'));
    EXPECT_EQ(packageFile, buffer.text);
}

TEST_F(PromptTest, AskPackageFileWithoutMemoryLeavesTheNameAlone) {
    const auto before = screen();
    PackageNameBuffer buffer;
    const char* packageFile = nullptr;
    keyboard.type("X\r");
    pc98::farHeap().failRequest(1);
    EXPECT_EQ(askPackageFile(windows, buffer, packageFile), ErrNoMemory);
    EXPECT_EQ(packageFile, nullptr);
    EXPECT_TRUE(screen() == before);
    // Both X and return are still queued: the window's memory is asked for before any key is read.
    EXPECT_EQ(keyboard.pendingKeys(), 2u);
}

// The first call clears the marks of what it wrote, so the second package holds only GAMMA and
// SONG. The songs stand in list order, and each package begins with an empty line, even the first
// in a new file.
TEST_F(PromptTest, TwoPackagesIntoANewFile) {
    mark("ALPHA");
    mark("BETA");
    keyboard.type("FIRST\r");
    EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\PACK.TXT", markedCount), ErrNone);
    EXPECT_EQ(markedCount, 0);
    EXPECT_FALSE(marked("ALPHA"));
    EXPECT_FALSE(marked("BETA"));

    mark("GAMMA");
    mark("SONG");
    keyboard.type("SECOND\r");
    EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\PACK.TXT", markedCount), ErrNone);
    EXPECT_EQ(markedCount, 0);

    // Lines end with CR LF; an indexed song carries its title after one blank.
    EXPECT_EQ(shelf.sandbox.read("PACK.TXT"), "\r\n:FIRST:\r\nALPHA.MDT Summer\r\nBETA.MDC\r\n"
                                              "\r\n:SECOND:\r\nGAMMA.MDT " +
                                                  pc98::utf8ToSjis(LongTitle) + "\r\nSONG.MDC\r\n");
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
}

// Every kind of double-byte character: first bytes 81h-9Fh and E0h-FCh, second bytes
// 40h-7Eh (5Ch, 7Ch and the letters named) and 80h-FCh.
const char* const DoubleBytes[] = {
    "\x83\x5C", "\x95\x5C", "\x94\x5C", "\x8F\x5C", "\x97\x5C", "\x83\x41", "\x9F\x40", "\x83\x7C",
    "\x9F\x7C", "\x83\x63", "\x95\x7A", "\x83\x80", "\x88\x9F", "\x95\xFC", "\xE0\x40", "\xE0\x5C",
    "\xE9\x7C", "\xEA\x61", "\xE0\x80", "\xEA\x9F", "\xFA\x5C", "\xFB\xFC",
};

// Puts the character at both ends of the base name, so that its second byte also stands right
// before the extension's dot. The first name is 83h 5Ch, S, 83h 5Ch, then .MDT. The names are
// Shift-JIS bytes.
std::vector<std::string> doubleByteSongs() {
    std::vector<std::string> names;
    for (const char* c : DoubleBytes) {
        names.push_back(std::string(c) + "S" + c + ".MDT");
    }
    return names;
}

class DoubleBytePromptTest : public KeyboardTest {
protected:
    DoubleBytePromptTest() { windows.initWindows(); }

    // The sandbox files are made from UTF-8 names, while the catalogue is searched with the
    // Shift-JIS ones.
    static std::vector<std::string> hostNames() {
        std::vector<std::string> names;
        for (const std::string& name : doubleByteSongs()) {
            names.push_back(pc98::sjisToUtf8(name));
        }
        return names;
    }

    SongShelf shelf{hostNames()};
    pc98::NoFep fep;
    pc98::ScopedService<pc98::Fep> useFep{fep};
    WindowLayer windows;
};

TEST_F(DoubleBytePromptTest, APackageOfEveryKindOfDoubleByteNameReadsBackAsWritten) {
    int marked = 0;
    for (const std::string& name : doubleByteSongs()) {
        // The first dot found is the real one: a second byte is 40h or higher and the dot is 2Eh.
        shelf.find(name.substr(0, name.find('.')).c_str()).flags |= Marked;
        ++marked;
    }
    // The key holds second bytes 5Ch and 61h too.
    const std::string key = "\x83\x5C\x83\x61K";
    keyboard.type(key + "\r");
    ASSERT_EQ(writePackage(windows, shelf.catalogue, "A:\\PACK.TXT", marked), ErrNone);
    EXPECT_EQ(marked, 0);

    PackageList list;
    ASSERT_EQ(list.loadPackageList("A:\\PACK.TXT"), ErrNone);
    ASSERT_EQ(list.packageCount(), 1);
    EXPECT_EQ(std::string(list.key(0)), key);
    PackageReader reader;
    ASSERT_EQ(reader.openPackage("A:\\PACK.TXT", key.c_str()), ErrNone);
    std::vector<std::string> read;
    std::array<char, PackageEntryNameSize> buffer;
    // Null ends the package. Each name is copied into `read` because the same buffer is handed
    // over for the next entry.
    while (const char* name = reader.nextPackageEntry(buffer)) {
        read.emplace_back(name);
        EXPECT_NE(shelf.catalogue.findByName(name), nullptr) << name;
    }
    std::vector<std::string> written = doubleByteSongs();
    // The package follows the list's order and the table has its own, so both are sorted and only
    // the contents are compared.
    std::sort(written.begin(), written.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, written);
}

TEST_F(PromptTest, APackageIsAppendedToAnExistingFile) {
    shelf.sandbox.write("PACK.TXT", std::string("#mine\r\n:OLD:\r\nX.MDT\r\n"));
    mark("SONG");
    // The colon inside the key is neither refused nor escaped, so the line becomes :AB:CD: with
    // three colons.
    keyboard.type("AB:CD\r"); // written as typed
    EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\PACK.TXT", markedCount), ErrNone);
    EXPECT_EQ(shelf.sandbox.read("PACK.TXT"),
              "#mine\r\n:OLD:\r\nX.MDT\r\n\r\n:AB:CD:\r\nSONG.MDC\r\n");
}

// Only songs in the current list are written. After the condition that list is ALPHA and GAMMA:
// ALPHA is marked and written, GAMMA is not marked, and BETA is marked but not listed. The count
// goes from 2 straight to 0, not down by the one song written.
TEST_F(PromptTest, AMarkedSongOutsideTheListIsNotWrittenAndKeepsItsMark) {
    mark("ALPHA");
    mark("BETA");
    const AttributeName* a = &shelf.index.singerTable().entries[0];
    ASSERT_EQ(shelf.catalogue.applyCondition(a, nullptr, nullptr), 2); // ALPHA, GAMMA
    keyboard.type("K\r");
    EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\PACK.TXT", markedCount), ErrNone);
    EXPECT_EQ(shelf.sandbox.read("PACK.TXT"), "\r\n:K:\r\nALPHA.MDT Summer\r\n");
    EXPECT_TRUE(marked("BETA"));
    EXPECT_FALSE(marked("ALPHA"));
    EXPECT_EQ(markedCount, 0);
}

struct LeaveCase {
    const char* what;
    const char* typed;
};
const LeaveCase LeaveCases[] = {{"ESC", "KEY\x1b"}, {"an empty key", "\r"}};

// ESC and an empty key both count as leaving, and the result is ErrNone as after a written
// package. The file was opened before the prompt, which is why an empty one remains.
TEST_F(PromptTest, LeavingTheTitlePromptWritesNothingAndKeepsTheMarks) {
    for (const LeaveCase& c : LeaveCases) {
        SCOPED_TRACE(c.what);
        mark("ALPHA");
        // Taken after marking, since the mark from the first case is still set in the second and
        // the count is then 2.
        const int count = markedCount;
        keyboard.type(c.typed);
        EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\NEW.TXT", markedCount), ErrNone);
        EXPECT_TRUE(shelf.sandbox.exists("NEW.TXT")); // created all the same
        EXPECT_EQ(shelf.sandbox.read("NEW.TXT"), "");
        EXPECT_TRUE(marked("ALPHA"));
        EXPECT_EQ(markedCount, count);
        EXPECT_EQ(keyboard.pendingKeys(), 0u);
    }
}

TEST_F(PromptTest, TheTitlePromptTakesTheKeyWithTheInputMethodOn) {
    mark("BETA");
    const auto before = screen();
    std::string title, titleAttributes;
    // Start at -1, a value no call count has, so the checks fail if the hook never ran.
    int on = -1, off = -1;
    keyboard.setIdleHook([&] {
        title = rowText(console, 5, 41, 71);
        titleAttributes = rowAttributes(console, 5, 41, 71);
        on = fep.calls().on;
        off = fep.calls().off;
        keyboard.type(std::string(30, 'K') + "\r");
        keyboard.setIdleHook(nullptr);
    });
    EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\PACK.TXT", markedCount), ErrNone);
    EXPECT_EQ(title, "  package title " + std::string(15, ' '));
    EXPECT_EQ(titleAttributes, attributeRun({{0x201, 1}, {0x20F, 15}, {0x201, 15}}));
    EXPECT_EQ(on, 1);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(fep.calls().off, 1);
    EXPECT_EQ(console.cursorShape(), pc98::CursorShape::Hidden);
    EXPECT_TRUE(screen() == before);
    // The key is cut at 28 bytes.
    EXPECT_EQ(shelf.sandbox.read("PACK.TXT"), "\r\n:" + std::string(28, 'K') + ":\r\nBETA.MDC\r\n");
}

// The file is opened before the prompt is shown, so a failure there leaves the screen alone and
// all four keys, K, E, Y and return, in the queue.
TEST_F(PromptTest, AFileThatDoesNotOpenOpensNoWindow) {
    mark("ALPHA");
    const auto before = screen();
    keyboard.type("KEY\r");
    // The drive exists, the directory does not.
    EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\NO\\SUCH\\PACK.TXT", markedCount),
              ErrPackageOpen);
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(keyboard.pendingKeys(), 4u);
    EXPECT_TRUE(marked("ALPHA"));
    EXPECT_EQ(markedCount, 1);
}

// By the time the window is refused the file is open already, yet nothing may have been added to
// it. The input method must not have been switched on either, as no prompt would switch it off
// again.
TEST_F(PromptTest, NoMemoryForTheTitlePromptLeavesTheFileAsItWas) {
    shelf.sandbox.write("PACK.TXT", std::string(":OLD:\r\n"));
    mark("ALPHA");
    const auto before = screen();
    keyboard.type("KEY\r");
    pc98::farHeap().failAbove(64); // the window, not the file
    EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\PACK.TXT", markedCount), ErrNoMemory);
    pc98::farHeap().clearFailures();
    EXPECT_EQ(shelf.sandbox.read("PACK.TXT"), ":OLD:\r\n");
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(keyboard.pendingKeys(), 4u);
    EXPECT_TRUE(marked("ALPHA"));
    EXPECT_EQ(fep.calls().on, 0);
}

// Makes writes into `directory` fail for want of room, the way the disk runs out: a 16 KiB
// tmpfs mounted there and filled up (where this process may mount), or a limit on the
// size of the files this process writes (RLIMIT_FSIZE), for `existing` bytes and no more.
class NoRoomLeft {
public:
    enum Kind { FullTmpfs, FileSizeLimit };

    // Must run before the file under test is written: a tmpfs mounted later would hide it. Then
    // comes fill(), then the call under test. Check unprivileged() and ready() first.
    NoRoomLeft(Kind kind, const std::filesystem::path& directory, std::size_t existing)
        : kind_(kind), directory_(directory) {
        std::filesystem::create_directories(directory);
        if (kind == FullTmpfs) {
            if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=16k") != 0) {
                // Only EPERM counts as a user who may not mount, which the test skips. Any other
                // error leaves both flags false, and the test fails with `why_`.
                unprivileged_ = errno == EPERM;
                why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
                return;
            }
            mounted_ = true;
            ready_ = true;
            return;
        }
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write past the
        // limit fail with an error the code under test can see.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        limit.rlim_cur = existing;
        ready_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // After the file of `existing` bytes is written: fills what the tmpfs has left.
    void fill() {
        if (kind_ != FullTmpfs) {
            return;
        }
        std::ofstream filler(directory_ / "FILL.BIN", std::ios::binary);
        const std::string block(512, 'f');
        // The flush hands each block to the system at once, so a full disk sets the stream's error
        // state and the next write ends the loop.
        while (filler.write(block.data(), block.size())) {
            filler.flush();
        }
    }
    ~NoRoomLeft() {
        if (mounted_) {
            ::umount(directory_.c_str());
        }
        // `previous_` is filled in for this kind only; for a tmpfs it is all zeros and must not be
        // set as the limit. The limit goes back before the signal handler, so that no write can
        // meet the low limit with the signal active.
        if (kind_ == FileSizeLimit) {
            ::setrlimit(RLIMIT_FSIZE, &previous_);
            std::signal(SIGXFSZ, previousHandler_);
        }
    }
    // A copy would unmount or restore the limit a second time.
    NoRoomLeft(const NoRoomLeft&) = delete;
    NoRoomLeft& operator=(const NoRoomLeft&) = delete;

    bool ready() const { return ready_; }
    bool unprivileged() const { return unprivileged_; }
    const std::string& why() const { return why_; }

private:
    Kind kind_;
    std::filesystem::path directory_;
    bool mounted_ = false;
    bool ready_ = false;
    bool unprivileged_ = false;
    std::string why_;
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(PromptTest, AnAppendThatRunsOutOfRoomKeepsTheFileAndTheMarks) {
    // Within a few bytes of a 4 KiB page: the package's first line still fits, the rest
    // needs room there is not.
    std::string old = ":OLD:\r\nX.MDT\r\n";
    // The text so far is 14 bytes, so 4074 fill characters and CR LF bring it to 4090, six short
    // of the page's 4096.
    old += std::string(4090 - old.size() - 2, '#') + "\r\n";
    for (NoRoomLeft::Kind kind : {NoRoomLeft::FullTmpfs, NoRoomLeft::FileSizeLimit}) {
        SCOPED_TRACE(kind == NoRoomLeft::FullTmpfs ? "full tmpfs" : "file size limit");
        const std::filesystem::path directory = shelf.sandbox.root() / "FULL";
        {
            // The inner block ends the shortage before the directory is removed and the next kind
            // begins. What is read from the file has to be read inside it, since unmounting takes
            // the tmpfs contents away.
            NoRoomLeft noRoom(kind, directory, old.size());
            if (noRoom.unprivileged()) {
                // Only root mounts; the file size limit shows the same on its own.
                std::printf("note: no tmpfs for this user: %s\n", noRoom.why().c_str());
                // Nothing is marked or written yet, so skipping the cleanup below leaves only an
                // empty directory, which the next kind uses again.
                continue;
            }
            ASSERT_TRUE(noRoom.ready()) << noRoom.why();
            shelf.sandbox.write("FULL/PACK.TXT", old);
            noRoom.fill();
            mark("ALPHA");
            mark("BETA");
            const int count = markedCount;
            keyboard.type("KEY\r");
            EXPECT_EQ(writePackage(windows, shelf.catalogue, "A:\\FULL\\PACK.TXT", markedCount),
                      ErrPackageOpen);
            EXPECT_EQ(shelf.sandbox.read("FULL/PACK.TXT"), old);
            EXPECT_TRUE(marked("ALPHA"));
            EXPECT_TRUE(marked("BETA"));
            EXPECT_EQ(markedCount, count);
            // The key was read in full, so the failure comes after the prompt, while the package
            // is being written. Any part of it that did reach the file must be gone again.
            EXPECT_EQ(keyboard.pendingKeys(), 0u);
        }
        // The failed call kept the marks, so they are taken off by hand for the next kind. The
        // cast is there because the & gives an int.
        shelf.find("ALPHA").flags = static_cast<std::uint16_t>(shelf.find("ALPHA").flags & ~Marked);
        shelf.find("BETA").flags = static_cast<std::uint16_t>(shelf.find("BETA").flags & ~Marked);
        markedCount = 0;
        std::filesystem::remove_all(directory);
    }
}

} // namespace
} // namespace klc::test
