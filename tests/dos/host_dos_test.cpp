/*
 * Runs the DOS layer against real host files and compares both sides: searches, opens, reads and
 * writes, bad paths, drives, the environment and the standard handles. A DosSandbox puts a private
 * DOS over a directory of its own behind dos() for its scope; tests prepare and check files
 * through the box by host name and act through DOS paths. Where other drives, variables or
 * descriptors are needed, a HostDosConfig is filled in and a HostDos made from it, which is
 * installed with ScopedService or called directly. Calls report failure by their result and leave
 * the reason in lastError, which must be read before the next DOS call.
 */
#include "platform/dos/directory_memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_dos.h"
#include "tests/support/console/pty_terminal.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/dos/standard_handles.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pc98 {
namespace {

using test::DosSandbox;
using test::OutputPipe;
using test::RecordingSink;

// Keeps the order of the search, which the tests compare too: results are expected sorted by name.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const DirEntry& e : entries) {
        out.emplace_back(e.name);
    }
    return out;
}

// Attributes of 0 ask for ordinary files; AttrHidden and AttrDirectory add those kinds to them.
// The search itself must succeed, which it also does when nothing matches, so this helper suits
// only directories that exist.
std::vector<std::string> find(std::string_view pattern, std::uint8_t attributes = 0) {
    std::vector<DirEntry> entries;
    EXPECT_TRUE(dos().findFiles(pattern, attributes, entries)) << pattern;
    return names(entries);
}

// Reads a whole file by its DOS path. A failed open is only noted with EXPECT, because ASSERT
// cannot be used in a function that returns a value; the caller then compares whatever was read.
std::string readAll(std::string_view path, Translation translation) {
    DosFile file = openFile(path, OpenMode::Read, translation);
    EXPECT_TRUE(file.isOpen()) << path;
    std::string out;
    std::array<std::uint8_t, 7> chunk{}; // small, so reads cross the buffer often
    while (std::size_t n = file.read(chunk)) {
        out.append(reinterpret_cast<const char*>(chunk.data()), n);
    }
    return out;
}

// An open of `path` for reading: the first bytes of the file are `content`, or, for
// nullptr, the open fails with `error`.
void expectOpenGives(const std::string& path, const char* content, DosError error) {
    DosFile file = openFile(path.c_str(), OpenMode::Read);
    if (content == nullptr) {
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(dos().lastError(), error);
        return;
    }
    ASSERT_TRUE(file.isOpen());
    // A successful open clears the error, so a failure from an earlier case cannot linger.
    EXPECT_EQ(dos().lastError(), DosOk);
    // One read has to bring the whole content: the longest one used is "hidden digits" with 13
    // bytes. Longer expectations would need a larger buffer.
    std::array<std::uint8_t, 16> bytes{};
    const std::size_t n = file.read(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)), content);
}

// The drive and directory as one zero-terminated path, such as C:\SONGS.
std::string cwd() {
    std::array<char, 80> buffer{};
    EXPECT_TRUE(dos().currentDirectory(buffer));
    return buffer.data();
}

TEST(HostDosService, TheSandboxReplacesTheProcessDosForItsScope) {
    Dos* before = &dos();
    // Without a sandbox, dos() is the process's own host DOS. Comparing addresses shows which
    // object is installed, whatever its state.
    EXPECT_EQ(before, static_cast<Dos*>(&hostDos()));
    {
        DosSandbox box;
        EXPECT_EQ(&dos(), static_cast<Dos*>(&box.dos()));
        // Drives are counted from 0 for A, so 2 is C, the sandbox's default letter.
        EXPECT_EQ(dos().currentDrive(), 2);
    }
    EXPECT_EQ(&dos(), before);
}

// An environment of one variable, for a DOS whose other parts are a sandbox's.
class OneVariable final : public DosEnvironment {
public:
    // Knows one name, in this exact spelling, and answers nullptr for the rest, which is how an
    // unset variable is told.
    const char* getEnv(std::string_view name) override {
        return name == "SONGS" ? "C:\\SONGS" : nullptr;
    }
    std::span<char* const> arguments() override { return {}; }
};

TEST(HostDosService, ADosWithOnePartReplacedTakesOnlyThatPartFromTheDouble) {
    DosSandbox box;
    // The sandbox gets a different value for the same name, so the answer shows which environment
    // was asked.
    box.dos().setEnv("SONGS", "/elsewhere");
    ASSERT_TRUE(box.writeFile("A.MDT", "song"));
    // Declared before the DOS that uses it, so it is destroyed after that DOS and after the
    // installation.
    OneVariable environment;
    Dos changed = box.dos().with(environment);
    // Installed on top of the sandbox's own installation; leaving the test undoes the two in
    // reverse order.
    ScopedService<Dos> installed(changed);
    EXPECT_STREQ(dos().getEnv("SONGS"), "C:\\SONGS");
    // A name the double does not know is unset. The search does not go on in the sandbox's
    // environment.
    EXPECT_EQ(dos().getEnv("PATH"), nullptr);
    // The other parts are the sandbox's, with its one error state.
    EXPECT_EQ(readAll("A.MDT", Translation::Binary), "song");
    EXPECT_FALSE(dos().exists("B.MDT"));
    EXPECT_EQ(dos().lastError(), DosFileNotFound);
    // Replacing the environment does not split the error state: what fails through the changed DOS
    // is seen through the sandbox's as well.
    EXPECT_EQ(box.dos().lastError(), DosFileNotFound);
    EXPECT_STREQ(box.dos().getEnv("SONGS"), "/elsewhere");
}

// Sets a process variable for one scope and puts the old value back.
class ScopedProcessVariable {
public:
    // Keeps the pointer to the name and not a copy, so the name must outlive the object. The old
    // value is copied before setenv, which may make the pointer from getenv useless.
    ScopedProcessVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedProcessVariable() {
        // The optional keeps "was not set" apart from "was set to nothing": the first is undone
        // with unsetenv, the second by setting the empty string again.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, perhaps after somebody else had changed
    // the variable.
    ScopedProcessVariable(const ScopedProcessVariable&) = delete;
    ScopedProcessVariable& operator=(const ScopedProcessVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A developer's own drive mappings must not leak into a test's private DOS.
TEST(HostDosService, TheSandboxMapsOnlyTheDrivesItIsGiven) {
    DosSandbox outer;
    ASSERT_TRUE(outer.makeDirectory("e"));
    // Z and D are set in the process's environment, where a DOS reading that environment would
    // pick them up. The box must see neither, only the E it is given.
    ScopedProcessVariable z("PC98_DRIVE_Z", outer.root());
    ScopedProcessVariable d("PC98_DRIVE_D", outer.root());
    DosSandbox box('C', {{"PC98_DRIVE_E", outer.hostPath("e")}});
    // Z leads to the host's root by default and not to the value set above. An empty root, as for
    // D, means that the drive is not mapped.
    EXPECT_EQ(box.dos().driveRoot('Z' - 'A'), "/");
    EXPECT_EQ(box.dos().driveRoot('D' - 'A'), "");
    EXPECT_EQ(box.dos().driveRoot('E' - 'A'), outer.hostPath("e"));
    EXPECT_EQ(box.dos().driveRoot('C' - 'A'), box.root());
}

// --- directory search ---------------------------------------------------------------------

TEST(HostDosFind, WildcardOnTheFieldsLikeDos) {
    DosSandbox box;
    // The host spells these names in several ways; the results show them in upper case.
    ASSERT_TRUE(box.writeFile("song.md", "1"));
    ASSERT_TRUE(box.writeFile("SONG.MDT", "22"));
    ASSERT_TRUE(box.writeFile("Song.Mdx", "333"));
    ASSERT_TRUE(box.writeFile("SONG.M", "4"));
    ASSERT_TRUE(box.makeDirectory("X.MDT"));
    // A question mark at the end of a field also matches no character, so MD fits MD? as MDT does.
    // SONG.M does not, since the D must be there, and the directory X.MDT is left out because no
    // attribute asked for it.
    EXPECT_EQ(find("*.MD?"), (std::vector<std::string>{"SONG.MD", "SONG.MDT", "SONG.MDX"}));
    EXPECT_EQ(find("C:\\*.md?", AttrDirectory),
              (std::vector<std::string>{"SONG.MD", "SONG.MDT", "SONG.MDX", "X.MDT"}));
    EXPECT_EQ(find("*.*"), (std::vector<std::string>{"SONG.M", "SONG.MD", "SONG.MDT", "SONG.MDX"}));
}

TEST(HostDosFind, ReportsSizeTimeAndAttributes) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("song.mdt", "12345"));
    // Seconds since 1970. A fixed time makes the comparison below exact instead of depending on
    // when the test runs.
    ASSERT_TRUE(box.setModificationTime("song.mdt", 700000000));
    ASSERT_TRUE(box.makeDirectory("songs"));
    std::vector<DirEntry> entries;
    ASSERT_TRUE(dos().findFiles("*.*", AttrDirectory, entries));
    // The file and the directory only: a search of the root adds no "." and "..". They come in
    // name order, the dot of SONG.MDT sorting before the second S of SONGS.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].name, "SONG.MDT");
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_EQ(entries[0].modified, 700000000);
    // Only these two bits are checked; the test does not fix the others.
    EXPECT_EQ(entries[0].attributes & (AttrDirectory | AttrHidden), 0);
    EXPECT_STREQ(entries[1].name, "SONGS");
    EXPECT_EQ(entries[1].attributes & AttrDirectory, AttrDirectory);
}

TEST(HostDosFind, DotFilesAreHidden) {
    DosSandbox box;
    // A host name with a leading dot is shown without the dot and with the hidden attribute:
    // .notes.txt becomes NOTES.TXT.
    ASSERT_TRUE(box.writeFile(".notes.txt", "n"));
    ASSERT_TRUE(box.writeFile("plain.txt", "p"));
    // Without AttrHidden the dot file is left out silently; the search still counts as a success.
    EXPECT_EQ(find("*.TXT"), std::vector<std::string>{"PLAIN.TXT"});
    std::vector<DirEntry> entries;
    ASSERT_TRUE(dos().findFiles("*.TXT", AttrHidden, entries));
    ASSERT_EQ(names(entries), (std::vector<std::string>{"NOTES.TXT", "PLAIN.TXT"}));
    EXPECT_EQ(entries[0].attributes & AttrHidden, AttrHidden);
    // A hidden file opens by name but is not created over, as on DOS.
    EXPECT_EQ(readAll("NOTES.TXT", Translation::Binary), "n");
    EXPECT_FALSE(openFile("NOTES.TXT", OpenMode::Write).isOpen());
    EXPECT_EQ(dos().lastError(), DosAccessDenied);
}

TEST(HostDosFind, APlainNameWinsOverTheDotName) {
    DosSandbox box;
    // Both host names come out as NOTES.TXT. Only one may be listed, and the search and the open
    // must choose the same file, or a program would read something other than what it was shown.
    ASSERT_TRUE(box.writeFile(".notes.txt", "hidden"));
    ASSERT_TRUE(box.writeFile("notes.txt", "plain"));
    std::vector<DirEntry> entries;
    ASSERT_TRUE(dos().findFiles("*.*", AttrHidden, entries));
    ASSERT_EQ(names(entries), std::vector<std::string>{"NOTES.TXT"});
    EXPECT_EQ(entries[0].attributes & AttrHidden, 0);
    EXPECT_EQ(readAll("NOTES.TXT", Translation::Binary), "plain");
}

TEST(HostDosFind, SubdirectoryListsItselfAndParentWhenAsked) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("SUB/A.MDT", "a"));
    // "." and ".." are directories, so they show only with AttrDirectory, and they sort before the
    // file.
    EXPECT_EQ(find("SUB\\*.*", AttrDirectory), (std::vector<std::string>{".", "..", "A.MDT"}));
    EXPECT_EQ(find("SUB\\*.*"), std::vector<std::string>{"A.MDT"});
    EXPECT_EQ(find("*.*", AttrDirectory), std::vector<std::string>{"SUB"}); // none at the root
}

