// Start-up and the interactive set-up and exit in the test process: a private DOS drive,
// a real klang daemon through the resident link, a headless console, a scripted
// keyboard and the input-method kit that counts its calls.
#include "platform/console/console.h"
#include "platform/fepctrl/fepctrl.h"
#include "platform/keyboard/key_definitions.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/machine/far_heap.h"
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/base/messages.h"
#include "src/base/settings.h"
#include "src/frame/program.h"
#include "src/frame/startup.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/dos/forwarding_parts.h"
#include "tests/support/klang/klang_daemon.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace klc {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Arguments as main hands them over: zero-terminated words that live for the run.
class Arguments {
public:
    // The pointers are taken after the words have reached their final place in words_, which is
    // not changed again. A copy of this object would still point into the words of the one it was
    // copied from.
    explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
    }
    // No program name comes first: element 0 is the first real argument, and the indexes given to
    // word() count the same way.
    std::span<char* const> span() const { return pointers_; }
    const char* word(std::size_t i) const { return pointers_[i]; }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Fixture that installs the machine, console, keyboard and input method as current services. Each
// ScopedService is declared right after the object it installs, so it is destroyed first and the
// service never outlives its object. The drive and the link are made later, by makeDrive, because
// each case brings its own environment.
class StartUp : public ::testing::Test {
protected:
    // Removes the three variables from the test process itself, so a case sees them only when its
    // Environment sets them. They are not put back afterwards. A daemon that failed to start ends
    // the test before its body runs.
    void SetUp() override {
        ::unsetenv("KLC");
        ::unsetenv("KLANG");
        ::unsetenv("TMP");
        ASSERT_TRUE(daemon_.running()) << daemon_.error();
    }
    // The link goes before the drive, since its hostPath callback resolves names through the
    // current DOS service.
    void TearDown() override {
        link_.reset();
        sandbox_.reset();
    }

    // A fresh drive C: with `environment`, linked to the daemon.
    void makeDrive(Environment environment = {}) {
        // Releasing both first lets a test call this once per case in a loop: the old link and
        // drive are gone before the new drive C: is made.
        link_.reset();
        sandbox_.reset();
        sandbox_.emplace('C', std::move(environment));
        pc98::ResidentLinkOptions options = daemon_.linkOptions();
        // Asks for the current DOS service at each call instead of capturing one, so a Dos that a
        // test installs later is used as well.
        options.hostPath = [](std::string_view name) { return pc98::dos().hostPath(name); };
        link_ = daemon_.connect(machine_, std::move(options));
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(link_->connected());
    }

    pc98::test::DosSandbox& drive() { return *sandbox_; }

    // Declared first and therefore destroyed last, after the link that talks to it.
    testing::KlangDaemon daemon_;
    pc98::Machine machine_;
    pc98::ScopedService<pc98::Machine> currentMachine_{machine_};
    pc98::Console screen_;
    pc98::ScopedService<pc98::Console> currentConsole_{screen_};
    pc98::ScriptedKeyboard keys_;
    pc98::ScopedService<pc98::Keyboard> currentKeyboard_{keys_};
    pc98::NoFep fep_;
    pc98::ScopedService<pc98::Fep> currentFep_{fep_};
    std::optional<pc98::test::DosSandbox> sandbox_;
    std::unique_ptr<pc98::ResidentLink> link_;
};

// Inputs of one start-up and the settings they should leave. A null text means the option was not
// given. For example, KLC "-k extra -f" gives keepExtracted 1 but forceScan 0, because reading
// stops at the plain word "extra", while the single word "-ckfG" sets all three numbers to 1.
struct SettingsCase {
    const char* what;
    Environment environment;
    std::vector<std::string> arguments;
    const char* indexFile;
    const char* packageFile;
    const char* modeProgram;
    std::uint16_t echoToStderr, forceScan, keepExtracted;
    const char* playerOptions;
};

