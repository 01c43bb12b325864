// Runs the real klc binary as a child with a given argument list, environment and
// working directory, and collects its standard output, standard error and exit code.
#pragma once

#include <string>
#include <vector>

namespace klc::test {

struct KlcRun {
    int exitCode = -1; // -1: did not exit normally
    int signal = 0;    // the signal that ended it, if one did
    std::string out;   // standard output, bytes as written
    std::string err;   // standard error, bytes as written
};

struct KlcLaunch {
    std::vector<std::string> arguments;   // after the program name
    std::vector<std::string> environment; // "NAME=value"; nothing else is passed on
    std::string workingDirectory;         // empty: the test's own
    // Standard output a pipe that nobody reads any more (as after `| head -c 10` has
    // ended): every write to it fails.
    bool outputReaderGone = false;
    // A terminal's descriptor: standard output and error go there instead of being
    // collected (it is still no controlling terminal). -1: collected.
    int terminal = -1;
};

// The klc executable of this build.
std::string klcBinary();

// Runs `program` (a host path) and waits for it. Standard input is /dev/null and it runs
// in a session of its own (no controlling terminal), so no terminal is involved.
KlcRun runProgram(const std::string& program, const KlcLaunch& launch);
// The same for klc.
KlcRun runKlc(const KlcLaunch& launch);

// The environment a test starts from: PATH, HOME and TZ of the test process.
std::vector<std::string> baseEnvironment();

} // namespace klc::test