TEST(HostDosFind, OnlyEightThreeNamesWithAShiftJisFormAreVisible) {
    DosSandbox box;
    // Each name but the last two breaks one rule of an 8.3 name or has no Shift JIS form that
    // leads back to it. Only those two may be listed.
    const char* hostNames[] = {
        "longfilename.txt",             // base over 8
        "a.text",                       // extension over 3
        "two.dots.txt",                 // two dots
        "sp ace.txt",                   // a space
        "\xF0\x9F\x98\x80.txt",         // an emoji: no Shift JIS form
        "yen\xC2\xA5.txt",              // the yen sign would come back as a backslash
        "\xE6\x97\xA5\xE6\x9C\xAC.txt", // 日本.txt: visible
        "ok.txt",
    };
    for (const char* name : hostNames) {
        ASSERT_TRUE(box.writeFile(name, "x")) << name;
    }
    // Names sort by the value of their bytes, so 93h comes after the O of OK.TXT. The two kanji
    // take four bytes in Shift JIS, well within the eight of the base.
    EXPECT_EQ(find("*.*"), (std::vector<std::string>{"OK.TXT", "\x93\xFA\x96\x7B.TXT"}));
    EXPECT_EQ(readAll("\x93\xFA\x96\x7B.TXT", Translation::Binary), "x");
    // A name that the search hides cannot be reached by asking for it directly either.
    EXPECT_FALSE(dos().exists("longfilename.txt"));
}

// A directory found only in another spelling is looked up the general way from then on:
// the spelling DOS names it in, made later, is the one found (and opened) at once.
TEST(HostDosFind, ADirectoryMadeLaterInTheSpellingOfItsDosNameIsFound) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("songs/low.mdt", "low"));
    // This search and the read after it come first, so that anything the layer remembers about the
    // lower-case directory is in place before the upper-case one appears.
    EXPECT_EQ(find("SONGS\\*.MDT"), std::vector<std::string>{"LOW.MDT"});
    EXPECT_EQ(readAll("SONGS\\LOW.MDT", Translation::Binary), "low");
    ASSERT_TRUE(box.writeFile("SONGS/HIGH.MDT", "high"));
    // The same DOS name now exists in both directories with different content, so the last read
    // tells which directory was used.
    ASSERT_TRUE(box.writeFile("SONGS/LOW.MDT", "upper"));
    EXPECT_EQ(find("SONGS\\*.MDT"), (std::vector<std::string>{"HIGH.MDT", "LOW.MDT"}));
    EXPECT_EQ(readAll("SONGS\\LOW.MDT", Translation::Binary), "upper");
}

TEST(HostDosFind, NoMatchIsAnEmptyListNotAFailure) {
    DosSandbox box;
    // Starts with an entry left in the list, so the empty list below proves that the search clears
    // it and does not just add nothing.
    std::vector<DirEntry> entries{DirEntry{}};
    EXPECT_TRUE(dos().findFiles("*.MDT", 0, entries));
    EXPECT_TRUE(entries.empty());
    // The call succeeded and still leaves DosNoMoreFiles, which tells an empty result from one
    // with entries. A missing directory is a real failure with its own error.
    EXPECT_EQ(dos().lastError(), DosNoMoreFiles);
    EXPECT_FALSE(dos().findFiles("NODIR\\*.MDT", 0, entries));
    EXPECT_EQ(dos().lastError(), DosPathNotFound);
}

// Searches made together answer as each made alone: the shared listing of a directory, a
// directory spelt as named and one found in another spelling, plain names, bad patterns.
TEST(HostDosFind, SearchesTogetherAnswerAsEachAlone) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("A.MDT", "a"));
    ASSERT_TRUE(box.writeFile("b.mdc", "bb"));
    ASSERT_TRUE(box.writeFile(".hide.mdt", "h"));
    ASSERT_TRUE(box.writeFile("ARC.LZH", "lzh"));
    ASSERT_TRUE(box.makeDirectory("X.MDT"));
    ASSERT_TRUE(box.writeFile("SUB/C.MDT", "ccc"));
    ASSERT_TRUE(box.writeFile("SUB/D.LZH", "dddd"));
    ASSERT_TRUE(box.writeFile("low/e.mdt", "eeeee"));
    ASSERT_TRUE(box.setModificationTime("SUB/C.MDT", 900000000));
    // Three names that match *.MDT but need a closer look: a link to nothing, a link to a file,
    // and a pipe. Only the link to the file may be listed.
    ASSERT_EQ(::symlink("NOWHERE", box.hostPath("GONE.MDT").c_str()), 0);
    ASSERT_EQ(::symlink("A.MDT", box.hostPath("LINK.MDT").c_str()), 0);
    ASSERT_EQ(::mkfifo(box.hostPath("PIPE.MDT").c_str(), 0600), 0);
    // The same directories come back in different spellings, and *.MD? stands here twice, so
    // searches that can share a listing are mixed with ones that fail: a missing directory, an
    // unmapped drive, a bad character and an empty pattern. A failure must not touch the answers
    // of its neighbours.
    const std::vector<std::string> patterns = {
        "*.MD?",      "*.LZH",        "A.MDT",        "SUB\\*.MD?",
        "SUB\\*.LZH", "C:\\SUB\\*.*", "LOW\\*.MD?",   "low\\*.*",
        "*.MD?",      "SUB\\..\\*.*", "NODIR\\*.MDT", "SUB\\",
        "X.MDT\\",    "A|B.MDT",      "Q:\\*.*",      "",
        "SUB\\C.MDT", "*.MDT",
    };
    // First ordinary files only, then hidden files and directories too, as both kinds pass through
    // the same shared listing.
    for (const std::uint8_t attributes :
         {std::uint8_t{0}, std::uint8_t(AttrHidden | AttrDirectory)}) {
        // One search object for each pattern, at the same index. The second set sets details to 0
        // and asks for names and kinds only.
        std::vector<FileSearch> together(patterns.size());
        std::vector<FileSearch> namesOnly(patterns.size());
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            together[i].pattern = patterns[i];
            namesOnly[i].pattern = patterns[i];
            namesOnly[i].details = 0;
        }
        dos().findFilesTogether(together, attributes);
        dos().findFilesTogether(namesOnly, attributes);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            SCOPED_TRACE(patterns[i] + " with attributes " + std::to_string(attributes));
            std::vector<DirEntry> alone;
            // A search made alone is the measure; the two grouped answers are compared with it.
            const bool searched = dos().findFiles(patterns[i], attributes, alone);
            // Each search carries its own success, because the grouped call covers patterns that
            // fail beside ones that do not.
            ASSERT_EQ(together[i].searched, searched);
            ASSERT_EQ(namesOnly[i].searched, searched);
            // Fatal, because the loop below uses the same index in all three lists.
            ASSERT_EQ(together[i].found.size(), alone.size());
            ASSERT_EQ(namesOnly[i].found.size(), alone.size());
            for (std::size_t e = 0; e < alone.size(); ++e) {
                const DirEntry& all = together[i].found[e];
                const DirEntry& bare = namesOnly[i].found[e];
                EXPECT_STREQ(all.name, alone[e].name);
                EXPECT_EQ(all.attributes, alone[e].attributes);
                EXPECT_EQ(all.size, alone[e].size);
                EXPECT_EQ(all.modified, alone[e].modified);
                // Without details: the same names and kinds, nothing more.
                EXPECT_STREQ(bare.name, alone[e].name);
                // The read-only bit belongs to the details and may be missing here, so it is taken
                // out of the expected value before the comparison.
                EXPECT_EQ(bare.attributes, alone[e].attributes & ~AttrReadOnly);
                EXPECT_EQ(bare.size, 0u);
                EXPECT_EQ(bare.modified, 0);
            }
        }
    }
    // The link to a file is one; the dangling link and the pipe are none.
    EXPECT_EQ(find("*.MD?"), (std::vector<std::string>{"A.MDT", "B.MDC", "LINK.MDT"}));
}

// Waits until the last change of each directory is older than the layer's margin for
// trusting a listing, as the directories users keep songs in are.
void waitUntilTrusted(const DosSandbox& box, const std::vector<std::string>& directories) {
    // The layer's own margins are used, so the wait follows if they change.
    const TrustMargins margins;
    for (const std::string& directory : directories) {
        struct stat st {};
        ASSERT_EQ(::stat(box.hostPath(directory).c_str(), &st), 0) << directory;
        const auto nanoseconds = [](const timespec& t) {
            return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        };
        // Both times without a fraction of a second suggest a file system that keeps whole seconds
        // only. Two changes within one second would then look alike, so the margin counted in
        // seconds applies.
        const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
        // The later of the two times counts, since a change of the directory's own data, such as
        // its mode, moves only st_ctim. If the margin were 2 seconds, a last change at second 100
        // would mean waiting until the clock is past 102.
        const long long last =
            std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)) +
            (coarse ? margins.coarseSeconds * 1'000'000'000LL : margins.fineNanoseconds);
        timespec now{};
        // Waits until the clock is past the limit and not just at it. A failing clock ends the
        // loop instead of hanging the test.
        while (::clock_gettime(CLOCK_REALTIME, &now) == 0 && nanoseconds(now) <= last) {
            std::this_thread::yield();
        }
    }
}