// Every case ends in a one-shot clear, so start-up stops before the catalogue.
const SettingsCase SettingsCases[] = {
    {"defaults", {}, {"-c"}, nullptr, nullptr, "KLS.EXE", 0, 0, 0, "."},
    {"KLC stops at a plain word",
     {{"KLC", "-k extra -f"}},
     {"-c"},
     nullptr,
     nullptr,
     "KLS.EXE",
     0,
     0,
     1,
     "."},
    {"-i takes -p as its value", {}, {"-i", "-p", "-c"}, "-p", nullptr, "KLS.EXE", 0, 0, 0, "."},
    {"KLANG is the player's options",
     {{"KLANG", "-x A:\\MDT\\ B:\\SONGS"}},
     {"-c"},
     nullptr,
     nullptr,
     "KLS.EXE",
     0,
     0,
     0,
     "-x A:\\MDT\\ B:\\SONGS"},
    {"-b replaces KLANG",
     {{"KLANG", "A:\\MDT"}},
     {"-bB:\\SONGS", "-c"},
     nullptr,
     nullptr,
     "KLS.EXE",
     0,
     0,
     0,
     "B:\\SONGS"},
    {"-b in KLC replaces KLANG",
     {{"KLANG", "A:\\MDT"}, {"KLC", "-b C:\\X"}},
     {"-c"},
     nullptr,
     nullptr,
     "KLS.EXE",
     0,
     0,
     0,
     "C:\\X"},
    {"the command line wins over KLC",
     {{"KLC", "-iA.IDX -p A.KLP -G"}},
     {"-iB.IDX", "-c"},
     "B.IDX",
     "A.KLP",
     "KLS.EXE",
     1,
     0,
     0,
     "."},
    {"mode program and -v",
     {{"KLC", "-v -M KLS2.EXE"}},
     {"-v", "-c"},
     nullptr,
     nullptr,
     "KLS2.EXE",
     0,
     0,
     0,
     "."},
    {"letters share a word", {}, {"-ckfG"}, nullptr, nullptr, "KLS.EXE", 1, 1, 1, "."},
    {"options after a one-shot command still count",
     {},
     {"-c", "-pP.KLP", "-k"},
     nullptr,
     "P.KLP",
     "KLS.EXE",
     0,
     0,
     1,
     "."},
};

// Keeps null apart from an empty string: a null expectation demands that the setting was left
// unset.
void expectText(const char* actual, const char* expected) {
    if (expected == nullptr) {
        EXPECT_EQ(actual, nullptr);
    } else {
        ASSERT_NE(actual, nullptr);
        EXPECT_STREQ(actual, expected);
    }
}

// `settings` is shared by all the cases and is not cleared here, so the loop also shows that each
// start-up begins from the defaults: the second case leaves keepExtracted at 1 and the third
// expects 0 without any option for it.
TEST_F(StartUp, GathersSettingsFromKlcAndTheCommandLine) {
    for (const SettingsCase& c : SettingsCases) {
        SCOPED_TRACE(c.what);
        makeDrive(c.environment);
        // Must live until the checks are done, because values taken from KLC point into this
        // object's word list.
        Program program;
        Arguments arguments(c.arguments);
        const StartResult result = initialise(program, arguments.span());
        EXPECT_FALSE(result.interactive);
        EXPECT_EQ(result.exitCode, 0);
        expectText(settings.indexFile, c.indexFile);
        expectText(settings.packageFile, c.packageFile);
        expectText(settings.modeProgram, c.modeProgram);
        EXPECT_EQ(settings.echoToStderr, c.echoToStderr);
        EXPECT_EQ(settings.forceScan, c.forceScan);
        EXPECT_EQ(settings.keepExtracted, c.keepExtracted);
        expectText(settings.playerOptions, c.playerOptions);
    }
}

