/*
 * Drives a klang daemon by running the klang binary once per request: the constructor runs its
 * start command, the destructor its stop command, and the queries read the text it prints. All of
 * them go through command, which puts the same --runtime-dir first so that each run addresses this
 * object's daemon.
 */
#include "tests/frame/klang_process.h"

#include "tests/frame/klc_process.h"

#include <sstream>
#include <sys/stat.h>

namespace klc::test {

std::string klangBinary() {
    return std::string(KLC_BINARY_DIR) + "/tools/klang/klang";
}

KlangProcess::KlangProcess(std::string runtimeDir, std::vector<std::string> options)
    : runtimeDir_(std::move(runtimeDir)) {
    ::mkdir(runtimeDir_.c_str(), 0700);
    ::chmod(runtimeDir_.c_str(), 0700);
    std::vector<std::string> arguments{"start"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    int code = -1;
    command(arguments, &code);
    started_ = code == 0;
}

KlangProcess::~KlangProcess() {
    if (started_) {
        command({"stop"});
    }
}

std::string KlangProcess::command(const std::vector<std::string>& arguments, int* exitCode) {
    KlcLaunch launch;
    launch.arguments = {"--runtime-dir", runtimeDir_};
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    launch.environment = baseEnvironment();
    const KlcRun run = runProgram(klangBinary(), launch);
    if (exitCode != nullptr) {
        *exitCode = run.exitCode;
    }
    return run.out + run.err;
}

std::vector<std::string> KlangProcess::journal() {
    std::vector<std::string> lines;
    std::istringstream in(command({"journal"}));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> KlangProcess::requests() {
    std::vector<std::string> out;
    for (const std::string& line : journal()) {
        if (!line.starts_with("ED ")) {
            continue;
        }
        // "ED startPlay 0 -> ok" becomes "startPlay 0"; a line without an arrow is kept whole.
        std::string request = line.substr(3);
        if (const std::size_t arrow = request.find(" -> "); arrow != std::string::npos) {
            request.resize(arrow);
        }
        out.push_back(request);
    }
    return out;
}

void KlangProcess::clearJournal() {
    command({"journal", "--clear"});
}

std::string KlangProcess::status() {
    return command({"status"});
}

} // namespace klc::test