// A directory the host spells in lower case sends the searches of its siblings the
// general way, through listings the layer trusts: they still find what the host has,
// spelt either way, and what is made there later.
TEST(HostDosFind, ALowerCaseDirectoryLeavesItsSiblingsFound) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("low/e.mdt", "e"));
    ASSERT_TRUE(box.writeFile("low2/f.mdt", "f"));
    ASSERT_TRUE(box.writeFile("UP/G.MDT", "g"));
    ASSERT_TRUE(box.writeFile("UP/SUB/H.MDT", "h"));
    // Without this wait the directories would be too young for their listings to be trusted, and
    // the path this test is about would not be taken.
    waitUntilTrusted(box, {".", "low", "low2", "UP", "UP/SUB"});
    // The cases run in order on one sandbox, and the files they make stay. The last three create
    // something after the directory above it has been searched or listed, so an outdated listing
    // would show as a missing name.
    const struct {
        const char* made; // on the host before the search, when not empty
        const char* pattern;
        std::vector<std::string> found;
    } cases[] = {
        {"", "LOW\\*.MDT", {"E.MDT"}},
        {"", "LOW2\\*.MDT", {"F.MDT"}},
        {"", "UP\\*.MDT", {"G.MDT"}},
        {"", "UP\\SUB\\*.MDT", {"H.MDT"}},
        {"", "C:\\LOW\\*.MDT", {"E.MDT"}},
        {"NEW/I.MDT", "NEW\\*.MDT", {"I.MDT"}},
        {"new2/j.mdt", "NEW2\\*.MDT", {"J.MDT"}},
        {"UP/K.MDT", "UP\\*.MDT", {"G.MDT", "K.MDT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // The empty string means that nothing is made before this search.
        if (*c.made != '\0') {
            ASSERT_TRUE(box.writeFile(c.made, "new"));
        }
        EXPECT_EQ(find(c.pattern), c.found);
    }
    EXPECT_EQ(readAll("UP\\SUB\\H.MDT", Translation::Binary), "h");
}

// --- names and files -------------------------------------------------------------------------

TEST(HostDosFiles, HostNameOpensByAnyCase) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("SUB/song.mdt", "data"));
    EXPECT_EQ(find("SUB\\*.MDT"), std::vector<std::string>{"SONG.MDT"});
    // Either separator works, letters may be of any case, and a "." between separators changes
    // nothing.
    for (const char* path :
         {"SUB\\SONG.MDT", "sub\\song.mdt", "C:/Sub/Song.Mdt", "C:\\SUB\\.\\SONG.MDT"}) {
        EXPECT_EQ(readAll(path, Translation::Binary), "data") << path;
        EXPECT_TRUE(dos().exists(path)) << path;
        // The answer has the host's spelling and not the one asked for, so it can be handed to
        // host calls that tell case apart.
        EXPECT_EQ(dos().hostPath(path), std::optional<std::string>(box.hostPath("SUB/song.mdt")));
    }
}

TEST(HostDosFiles, NamesDifferingInCaseShowOnceAndOpenTheSameFile) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("song.mdt", "lower"));
    // Two host files with one DOS name. The one spelt exactly as DOS shows it wins, for the
    // listing and for opens in either case.
    ASSERT_TRUE(box.writeFile("SONG.MDT", "upper"));
    EXPECT_EQ(find("*.*"), std::vector<std::string>{"SONG.MDT"});
    EXPECT_EQ(readAll("song.mdt", Translation::Binary), "upper");
    EXPECT_EQ(readAll("SONG.MDT", Translation::Binary), "upper");
}

TEST(HostDosFiles, CreatesUnderTheUpperCaseName) {
    DosSandbox box;
    {
        // The inner scope closes the file before the host's copy is read. No file of this name
        // exists, so there is no host spelling to keep and the name is made in upper case.
        DosFile file = openFile("new.txt", OpenMode::Write);
        ASSERT_TRUE(file.isOpen());
        EXPECT_EQ(file.write("abc"), 3u);
    }
    EXPECT_EQ(box.readFile("NEW.TXT"), std::optional<std::string>("abc"));
    EXPECT_FALSE(box.existsOnHost("new.txt"));
}

TEST(HostDosFiles, TextModeRoundTrip) {
    DosSandbox box;
    {
        DosFile file = openFile("T.TXT", OpenMode::Write, Translation::Text);
        ASSERT_TRUE(file.isOpen());
        // Counts are of the caller's bytes and not of the stored ones: 8 are reported here though
        // 10 go into the file, one CR being added before each LF.
        EXPECT_EQ(file.write("one\ntwo\n"), 8u);
        EXPECT_EQ(file.print("%s=%d\n", "n", 3), 4);
    }
    EXPECT_EQ(box.readFile("T.TXT"), std::optional<std::string>("one\r\ntwo\r\nn=3\r\n"));
    // The text read takes the CRs out again, while the binary read shows what is stored.
    EXPECT_EQ(readAll("T.TXT", Translation::Text), "one\ntwo\nn=3\n");
    EXPECT_EQ(readAll("T.TXT", Translation::Binary), "one\r\ntwo\r\nn=3\r\n");
}

TEST(HostDosFiles, PrintsTextsLongerThanItsOwnBuffer) {
    DosSandbox box;
    const std::string line(700, 'x');
    {
        DosFile file = openFile("LONG.TXT", OpenMode::Write, Translation::Text);
        ASSERT_TRUE(file.isOpen());
        // 700 letters, an LF, two digits and an LF make 704. The file holds 706 bytes, as each LF
        // gets its CR.
        EXPECT_EQ(file.print("%s\n%d\n", line.c_str(), 42), 704);
    }
    EXPECT_EQ(box.readFile("LONG.TXT"), std::optional<std::string>(line + "\r\n42\r\n"));
}

TEST(HostDosFiles, TextModeStopsAtCtrlZ) {
    DosSandbox box;
    // The literal is split so that the hex escape ends after 1A; otherwise the "af" of "after"
    // would be read as more hex digits. The length, 12, is 5 bytes up to the Ctrl-Z and 7 after
    // it.
    ASSERT_TRUE(box.writeFile("Z.TXT", std::string("a\r\nb\x1A"
                                                   "after\r\n",
                                                   12)));
    // Text mode ends before the Ctrl-Z and does not deliver the mark itself.
    EXPECT_EQ(readAll("Z.TXT", Translation::Text), "a\nb");
    EXPECT_EQ(readAll("Z.TXT", Translation::Binary), std::string("a\r\nb\x1A"
                                                                 "after\r\n",
                                                                 12));
}

// Text mode over more than one read-ahead buffer, read in pieces of several sizes: every
// CR dropped wherever it stands in the words the reader takes at once (runs of them,
// one at the last byte), the text ended by a Ctrl-Z far in; and a text written in more
// than one piece gets a CR before each LF, also one at a piece's edge.
TEST(HostDosFiles, TextModeAcrossBuffersAndPieces) {
    DosSandbox box;
    std::string stored;
    std::string text;
    // Run lengths go from 0 to 12 and CRs from 0 to 2, so the CRs keep moving against any fixed
    // block size. For i = 14 the file gets "o", two CRs and an LF, and the expected text only "o"
    // and an LF.
    for (int i = 0; stored.size() < 3 * 4096 + 100; ++i) {
        const std::string run(static_cast<std::size_t>(i % 13), static_cast<char>('a' + i % 26));
        const std::string crs(static_cast<std::size_t>(i % 3), '\r');
        stored += run + crs + "\n";
        text += run + "\n";
    }
    // A last CR right before the Ctrl-Z. It is dropped like the others, so the expected text does
    // not get it.
    stored += "\r";
    const std::string after = "\x1A"
                              "after\r\n";
    ASSERT_TRUE(box.writeFile("BLOCKS.TXT", stored + after));
    // 7, 8 and 9 lie around the eight bytes a word holds, and 20000 is more than the whole file,
    // so it asks for all of it in one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                    std::size_t{4096}, std::size_t{20000}}) {
        SCOPED_TRACE(piece);
        DosFile file = openFile("BLOCKS.TXT", OpenMode::Read, Translation::Text);
        ASSERT_TRUE(file.isOpen());
        std::vector<std::uint8_t> chunk(piece);
        std::string read;
        while (const std::size_t n = file.read(chunk)) {
            read.append(reinterpret_cast<const char*>(chunk.data()), n);
        }
        EXPECT_EQ(read, text);
    }

    // 16 KB ending in an LF, twice: LFs in a row, and one as the last byte of a piece.
    std::string lines;
    for (int i = 0; lines.size() < 16 * 1024; ++i) {
        lines += std::string(static_cast<std::size_t>(i % 17), 'x') + (i % 5 == 0 ? "\n\n" : "\n");
    }
    // Cuts the text to exactly 16384 bytes, possibly within a line; the next statement makes sure
    // that it still ends in an LF.
    lines.resize(16 * 1024);
    lines.back() = '\n';
    // The expected file, built byte by byte so that it does not depend on the block-wise code
    // under test.
    std::string written;
    for (const char c : lines) {
        written += c == '\n' ? "\r\n" : std::string(1, c);
    }
    {
        DosFile file = openFile("PIECES.TXT", OpenMode::Write, Translation::Text);
        ASSERT_TRUE(file.isOpen());
        // The result counts bytes before translation: twice 16384 and the 4 of "tail", 32772 in
        // all.
        EXPECT_EQ(file.write(lines + lines + "tail"), 2 * lines.size() + 4);
    }
    EXPECT_EQ(box.readFile("PIECES.TXT"), std::optional<std::string>(written + written + "tail"));
}

TEST(HostDosFiles, ReadLineIsFgets) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("L.TXT", "abcdef\r\nxy\r\nlast"));
    DosFile file = openFile("L.TXT", OpenMode::Read, Translation::Text);
    ASSERT_TRUE(file.isOpen());
    // Four bytes hold three characters and the zero, so longer lines arrive in parts: "abc", "def"
    // and then the LF alone. "last" has no line end and comes as "las" and "t", without an LF
    // being added.
    std::array<char, 4> line{};
    const char* expected[] = {"abc", "def", "\n", "xy\n", "las", "t"};
    for (const char* want : expected) {
        ASSERT_TRUE(file.readLine(line)) << want;
        EXPECT_STREQ(line.data(), want);
    }
    // At the end the call fails and also empties the line, so a caller that forgets the result
    // does not see the last piece again.
    EXPECT_FALSE(file.readLine(line));
    EXPECT_STREQ(line.data(), "");
}