// The settings borrow their text, so the arguments, the environment and the Program have to
// outlive each use of them. The four values here come from four places: an attached option value,
// a separate word, KLANG and KLC.
TEST_F(StartUp, ValuesPointAtTheirSourceNotAtCopies) {
    makeDrive({{"KLANG", "A:\\MDT"}, {"KLC", "-p A.KLP"}});
    Program program;
    Arguments arguments({"-iB.IDX", "-M", "KLS2.EXE", "-c"});
    ASSERT_EQ(initialise(program, arguments.span()).exitCode, 0);
    // In "-iB.IDX" the value starts after the two characters of the option, hence the offset 2
    // into the same word.
    EXPECT_EQ(settings.indexFile, arguments.word(0) + 2);
    EXPECT_EQ(settings.modeProgram, arguments.word(2));
    EXPECT_EQ(settings.playerOptions, pc98::dos().getEnv("KLANG"));
    // KLC "-p A.KLP" splits into two words, and the second is the value. The size is asserted
    // first because the next line indexes the list.
    ASSERT_EQ(program.klcWords.words().size(), 2u);
    EXPECT_EQ(settings.packageFile, program.klcWords.words()[1]);
}

TEST_F(StartUp, RemembersTheStartDirectoryAndBuffer) {
    makeDrive();
    ASSERT_TRUE(drive().makeDirectory("WORK/SUB"));
    ASSERT_TRUE(pc98::dos().changeDirectory("C:\\WORK\\SUB"));
    Program program;
    Arguments arguments({"-c"});
    ASSERT_EQ(initialise(program, arguments.span()).exitCode, 0);
    EXPECT_STREQ(program.startDirectory.path(), "C:\\WORK\\SUB");
    ASSERT_TRUE(program.startBuffer.has_value());
    EXPECT_EQ(*program.startBuffer, 1);
    // The "-c" ends start-up before the catalogue is built.
    EXPECT_FALSE(program.cataloguePrepared);

    // Restoring selects the drive and the directory again from anywhere.
    ASSERT_TRUE(pc98::dos().changeDirectory("C:\\"));
    EXPECT_TRUE(program.startDirectory.restoreStartDirectory());
    std::array<char, 80> now{};
    ASSERT_TRUE(pc98::dos().currentDirectory(now));
    EXPECT_STREQ(now.data(), "C:\\WORK\\SUB");
}

