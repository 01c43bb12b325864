// The klang command as a user runs it.
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klc::testing {
namespace {

// A directory of the test's own, removed with everything in it when the test ends, even when an
// ASSERT leaves the test early.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the name it picks over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/klang-cmd-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        // Taking the error code keeps remove_all from throwing for file system errors, which would
        // end the process from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int klang(const std::string& runtimeDir, std::vector<std::string> args, std::string* output) {
    // Placed in front because the runtime directory option comes before the command. `args` is a
    // copy, so the caller's list is unchanged.
    args.insert(args.begin(), {klangBinary(), "--runtime-dir", runtimeDir});
    return runProgram(args, output);
}

TEST(KlangCommand, StartsInTheBackgroundAndStops) {
    TempDir temp;
    // Only the parent exists at this point; starting the daemon has to create this directory
    // itself.
    const std::string runtime = temp.path() + "/run";
    std::string output;
    // Off the session bus, so that the journal holds what the commands did and nothing else.
    ASSERT_EQ(klang(runtime, {"start", "--buffers", "3", "--version-word", "0x0300", "--no-mpris"},
                    &output),
              0)
        << output;
    EXPECT_EQ(output, "klang: listening on " + runtime + "/klang.sock\n");
    struct stat st {};
    ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
    // Only the owner may enter the directory, and so reach the socket inside it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // No wait comes before this command, so start must not return until the daemon answers. The
    // options show in the reply: 0x0300 as version 0300, and three buffers as three buffer lines.
    // Buffers count from 1, while a current song of 0 means there is none. The connection that
    // asks for the status is not counted among the clients.
    ASSERT_EQ(klang(runtime, {"status"}, &output), 0) << output;
    EXPECT_EQ(output, "socket " + runtime +
                          "/klang.sock\n"
                          "version 0300\n"
                          "buffers 3 songs 256 bytes 262144\n"
                          "current-buffer 1\n"
                          "buffer 1 songs 0 bytes 0 current 0\n"
                          "buffer 2 songs 0 bytes 0 current 0\n"
                          "buffer 3 songs 0 bytes 0 current 0\n"
                          "current-song 0\n"
                          "position 0\n"
                          "length 0\n"
                          "state stopped\n"
                          "setting 0001\n"
                          "slot1 1000:01F0 resident\n"
                          "slot2 1000:01F0 resident\n"
                          "clients 0\n"
                          "watchers 0\n");
    // Having no song to go to is an answer, not an error, so the exit status is 0.
    ASSERT_EQ(klang(runtime, {"next"}, &output), 0);
    EXPECT_EQ(output, "next -> no song\n");
    ASSERT_EQ(klang(runtime, {"journal"}, &output), 0);
    // The status command ran earlier, yet only the key press is recorded: asking for information
    // leaves no line.
    EXPECT_EQ(output, "KEY next -> no song\n");
    ASSERT_EQ(klang(runtime, {"journal", "--clear"}, &output), 0);
    // Clearing does not record itself either, so the journal comes back empty.
    ASSERT_EQ(klang(runtime, {"journal"}, &output), 0);
    EXPECT_EQ(output, "");

    // The reply arrives before the daemon has finished leaving, which is why the socket is then
    // waited for and not checked once.
    ASSERT_EQ(klang(runtime, {"stop"}, &output), 0);
    EXPECT_EQ(output, "stopped\n");
    // It is gone: its socket with it.
    EXPECT_TRUE(pc98::testing::waitFor(
        [&] { return ::lstat((runtime + "/klang.sock").c_str(), &st) != 0; }));
    EXPECT_EQ(klang(runtime, {"status"}, &output), 1);
    // The message is found in `output` although it belongs to standard error: with no separate
    // string for errors, runProgram puts both streams in the one it has.
    EXPECT_NE(output.find("klang: not running"), std::string::npos) << output;
}

TEST(KlangCommand, RefusesBadUse) {
    TempDir temp;
    const std::string runtime = temp.path() + "/run";
    struct Case {
        std::vector<std::string> args;
        // 2 for a command line that is wrong in itself, 1 for a sound command that finds no
        // daemon.
        int status;
        // Compared as a beginning only, so a row may leave off how the line ends.
        std::string_view says; // the first line of standard error
        // True where the message must be the whole of standard error; the usage text runs over
        // several lines.
        bool oneLine;
    };
    const Case cases[] = {
        {{"start", "--buffers", "0"},
         2,
         "klang: --buffers takes a number from 1 to 16, not \"0\"",
         true},
        {{"start", "--buffers", "17"},
         2,
         "klang: --buffers takes a number from 1 to 16, not \"17\"",
         true},
        {{"start", "--buffer-songs", "4097"},
         2,
         "klang: --buffer-songs takes a number from 1 to 4096, not \"4097\"",
         true},
        {{"start", "--version-word", "0x10000"},
         2,
         "klang: --version-word takes a number from 0x0000 to 0xFFFF, not \"0x10000\"",
         true},
        {{"start", "--tick-ms", "-1"},
         2,
         "klang: --tick-ms takes a number from 0 to 4294967295, not \"-1\"",
         true},
        {{"start", "--song-ms"}, 2, "klang: --song-ms takes a number from 0 to 4294967295", true},
        {{"start", "--loud"},
         2,
         "klang: start: unknown option --loud (klang --help lists them)",
         true},
        {{"frobnicate"}, 2, "usage: klang [--runtime-dir DIR] COMMAND", false},
        {{"status", "extra"}, 2, "usage: klang [--runtime-dir DIR] COMMAND", false},
        {{"event", "1"}, 2, "usage: klang [--runtime-dir DIR] COMMAND", false},
        {{"status"}, 1, "klang: not running", true},
    };
    for (const Case& c : cases) {
        std::string output;
        std::string errors;
        // The same directory serves every case and no daemon runs in it, so the plain status row
        // meets a missing player.
        std::vector<std::string> argv = {klangBinary(), "--runtime-dir", runtime};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(runProgram(argv, &output, &errors), c.status) << c.args[0];
        EXPECT_EQ(output, "");
        // The first cut keeps the text up to the first newline, the second shortens it to the
        // length of `says`.
        EXPECT_EQ(errors.substr(0, errors.find('\n')).substr(0, c.says.size()), c.says) << errors;
        if (c.oneLine) {
            // The first newline must also be the last byte, so nothing follows the message.
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
        }
    }
    // None of them started a daemon.
    struct stat st {};
    EXPECT_NE(::lstat((runtime + "/klang.sock").c_str(), &st), 0);
}

// Asking for help succeeds and prints to standard output; giving no command at all prints the same
// usage to standard error with status 2. Neither help nor the version needs a daemon, and help
// does not mind a runtime directory that does not exist.
TEST(KlangCommand, HelpAndVersionAnswerOnStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string_view out; // how standard output begins
        std::string_view err; // how standard error begins
    };
    // Built from the same macro the build supplies, so a new version needs no change here.
    const std::string version = std::string("klang ") + KLANG_VERSION + "\n";
    const Case cases[] = {
        {{"--help"}, 0, "usage: klang [--runtime-dir DIR] COMMAND\n", ""},
        {{"help"}, 0, "usage: klang [--runtime-dir DIR] COMMAND\n", ""},
        {{"--runtime-dir", "/nonexistent", "--help"},
         0,
         "usage: klang [--runtime-dir DIR] COMMAND\n",
         ""},
        {{"--version"}, 0, version, ""},
        {{}, 2, "", "usage: klang [--runtime-dir DIR] COMMAND\n"},
    };
    for (const Case& c : cases) {
        // No runtime directory is added here, because the last case must run the program with no
        // arguments at all.
        std::vector<std::string> argv = {klangBinary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output;
        std::string errors;
        EXPECT_EQ(runProgram(argv, &output, &errors), c.status);
        EXPECT_EQ(output.substr(0, c.out.size()), c.out);
        EXPECT_EQ(errors.substr(0, c.err.size()), c.err);
        // An empty expected beginning matches any text, so the comparisons above prove nothing for
        // a stream that should be silent. These two require it to be empty exactly when its
        // expected text is.
        EXPECT_EQ(output.empty(), c.out.empty()) << output;
        EXPECT_EQ(errors.empty(), c.err.empty()) << errors;
    }
    std::string output;
    ASSERT_EQ(runProgram({klangBinary(), "--version"}, &output, nullptr), 0);
    EXPECT_EQ(output, version); // one line only
    ASSERT_EQ(runProgram({klangBinary(), "--help"}, &output, nullptr), 0);
    // A sample of commands and options, enough to notice a help text that was cut short.
    for (const char* word : {"watch", "status", "--buffers", "--foreground", "journal"}) {
        EXPECT_NE(output.find(word), std::string::npos) << word;
    }
}

TEST(KlangCommand, EventNeedsASlotAndAKind) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    std::string output;
    // Slots are 1 and 2, so 3 is refused although the argument count is right.
    EXPECT_EQ(daemon.command({"event", "3", "04"}, &output), 1);
    EXPECT_EQ(output, "usage: event SLOT AH\n");
    // Each number is read whole and checked against its range.
    const std::vector<std::string> refused[] = {
        {"4294967297", "00"}, {"1", "100"},  {"1", "1FF"},
        {"0", "00"},          {"-1", "00"},  {"+1", "00"},
        {"1", "-1"},          {"1", "0x"},   {"1", ""},
        {"", "00"},           {"1 2", "00"}, {"1", "0 1"},
        {"1x", "00"},         {"01", "0G"},  {"18446744073709551617", "00"},
    };
    for (const auto& args : refused) {
        EXPECT_EQ(daemon.command({"event", args[0], args[1]}, &output), 1)
            << args[0] << " " << args[1];
        EXPECT_EQ(output, "usage: event SLOT AH\n");
    }
    // Checked before the good event is sent, so that a refused one that still reached a slot would
    // show.
    EXPECT_EQ(daemon.journalTagged("CALL"), std::vector<std::string>{});
    // 0C has no prefix but is read as hexadecimal, and it appears in the journal with the same two
    // digits.
    EXPECT_EQ(daemon.command({"event", "2", "0C"}, &output), 0);
    EXPECT_EQ(daemon.journalTagged("CALL"),
              std::vector<std::string>{"slot2 1000:01F0 ah=0C -> resident"});
}