TEST(HostDosFiles, ReadsALongFileLineByLine) {
    DosSandbox box;
    std::string text;
    // 3000 numbered lines make 31890 bytes, enough for lines to lie across the edges of read
    // blocks.
    for (int i = 0; i < 3000; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    ASSERT_TRUE(box.writeFile("BIG.TXT", text));
    DosFile file = openFile("BIG.TXT", OpenMode::Read, Translation::Text);
    std::array<char, 64> line{};
    int count = 0;
    while (file.readLine(line)) {
        // The number in each line reveals a lost or repeated one at the place where it happens,
        // and the fatal check stops there instead of reporting all the lines that follow.
        ASSERT_EQ(std::string(line.data()), "line " + std::to_string(count) + "\n");
        ++count;
    }
    // Catches a loop that ended too early, which the comparison inside it cannot see.
    EXPECT_EQ(count, 3000);
}

TEST(HostDosFiles, AppendInTextModeDropsTheEndMark) {
    DosSandbox box;
    // The Ctrl-Z is the last byte, at offset 5. If the new text went after it, a later text read
    // would stop at the mark and never reach the addition.
    ASSERT_TRUE(box.writeFile("P.TXT", "old\r\n\x1A"));
    {
        DosFile file = openFile("P.TXT", OpenMode::Append, Translation::Text);
        ASSERT_TRUE(file.isOpen());
        file.write("new\n");
    }
    EXPECT_EQ(box.readFile("P.TXT"), std::optional<std::string>("old\r\nnew\r\n"));
    {
        // Append also creates a missing file. In binary mode the LF is stored as it is.
        DosFile file = openFile("FRESH.TXT", OpenMode::Append, Translation::Binary);
        ASSERT_TRUE(file.isOpen());
        file.write("x\n");
    }
    EXPECT_EQ(box.readFile("FRESH.TXT"), std::optional<std::string>("x\n"));
}

TEST(HostDosFiles, SeekTellAndWriteAfterBufferedRead) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("S.BIN", "0123456789"));
    DosFile file = openFile("S.BIN", OpenMode::ReadWrite);
    ASSERT_TRUE(file.isOpen());
    std::array<std::uint8_t, 3> three{};
    ASSERT_EQ(file.read(three), 3u);
    // The position counts what the caller has taken, not how far the layer has read ahead.
    EXPECT_EQ(file.tell(), 3);
    EXPECT_EQ(file.write("ab"), 2u); // lands after what was read, not after the read-ahead
    EXPECT_EQ(file.tell(), 5);
    // Two before the end of ten bytes is offset 8, so the next read gets "89": 2 bytes of the 3
    // asked for, and no failure.
    ASSERT_TRUE(file.seek(-2, SeekOrigin::End));
    ASSERT_EQ(file.read(three), 2u);
    EXPECT_EQ(three[0], '8');
    ASSERT_TRUE(file.seek(1));
    ASSERT_EQ(file.read(three), 3u);
    // Offset 1 gives "1", "2" and the "a" written at offset 3, so the write is visible through the
    // same handle.
    EXPECT_EQ(std::string(three.begin(), three.end()), "12a");
    file.close();
    EXPECT_EQ(box.readFile("S.BIN"), std::optional<std::string>("012ab56789"));
}

TEST(HostDosFiles, AWriteOfNoBytesEndsTheFileWhereItStands) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("S.BIN", "0123456789"));
    DosFile file = openFile("S.BIN", OpenMode::ReadWrite);
    ASSERT_TRUE(file.isOpen());
    std::array<std::uint8_t, 3> three{};
    ASSERT_EQ(file.read(three), 3u); // the read-ahead does not move where it ends
    // As in DOS, writing nothing sets the end of the file at the current position. Three bytes
    // have been read, so "012" remains.
    EXPECT_EQ(file.write(std::span<const std::uint8_t>()), 0u);
    // A result of 0 also stands for a failed write, so only the error shows that this one worked.
    EXPECT_EQ(dos().lastError(), DosOk);
    EXPECT_EQ(box.readFile("S.BIN"), std::optional<std::string>("012"));
    // Sets the end at a given offset instead of the current position.
    EXPECT_TRUE(file.truncateAt(2));
    file.close();
    EXPECT_EQ(box.readFile("S.BIN"), std::optional<std::string>("01"));
    // Standard output is no file with an end to move: nothing happens there.
    EXPECT_EQ(standardOutput().write(std::span<const std::uint8_t>()), 0u);
}

TEST(HostDosFiles, RemoveRenameExistsAndTime) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("a.txt", "a"));
    ASSERT_TRUE(box.writeFile("b.txt", "b"));
    ASSERT_TRUE(box.makeDirectory("dir"));
    ASSERT_TRUE(box.setModificationTime("a.txt", 1234567890));
    EXPECT_EQ(dos().modificationTime("A.TXT"), std::optional<std::int64_t>(1234567890));
    // exists answers for files: a directory of that name does not count.
    EXPECT_FALSE(dos().exists("DIR"));
    // Renaming never overwrites here: with b.txt in the way the call fails, and a.txt stays for
    // the next step.
    EXPECT_FALSE(dos().rename("A.TXT", "B.TXT"));
    EXPECT_EQ(dos().lastError(), DosAccessDenied);
    EXPECT_TRUE(dos().rename("A.TXT", "DIR\\C.TXT"));
    EXPECT_FALSE(dos().exists("A.TXT"));
    // The directory keeps its host spelling, and the new name is made in upper case.
    EXPECT_EQ(box.readFile("dir/C.TXT"), std::optional<std::string>("a"));
    EXPECT_TRUE(dos().remove("b.TXT"));
    EXPECT_FALSE(box.existsOnHost("b.txt"));
    // The second removal fails because the first one took the file, although this time the name is
    // spelt differently.
    EXPECT_FALSE(dos().remove("B.TXT"));
    EXPECT_EQ(dos().lastError(), DosFileNotFound);
    EXPECT_FALSE(dos().remove("DIR"));
    EXPECT_EQ(dos().lastError(), DosAccessDenied);
}

TEST(HostDosFiles, AHandleMovesDataOneWayOnly) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("R.TXT", "r"));
    std::array<std::uint8_t, 4> bytes{};
    DosFile reader = openFile("R.TXT", OpenMode::Read);
    // 0 bytes and DosAccessDenied, and the file must be unchanged at the end: the refusal comes
    // before anything is written.
    EXPECT_EQ(reader.write("x"), 0u);
    EXPECT_EQ(dos().lastError(), DosAccessDenied);
    DosFile writer = openFile("W.TXT", OpenMode::Write);
    EXPECT_EQ(writer.read(bytes), 0u);
    EXPECT_EQ(dos().lastError(), DosAccessDenied);
    EXPECT_EQ(box.readFile("R.TXT"), std::optional<std::string>("r"));
}

TEST(HostDosFiles, HandleTableIsLimitedLikeDos) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("F", "f"));
    // The vector keeps the handles open; each DosFile gives its handle back when it is destroyed.
    std::vector<DosFile> open;
    // Handles 0 to 4 belong to the standard devices, so five fewer than the table's size can be
    // opened, and the first one given out is 5 or more.
    for (int i = 0; i < DosHandleCount - 5; ++i) {
        open.push_back(openFile("F", OpenMode::Read));
        ASSERT_TRUE(open.back().isOpen()) << i;
        EXPECT_GE(open.back().handle(), 5);
    }
    EXPECT_FALSE(openFile("F", OpenMode::Read).isOpen());
    EXPECT_EQ(dos().lastError(), DosTooManyOpenFiles);
    // Destroying one DosFile must free its place in the table at once, which the next open relies
    // on.
    open.pop_back();
    EXPECT_TRUE(openFile("F", OpenMode::Read).isOpen());
    // A number outside the table and, below, a negative one: both must be refused and never used
    // as an index.
    EXPECT_EQ(dos().read(99, std::span<std::uint8_t>()), 0u);
    EXPECT_EQ(dos().lastError(), DosInvalidHandle);
    EXPECT_FALSE(dos().close(-1));
}

// Reading opens the file that the path resolves to, however it is spelt on the host, and
// refuses what is no ordinary file, never waiting on it (a pipe's open would block).
TEST(HostDosFiles, ReadingOpensTheFileThePathNames) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("UPPER.TXT", "upper"));
    ASSERT_TRUE(box.writeFile("lower.txt", "lower"));
    // The two spellings hold different content, so the case shows which file was opened.
    ASSERT_TRUE(box.writeFile("both.txt", "small"));
    ASSERT_TRUE(box.writeFile("BOTH.TXT", "capital"));
    ASSERT_TRUE(box.writeFile(".secret.txt", "hidden"));
    ASSERT_TRUE(box.writeFile(".20240101", "hidden digits"));
    ASSERT_TRUE(box.writeFile("1999/IN.TXT", "in 1999"));
    ASSERT_TRUE(box.writeFile("low/IN.TXT", "in low"));
    ASSERT_TRUE(box.writeFile("UP/in.txt", "in up"));
    ASSERT_TRUE(box.makeDirectory("DIR.TXT"));
    // Nobody writes to this pipe. A plain blocking open for reading would stop the test here.
    ASSERT_EQ(::mkfifo(box.hostPath("PIPE.TXT").c_str(), 0600), 0);
    // The target is relative, so the host resolves it in the sandbox's directory, beside the link.
    ASSERT_EQ(::symlink("UPPER.TXT", box.hostPath("LINK.TXT").c_str()), 0);
    ASSERT_EQ(::symlink("NOWHERE", box.hostPath("GONE.TXT").c_str()), 0);
    struct Case {
        const char* path;
        const char* content; // nullptr: the open fails with `error`
        DosError error;
    };
    // A missing last name is DosFileNotFound, a missing directory DosPathNotFound. UPPER.TXT with
    // a separator after it counts as a directory that is not there, and a link to nothing as a
    // missing file.
    const Case cases[] = {
        {"UPPER.TXT", "upper", DosOk},
        {"upper.txt", "upper", DosOk},
        {"LOWER.TXT", "lower", DosOk},
        {"BOTH.TXT", "capital", DosOk},
        {"SECRET.TXT", "hidden", DosOk},
        {"20240101", "hidden digits", DosOk}, // no letters: only the dot gives another spelling
        {"20240102", nullptr, DosFileNotFound},
        {"1999\\IN.TXT", "in 1999", DosOk},
        {"LOW\\IN.TXT", "in low", DosOk},
        {"UP\\IN.TXT", "in up", DosOk},
        {"C:\\UP\\..\\UPPER.TXT", "upper", DosOk},
        {"LINK.TXT", "upper", DosOk},
        {"DIR.TXT", nullptr, DosAccessDenied},
        {"PIPE.TXT", nullptr, DosAccessDenied},
        {"GONE.TXT", nullptr, DosFileNotFound},
        {"NONE.TXT", nullptr, DosFileNotFound},
        {"UPPER.TXT\\", nullptr, DosPathNotFound},
        {"NODIR\\UPPER.TXT", nullptr, DosPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expectOpenGives(c.path, c.content, c.error);
    }
}