// The counterpart of the interactive run: a one-shot command must return with nothing to undo, so
// neither the key definitions nor the input method may be touched on the way.
TEST_F(StartUp, OneShotEndingLeavesFunctionKeysAndInputMethodAlone) {
    makeDrive();
    std::array<std::uint8_t, pc98::KeyDefinitionTableSize> before{};
    // Reads the definitions of all keys in one table, so a change to any of them shows in the
    // comparison below.
    keys_.readDefinition(pc98::keynum::All, before);
    Program program;
    Arguments arguments({"-c"});
    const StartResult result = initialise(program, arguments.span());
    EXPECT_FALSE(result.interactive);
    EXPECT_EQ(result.exitCode, 0);
    std::array<std::uint8_t, pc98::KeyDefinitionTableSize> after{};
    keys_.readDefinition(pc98::keynum::All, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(fep_.calls().init, 0);
    EXPECT_EQ(fep_.calls().off, 0);
    EXPECT_EQ(fep_.calls().restore, 0);
}

TEST_F(StartUp, NoMemoryForTheKlcWordsFailsWith5) {
    makeDrive({{"KLC", "-k"}});
    Program program;
    Arguments arguments({"-c"});
    // Set after the drive and the Program exist, so that the first request counted is the one for
    // the KLC words. KLC has to be set in this test, or there would be no such request to fail.
    pc98::farHeap().failRequest(1);
    const StartResult result = initialise(program, arguments.span());
    // Lifted before the checks, so the failure cannot reach any later request.
    pc98::farHeap().clearFailures();
    EXPECT_FALSE(result.interactive);
    EXPECT_EQ(result.exitCode, ErrNoMemory);
}

// Drives and directories that answer like `inner` except that they cannot say the current
// directory (as on a drive that is not ready).
class NoCurrentDirectory final : public pc98::test::ForwardingDirectories {
public:
    using ForwardingDirectories::ForwardingDirectories;
    bool currentDirectory(std::span<char>) override { return false; }
};

TEST_F(StartUp, CurrentDirectoryThatCannotBeReadFailsWith11) {
    makeDrive({{"KLC", "-k"}});
    // Wraps the drive's own directories, and `failing` is the sandbox's Dos with only that part
    // exchanged. Both must live as long as `installed`, which the order of declaration ensures.
    NoCurrentDirectory noCurrentDirectory(drive().dos().directories());
    pc98::Dos failing = drive().dos().with(noCurrentDirectory);
    pc98::ScopedService<pc98::Dos> installed(failing);
    Program program;
    Arguments arguments({"-c"});
    // Connecting may already have left requests in the journal; from here it holds only what
    // start-up sends.
    daemon_.clearJournal();
    const StartResult result = initialise(program, arguments.span());
    EXPECT_FALSE(result.interactive);
    EXPECT_EQ(result.exitCode, ErrNoCurrentDir);
    // Nothing after the checks has happened: no option taken, no request beyond them.
    EXPECT_EQ(settings.keepExtracted, 0);
    // The version query is the one request allowed before the directory is read. Moving another
    // player call ahead of that check changes this list.
    EXPECT_EQ(daemon_.requests(), std::vector<std::string>{"getPlayerVersion -> ax=0250"});
}

// --- the interactive run: window set-up, the mode loop and the exit sequence ---------

struct ModeRecord {
    std::vector<std::pair<char, ModeState>> calls;
    bool mainWindowOpen = false;
    std::string slot1During, slot2During;
    const char* packageFileSeen = nullptr;
    testing::KlangDaemon* daemon = nullptr;
    std::string unpackedPath; // host path of a file unpacked while the mode ran
};
// The mode functions have no parameter for test data, so they reach the running test through this
// pointer. It must be set before Program::run with either recording mode and stay valid until run
// returns.
ModeRecord* record = nullptr;

// The file mode unpacks one archive member and wanders off to another directory, as
// song loading does; then it hands over to the package mode with the refresh bit.
ModeState recordingFileMode(Program& program, ModeState state, Window* mainWindow,
                            const char*& packageFile) {
    // Noted before anything else, so the list shows the state exactly as the main loop passed it.
    record->calls.emplace_back('F', state);
    // As the real mode does once its first page is on the screen.
    if (program.fileSelect.whenFirstShown) {
        // Empties the member before calling what it held, so the callback runs once although this
        // mode is entered twice.
        std::exchange(program.fileSelect.whenFirstShown, nullptr)();
    }
    // True only when the window handed over is also the one the program keeps as its main window.
    record->mainWindowOpen = mainWindow != nullptr && program.mainWindow == mainWindow;
    record->slot1During = record->daemon->statusValue("slot1");
    record->slot2During = record->daemon->statusValue("slot2");
    record->packageFileSeen = packageFile;
    // Takes the first entry that lies in an archive; -1 marks a plain file. One unpacked file is
    // enough to test the clean-up at exit.
    for (FileEntry& entry : program.catalogue.entries()) {
        if (entry.archiveIndex != -1) {
            std::array<char, PathBufferSize> name{};
            std::snprintf(name.data(), name.size(), "%s.%s", entry.baseName, entry.extension);
            if (program.songLoader.unpackMember(entry, name) == ErrNone) {
                // The host path is noted now, while the current directory still matches the
                // relative name. If it cannot be resolved the path stays empty, and the test
                // asserts that it is not.
                record->unpackedPath = pc98::dos().hostPath(name.data()).value_or("");
            }
            break;
        }
    }
    // Leaves the program in a directory other than its start directory, so the exit has something
    // to restore.
    static_cast<void>(pc98::dos().changeDirectory("C:\\SONGS"));
    // The first visit comes with plain ModeFile and goes on to the package mode. The second comes
    // with ModePackage | ModeFile, which is not equal to ModeFile, and so quits. Without this
    // difference the two modes would call each other forever.
    return state == ModeFile ? ModePackage | ModeRefresh : ModeQuit;
}

ModeState recordingPackageMode(Program&, ModeState state, Window*, const char*) {
    // Only notes the visit and sends the loop back to the file mode with both bits set, the value
    // by which that mode recognises its second visit.
    record->calls.emplace_back('P', state);
    return ModePackage | ModeFile;
}

constexpr SelectModes RecordingModes{recordingFileMode, recordingPackageMode};

class InteractiveRun : public StartUp {
protected:
    // A drive with plain songs and an archive (from the demo drive), TMP on the drive.
    void makeSongDrive(Environment environment) {
        // Added to the caller's variables, so a test can still pass KLC. KLANG names the directory
        // that holds the songs.
        environment.emplace_back("KLANG", "C:\\SONGS");
        environment.emplace_back("TMP", "C:\\TMP");
        makeDrive(std::move(environment));
        ASSERT_TRUE(drive().writeFile("SONGS/A.MDT", "song a"));
        ASSERT_TRUE(drive().makeDirectory("TMP"));
        ASSERT_TRUE(drive().makeDirectory("WORK"));
        // The archive comes from the source tree because unpacking needs a real one; the plain
        // song can be any text.
        const std::string archive =
            readHostFile(std::string(KLC_SOURCE_DIR) + "/demo/drive/MDT/SONGS.LZH");
        // A missing demo file reads as an empty string, and this stops it here instead of in a
        // later, less clear failure.
        ASSERT_FALSE(archive.empty());
        ASSERT_TRUE(drive().writeFile("SONGS/SONGS.LZH", archive));
        // The start directory differs from the song directory, so a test can tell whether the
        // program went back.
        ASSERT_TRUE(pc98::dos().changeDirectory("C:\\WORK"));
    }

    // Reads in binary, zero bytes included. A file that cannot be opened and an empty file both
    // give an empty string, so callers that need the contents have to check.
    static std::string readHostFile(const std::string& path) {
        std::string bytes;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            std::size_t n = 0;
            // fread gives the number of bytes it got, so a short last block is added with its true
            // length, and 0 ends the loop.
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                bytes.append(buffer, n);
            }
            std::fclose(file);
        }
        return bytes;
    }

    std::vector<pc98::Cell> cells() const {
        std::vector<pc98::Cell> out;
        // Rows and columns count from 1, and cell takes the column first. The copy covers the
        // whole screen, so leftovers of any window show up in a comparison.
        for (int row = 1; row <= screen_.rows(); ++row) {
            for (int column = 1; column <= screen_.columns(); ++column) {
                out.push_back(screen_.cell(column, row));
            }
        }
        return out;
    }

    std::array<std::uint8_t, pc98::KeyDefinitionTableSize> definitions() {
        std::array<std::uint8_t, pc98::KeyDefinitionTableSize> table{};
        keys_.readDefinition(pc98::keynum::All, table);
        return table;
    }
};

