/*
 * Runs the mode loop with two scripted modes that note the state they are entered with and return
 * the next value from a list. Comparing the notes with the expected calls shows which mode a
 * returned state leads to and what state is passed on.
 */
#include "src/frame/mode_loop.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

// One call of a mode: 'F' or 'P' and the state it was entered with.
struct Call {
    char mode;
    ModeState state;
    friend bool operator==(const Call&, const Call&) = default;
};

struct LoopCase {
    const char* what;
    std::vector<ModeState> fileReturns;    // what the file mode returns, call by call
    std::vector<ModeState> packageReturns; // what the package mode returns
    std::vector<Call> expected;
};

// In the last case the package mode returns 4, which names neither mode, and the file mode is
// entered with 2; the 7 returned in the refresh case arrives unchanged.
const LoopCase Cases[] = {
    {"quit at once", {0}, {}, {{'F', 2}}},
    {"file, package, quit", {1}, {0}, {{'F', 2}, {'P', 1}}},
    {"package back to file with its leaving state", {1, 0}, {3}, {{'F', 2}, {'P', 1}, {'F', 3}}},
    {"refresh bit passed on", {5, 0}, {7}, {{'F', 2}, {'P', 5}, {'F', 7}}},
    {"both bits enter the file mode", {3, 0}, {}, {{'F', 2}, {'F', 3}}},
    {"refresh alone enters the file mode with 2", {1, 0}, {4}, {{'F', 2}, {'P', 1}, {'F', 2}}},
};

TEST(ModeLoop, AlternatesAsTheStateSays) {
    for (const LoopCase& c : Cases) {
        SCOPED_TRACE(c.what);
        std::vector<Call> calls;
        std::size_t fileCalls = 0;
        std::size_t packageCalls = 0;
        const SelectMode fileMode = [&](ModeState state) -> ModeState {
            calls.push_back({'F', state});
            // Past the end of its list the mode quits, so a loop that calls too often still ends
            // and shows up as extra entries in calls.
            return fileCalls < c.fileReturns.size() ? c.fileReturns[fileCalls++] : ModeQuit;
        };
        const SelectMode packageMode = [&](ModeState state) -> ModeState {
            calls.push_back({'P', state});
            return packageCalls < c.packageReturns.size() ? c.packageReturns[packageCalls++]
                                                          : ModeQuit;
        };
        const int run = runModeLoop(fileMode, packageMode);
        EXPECT_EQ(calls, c.expected);
        EXPECT_EQ(run, static_cast<int>(c.expected.size()));
        // Catches a scripted return value that the loop never asked for.
        EXPECT_EQ(fileCalls, c.fileReturns.size());
        EXPECT_EQ(packageCalls, c.packageReturns.size());
    }
}

} // namespace
} // namespace klc