// An open just after a search of its directory, where the host spells the directory
// otherwise than DOS: the file the path names, as without the search.
TEST(HostDosFiles, OpensInADirectoryJustSearchedFindWhatThePathNames) {
    DosSandbox box;
    // Shift JIS trail bytes 5Ch and 7Ch ("\x95\x5C", "\x83\x7C") in names spelt as on the
    // host, beside a lower-case directory.
    const std::string table = "\x95\x5C";
    // Shift JIS names whose second byte looks like a separator or a forbidden sign. A path cut up
    // byte by byte would break at 5Ch, the backslash, so lead and trail bytes must be taken
    // together.
    const std::string po = "\x83\x7C";
    ASSERT_TRUE(box.writeFile("low/IN.TXT", "in low"));
    ASSERT_TRUE(box.writeFile("low/lower.txt", "lower"));
    ASSERT_TRUE(box.writeFile("low/both.txt", "small"));
    ASSERT_TRUE(box.writeFile("low/BOTH.TXT", "capital"));
    ASSERT_TRUE(box.writeFile("low/.secret.txt", "hidden"));
    ASSERT_TRUE(box.makeDirectory("low/DIR.TXT"));
    ASSERT_TRUE(box.writeFile("low/sub/IN.TXT", "in sub"));
    // The same two names as the host has them, in UTF-8.
    ASSERT_TRUE(box.writeFile("\xE8\xA1\xA8/\xE3\x83\x9D.TXT", "in table"));
    ASSERT_TRUE(box.writeFile("LOW2/IN.TXT", "in low2"));
    // A search first and then an open, which need not be in the same directory: what is kept from
    // the search must help only where it fits.
    struct Case {
        const char* searched; // the directory searched just before the open
        std::string path;
        const char* content; // nullptr: the open fails with `error`
        DosError error;
    };
    // Several cases search one directory and open in another: LOW then LOW2, or LOW\SUB then LOW.
    // Both hold an IN.TXT with different content, so an answer taken from the wrong listing would
    // show.
    const Case cases[] = {
        {"LOW", "LOW\\IN.TXT", "in low", DosOk},
        {"LOW", "low\\in.txt", "in low", DosOk},
        {"LOW", "C:\\LOW\\.\\IN.TXT", "in low", DosOk},
        {"LOW", "LOW\\LOWER.TXT", "lower", DosOk},
        {"LOW", "LOW\\BOTH.TXT", "capital", DosOk},
        {"LOW", "LOW\\SECRET.TXT", "hidden", DosOk},
        {"LOW", "LOW\\DIR.TXT", nullptr, DosAccessDenied},
        {"LOW", "LOW\\NONE.TXT", nullptr, DosFileNotFound},
        {"LOW", "LOW\\SUB\\IN.TXT", "in sub", DosOk},
        {"LOW", "LOW2\\IN.TXT", "in low2", DosOk},
        {"LOW\\SUB", "LOW\\IN.TXT", "in low", DosOk},
        {"LOW\\SUB", "LOW\\SUB\\..\\IN.TXT", "in low", DosOk},
        {"LOW\\SUB", "LOW\\SUB\\IN.TXT", "in sub", DosOk},
        {table.c_str(), table + "\\" + po + ".TXT", "in table", DosOk},
        {table.c_str(), table + "\\IN.TXT", nullptr, DosFileNotFound},
        {"LOW2", "LOW2\\IN.TXT", "in low2", DosOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Called for its effect on the layer; the names found are not needed.
        find(std::string(c.searched) + "\\*.*");
        expectOpenGives(c.path, c.content, c.error);
    }
    // A rename by the program between the search and the open moves what the path names.
    find("LOW\\*.*");
    // The search has just seen IN.TXT under its old name. The rename must make that knowledge
    // useless, or the open would go by a listing that no longer holds.
    ASSERT_TRUE(dos().rename("LOW\\IN.TXT", "LOW\\OUT.TXT"));
    EXPECT_FALSE(openFile("LOW\\IN.TXT", OpenMode::Read).isOpen());
    EXPECT_EQ(dos().lastError(), DosFileNotFound);
    EXPECT_EQ(readAll("LOW\\OUT.TXT", Translation::Binary), "in low");
    find("LOW\\*.*");
    // Renaming the directory itself is harder: the remembered directory is gone as a whole, so the
    // failure becomes DosPathNotFound.
    ASSERT_TRUE(dos().rename("LOW", "OLD"));
    EXPECT_FALSE(openFile("LOW\\OUT.TXT", OpenMode::Read).isOpen());
    EXPECT_EQ(dos().lastError(), DosPathNotFound);
    EXPECT_EQ(readAll("OLD\\OUT.TXT", Translation::Binary), "in low");
}

TEST(HostDosFiles, ReadAtSizeAndTimeLeaveThePositionAlone) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("R.TXT", "ab\r\ncd\x1A"
                                       "ef"));
    ASSERT_TRUE(box.setModificationTime("R.TXT", 1000000000));
    DosFile file = openFile("R.TXT", OpenMode::Read, Translation::Text);
    ASSERT_TRUE(file.isOpen());
    // Two bytes are taken first, so the position is neither at the start nor at the end when
    // readAt is tried.
    std::array<std::uint8_t, 2> two{};
    ASSERT_EQ(file.read(two), 2u);
    struct Case {
        std::int64_t offset;
        std::size_t length;
        std::string bytes; // as they stand: no text translation
    };
    // Offsets count stored bytes: a, b, CR, LF, c, d, Ctrl-Z, e, f are 0 to 8. Five bytes from 3
    // run across the Ctrl-Z to the e, nine from 7 stop after two at the end, and offsets at or
    // past the end give none.
    const Case cases[] = {{0, 4, "ab\r\n"},
                          {3, 5,
                           "\ncd\x1A"
                           "e"},
                          {7, 9, "ef"},
                          {9, 2, ""},
                          {50, 3, ""}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(c.length);
        const std::size_t n = file.readAt(c.offset, out);
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.bytes)
            << c.offset;
    }
    // The stored size, including the CR, the Ctrl-Z and what follows it.
    EXPECT_EQ(file.size(), std::optional<std::int64_t>(9));
    EXPECT_EQ(file.modificationTime(), std::optional<std::int64_t>(1000000000));
    // The reading goes on where it was, in text mode.
    std::array<std::uint8_t, 8> rest{};
    // Goes on at offset 2 with the CR, which is dropped, then gives the LF, c and d and stops at
    // the Ctrl-Z at offset 6.
    const std::size_t n = file.read(rest);
    EXPECT_EQ(std::string(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n)), "\ncd");
    EXPECT_EQ(file.tell(), 6); // at the Ctrl-Z

    DosFile writer = openFile("W.TXT", OpenMode::Write);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_EQ(writer.write("xyz"), 3u);
    // Reading at an offset obeys the handle's direction as an ordinary read does, while asking for
    // the size works on either.
    EXPECT_EQ(writer.readAt(0, rest), 0u);
    EXPECT_EQ(dos().lastError(), DosAccessDenied);
    EXPECT_EQ(writer.size(), std::optional<std::int64_t>(3));
    EXPECT_EQ(dos().readAt(99, 0, rest), 0u);
    EXPECT_EQ(dos().lastError(), DosInvalidHandle);
    // With no open file behind the number there is no value at all, rather than a size or time of
    // 0.
    EXPECT_EQ(dos().fileSize(99), std::nullopt);
    EXPECT_EQ(dos().fileTime(99), std::nullopt);
}

TEST(HostDosFiles, TextModeDropsEachCarriageReturnWhateverTheReadSize) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("CR.TXT", "a\r\r\nbc\r\n\r\rd\x1A"
                                        "e"));
    // Sizes from 1 to 6 put the edge of a read at different places within the pairs of CRs.
    for (std::size_t chunk = 1; chunk <= 6; ++chunk) {
        DosFile file = openFile("CR.TXT", OpenMode::Read, Translation::Text);
        ASSERT_TRUE(file.isOpen());
        std::string text;
        std::vector<std::uint8_t> bytes(chunk);
        // A result of 0 ends the loop, so a read must not return 0 just because all it met were
        // CRs. With a size of 1 it has to go on until it finds a character to keep.
        while (std::size_t n = file.read(bytes)) {
            text.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(text, "a\nbc\nd") << chunk;
        // The position counts stored bytes: 6 are delivered and 5 CRs dropped, which makes 11.
        EXPECT_EQ(file.tell(), 11) << chunk; // at the Ctrl-Z, which ends the text
    }
}