// Follows one session from start-up to exit and compares the state outside the program before and
// after: key definitions, screen, both handler slots, current directory and input method. The two
// cases differ only in -k, which decides whether the unpacked file survives.
TEST_F(InteractiveRun, SetsUpRunsTheModesAndUndoesEverythingInOrder) {
    struct RunCase {
        const char* what;
        std::vector<std::string> arguments;
        bool unpackedFileStays;
    };
    // C:\NONE.KLP is not on the drive. Start-up still becomes interactive, and the name reaches
    // the file mode unchanged.
    const RunCase cases[] = {
        {"unpacked files deleted", {"-pC:\\NONE.KLP"}, false},
        {"-k keeps unpacked files", {"-pC:\\NONE.KLP", "-k"}, true},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        makeSongDrive({});
        // These copies are taken before initialise, since start-up itself already changes the key
        // definitions.
        const auto definitionsBefore = definitions();
        const std::vector<pc98::Cell> screenBefore = cells();
        const std::string slot1Before = daemon_.statusValue("slot1");
        const std::string slot2Before = daemon_.statusValue("slot2");

        Program program;
        Arguments arguments(c.arguments);
        const StartResult start = initialise(program, arguments.span());
        ASSERT_TRUE(start.interactive);
        EXPECT_TRUE(program.cataloguePrepared);
        // The labels are on the function keys from the end of start-up.
        EXPECT_NE(definitions(), definitionsBefore);
        // Drops what start-up sent, so the slot writes examined below come from run alone.
        daemon_.clearJournal();

        ModeRecord seen;
        seen.daemon = &daemon_;
        record = &seen;
        // Sets a shape other than the one expected at the end, so the later check for Solid proves
        // that the exit sets it.
        pc98::console().setCursorShape(pc98::CursorShape::Hidden);
        EXPECT_EQ(program.run(RecordingModes), 0);
        record = nullptr;

        // The file mode starts with ModeFile, asks for the package mode with the refresh bit, gets
        // control back with both mode bits, and quits. Each function's return value appears as the
        // state of the next call.
        EXPECT_EQ(seen.calls,
                  (std::vector<std::pair<char, ModeState>>{{'F', ModeFile},
                                                           {'P', ModePackage | ModeRefresh},
                                                           {'F', ModePackage | ModeFile}}));
        EXPECT_TRUE(seen.mainWindowOpen);
        // While the modes run, both slots hold something other than before, which gives the
        // restoring below its meaning.
        EXPECT_NE(seen.slot1During, slot1Before);
        EXPECT_NE(seen.slot2During, slot2Before);
        EXPECT_STREQ(seen.packageFileSeen, "C:\\NONE.KLP");

        // The second slot is put back before the first, each to what it held.
        const std::vector<std::string> slotWrites = daemon_.journalTagged("MEM");
        // Guards the two accesses from the end; with fewer than two entries the index would wrap
        // around.
        ASSERT_GE(slotWrites.size(), 2u);
        // The first nine characters are the far address, four digits, a colon and four digits, as
        // in 2345:0100. The status value can carry more after it, which the journal line does not
        // have.
        EXPECT_EQ(slotWrites[slotWrites.size() - 2], "slot2 = " + slot2Before.substr(0, 9));
        EXPECT_EQ(slotWrites.back(), "slot1 = " + slot1Before.substr(0, 9));
        EXPECT_EQ(daemon_.statusValue("slot1"), slot1Before);
        EXPECT_EQ(daemon_.statusValue("slot2"), slot2Before);

        EXPECT_EQ(cells(), screenBefore);
        EXPECT_EQ(pc98::console().cursorShape(), pc98::CursorShape::Solid);
        std::array<char, 80> now{};
        ASSERT_TRUE(pc98::dos().currentDirectory(now));
        EXPECT_STREQ(now.data(), "C:\\WORK");
        ASSERT_FALSE(seen.unpackedPath.empty());
        // access gives 0 when the file exists. It must be there exactly in the -k case.
        EXPECT_EQ(::access(seen.unpackedPath.c_str(), F_OK) == 0, c.unpackedFileStays);
        EXPECT_EQ(fep_.calls().init, 1);
        EXPECT_EQ(fep_.calls().restore, 1);
        EXPECT_EQ(definitions(), definitionsBefore);
        // Sets the call counters back to zero for the next case. Assigning to the same object
        // keeps the installed service valid.
        fep_ = pc98::NoFep{};
    }
}

