// The file being written is removed when a signal ends the front end, and only while it is
// guarded.
#include "tools/lha/output_guard.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks that a file under guard disappears when a signal ends the program, and that a released
// one stays. For each case the parent writes a file and forks; the child installs the handlers,
// guards the file and raises the signal on itself, and the parent then looks at how it ended and
// whether the file is there.
struct GuardCase {
    const char* what;
    int signal;
    bool releasedFirst;
};

const GuardCase GuardCases[] = {
    {"klc ends (its children get SIGTERM)", SIGTERM, false},
    {"the terminal hangs up", SIGHUP, false},
    {"the user interrupts", SIGINT, false},
    {"a released file stays", SIGTERM, true},
};

TEST(OutputGuard, ASignalRemovesTheGuardedFileAndEndsTheProgramByIt) {
    const std::string directory = ::testing::TempDir() + "/klc-guard-" + std::to_string(::getpid());
    std::filesystem::create_directories(directory);
    for (const GuardCase& c : GuardCases) {
        SCOPED_TRACE(c.what);
        const std::string path = directory + "/PARTIAL";
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the fork.
        std::ofstream(path) << "partial";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            lha::removeGuardedFileOnSignals();
            lha::OutputGuard guard(path);
            if (c.releasedFirst) {
                guard.release();
            }
            std::raise(c.signal);
            ::_exit(0); // not reached: the signal ends the program
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must die by the signal itself; a handler that removed the file and then exited
        // normally would fail here.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(std::filesystem::exists(path), c.releasedFirst);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(directory);
}

} // namespace