// Long texts, read whole and in odd pieces: a CR at each place of the eight bytes taken
// together, CRs in pairs and in runs, and bytes that are 0Dh only in their low bits.
TEST(HostDosFiles, TextModeDropsCarriageReturnsAtEveryPlace) {
    DosSandbox box;
    std::string oneCr;
    // Lengths from 0 to 39 move the CR through each place of an eight-byte group several times.
    for (std::size_t length = 0; length < 40; ++length) {
        oneCr += std::string(length, static_cast<char>('a' + length % 26)) + "\r\n";
    }
    std::string pairs;
    // A single CR, a pair, and a run of 8Dh bytes. 8Dh differs from a CR only in its top bit, so a
    // comparison that drops that bit would delete data.
    for (std::size_t gap = 0; gap < 24; ++gap) {
        pairs += "\r" + std::string(gap % 9, 'x') + "\r\r\n" + std::string(gap, '\x8D') + "\n";
    }
    // 21 CRs fill two whole groups of eight and part of a third, so some groups yield nothing at
    // all. 1Dh shares its low four bits with a CR and must stay.
    const std::string runs = std::string(21, '\r') + "y\x0D\x0D\x8D\x1D" + std::string(9, '\r');
    const std::string long_ = oneCr + pairs + runs + oneCr + pairs + oneCr + oneCr + oneCr;
    const std::string texts[] = {oneCr, pairs, runs, oneCr + pairs + runs + "end", long_ + long_};
    for (std::size_t t = 0; t < std::size(texts); ++t) {
        const std::string& text = texts[t];
        std::string expected;
        // The plain rule, one byte at a time, as the measure for the code that takes several at
        // once. No Ctrl-Z is in these texts, so they are read to their end.
        for (const char c : text) {
            if (c != '\r') {
                expected += c;
            }
        }
        ASSERT_TRUE(box.writeFile("CRS.TXT", text));
        // 7 and 13 are odd pieces, and the size of the text plus one asks for everything in a
        // single read with room to spare.
        for (const std::size_t chunk : {std::size_t{7}, std::size_t{13}, text.size() + 1,
                                        std::size_t{4096}, std::size_t{5000}}) {
            DosFile file = openFile("CRS.TXT", OpenMode::Read, Translation::Text);
            ASSERT_TRUE(file.isOpen());
            std::string read;
            std::vector<std::uint8_t> bytes(chunk);
            while (std::size_t n = file.read(bytes)) {
                read.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            }
            EXPECT_EQ(read, expected) << t << " in pieces of " << chunk;
        }
    }
}

// A read of many pieces' size ends at a Ctrl-Z as a buffered one does: at the same bytes,
// with the file's position at the Ctrl-Z, and nothing more to read; binary reads of that
// size give the bytes as they are.
TEST(HostDosFiles, LargeReadsEndAtACtrlZWhereSmallOnesDo) {
    DosSandbox box;
    std::string lines;
    for (int i = 0; lines.size() < 9000; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    // The lines follow again after the Ctrl-Z, so reading past the mark would bring plausible text
    // and not just a few stray bytes.
    const std::string text = lines + "last\x1A" + lines;
    ASSERT_TRUE(box.writeFile("Z.TXT", text));
    std::string expected;
    for (const char c : lines + "last") {
        if (c != '\r') {
            expected += c;
        }
    }
    // From many small reads to one larger than the file, so the same Ctrl-Z is met at different
    // places of a read.
    for (const std::size_t chunk :
         {std::size_t{100}, std::size_t{4096}, std::size_t{6000}, text.size() + 10}) {
        DosFile file = openFile("Z.TXT", OpenMode::Read, Translation::Text);
        ASSERT_TRUE(file.isOpen());
        std::string read;
        std::vector<std::uint8_t> bytes(chunk);
        while (std::size_t n = file.read(bytes)) {
            read.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(read, expected) << chunk;
        // The position of the Ctrl-Z in the stored file: all lines with their CRs and the 4 bytes
        // of "last". A large read that had gone further must set it back.
        EXPECT_EQ(file.tell(), static_cast<std::int64_t>(lines.size() + 4)) << chunk;
        // The end stays the end: asking again must not step over the mark into the lines behind
        // it.
        EXPECT_EQ(file.read(bytes), 0u) << chunk;
        // The same sizes in binary mode, where the Ctrl-Z is an ordinary byte and both halves come
        // through.
        DosFile binary = openFile("Z.TXT", OpenMode::Read, Translation::Binary);
        ASSERT_TRUE(binary.isOpen());
        std::string raw;
        while (std::size_t n = binary.read(bytes)) {
            raw.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(raw, text) << chunk;
    }
}

// --- bad input -----------------------------------------------------------------------------

struct BadPath {
    // Shown with a failed check, since several paths are too long or broken to tell the case by
    // themselves.
    const char* what;
    std::string path;
    DosError error;
};

TEST(HostDosBadInput, FailsCleanlyWithADosError) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("A.TXT", "a"));
    // The error tells which part was at fault: a bad or missing last name gives DosFileNotFound,
    // trouble in the directory part DosPathNotFound. In the broken double-byte name, 83h begins a
    // character whose second byte is missing.
    const BadPath cases[] = {
        {"unmapped drive", "Q:\\A.TXT", DosInvalidDrive},
        {"overlong path", "A\\" + std::string(78, 'B'), DosPathNotFound},
        {"overlong directory part",
         "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\A.TXT",
         DosPathNotFound},
        {"name not 8.3", "TOOLONGNAME.TXT", DosFileNotFound},
        {"directory not 8.3", "TOOLONGNAME\\A.TXT", DosPathNotFound},
        {"missing directory", "NODIR\\A.TXT", DosPathNotFound},
        {"above the root", "..\\A.TXT", DosPathNotFound},
        {"missing file", "B.TXT", DosFileNotFound},
        {"empty", "", DosFileNotFound},
        {"broken double-byte name", "A\x83", DosFileNotFound},
        {"file named as a directory", "A.TXT\\", DosPathNotFound},
    };
    for (const BadPath& c : cases) {
        // The DOS call itself is used, so -1, the mark of a failed open, is seen directly, and the
        // error is read before the calls below can set another.
        EXPECT_EQ(dos().open(c.path, OpenMode::Read, Translation::Binary), -1) << c.what;
        EXPECT_EQ(dos().lastError(), c.error) << c.what;
        EXPECT_FALSE(dos().exists(c.path)) << c.what;
        EXPECT_FALSE(dos().modificationTime(c.path).has_value()) << c.what;
        // None of these paths names a directory either, so changing to it must fail and leave the
        // current directory as it was.
        EXPECT_FALSE(dos().changeDirectory(c.path)) << c.what;
        EXPECT_EQ(cwd(), "C:\\") << c.what;
    }
}

// A trailing separator names a directory: no file is made or taken under that name.
TEST(HostDosBadInput, TrailingSeparatorNamesADirectoryOnly) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("A.TXT", "a"));
    ASSERT_TRUE(box.makeDirectory("SUB"));
    // Write mode would create the file if the separator were simply dropped; the check on the host
    // shows that it was not.
    EXPECT_FALSE(openFile("NEW.TXT\\", OpenMode::Write).isOpen());
    EXPECT_EQ(dos().lastError(), DosPathNotFound);
    EXPECT_FALSE(box.existsOnHost("NEW.TXT"));
    EXPECT_FALSE(dos().remove("A.TXT\\"));
    EXPECT_EQ(dos().lastError(), DosPathNotFound);
    EXPECT_EQ(box.readFile("A.TXT"), std::optional<std::string>("a"));
    // With the separator only a directory has a host path: the file gives none, and SUB gives its
    // path without the separator.
    EXPECT_EQ(dos().hostPath("A.TXT\\"), std::nullopt);
    EXPECT_EQ(dos().hostPath("SUB\\"), std::optional<std::string>(box.hostPath("SUB")));
    EXPECT_TRUE(dos().changeDirectory("SUB\\"));
    EXPECT_EQ(cwd(), "C:\\SUB");
}

TEST(HostDosBadInput, CurrentDirectoryNeverOverrunsTheBuffer) {
    DosSandbox box;
    ASSERT_TRUE(box.makeDirectory("SONGS"));
    ASSERT_TRUE(dos().changeDirectory("SONGS"));
    std::array<char, 12> buffer{};
    // A filler that shows which bytes the call has touched.
    buffer.fill('#');
    // C:\SONGS and its zero take 9 bytes.
    EXPECT_FALSE(dos().currentDirectory(std::span<char>(buffer).first(8)));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(12, '#'));
    ASSERT_TRUE(dos().currentDirectory(std::span<char>(buffer).first(9)));
    // The length is given because the text has a zero in it: 8 characters, the zero and the 3
    // untouched fillers make 12.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("C:\\SONGS\0###", 12));
}

TEST(HostDosBadInput, UnmappedDriveCannotBecomeCurrent) {
    DosSandbox box;
    EXPECT_FALSE(dos().setCurrentDrive('Q' - 'A'));
    EXPECT_EQ(dos().lastError(), DosInvalidDrive);
    // Z is 25, so 26 is the first number past the last letter and must be refused, not looked up.
    EXPECT_FALSE(dos().setCurrentDrive(26));
    EXPECT_EQ(dos().currentDrive(), 2);
}

// The handler is a plain function without a place for its own data, so it reports through these
// variables. A test sets the count back to 0 before it uses them.
int criticalCalls = 0;
int criticalDrive = -1;
std::uint16_t criticalError = 0;

// Answers Fail, so the layer gives the operation up after this one call.
CriticalAction recordCritical(int drive, std::uint16_t error) {
    ++criticalCalls;
    criticalDrive = drive;
    criticalError = error;
    return CriticalAction::Fail;
}

TEST(HostDosBadInput, DriveNotReadyIsACriticalError) {
    // The drive is mapped, but its directory does not exist. That is a drive that is not ready,
    // and not an invalid one as an unmapped letter would be.
    DosSandbox box('C', {{"PC98_DRIVE_D", "/nonexistent/klc-test-drive"}});
    EXPECT_FALSE(openFile("D:\\A.TXT", OpenMode::Read).isOpen());
    // With no handler set, the cause itself is reported.
    EXPECT_EQ(dos().lastError(), DosNotReady);
    criticalCalls = 0;
    dos().setCriticalErrorHandler(recordCritical);
    EXPECT_FALSE(openFile("D:\\A.TXT", OpenMode::Read).isOpen());
    // One call for one open, with drive 3, which is D, and the cause. After the answer Fail the
    // program sees DosFileNotFound instead.
    EXPECT_EQ(criticalCalls, 1);
    EXPECT_EQ(criticalDrive, 3);
    EXPECT_EQ(criticalError, DosNotReady);
    EXPECT_EQ(dos().lastError(), DosFileNotFound);
}

// --- drives and directories ---------------------------------------------------------------------