// Another program (a second klc) installs its handler in slot 1 while this one runs.
ModeState takeOverSlot1(Program& program, ModeState, Window*, const char*&) {
    // Writes the slot through the player, as a foreign program would, so at exit it no longer
    // holds what this run put there.
    static_cast<void>(program.player.setNotifyHandler1(pc98::FarPtr{0x2345, 0x0100}));
    return ModeQuit;
}

// The exit may put a slot back only if it still holds this program's own handler; otherwise the
// newcomer's handler would be lost. The slots are judged separately: slot 2 was not taken over and
// gets its old value.
TEST_F(InteractiveRun, AtExitASlotAnotherProgramTookOverKeepsItsHandler) {
    makeSongDrive({});
    const std::string slot2Before = daemon_.statusValue("slot2");
    Program program;
    Arguments arguments({});
    ASSERT_TRUE(initialise(program, arguments.span()).interactive);
    // The first mode quits at once, so the package mode is never entered. That matters because
    // `record` is null here and that function would use it.
    EXPECT_EQ(program.run(SelectModes{takeOverSlot1, recordingPackageMode}), 0);
    EXPECT_TRUE(daemon_.statusValue("slot1").starts_with("2345:0100")) << daemon_.status();
    EXPECT_EQ(daemon_.statusValue("slot2"), slot2Before);
}

