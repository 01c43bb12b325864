// Finding the platform's DOS programs from the executable: installed trees, build trees,
// and the trees that must not be taken for either.
#include "platform/dos/host_dos.h"
#include "platform/dos/programs_directory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pc98 {
namespace {

namespace fs = std::filesystem;

// Owns one temporary directory and deletes it with everything in it when the object goes out of
// scope. An empty root() means the directory could not be created.
class ScratchTree {
public:
    ScratchTree() {
        // mkdtemp overwrites the six trailing X's in place, so the template has to be a writable
        // array, not a pointer to a literal.
        char pattern[] = "/tmp/klc-programs-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            root_ = pattern;
        }
    }
    ~ScratchTree() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Paths below the scratch root; "{installed}" and "{built}" stand for the layout's own
// parts, so the cases hold for whatever directories the build was configured with.
struct LayoutCase {
    const char* what;
    std::vector<std::string> directories;
    std::vector<std::string> files;
    std::string executable;
    std::string expected; // empty: no programs directory
};

std::string expand(std::string text) {
    const ProgramsLayout layout = programsLayout();
    for (const auto& [name, value] :
         {std::pair{std::string("{installed}"), std::string(layout.installed)},
          std::pair{std::string("{built}"), std::string(layout.built)}}) {
        // Each search restarts at the beginning of the changed text, so the loop ends only if a
        // value does not contain its own placeholder. With a built part of "x/y", "b/{built}"
        // becomes "b/x/y".
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

TEST(ProgramsDirectory, FoundFromTheExecutable) {
    // An empty part would turn "p/bin/{installed}" into "p/bin/" itself, and the cases could no
    // longer tell a programs directory from its parent.
    ASSERT_FALSE(programsLayout().installed.empty());
    ASSERT_FALSE(programsLayout().built.empty());
    // The reach of the upward search is pinned from both sides: a CMakeCache.txt two levels above
    // the executable's directory counts, one five levels above does not.
    const LayoutCase cases[] = {
        {"an installed tree", {"p/bin/{installed}"}, {}, "p/bin/klc", "p/bin/{installed}"},
        {"an installed tree inside a build tree",
         {"b/{built}", "b/p/bin/{installed}"},
         {"b/CMakeCache.txt"},
         "b/p/bin/klc",
         "b/p/bin/{installed}"},
        {"a build tree two levels up",
         {"b/{built}", "b/src/frame"},
         {"b/CMakeCache.txt"},
         "b/src/frame/klc",
         "b/{built}"},
        {"a program of the programs directory itself",
         {"b/{built}"},
         {"b/CMakeCache.txt"},
         "b/{built}/LHA.EXE",
         "b/{built}"},
        {"the nearest build tree has no programs: an outer one is not taken",
         {"{built}", "b/src"},
         {"CMakeCache.txt", "b/CMakeCache.txt"},
         "b/src/klc",
         ""},
        {"a build tree too far up is not taken",
         {"{built}", "a/b/c/d/e"},
         {"CMakeCache.txt"},
         "a/b/c/d/e/klc",
         ""},
        {"a file where the installed directory would be",
         {"p/bin"},
         {"p/bin/{installed}"},
         "p/bin/klc",
         ""},
        {"neither tree", {"p/bin"}, {}, "p/bin/klc", ""},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so a marker file left by one cannot satisfy the next.
        ScratchTree tree;
        // With an empty root the joined paths would be relative and land in the working directory.
        ASSERT_FALSE(tree.root().empty());
        for (const std::string& directory : c.directories) {
            // Normalising folds any ".." in a configured part, so "p/bin/../x" is created as
            // "p/x".
            fs::create_directories((tree.root() / expand(directory)).lexically_normal());
        }
        for (const std::string& file : c.files) {
            const fs::path path = (tree.root() / expand(file)).lexically_normal();
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "x";
        }
        // The executable is only named, never created, so the lookup must work for a path with no
        // file behind it.
        const std::string executable = (tree.root() / expand(c.executable)).string();
        // The comparison is between strings, so a found directory must come back in normal form.
        const std::string expected =
            c.expected.empty() ? ""
                               : (tree.root() / expand(c.expected)).lexically_normal().string();
        EXPECT_EQ(programsDirectoryFor(executable), expected);
    }
}

TEST(ProgramsDirectory, ThisBuildsProgramsUnlessTheVariableNamesOthers) {
    const std::string unset = HostDosConfig::fromEnvironment({}, "/").programsDirectory;
    ASSERT_FALSE(unset.empty());
    // Compares the directories themselves, so a different spelling of the same one passes.
    EXPECT_TRUE(fs::equivalent(unset, KLC_DOS_PROGRAMS_DIR)) << unset;
    const HostDosConfig named =
        HostDosConfig::fromEnvironment({"PC98_DOS_PROGRAMS=/elsewhere/programs"}, "/");
    EXPECT_EQ(named.programsDirectory, "/elsewhere/programs");
}

TEST(ProgramsDirectory, FoundWhenFirstNeededAsIfGivenAtTheStart) {
    // As the platform's programs start: the directory is looked for only when a drive or
    // the PATH needs it, and serves as one given from the start does.
    ScratchTree tree;
    fs::create_directories(tree.root() / "c");
    HostDosConfig config;
    // Drives count from A as 0, so 2 is C and the 'Y' - 'A' below is 24.
    config.driveRoots[2] = (tree.root() / "c").string();
    config.workingDirectory = config.driveRoots[2];
    config.environment = {"PATH=/usr/bin"};
    config.findProgramsDirectory = true;
    HostDos host(config);
    const std::string& drive = host.driveRoot('Y' - 'A');
    ASSERT_FALSE(drive.empty());
    EXPECT_TRUE(fs::equivalent(drive, KLC_DOS_PROGRAMS_DIR)) << drive;
    // The host's "/usr/bin" does not show through: the program sees only the programs drive.
    EXPECT_STREQ(host.getEnv("PATH"), "Y:\\");
}

} // namespace
} // namespace pc98