TEST(HostDosDirectories, EachDriveKeepsItsCurrentDirectory) {
    // Only lends its directory: the DOS under test is built below with two drives in it.
    DosSandbox outer;
    ASSERT_TRUE(outer.makeDirectory("c/SONGS/OLD"));
    ASSERT_TRUE(outer.makeDirectory("d/WORK"));
    ASSERT_TRUE(outer.writeFile("d/WORK/W.TXT", "w"));
    // The last argument is the host's working directory. It lies on C, which decides both the
    // current drive and the directory C starts in.
    HostDos host(HostDosConfig::fromEnvironment(
        {"PC98_DRIVE_C=" + outer.hostPath("c"), "PC98_DRIVE_D=" + outer.hostPath("d")},
        outer.hostPath("c/SONGS")));
    ScopedService<Dos> installed(host);
    EXPECT_EQ(dos().currentDrive(), 2);
    EXPECT_EQ(cwd(), "C:\\SONGS");
    ASSERT_TRUE(dos().changeDirectory("old"));
    EXPECT_EQ(cwd(), "C:\\SONGS\\OLD");
    // A drive without a backslash means relative to that drive's own current directory. It changes
    // D's directory and leaves C the current drive.
    ASSERT_TRUE(dos().changeDirectory("D:WORK")); // another drive's directory only
    EXPECT_EQ(cwd(), "C:\\SONGS\\OLD");
    ASSERT_TRUE(dos().setCurrentDrive(3));
    EXPECT_EQ(cwd(), "D:\\WORK");
    // The bare name is looked up in D:\WORK, the directory that was set while C was current.
    EXPECT_EQ(readAll("W.TXT", Translation::Binary), "w");
    ASSERT_TRUE(dos().setCurrentDrive(2));
    EXPECT_EQ(cwd(), "C:\\SONGS\\OLD");
    ASSERT_TRUE(dos().changeDirectory(".."));
    // A backslash alone leads to the root of the current drive.
    ASSERT_TRUE(dos().changeDirectory("\\"));
    EXPECT_EQ(cwd(), "C:\\");
    EXPECT_FALSE(dos().changeDirectory("NONE"));
    EXPECT_EQ(dos().lastError(), DosPathNotFound);
    // A file is no directory to change to, though it exists; the error is the same as for a
    // missing one.
    EXPECT_FALSE(dos().changeDirectory("D:\\WORK\\W.TXT"));
    EXPECT_EQ(dos().lastError(), DosPathNotFound);
}

TEST(HostDosDirectories, StartsAtTheRootWhenTheWorkingDirectoryHasNoDosName) {
    DosSandbox outer;
    // This name is longer than eight characters, so the working directory lies on C but cannot be
    // written as a DOS path. The drive stays C and starts at its root.
    ASSERT_TRUE(outer.makeDirectory("c/long_directory_name"));
    HostDos host(HostDosConfig::fromEnvironment({"PC98_DRIVE_C=" + outer.hostPath("c")},
                                                outer.hostPath("c/long_directory_name")));
    ScopedService<Dos> installed(host);
    EXPECT_EQ(cwd(), "C:\\");
}

TEST(HostDosDirectories, StartsOnTheFirstDriveWhenNoneHoldsTheWorkingDirectory) {
    DosSandbox outer;
    ASSERT_TRUE(outer.makeDirectory("d"));
    ASSERT_TRUE(outer.makeDirectory("f"));
    ASSERT_TRUE(outer.makeDirectory("elsewhere"));
    HostDosConfig config;
    // Drives 5 and 3 are F and D, set in this order on purpose: the first drive goes by its letter
    // and not by when it was filled in.
    config.driveRoots[5] = outer.hostPath("f");
    config.driveRoots[3] = outer.hostPath("d");
    config.workingDirectory = outer.hostPath("elsewhere");
    HostDos host(config);
    EXPECT_EQ(host.currentDrive(), 3);
    std::array<char, 80> buffer{};
    ASSERT_TRUE(host.currentDirectory(buffer));
    EXPECT_STREQ(buffer.data(), "D:\\");
    // ... and says that it was not started there.
    EXPECT_FALSE(host.startedOnADrive());
    // The root of a drive counts as being on it.
    config.workingDirectory = outer.hostPath("d");
    EXPECT_TRUE(HostDos(config).startedOnADrive());
}

TEST(HostDosDirectories, DriveZIsTheHostRootUnlessSet) {
    DosSandbox box;
    EXPECT_EQ(box.dos().driveRoot(25), "/");
    // Z makes each host path reachable in principle, as long as its names fit DOS.
    EXPECT_EQ(dos().hostPath("Z:\\"), std::optional<std::string>("/"));
    // The box is now on Z itself and takes the place of the default. From here dos() answers for
    // this sandbox and no longer for the first.
    DosSandbox other('Z');
    EXPECT_EQ(other.dos().driveRoot(25), other.root());
    EXPECT_EQ(dos().currentDrive(), 25);
    // An empty value unmaps it.
    HostDos unmapped(HostDosConfig::fromEnvironment({"PC98_DRIVE_C=" + box.root(), "PC98_DRIVE_Z="},
                                                    box.root()));
    // Empty is not the same as missing: with the variable left out Z would lead to the host's
    // root, and with an empty value the drive is gone and fails as an invalid one.
    EXPECT_EQ(unmapped.driveRoot(25), "");
    EXPECT_FALSE(unmapped.setCurrentDrive(25));
    EXPECT_EQ(unmapped.hostPath("Z:\\"), std::nullopt);
    EXPECT_EQ(unmapped.lastError(), DosInvalidDrive);
}

TEST(HostDosDirectories, HostPathOfAFileNotYetThere) {
    DosSandbox box;
    ASSERT_TRUE(box.makeDirectory("tmp"));
    // Only the last name may be missing, which lets a caller learn where a new file would go. With
    // NODIR missing there is no path to give.
    EXPECT_EQ(dos().hostPath("TMP\\_KLC$MDC.LZH"),
              std::optional<std::string>(box.hostPath("tmp/_KLC$MDC.LZH")));
    EXPECT_EQ(dos().hostPath("NODIR\\X"), std::nullopt);
    // The other direction, from the host's path to the DOS one: the lower-case directory comes out
    // in upper case.
    EXPECT_EQ(box.dos().dosPathOf(box.hostPath("tmp")), std::optional<std::string>("C:\\TMP"));
}

// --- environment and arguments ---------------------------------------------------------------

TEST(HostDosEnvironment, ShowsVariablesInShiftJis) {
    // Values come from the host in UTF-8. The katakana letter becomes the bytes 83h 5Ch, the
    // second of which is also the code of a backslash.
    DosSandbox box('C', {{"KLANG", "-b a:\\songs"}, {"TITLE", "\xE3\x82\xBD"}});
    ASSERT_NE(dos().getEnv("KLANG"), nullptr);
    EXPECT_STREQ(dos().getEnv("KLANG"), "-b a:\\songs");
    // Names of variables are found in any case.
    EXPECT_STREQ(dos().getEnv("title"), "\x83\x5C");
    EXPECT_EQ(dos().getEnv("KLC_NO_SUCH_VARIABLE"), nullptr);
    // The old pointer is kept across the change to show that a new value does not overwrite the
    // text handed out before.
    const char* before = dos().getEnv("KLANG");
    box.dos().setEnv("KLANG", "-x");
    EXPECT_STREQ(dos().getEnv("KLANG"), "-x");
    EXPECT_STREQ(before, "-b a:\\songs"); // handed-out values stay valid
    // No value removes the variable, which is different from setting it to an empty text.
    box.dos().setEnv("KLANG", std::nullopt);
    EXPECT_EQ(dos().getEnv("KLANG"), nullptr);
}

TEST(HostDosEnvironment, PathInDosFormWithTheProgramsFirst) {
    DosSandbox outer;
    for (const char* dir : {"c/BIN", "c/P1", "c/P2", "c/long_name"}) {
        ASSERT_TRUE(outer.makeDirectory(dir));
    }
    std::string c = outer.hostPath("c");
    // PATH mixes what can be used with what cannot: long_name has no 8.3 form, "relative" is no
    // full path, and BIN is there already as the programs' directory. What is left keeps its
    // order, with a semicolon in between.
    HostDos host(HostDosConfig::fromEnvironment(
        {"PC98_DRIVE_C=" + c, "PC98_DOS_PROGRAMS=" + c + "/BIN",
         "PATH=" + c + "/P1:" + c + "/long_name:relative:" + c + "/P2:" + c + "/BIN"},
        c));
    EXPECT_STREQ(host.getEnv("PATH"), "C:\\BIN;C:\\P1;C:\\P2");
}

TEST(HostDosEnvironment, DirectoryVariablesInDosForm) {
    DosSandbox outer;
    ASSERT_TRUE(outer.makeDirectory("c/TMP"));
    ASSERT_TRUE(outer.writeScript("c/SH", "exit 0\n"));
    std::string c = outer.hostPath("c");
    // TMP holds a host path and is turned into a DOS one, while TEMP is in DOS form already and
    // stays, though no drive D is set up here. KLANG shows that a value which looks like a host
    // path is not touched in other variables.
    HostDos host(
        HostDosConfig::fromEnvironment({"PC98_DRIVE_C=" + c, "TMP=" + c + "/TMP", "TEMP=D:\\WORK",
                                        "SHELL=" + c + "/SH", "KLANG=" + c + "/TMP"},
                                       c));
    EXPECT_STREQ(host.getEnv("TMP"), "C:\\TMP");
    EXPECT_STREQ(host.getEnv("TEMP"), "D:\\WORK");
    EXPECT_STREQ(host.getEnv("COMSPEC"), "C:\\SH"); // the user's shell when none is set
    EXPECT_EQ(host.getEnv("KLANG"), c + "/TMP");    // other variables as they stand
}

TEST(HostDosEnvironment, ProgramsWithoutADosPathGetDriveY) {
    DosSandbox outer;
    ASSERT_TRUE(outer.makeDirectory("c"));
    ASSERT_TRUE(outer.makeDirectory("programs_dir"));
    // programs_dir does not fit 8.3 and lies outside both drives, so it needs a drive of its own.
    // Z is pointed away from the host's root, which leaves /usr/bin without a DOS path, and it
    // drops out of PATH.
    HostDos host(HostDosConfig::fromEnvironment(
        {"PC98_DRIVE_C=" + outer.hostPath("c"), "PC98_DRIVE_Z=" + outer.hostPath("c"),
         "PC98_DOS_PROGRAMS=" + outer.hostPath("programs_dir"), "PATH=/usr/bin"},
        outer.hostPath("c")));
    EXPECT_EQ(host.driveRoot('Y' - 'A'), outer.hostPath("programs_dir"));
    // The directory is the root of Y, so its path is just the drive and a backslash.
    EXPECT_STREQ(host.getEnv("PATH"), "Y:\\");
}