TEST_F(InteractiveRun, PackageCommandEndsInTheStartDirectory) {
    makeSongDrive({});
    // One package with the key POP and a single song. A.MDT is named without a path and is found
    // through KLANG, which names C:\SONGS.
    ASSERT_TRUE(drive().writeFile("MDT.KLP", ":POP:\r\nA.MDT\r\n"));
    Program program;
    Arguments arguments({"-pC:\\MDT.KLP", "-aPOP"});
    const StartResult result = initialise(program, arguments.span());
    // With -a the package is started and the program ends, so run is not called and initialise
    // itself has to go back to the start directory.
    EXPECT_FALSE(result.interactive);
    EXPECT_EQ(result.exitCode, 0);
    // Loading A.MDT made C:\SONGS current; the ending goes back.
    EXPECT_TRUE(daemon_.statusValue("song").starts_with("1 1 A.MDT ")) << daemon_.status();
    std::array<char, 80> now{};
    ASSERT_TRUE(pc98::dos().currentDirectory(now));
    EXPECT_STREQ(now.data(), "C:\\WORK");
}

TEST_F(InteractiveRun, LoadsIndexPackageListAndLabels) {
    // Uses makeDrive directly because the demo files bring their own layout, with the songs in
    // C:\MDT.
    makeDrive({{"KLANG", "C:\\MDT"}});
    const std::string demo = std::string(KLC_SOURCE_DIR) + "/demo/drive/";
    for (const char* file :
         {"MDT.IDX", "MDT.KLP", "MDT/HARUUMI.MDT", "MDT/SAKURA.MDT", "MDT/SONGS.LZH"}) {
        ASSERT_TRUE(drive().writeFile(file, readHostFile(demo + file))) << file;
    }
    int keyLines = 0;
    std::istringstream packageFile(readHostFile(demo + "MDT.KLP"));
    for (std::string text; std::getline(packageFile, text);) {
        // Counts lines that begin with a colon and have a second one: ":POP:" counts, ":POP" does
        // not. The search starts at position 1 to pass over the first colon, and the bool adds 0
        // or 1.
        keyLines += text.starts_with(':') && text.find(':', 1) != std::string::npos;
    }
    // Without this, a missing demo file would give 0 expected packages and the later comparison
    // could pass for nothing.
    ASSERT_GT(keyLines, 0);

    Program program;
    Arguments arguments({"-i", "C:\\MDT.IDX", "-pC:\\MDT.KLP"});
    ASSERT_TRUE(initialise(program, arguments.span()).interactive);
    EXPECT_TRUE(program.index.loaded());
    const FileEntry* haruumi = program.catalogue.findByName("HARUUMI.MDT");
    ASSERT_NE(haruumi, nullptr);
    // The flag on the entry shows that the index was not just loaded but also matched against the
    // catalogue.
    EXPECT_NE(haruumi->flags & Indexed, 0);
    EXPECT_EQ(program.packages.packageCount(), keyLines);
    for (int key = 0; key < FunctionKeyCount; ++key) {
        SCOPED_TRACE(key + 1);
        std::array<std::uint8_t, pc98::FunctionKeyDefinitionSize> definition{};
        // The function keys have consecutive numbers from F1, so key 0 is F1 and key 1 is F2.
        keys_.readDefinition(static_cast<std::uint16_t>(pc98::keynum::F1 + key), definition);
        // Compares only as many bytes as the label has; what follows it in the definition is not
        // checked.
        EXPECT_TRUE(std::equal(functionKeyLabels[key].begin(), functionKeyLabels[key].end(),
                               definition.begin()));
    }
}

