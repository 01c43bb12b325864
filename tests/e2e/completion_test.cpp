// The bash completions of klc and klang, as bash runs them: each case sources the
// completion file of the source tree, calls the function it registered for the command
// with the words typed so far, and reads the candidates it offers, in a scratch
// directory holding two files and a directory.
#include "tests/e2e/host_command.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace klc::e2e {
namespace {

namespace fs = std::filesystem;

// $1 the completion file, then the words; the last word is the one being completed.
constexpr const char* CompleteScript = R"(
source "$1" || exit 3
shift
registered=$(complete -p "$1") || exit 4
function=${registered#*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

struct CompletionCase {
    std::vector<std::string> words;
    std::vector<std::string> offered; // sorted
};

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/klc-completion-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* file : {"MDT.IDX", "MDT.KLP", "SONG.MDT"}) {
            std::ofstream(root_ / file) << "x";
        }
        fs::create_directory(root_ / "SONGS");
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void expectCompletions(const char* program, const std::vector<CompletionCase>& cases) {
        const std::string file = std::string(KLC_SOURCE_DIR) + "/packaging/completions/" + program;
        for (const CompletionCase& c : cases) {
            std::vector<std::string> argv = {"/bin/bash",    "--norc", "--noprofile", "-c",
                                             CompleteScript, "bash",   file};
            argv.insert(argv.end(), c.words.begin(), c.words.end());
            const CommandResult result =
                runCommand(argv, {"PATH=/usr/bin:/bin", "HOME=" + root_.string()}, root_);
            std::string typed;
            for (const std::string& word : c.words) {
                typed += "[" + word + "]";
            }
            EXPECT_EQ(result.exitCode, 0) << typed << "\n" << result.output;
            EXPECT_EQ(sortedLines(result.output), c.offered) << typed;
        }
    }

    fs::path root_;
};

TEST_F(Completion, KlcOffersItsOptionsAndFilesForTheOptionsThatTakeOne) {
    const std::vector<std::string> shortOptions = {"-G", "-M", "-a", "-b", "-c", "-f",
                                                   "-h", "-i", "-k", "-p", "-v", "-x"};
    std::vector<std::string> allOptions = shortOptions;
    allOptions.insert(allOptions.begin(), {"--help", "--version"});
    expectCompletions("klc", {
                                 {{"klc", "--he"}, {"--help"}},
                                 {{"klc", "-"}, allOptions},
                                 // --help and --version are only taken as the one argument.
                                 {{"klc", "-k", "--"}, {}},
                                 {{"klc", "-k", "-"}, shortOptions},
                                 {{"klc", "-i", "MDT."}, {"MDT.IDX", "MDT.KLP"}},
                                 // A group ending in a letter that takes a value.
                                 {{"klc", "-Gp", "MDT.K"}, {"MDT.KLP"}},
                                 {{"klc", "-M", ""}, {"MDT.IDX", "MDT.KLP", "SONG.MDT", "SONGS"}},
                                 // A value written in the option's own word: the next word is free.
                                 {{"klc", "-iMDT.IDX", "-x"}, {"-x"}},
                                 // A value that looks like an option is still a value.
                                 {{"klc", "-p", "-i", "MDT."}, {}},
                                 {{"klc", "-b", "SONG"}, {"SONGS"}},
                                 // A package key: neither a file nor an option.
                                 {{"klc", "-a", "-"}, {}},
                                 {{"klc", "-p", "MDT.KLP", "-x", ""}, {}},
                                 {{"klc", "-p", "MDT.KLP", "-x", "-"}, {}},
                             });
}

TEST_F(Completion, KlangOffersItsCommandsTheirOptionsAndFilesToAdd) {
    expectCompletions("klang",
                      {
                          {{"klang", "st"}, {"start", "status", "stop"}},
                          {{"klang", "p"}, {"pause", "play", "prev"}},
                          {{"klang", "de"}, {"delete"}},
                          {{"klang", "h"}, {"halt", "help"}},
                          {{"klang", "-"}, {"--help", "--runtime-dir", "--version"}},
                          {{"klang", "--runtime-dir", "SO"}, {"SONGS"}},
                          {{"klang", "--runtime-dir", "SONGS", "cl"}, {"clear"}},
                          {{"klang", "start", "--buffer-s"}, {"--buffer-size", "--buffer-songs"}},
                          {{"klang", "--runtime-dir", "SONGS", "start", "--fo"}, {"--foreground"}},
                          {{"klang", "start", "--buffers", ""}, {}},
                          {{"klang", "add", "SONG.MDT", "SO"}, {"SONG.MDT", "SONGS"}},
                          {{"klang", "journal", "--"}, {"--clear"}},
                          {{"klang", "event", ""}, {"1", "2"}},
                          {{"klang", "status", ""}, {}},
                      });
}

} // namespace
} // namespace klc::e2e