TEST(HostDosEnvironment, ArgumentsInShiftJis) {
    DosSandbox box;
    const char* argv[] = {"klc", "-i", "\xE3\x82\xBD.IDX"};
    box.dos().setArguments(3, argv);
    std::span<char* const> args = dos().arguments();
    // Two of the three: the program's own name is not among the arguments, so args[0] is the first
    // real one.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_STREQ(args[0], "-i");
    EXPECT_STREQ(args[1], "\x83\x5C.IDX");
}

// --- standard handles ------------------------------------------------------------------------

// Standard output into a pipe, as when klc's output is redirected.
class HostDosRedirectedOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(out.ok());
        HostDosConfig config =
            HostDosConfig::fromEnvironment({"PC98_DRIVE_C=" + outer.root()}, outer.root());
        // Index 1 is standard output. The sandbox's directory and the pipe have to exist before
        // the configuration can name them, which is why the DOS is made here and not with the
        // fixture.
        config.standardDescriptors[1] = out.writeEnd();
        host.emplace(config);
        installed.emplace(*host);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // installation ends before the DOS it points to, and that DOS before its pipe and directory.
    DosSandbox outer;
    OutputPipe out;
    std::optional<HostDos> host;
    std::optional<ScopedService<Dos>> installed;
};

TEST_F(HostDosRedirectedOutput, GetsCrLf) {
    RecordingSink sink;
    dos().setConsoleSink(&sink); // not a terminal: the sink is not used
    // 8 characters for the caller and 9 bytes in the pipe, the LF having got its CR.
    EXPECT_EQ(standardOutput().print("klc: %s.\n", "x"), 8);
    EXPECT_TRUE(standardOutput().close()); // standard handles are not closed
    // A write by handle number goes through the same translation as a print does.
    EXPECT_EQ(dos().write(1, std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>("y\n"), 2)),
              2u);
    // Nor is the process's own DosFile for it: what is written later is not lost.
    EXPECT_TRUE(standardOutput().isOpen());
    EXPECT_EQ(standardOutput().print("z\n"), 2);
    // The three pieces arrive in the order they were written, though they went through two
    // different calls and an attempted close.
    EXPECT_EQ(out.drain(), "klc: x.\r\ny\r\nz\r\n");
    EXPECT_EQ(sink.text, "");
}

TEST_F(HostDosRedirectedOutput, SetModeChangesTheTranslationOfAnOpenHandle) {
    EXPECT_EQ(standardOutput().print("a\n"), 2);
    // Changes only what is written from now on: "a" before it and "c" after the switch back have a
    // CR, "b" between them has none.
    ASSERT_TRUE(dos().setTranslation(1, Translation::Binary));
    EXPECT_EQ(standardOutput().print("b\n"), 2);
    ASSERT_TRUE(dos().setTranslation(1, Translation::Text));
    EXPECT_EQ(standardOutput().print("c\n"), 2);
    EXPECT_EQ(out.drain(), "a\r\nb\nc\r\n");
    EXPECT_FALSE(dos().setTranslation(7, Translation::Binary)); // never opened
    EXPECT_EQ(dos().lastError(), DosInvalidHandle);
}

// A view of the text's bytes and not a copy, so the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// "klc: KLANG.COMが正しく常駐していません.\n" as the program writes it (Shift JIS).
constexpr std::string_view NotResident =
    "klc: KLANG.COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93\x82\xB5\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB9\x82\xF1.\n";

// What one message looks like at the far end, depending on where standard error leads and on the
// locale.
struct ShownCase {
    const char* what;
    bool terminal;          // standard error on a terminal, else on a pipe
    const char* locale;     // LANG of the DOS's environment
    std::string_view shown; // what arrives on the other side
};

TEST(HostDosStandardHandles, ATerminalShowsReadableTextAPipeGetsTheBytes) {
    // The message has 12 double-byte characters, and the ASCII terminal shows one question mark
    // for each, not one for each byte. The pipe gets the Shift JIS bytes unchanged, and its CR
    // comes from text mode.
    static constexpr ShownCase cases[] = {
        // The terminal's own output processing turns the line end into CR LF.
        {"UTF-8 terminal", true, "C.UTF-8", "klc: KLANG.COMが正しく常駐していません.\r\n"},
        {"ASCII terminal", true, "C", "klc: KLANG.COM????????????.\r\n"},
        {"pipe", false, "C.UTF-8",
         "klc: KLANG.COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93\x82\xB5\x82\xC4\x82\xA2"
         "\x82\xDC\x82\xB9\x82\xF1.\r\n"},
    };
    for (const ShownCase& c : cases) {
        DosSandbox outer;
        testing::PtyTerminal pty(80, 25);
        OutputPipe pipe;
        ASSERT_TRUE(pty.valid() && pipe.ok());
        HostDosConfig config = HostDosConfig::fromEnvironment(
            {"PC98_DRIVE_C=" + outer.root(), std::string("LANG=") + c.locale}, outer.root());
        // Both far ends are made in each round, but only the chosen one is connected to index 2,
        // standard error.
        config.standardDescriptors[2] = c.terminal ? pty.slave() : pipe.writeEnd();
        HostDos host(config);
        ScopedService<Dos> installed(host);
        // In two writes that cut a character in two, as a program's pieces may.
        const std::size_t cut = NotResident.find("\x90") + 1;
        // The first piece ends with 90h, the first half of a character. The whole count is
        // reported even though half a character cannot be shown yet; it has to be kept until the
        // next write brings the rest.
        EXPECT_EQ(standardError().write(NotResident.substr(0, cut)), cut) << c.what;
        EXPECT_EQ(standardError().write(NotResident.substr(cut)), NotResident.size() - cut)
            << c.what;
        EXPECT_EQ(c.terminal ? pty.take() : pipe.drain(), c.shown) << c.what;
    }
}

// The same three conditions as for a shown text, with the question put beforehand: readable,
// unreadable or passed on byte for byte.
struct ViewCase {
    const char* what;
    bool terminal;         // standard error on a terminal, else on a pipe
    const char* locale;    // LANG of the DOS's environment
    std::string_view text; // Shift JIS
    TextView view;
};

TEST(HostDosStandardHandles, TellHowATextWouldReachItsReader) {
    // A locale that cannot show Japanese does no harm to a text in plain ASCII, so the answer
    // depends on the text and not on the terminal alone. A pipe gives Exact whatever the locale.
    static constexpr ViewCase cases[] = {
        {"UTF-8 terminal", true, "C.UTF-8", NotResident, TextView::Readable},
        {"ASCII terminal", true, "C", NotResident, TextView::Unreadable},
        {"ASCII terminal, ASCII text", true, "C", "klc: ok.\n", TextView::Readable},
        {"pipe", false, "C", NotResident, TextView::Exact},
    };
    for (const ViewCase& c : cases) {
        DosSandbox outer;
        testing::PtyTerminal pty(80, 25);
        OutputPipe pipe;
        ASSERT_TRUE(pty.valid() && pipe.ok());
        HostDosConfig config = HostDosConfig::fromEnvironment(
            {"PC98_DRIVE_C=" + outer.root(), std::string("LANG=") + c.locale}, outer.root());
        config.standardDescriptors[2] = c.terminal ? pty.slave() : pipe.writeEnd();
        HostDos host(config);
        // Asked of the object directly, so it need not be installed as dos(). Nothing is written
        // by the question.
        EXPECT_EQ(host.viewOf(2, c.text), c.view) << c.what;
        EXPECT_EQ(host.viewOf(7, c.text), TextView::Exact) << c.what; // not open
    }
    // The emulated screen shows Shift JIS whatever the locale.
    DosSandbox outer;
    testing::PtyTerminal screen(80, 25);
    ASSERT_TRUE(screen.valid());
    HostDosConfig config =
        HostDosConfig::fromEnvironment({"PC98_DRIVE_C=" + outer.root(), "LANG=C"}, outer.root());
    // Both standard output and standard error lead to one terminal, the one the emulated screen
    // takes over while a sink is set.
    config.standardDescriptors[1] = screen.slave();
    config.standardDescriptors[2] = screen.slave();
    HostDos host(config);
    RecordingSink sink;
    host.setConsoleSink(&sink);
    EXPECT_EQ(host.viewOf(2, NotResident), TextView::Exact);
    // Taking the sink away brings the terminal's own locale back into play, and the same text
    // becomes unreadable.
    host.setConsoleSink(nullptr);
    EXPECT_EQ(host.viewOf(2, NotResident), TextView::Unreadable);
}

TEST(HostDosStandardHandles, TheScreensTerminalGoesToTheSinkAnotherIsShownItself) {
    testing::PtyTerminal screen(80, 25);
    testing::PtyTerminal other(80, 25);
    ASSERT_TRUE(screen.valid() && other.valid());
    DosSandbox outer;
    HostDosConfig config = HostDosConfig::fromEnvironment(
        {"PC98_DRIVE_C=" + outer.root(), "LANG=C.UTF-8"}, outer.root());
    config.standardDescriptors[1] = screen.slave();
    config.standardDescriptors[2] = screen.slave();
    {
        HostDos host(config);
        RecordingSink sink;
        host.setConsoleSink(&sink);
        // Line ends are translated before the sink gets them, and the count is again the caller's
        // 3.
        EXPECT_EQ(host.write(1, bytesOf("a\nb")), 3u);
        EXPECT_EQ(host.write(2, bytesOf("\x83\x65")), 2u);
        // Both handles feed the one sink in the order of the writes, and the character stays in
        // Shift JIS, as the screen expects it.
        EXPECT_EQ(sink.text, "a\r\nb\x83\x65");
        host.setConsoleSink(nullptr);
        // Without a sink the same bytes go to the terminal and are converted to its UTF-8.
        EXPECT_EQ(host.write(1, bytesOf("\x83\x65\n")), 3u);
        EXPECT_EQ(screen.take(), "テ\r\n"); // without the screen: shown as text
    }
    // Standard error on a terminal of its own (klc -G 2>/dev/pts/N): the screen is not
    // there, so the echo is shown there as text.
    config.standardDescriptors[2] = other.slave();
    // A second DOS with the changed configuration; the first one ended with its scope.
    HostDos host(config);
    RecordingSink sink;
    host.setConsoleSink(&sink);
    // A sink is set, but this handle leads to another terminal than standard output, so it is
    // served as an ordinary terminal.
    EXPECT_EQ(host.write(2, bytesOf("\x83\x65\n")), 3u);
    EXPECT_EQ(other.take(), "テ\r\n");
    // Neither the sink nor the screen's terminal may get a copy of the text.
    EXPECT_EQ(sink.text, "");
    EXPECT_EQ(screen.take(), "");
}

} // namespace
} // namespace pc98
