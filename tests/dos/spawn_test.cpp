/*
 * Runs small shell scripts as DOS programs through spawn and judges it by what they leave behind:
 * files on a sandbox drive, the exit status, and the last error when spawn returns nothing. A
 * DosSandbox has to exist before dos() is called, since the scripts, PATH and current directory
 * belong to its drive. The ConsoleChild tests instead build a HostDos from a config and install
 * it, to see where a child's output goes. The last tests fork or break a program to check how a
 * child ends and how a failed start is reported.
 */
#include "platform/dos/dos.h"
#include "platform/dos/host_dos.h"
#include "platform/service.h"
#include "tests/support/console/pty_terminal.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/dos/standard_handles.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pc98 {
namespace {

using test::DosSandbox;
using test::OutputPipe;
using test::RecordingSink;

// A child that says which file it was by appending its label to RAN.TXT in the
// directory it runs in.
std::string labelScript(const std::string& label) {
    // Appending matters: if two candidates ran, RAN.TXT would hold two lines and match no single
    // label. The label goes in unquoted, so it must hold nothing the shell treats specially.
    return "echo " + label + " >> RAN.TXT\n";
}

// One search: the files that exist, the name asked for and the file that must win. Each script's
// label is its own path, so ran has to repeat an entry of programs letter for letter.
struct SearchCase {
    const char* what;
    std::vector<const char*> programs; // host files under the drive root; P/ then Q/ on PATH
    const char* program;               // what spawn is asked to run
    const char* ran;                   // the label that ran, nullptr for none
};

// Letter case differs on purpose in two rows: "tool" must find P/TOOL, and "TOOL" must find
// P/tool.exe. TOOLTOOLTOOL is invalid because its 12 characters exceed the 8 of a DOS base name.
// In the last row 83 5C is one Shift JIS character, stored on the host as the UTF-8 bytes E3 82
// BD; read byte by byte, the 5C would look like a backslash.
const SearchCase SearchCases[] = {
    {"name as is first", {"P/TOOL", "P/TOOL.COM", "P/TOOL.EXE"}, "tool", "P/TOOL"},
    {".COM before .EXE", {"P/TOOL.COM", "P/TOOL.EXE"}, "TOOL", "P/TOOL.COM"},
    {".EXE when alone", {"P/tool.exe"}, "TOOL", "P/tool.exe"},
    {"the current directory is never searched", {"TOOL", "TOOL.COM", "TOOL.EXE"}, "TOOL", nullptr},
    {"PATH, not the current directory", {"TOOL.COM", "Q/TOOL.EXE"}, "TOOL", "Q/TOOL.EXE"},
    {"every name in one PATH directory before the next",
     {"P/TOOL.EXE", "Q/TOOL"},
     "TOOL",
     "P/TOOL.EXE"},
    {"the next PATH directory", {"Q/TOOL.COM"}, "TOOL", "Q/TOOL.COM"},
    {"extension given: only that", {"P/TOOL", "P/TOOL.EXE"}, "TOOL.EXE", "P/TOOL.EXE"},
    {"the current directory named: only there", {"TOOL.COM", "P/TOOL.COM"}, ".\\TOOL", "TOOL.COM"},
    {"directory part: only there", {"TOOL", "P/TOOL.COM"}, "P\\TOOL", "P/TOOL.COM"},
    {"directory part, absent there", {"TOOL", "P/OTHER"}, "C:\\P\\TOOL", nullptr},
    {"drive part: the drive's current directory", {"TOOL.COM", "P/TOOL"}, "C:TOOL", "TOOL.COM"},
    {"drive part only there", {"P/TOOL"}, "C:TOOL", nullptr},
    {"not found anywhere", {"P/OTHER"}, "TOOL", nullptr},
    {"invalid name", {"P/TOOL"}, "TOOLTOOLTOOL", nullptr},
    {"dot in a directory name is no extension", {"P.D/TOOL.COM"}, "P.D\\TOOL", "P.D/TOOL.COM"},
    {"double-byte name", {"P/\xE3\x82\xBD.COM"}, "\x83\x5C", "P/\xE3\x82\xBD.COM"},
};

TEST(HostDosSpawn, SearchesLikeDos) {
    for (const SearchCase& c : SearchCases) {
        // A new sandbox for each case, so that neither programs nor a RAN.TXT from an earlier row
        // can decide this one.
        DosSandbox box;
        // P and Q are made even when a row puts nothing in them, so the search also passes through
        // empty PATH directories, as P is for Q/TOOL.COM.
        ASSERT_TRUE(box.makeDirectory("P"));
        ASSERT_TRUE(box.makeDirectory("Q"));
        // PATH is set in host form, with host paths and a colon; the check at the end of the loop
        // reads it back in DOS form, with drive letters and semicolons.
        box.dos().setEnv("PATH", box.hostPath("P") + ":" + box.hostPath("Q"));
        for (const char* program : c.programs) {
            ASSERT_TRUE(box.writeScript(program, labelScript(program))) << c.what;
        }
        std::optional<int> status = dos().spawn(c.program, {});
        if (c.ran == nullptr) {
            EXPECT_FALSE(status.has_value()) << c.what;
            // An invalid name gives the same error as a missing file, so a caller can't tell the
            // two apart by lastError.
            EXPECT_EQ(dos().lastError(), DosFileNotFound) << c.what;
            // Checked apart from the status: a spawn that ran a program and still reported failure
            // would leave RAN.TXT.
            EXPECT_FALSE(box.existsOnHost("RAN.TXT")) << c.what;
        } else {
            EXPECT_EQ(status, std::optional<int>(0)) << c.what;
            // RAN.TXT is read from the drive root even when P/TOOL ran, because the child starts
            // in the current DOS directory and not in the directory of its program.
            EXPECT_EQ(box.readFile("RAN.TXT"),
                      std::optional<std::string>(std::string(c.ran) + "\n"))
                << c.what;
        }
        // However far the search went, PATH reads as the whole list.
        EXPECT_TRUE(std::string_view(dos().getEnv("PATH")).ends_with(";C:\\P;C:\\Q")) << c.what;
    }
}

// Code that looks at just the last byte of C:\ソ would take its 5C for a closing backslash, add no
// separator and look for ソTOOL in the root instead of TOOL inside the directory.
TEST(HostDosSpawn, SearchesAPathDirectoryWhoseLastByteIs5Ch) {
    DosSandbox box;
    // ソ is 83 5C on the DOS side: its second byte is no separator of its own.
    ASSERT_TRUE(box.writeScript("\xE3\x82\xBD/TOOL.COM", labelScript("SO")));
    box.dos().setEnv("PATH", box.hostPath("\xE3\x82\xBD"));
    // Makes sure that PATH really ends in the byte 5C; without that, a successful spawn would say
    // nothing about this case.
    ASSERT_TRUE(std::string_view(dos().getEnv("PATH")).ends_with(";C:\\\x83\x5C"));
    EXPECT_EQ(dos().spawn("TOOL", {}), std::optional<int>(0));
    EXPECT_EQ(box.readFile("RAN.TXT"), std::optional<std::string>("SO\n"));
}

// By the search order P/TOOL comes before P/TOOL.COM, so COM can run only if the search goes on
// past a file that matches by name but can't be started.
TEST(HostDosSpawn, SkipsFilesTheHostCannotRun) {
    DosSandbox box;
    ASSERT_TRUE(box.writeFile("P/TOOL", "data, not a program"));
    ASSERT_TRUE(box.writeScript("P/TOOL.COM", labelScript("COM")));
    box.dos().setEnv("PATH", box.hostPath("P"));
    EXPECT_EQ(dos().spawn("TOOL", {}), std::optional<int>(0));
    EXPECT_EQ(box.readFile("RAN.TXT"), std::optional<std::string>("COM\n"));
}

TEST(HostDosSpawn, PassesArgumentsWithoutAShell) {
    DosSandbox box;
    ASSERT_TRUE(
        box.writeScript("ARGS.COM", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > OUT.TXT\n"));
    // Each argument would show a different mistake: "a b" would be split, $(touch PWNED) would be
    // run by a shell, the Shift JIS name must arrive as UTF-8, and the empty one must still count.
    // The script's brackets make the borders visible, so the empty argument appears as [].
    std::string_view args[] = {"e", "a b", "$(touch PWNED)", "\x83\x5C.MDT", ""};
    EXPECT_EQ(dos().spawn(".\\ARGS", args), std::optional<int>(0));
    EXPECT_EQ(box.readFile("OUT.TXT"),
              std::optional<std::string>("[e][a b][$(touch PWNED)][\xE3\x82\xBD.MDT][]"));
    EXPECT_FALSE(box.existsOnHost("PWNED"));
}

TEST(HostDosSpawn, RefusesArgumentsWithoutAHostForm) {
    DosSandbox box;
    ASSERT_TRUE(box.writeScript("ARGS.COM", "echo ran > OUT.TXT\n"));
    // The length 3 is needed: built from the literal alone, the view would stop at the NUL and be
    // the valid argument "a". The others end in a lead byte without its trail; in the third, a
    // whole character 83 5C stands before the lone 81.
    const std::string_view cases[] = {std::string_view("a\0b", 3), "\x83", "\x83\x5C\x81"};
    for (std::string_view bad : cases) {
        // The bad argument comes second, so checking just the first one is not enough.
        std::string_view args[] = {"ok", bad};
        EXPECT_FALSE(dos().spawn(".\\ARGS", args).has_value());
        EXPECT_EQ(dos().lastError(), DosInvalidData);
    }
    // One check after the loop covers the three cases, as the script would have left OUT.TXT
    // behind in whichever case it ran.
    EXPECT_FALSE(box.existsOnHost("OUT.TXT"));
}

TEST(HostDosSpawn, ReturnsTheExitStatus) {
    DosSandbox box;
    ASSERT_TRUE(box.writeScript("FAIL.COM", "exit 7\n"));
    ASSERT_TRUE(box.writeScript("KILL.COM", "kill -9 $$\n"));
    EXPECT_EQ(dos().spawn(".\\FAIL", {}), std::optional<int>(7));
    // A child killed by a signal has no exit code of its own; spawn reports 128 plus the signal
    // number, as shells do, so signal 9 gives 137.
    EXPECT_EQ(dos().spawn(".\\KILL", {}), std::optional<int>(128 + 9));
}

TEST(HostDosSpawn, RunsInTheCurrentDosDirectoryWithTheDrives) {
    DosSandbox box;
    ASSERT_TRUE(box.makeDirectory("SUB"));
    ASSERT_TRUE(box.writeScript("WHERE.COM",
                                "pwd > HERE.TXT; printf '%s' \"$PC98_DRIVE_C\" > DRIVE.TXT\n"));
    // The program lies in the root and is named through "..", so the current directory and the
    // program's directory differ, and the files must appear in SUB.
    ASSERT_TRUE(dos().changeDirectory("SUB"));
    EXPECT_EQ(dos().spawn("..\\WHERE", {}), std::optional<int>(0));
    EXPECT_EQ(box.readFile("SUB/HERE.TXT"), std::optional<std::string>(box.hostPath("SUB") + "\n"));
    // No newline here, unlike HERE.TXT: printf '%s' writes the bare value, while pwd ends its
    // line.
    EXPECT_EQ(box.readFile("SUB/DRIVE.TXT"), std::optional<std::string>(box.root()));
}

struct LengthCase {
    std::vector<std::string> arguments;
    bool runs;
};

// The limit counts the arguments joined by one blank each, without the program name: 126
// characters still run although .\RUN stands in front of them.
TEST(HostDosSpawn, CommandLineOver126CharactersFailsWithoutRunning) {
    const LengthCase cases[] = {
        {{std::string(126, 'a')}, true},
        {{std::string(127, 'a')}, false},
        {{std::string(62, 'a'), std::string(63, 'b')}, true},  // 62 + 1 + 63 = 126
        {{std::string(63, 'a'), std::string(63, 'b')}, false}, // 127
        {{}, true},
    };
    for (const LengthCase& c : cases) {
        DosSandbox box;
        ASSERT_TRUE(box.writeScript("RUN.COM", labelScript("RAN")));
        std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
        std::optional<int> status = dos().spawn(".\\RUN", views);
        EXPECT_EQ(status.has_value(), c.runs) << c.arguments.size();
        EXPECT_EQ(box.existsOnHost("RAN.TXT"), c.runs);
        if (!c.runs) {
            EXPECT_EQ(dos().lastError(), DosCommandTooLong);
        }
    }
}

// Collects the calls in one string, so that a test sees their order, their pairing and the kind of
// console in a single comparison.
class CountingObserver : public ChildObserver {
public:
    void beforeChild(ChildConsole console) override {
        events += console == ChildConsole::Emulated ? "before emulated;" : "before host;";
    }
    void afterChild(ChildConsole console) override {
        events += console == ChildConsole::Emulated ? "after emulated;" : "after host;";
    }
    std::string events;
};

TEST(HostDosSpawn, TellsTheObserverAroundTheChild) {
    DosSandbox box;
    ASSERT_TRUE(box.writeScript("RUN.COM", labelScript("RAN")));
    CountingObserver observer;
    dos().setChildObserver(&observer);
    EXPECT_TRUE(dos().spawn(".\\RUN", {}).has_value());
    // No program is found, so the observer must hear nothing: the events still hold just the pair
    // from the first spawn.
    EXPECT_FALSE(dos().spawn("NOTHERE", {}).has_value());
    EXPECT_EQ(observer.events, "before host;after host;");
}

// A DOS whose platform programs directory is BIN on drive C:, with a program there that
// reads a line, writes it back on standard output, a word on standard error and ends
// with status 3; HOST.COM in C:\ is an ordinary program.
class ConsoleChild : public ::testing::Test {
protected:
    void SetUp() override {
        // With empty input read fails, but the script goes on with an empty line and prints out[].
        // The octal 203 145 are the bytes 83 65, テ in Shift JIS.
        ASSERT_TRUE(box.writeScript("BIN/TOOL.COM", "read line\n"
                                                    "printf 'out[%s]\\r\\n' \"$line\"\n"
                                                    "printf '\\203\\145\\r\\n' >&2\n"
                                                    "exit 3\n"));
        ASSERT_TRUE(box.writeScript("HOST.COM", "echo ran > HOST.TXT\n"));
        // The fixture stops at the config: each test first puts its own descriptors in it and then
        // builds the HostDos from it.
        config = HostDosConfig::fromEnvironment({"PC98_DRIVE_C=" + box.root(),
                                                 "PC98_DOS_PROGRAMS=" + box.hostPath("BIN"),
                                                 "LANG=C.UTF-8"},
                                                box.root());
    }
    DosSandbox box;
    HostDosConfig config;
};

TEST_F(ConsoleChild, ItsOutputReachesTheStandardHandlesAndItsInputIsEmpty) {
    OutputPipe out, err;
    ASSERT_TRUE(out.ok() && err.ok());
    config.standardDescriptors[1] = out.writeEnd();
    config.standardDescriptors[2] = err.writeEnd();
    HostDos host(config);
    ScopedService<Dos> installed(host);
    CountingObserver observer;
    host.setChildObserver(&observer);
    // A line waits on this process's own input: a host child would read it.
    int typed[2];
    ASSERT_EQ(::pipe(typed), 0);
    ASSERT_EQ(::write(typed[1], "typed\n", 6), 6);
    // Standard input belongs to the whole test process, so it is saved here and put back right
    // after the spawn; the status is checked only then.
    const int savedInput = ::dup(0);
    ASSERT_EQ(::dup2(typed[0], 0), 0);
    const std::optional<int> status = host.spawn("TOOL", {});
    ::dup2(savedInput, 0);
    for (int fd : {savedInput, typed[0], typed[1]}) {
        ::close(fd);
    }
    EXPECT_EQ(status, std::optional<int>(3));
    EXPECT_EQ(host.spawn(".\\HOST", {}), std::optional<int>(0)); // the current directory: named so
    // A program from the programs directory counts as emulated, HOST.COM as a host program, and
    // each pair closes before the next opens.
    EXPECT_EQ(observer.events, "before emulated;after emulated;before host;after host;");
    // Redirected, the bytes stay as the child wrote them.
    EXPECT_EQ(out.drain(), "out[]\r\n");
    EXPECT_EQ(err.drain(), "\x83\x65\r\n");
    EXPECT_EQ(box.readFile("HOST.TXT"), std::optional<std::string>("ran\n"));
}

TEST_F(ConsoleChild, OnTheScreensTerminalItsOutputLandsOnTheEmulatedScreen) {
    testing::PtyTerminal terminal(80, 25);
    ASSERT_TRUE(terminal.valid());
    // Output and errors both go to the terminal here, unlike the pipes of the test above, and that
    // lets the sink take over the text.
    config.standardDescriptors[1] = terminal.slave();
    config.standardDescriptors[2] = terminal.slave();
    HostDos host(config);
    ScopedService<Dos> installed(host);
    RecordingSink screen;
    host.setConsoleSink(&screen);
    // Named by its path instead of being searched for, the program must still be treated as one of
    // the platform's.
    EXPECT_EQ(host.spawn("BIN\\TOOL", {}), std::optional<int>(3));
    EXPECT_NE(screen.text.find("out[]\r\n"), std::string::npos) << screen.text;
    EXPECT_NE(screen.text.find("\x83\x65\r\n"), std::string::npos) << screen.text;
    EXPECT_EQ(screen.flushed, screen.text); // shown as it came, not only at the next wait
    EXPECT_EQ(terminal.take(), "");         // nothing went past the screen
    // Without the screen, the terminal shows it as text.
    host.setConsoleSink(nullptr);
    EXPECT_EQ(host.spawn("TOOL", {}), std::optional<int>(3));
    const std::string shown = terminal.take();
    EXPECT_NE(shown.find("out[]\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("テ\r\n"), std::string::npos) << shown;
}

// Waits up to ten seconds for a child of this process (or an orphan it adopted) to end.
std::optional<int> waitedStatus(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        // WNOHANG gives 0 while the process runs and -1 while it is not yet a child of this one,
        // so an orphan still to be handed over is simply asked for again.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    return std::nullopt;
}

std::optional<std::string> waitForFile(const DosSandbox& box, const std::string& name) {
    for (int i = 0; i < 1000; ++i) {
        std::optional<std::string> text = box.readFile(name);
        // The closing newline tells that the line is complete; without this test, a file caught
        // half written could give "12" for the process 1234.
        if (text && !text->empty() && text->back() == '\n') {
            return text;
        }
        ::usleep(10000);
    }
    return std::nullopt;
}

TEST(HostDosSpawn, APlatformProgramEndsWithTheProgramThatRanIt) {
    // Orphans come to this process, so the one left behind can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    DosSandbox programs('P'); // the platform's programs directory
    // The loop never ends by itself, so the writer can stop only through a signal. PID.TXT lands
    // in the current directory on box, not beside the program.
    ASSERT_TRUE(programs.writeScript(
        "WRITER.COM", "echo $$ > PID.TXT\nwhile :; do echo x >> OUT.TXT; sleep 0.05; done\n"));
    DosSandbox box('C', {{"PC98_DOS_PROGRAMS", programs.root()}});
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    // The forked copy plays the DOS program. It leaves by _exit, so it neither runs the remaining
    // tests nor destroys its copies of the sandboxes, which the parent still uses.
    if (program == 0) {
        // The program blocks and ignores signals of its own; its child must not.
        sigset_t blocked;
        // A signal mask survives fork and exec: if spawn passed it on, SIGTERM would stay pending
        // in the writer and the loop would go on.
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        ::signal(SIGHUP, SIG_IGN);
        ::_exit(dos().spawn("WRITER", {}).has_value() ? 0 : 1);
    }
    const std::optional<std::string> pid = waitForFile(box, "PID.TXT");
    ASSERT_TRUE(pid.has_value());
    const pid_t writer = std::stoi(*pid);
    // SIGKILL can't be caught, so the program gets no chance to stop its child itself.
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    const std::optional<int> killed = waitedStatus(program);
    ASSERT_TRUE(killed.has_value());
    EXPECT_TRUE(WIFSIGNALED(*killed));
    const std::optional<int> status = waitedStatus(writer);
    ASSERT_TRUE(status.has_value()) << "the child goes on after its program was killed";
    EXPECT_TRUE(WIFSIGNALED(*status));
    // SIGTERM in particular: it shows that the blocked mask was not inherited, and it differs from
    // the SIGKILL that waitedStatus sends when it gives up.
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

TEST(HostDosSpawn, APlatformProgramTheHostCannotStartFailsCleanly) {
    DosSandbox programs('P');
    ASSERT_TRUE(programs.writeScript("BROKEN.COM", "")); // executable, but no program
    // Overwrites the contents of the file that writeScript made executable. The literal is split
    // because the E of ELF would otherwise be read as another hex digit of \x7F.
    ASSERT_TRUE(programs.writeFile("BROKEN.COM", "\x7F"
                                                 "ELF garbage"));
    DosSandbox box('C', {{"PC98_DOS_PROGRAMS", programs.root()}});
    EXPECT_FALSE(dos().spawn("BROKEN", {}).has_value());
    EXPECT_NE(dos().lastError(), DosOk);
    // A good program in the same sandbox shows that the failed start left nothing behind that
    // hinders the next spawn.
    ASSERT_TRUE(programs.writeScript("FINE.COM", "exit 3\n"));
    EXPECT_EQ(dos().spawn("FINE", {}), std::optional<int>(3));
}

} // namespace
} // namespace pc98