// The window has to be opened before the handlers are installed. The empty list of slot writes
// proves that order: on this failure there is nothing in the player to undo.
TEST_F(InteractiveRun, MainWindowThatCannotOpenEndsWith12AndLeavesTheRest) {
    makeSongDrive({});
    const std::string slot1Before = daemon_.statusValue("slot1");
    Program program;
    Arguments arguments({});
    ASSERT_TRUE(initialise(program, arguments.span()).interactive);
    const auto labels = definitions();
    // Start-up has finished, so any slot write found below was made by the failing run.
    daemon_.clearJournal();
    // The main window's cells are its only large allocation.
    pc98::farHeap().failAbove(512);
    const int code = program.run(RecordingModes);
    pc98::farHeap().clearFailures();
    EXPECT_EQ(code, ErrWindowOpen);
    EXPECT_EQ(daemon_.journalTagged("MEM"), std::vector<std::string>{});
    EXPECT_EQ(daemon_.statusValue("slot1"), slot1Before);
    // Function keys and input method stay as start-up left them.
    EXPECT_EQ(definitions(), labels);
    // The input method was set up once by start-up, and this early end does not restore it, unlike
    // the normal exit.
    EXPECT_EQ(fep_.calls().init, 1);
    EXPECT_EQ(fep_.calls().restore, 0);
}

// Every memory request of a full start-up (KLC words, catalogue, index, package list)
// failed in turn: the start-up ends with the code of its step and its message, or (for a
// request the catalogue can do without) runs on; nothing stays allocated either way.
TEST_F(InteractiveRun, EveryFailedMemoryRequestEndsWithTheCodeOfItsStep) {
    // The -k gives KLC some content, so that the copy of its words is really the first request.
    makeSongDrive({{"KLC", "-k"}});
    const std::string demo = std::string(KLC_SOURCE_DIR) + "/demo/drive/";
    ASSERT_TRUE(drive().writeFile("MDT.IDX", readHostFile(demo + "MDT.IDX")));
    ASSERT_TRUE(drive().writeFile("MDT.KLP", readHostFile(demo + "MDT.KLP")));
    Arguments arguments({"-iC:\\MDT.IDX", "-pC:\\MDT.KLP"});

    // The first run writes the archive list cache; the count is taken on the second.
    std::size_t requests = 0;
    // `requests` is overwritten by each pass, so the value of the second remains. The loop below
    // then meets the same cached state and the same number of requests.
    for (int run = 0; run < 2; ++run) {
        Program program;
        const std::size_t before = pc98::farHeap().requestCount();
        ASSERT_TRUE(initialise(program, arguments.span()).interactive);
        requests = pc98::farHeap().requestCount() - before;
    }
    // The KLC copy, at least the catalogue's tables, four index arrays and the keys.
    ASSERT_GE(requests, 8u);

    for (std::size_t n = 1; n <= requests; ++n) {
        SCOPED_TRACE(n);
        // Counted before the Program exists and compared after it is destroyed, so blocks that it
        // properly owns do not count as leaks.
        const std::size_t blocks = pc98::farHeap().blocksInUse();
        StartResult result;
        std::string errors;
        {
            // The inner block ends the Program's life before the heap is compared; the result and
            // the captured text are declared outside it to survive.
            Program program;
            // Counts from this call on, so n = 1 is the first request of this start-up, whatever
            // the earlier passes used.
            pc98::farHeap().failRequest(static_cast<unsigned>(n));
            ::testing::internal::CaptureStderr();
            result = initialise(program, arguments.span());
            errors = ::testing::internal::GetCapturedStderr();
            pc98::farHeap().clearFailures();
        }
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
        if (n == 1 || n == requests) {
            // The KLC word table first, the package list last.
            EXPECT_FALSE(result.interactive);
            EXPECT_EQ(result.exitCode, ErrNoMemory);
        } else if (n >= requests - 4) {
            EXPECT_FALSE(result.interactive);
            EXPECT_EQ(result.exitCode, ErrIndexUnreadable);
        } else if (!result.interactive) {
            EXPECT_TRUE(result.exitCode == ErrNoMemory || result.exitCode == ErrNoFileList)
                << result.exitCode;
        }
        if (result.interactive) {
            EXPECT_EQ(errors, "");
        } else {
            // The captured stream is a file to the program, so even an unreadable index gives the
            // Japanese line alone, with no remedy line after it. The line end arrives here as
            // \r\n.
            EXPECT_EQ(errors, std::string("klc: ") + MessageTable[result.exitCode] + ".\r\n");
        }
    }
}

} // namespace
} // namespace klc
