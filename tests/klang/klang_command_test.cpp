// The klang command as a user runs it.
#include "tests/support/klang/klang_daemon.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace klc::testing {
namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/klang-cmd-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int klang(const std::string& runtimeDir, std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), {klangBinary(), "--runtime-dir", runtimeDir});
    return runProgram(args, output);
}

TEST(KlangCommand, StartsInTheBackgroundAndStops) {
    TempDir temp;
    const std::string runtime = temp.path() + "/run";
    std::string output;
    ASSERT_EQ(klang(runtime, {"start", "--buffers", "3", "--version-word", "0x0300"}, &output), 0)
        << output;
    EXPECT_EQ(output, "klang: listening on " + runtime + "/klang.sock\n");
    struct stat st {};
    ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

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
                          "state stopped\n"
                          "setting 0001\n"
                          "slot1 1000:01F0 resident\n"
                          "slot2 1000:01F0 resident\n"
                          "clients 0\n");
    ASSERT_EQ(klang(runtime, {"next"}, &output), 0);
    EXPECT_EQ(output, "next -> no song\n");
    ASSERT_EQ(klang(runtime, {"journal"}, &output), 0);
    EXPECT_EQ(output, "KEY next -> no song\n");
    ASSERT_EQ(klang(runtime, {"journal", "--clear"}, &output), 0);
    ASSERT_EQ(klang(runtime, {"journal"}, &output), 0);
    EXPECT_EQ(output, "");

    ASSERT_EQ(klang(runtime, {"stop"}, &output), 0);
    EXPECT_EQ(output, "stopped\n");
    // It is gone: its socket with it.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::lstat((runtime + "/klang.sock").c_str(), &st) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(klang(runtime, {"status"}, &output), 1);
    EXPECT_NE(output.find("klang: not running"), std::string::npos) << output;
}

TEST(KlangCommand, RefusesBadUse) {
    TempDir temp;
    const std::string runtime = temp.path() + "/run";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string_view says;
    };
    const Case cases[] = {
        {{"start", "--buffers", "0"}, 1, "bad start option: --buffers"},
        {{"start", "--buffers", "17"}, 1, "bad start option: --buffers"},
        {{"start", "--version-word", "0x10000"}, 1, "bad start option: --version-word"},
        {{"start", "--song-ms"}, 1, "bad start option: --song-ms"},
        {{"start", "--loud"}, 1, "bad start option: --loud"},
        {{"frobnicate"}, 2, "usage: klang"},
        {{"status", "extra"}, 2, "usage: klang"},
        {{"event", "1"}, 2, "usage: klang"},
        {{"status"}, 1, "klang: not running"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(klang(runtime, c.args, &output), c.status) << c.args[0];
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

TEST(KlangCommand, EventNeedsASlotAndAKind) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    std::string output;
    EXPECT_EQ(daemon.command({"event", "3", "04"}, &output), 1);
    EXPECT_EQ(output, "usage: event SLOT AH\n");
    EXPECT_EQ(daemon.command({"event", "2", "0C"}, &output), 0);
    EXPECT_EQ(daemon.journalTagged("CALL"),
              std::vector<std::string>{"slot2 1000:01F0 ah=0C -> resident"});
}

} // namespace
} // namespace klc::testing
