// What klc asks of the host before it answers `klc --version`: the system calls of the
// whole process, counted by strace -c -f, against a goal of at most 150 (--goal=N sets
// another). The floor it is shown with is the same count for /bin/true, a program that
// does nothing: what loading any dynamically linked program costs. The run is made from
// a directory of lower-case names with a PATH of several directories, as users have.
// Prints the figure with its goal and "met" or "missed"; exits 1 on a miss, 2 when strace
// is missing or a count cannot be read.
#include "bench/support/bench_measure.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double Goal = 150;

// The "total" line of strace -c: its calls column.
std::optional<long> totalCalls(const std::string& summary) {
    std::istringstream lines(summary);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
        if (!fields.empty() && fields.back() == "total" && fields.size() >= 4) {
            return std::strtol(fields[3].c_str(), nullptr, 10);
        }
    }
    return std::nullopt;
}

// Runs the program under strace -c -f in `directory`; the total count of its calls.
std::optional<long> countCalls(const std::vector<std::string>& program,
                               const std::filesystem::path& directory,
                               const std::filesystem::path& summary) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<std::string> words{"strace", "-c", "-f", "-o", summary.string()};
        words.insert(words.end(), program.begin(), program.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    std::ifstream file(summary);
    std::stringstream text;
    text << file.rdbuf();
    return totalCalls(text.str());
}

} // namespace

int main(int argc, char** argv) {
    double goal = Goal;
    for (int i = 1; i < argc; ++i) {
        if (!klc::bench::goalOption(argv[i], "--goal=", goal)) {
            std::fprintf(stderr, "usage: bench_startup [--goal=N]\n");
            return 2;
        }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "klc-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 2;
    }
    const std::filesystem::path base = pattern;
    const std::filesystem::path here = base / "home" / "user" / "music" / "songs";
    std::filesystem::create_directories(here);
    std::string path;
    for (const char* dir : {"bin", "local/bin", "games", "opt/tools/bin"}) {
        std::filesystem::create_directories(base / dir);
        path.append((base / dir).string()).push_back(':');
    }
    path.append("/usr/local/bin:/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);

    const std::optional<long> klc = countCalls({KLC_BINARY, "--version"}, here, base / "klc.txt");
    const std::optional<long> floor = countCalls({"/bin/true"}, here, base / "true.txt");
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    if (!klc || !floor) {
        std::fprintf(stderr, "bench_startup: no count from strace (is it installed?)\n");
        return 2;
    }
    const bool met = *klc <= goal;
    std::printf("klc --version: %ld system calls; /bin/true: %ld (the floor); goal at most %.0f: "
                "%s\n",
                *klc, *floor, goal, met ? "met" : "missed");
    return met ? 0 : 1;
}