TEST(KlangCommand, ScriptsFillTheBufferAndPlayIt) {
    // 600000 ms is ten minutes, so a song started here does not run out during the test. Room for
    // three songs makes the fourth the one that is refused.
    KlangDaemon daemon({"--song-ms", "600000", "--buffer-songs", "3"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    const std::string one = daemon.writeSong("ONE.MDT");
    // Written in lower case on purpose: the file is found under this name, but the buffer lists it
    // as TWO.MDC.
    const std::string two = daemon.writeSong("two.mdc");
    const std::string three = daemon.writeSong("THREE.MDT");
    const std::string four = daemon.writeSong("FOUR.MDT");
    const std::string text = daemon.writeSong("NOTES.TXT");
    // Never written, so that add meets a path with no file behind it.
    const std::string missing = daemon.songDir() + "/NONE.MDT";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errors;
        std::string key; // a status line that shows what it did
        std::string value;
    };
    // The rows run in order against one daemon, and each starts from what the row before left. Two
    // songs of 9 bytes make 18; the next add refuses two names but still takes the third, making
    // 27. Deleting song 1 while song 2 plays moves the playing song down to number 1.
    const Case cases[] = {
        {{"add", one, "two.mdc"}, 0, "", "buffer 1", "songs 2 bytes 18 current 1"},
        {{"add", text, missing, three},
         1,
         "klang: add: " + text + ": not a song name (8.3, extension MDT or MDC)\n" +
             "klang: add: " + missing + ": no such file (or not a regular file)\n",
         "song 1 3",
         "THREE.MDT 9"},
        {{"add", four},
         1,
         "klang: add: " + four + ": the current buffer is full\n",
         "buffer 1",
         "songs 3 bytes 27 current 1"},
        {{"play", "2"}, 0, "", "current-song", "2 TWO.MDC"},
        {{"play", "4"},
         1,
         "klang: play: no song 4 (the buffer holds 3)\n",
         "current-song",
         "2 TWO.MDC"},
        {{"delete", "1"}, 0, "", "current-song", "1 TWO.MDC"},
        {{"delete", "3"}, 1, "klang: delete: no song 3 (the buffer holds 2)\n", "state", "playing"},
        {{"halt"}, 0, "", "state", "stopped"},
        {{"play"}, 0, "", "state", "playing"},
        {{"clear"}, 0, "", "buffer 1", "songs 0 bytes 0 current 0"},
        {{"play"}, 1, "klang: play: the buffer holds no song\n", "state", "stopped"},
        {{"add"}, 2, "usage: klang [--runtime-dir DIR] COMMAND\n", "state", "stopped"},
        {{"play", "0"}, 2, "klang: play: N is a song number from 1 to 4096, not \"0\"\n", "", ""},
        {{"play", "4294967297"},
         2,
         "klang: play: N is a song number from 1 to 4096, not \"4294967297\"\n",
         "",
         ""},
        {{"delete", "x"},
         2,
         "klang: delete: N is a song number from 1 to 4096, not \"x\"\n",
         "",
         ""},
        {{"delete"}, 2, "usage: klang [--runtime-dir DIR] COMMAND\n", "", ""},
        {{"play", "1", "2"}, 2, "usage: klang [--runtime-dir DIR] COMMAND\n", "", ""},
        {{"halt", "now"}, 2, "usage: klang [--runtime-dir DIR] COMMAND\n", "", ""},
        {{"clear", "all"}, 2, "usage: klang [--runtime-dir DIR] COMMAND\n", "", ""},
    };
    // Relative names are the caller's: from the song directory here.
    char here[4096];
    // Remembered because the working directory belongs to the whole process and later tests would
    // otherwise inherit the change.
    ASSERT_NE(::getcwd(here, sizeof(here)), nullptr);
    // The command inherits this directory, which is how the bare name two.mdc in the first row is
    // found.
    ASSERT_EQ(::chdir(daemon.songDir().c_str()), 0);
    for (const Case& c : cases) {
        std::vector<std::string> argv = {klangBinary(), "--runtime-dir", daemon.runtimeDir()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output;
        std::string errors;
        EXPECT_EQ(runProgram(argv, &output, &errors), c.status) << c.args[0];
        EXPECT_EQ(output, "") << c.args[0];
        // The usage text is shown whole; its first line is enough here.
        const bool usage = c.errors.starts_with("usage");
        // Any message other than the usage text must match in full, so an extra complaint fails
        // the test.
        EXPECT_EQ(usage ? errors.substr(0, c.errors.size()) : errors, c.errors) << c.args[0];
        // Rows refused for their form leave the key empty, as they have no change to show.
        if (!c.key.empty()) {
            EXPECT_EQ(daemon.statusValue(c.key), c.value) << c.args[0];
        }
    }
    // The loop uses only EXPECT, so a failing row does not skip this return to the old directory.
    ASSERT_EQ(::chdir(here), 0);
    // They were served as a program's requests are.
    const auto requests = daemon.requests();
    // Must stop the test when it fails, since the next lines index into the list.
    ASSERT_GE(requests.size(), 3u);
    // The quotes hold the name as it was sent, without its directory; after the arrow stands the
    // name as stored. For two.mdc the two differ in case.
    EXPECT_EQ(requests[0], "addSong \"ONE.MDT\" -> ok ONE.MDT");
    EXPECT_EQ(requests[1], "addSong \"two.mdc\" -> ok TWO.MDC");
    std::vector<std::string> calls;
    for (const auto& line : daemon.journalTagged("CALL")) {
        // Keeps the slot and the kind and drops the address and the outcome: "slot2 1000:01F0
        // ah=04 -> resident" becomes "slot2 ah=04".
        calls.push_back(line.substr(0, 5) + line.substr(line.find(" ah="), 6));
    }
    // Compared as a whole list, so a call too many or out of order fails as well as a missing one.
    EXPECT_EQ(calls, (std::vector<std::string>{"slot2 ah=04", "slot2 ah=04", "slot2 ah=04",
                                               "slot1 ah=00", "slot1 ah=00", "slot2 ah=04",
                                               "slot1 ah=00", "slot2 ah=04"}));
}

} // namespace
} // namespace klc::testing
