// The installed programs on their own: this build installed into a scratch prefix, the
// tree moved somewhere else, and from there the installed klang holds what the
// installed klc loads, a plain song and an archive member unpacked by the installed
// LHA.EXE. Nothing points at the build tree: no PC98_DOS_PROGRAMS, no PATH. And the
// same build installed as a package (under /usr, staged by DESTDIR) and into a home
// directory (~/.local): systemctl finds and enables the user unit, bash-completion's
// own loader finds the completions.
#include "tests/e2e/host_command.h"

#include <array>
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

struct Song {
    const char* name;
    std::string data;
};

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

bool writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string jlhaBinary() {
    for (const char* candidate : {"/usr/bin/jlha", "/usr/local/bin/jlha"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A host program the checks run (without a shell), or "" when the host has none.
std::string hostProgram(const char* name) {
    for (const char* directory : {"/usr/bin/", "/bin/"}) {
        const std::string path = directory + std::string(name);
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

constexpr const char* BashCompletionScript = "/usr/share/bash-completion/bash_completion";

// $1 the command, then the words after it, the last one being completed. Loads the
// command's completion as bash-completion does on the first Tab, then prints the file
// that defined its completion function ("FILE: path") and the candidates it offers.
constexpr const char* LoadCompletionScript = R"(
source /usr/share/bash-completion/bash_completion || exit 3
__load_completion "$1" || exit 4
registered=$(complete -p "$1") || exit 5
function=${registered#*-F }
function=${function%% *}
shopt -s extdebug
defined=$(declare -F "$function") || exit 6
echo "FILE: ${defined#* * }"
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string execStartLine(const fs::path& unit) {
    std::istringstream in(readText(unit));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("ExecStart=")) {
            return line;
        }
    }
    return "";
}

// The first five words of each "song" line of `klang status`: buffer, position, name
// and size.
std::vector<std::string> songLines(const std::string& status) {
    std::vector<std::string> lines;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; fields.size() < 5 && words >> word;) {
            fields.push_back(word);
        }
        if (fields.size() == 5 && fields[0] == "song") {
            lines.push_back(fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " +
                            fields[4]);
        }
    }
    return lines;
}

class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(jlhaBinary().empty()) << "jlha is needed (scripts/setup.sh installs it)";
        char pattern[] = "/tmp/klc-install-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        runtime_ = root_ / "run";
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    }

    void TearDown() override {
        if (klangStarted_) {
            const CommandResult stopped = klang({"stop"});
            EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    CommandResult klang(std::vector<std::string> arguments) const {
        std::vector<std::string> argv = {(prefix_ / KLC_INSTALL_BINDIR / "klang").string(),
                                         "--runtime-dir", runtime_.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, {"TZ=UTC"});
    }

    fs::path root_;
    fs::path runtime_;
    fs::path prefix_;
    bool klangStarted_ = false;
};

TEST_F(InstalledTree, MovedElsewhereItLoadsAPlainSongAndAnArchiveMember) {
    const fs::path first = root_ / "first";
    const CommandResult installed = runCommand(
        {KLC_CMAKE_COMMAND, "--install", KLC_BINARY_DIR, "--prefix", first.string()}, {});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    fs::create_directories(root_ / "moved");
    prefix_ = root_ / "moved" / "elsewhere";
    fs::rename(first, prefix_);
    for (const fs::path& file :
         {fs::path(KLC_INSTALL_BINDIR) / "klc", fs::path(KLC_INSTALL_BINDIR) / "klang",
          fs::path(KLC_DOS_PROGRAMS_INSTALL_DIR) / "LHA.EXE",
          fs::path(KLC_INSTALL_MANDIR) / "man1" / "klc.1.gz",
          fs::path(KLC_INSTALL_MANDIR) / "man1" / "klang.1.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
    }

    // Drive C: with a plain song, an archive made by jlha (packed, so that lha really
    // unpacks) and a package naming one of each.
    const fs::path drive = root_ / "c";
    const fs::path songs = drive / "SONGS";
    const fs::path staging = root_ / "staging";
    fs::create_directories(songs);
    fs::create_directories(drive / "TMP");
    fs::create_directories(staging);
    const Song plain{"ALPHA.MDT", repeated("alpha ", 40)};
    const Song member{"DELTA.MDT", repeated("delta song data ", 300)};
    const Song other{"ECHO.MDT", repeated("echo ", 130)};
    ASSERT_TRUE(writeFile(songs / plain.name, plain.data));
    ASSERT_TRUE(writeFile(staging / member.name, member.data));
    ASSERT_TRUE(writeFile(staging / other.name, other.data));
    const CommandResult packed =
        runCommand({jlhaBinary(), "a1", (songs / "ARC.LZH").string(), member.name, other.name},
                   {"TZ=UTC"}, staging.string());
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    ASSERT_TRUE(writeFile(drive / "MDT.KLP", std::string(":pair:\r\n") + plain.name + " plain\r\n" +
                                                 member.name + " member\r\n"));

    const CommandResult started = klang({"start", "--song-ms", "20000", "--tick-ms", "0"});
    ASSERT_EQ(started.exitCode, 0) << started.output;
    klangStarted_ = true;

    const std::vector<std::string> environment = {
        "PC98_DRIVE_C=" + drive.string(), "KLANG=C:\\SONGS", "TMP=C:\\TMP",
        "PC98_RUNTIME_DIR=" + runtime_.string(), "TZ=UTC"};
    const auto exchange = [&] {
        return runCommand(
            {(prefix_ / KLC_INSTALL_BINDIR / "klc").string(), "-p", "C:\\MDT.KLP", "-x", "pair"},
            environment, drive.string());
    };
    const std::string plainLine =
        "song 1 1 " + std::string(plain.name) + " " + std::to_string(plain.data.size());
    const std::string memberLine =
        "song 1 2 " + std::string(member.name) + " " + std::to_string(member.data.size());

    // Without the installed archiver the member cannot be unpacked: klc takes no other
    // (the build tree's is still there).
    const fs::path archiver = prefix_ / KLC_DOS_PROGRAMS_INSTALL_DIR / "LHA.EXE";
    const fs::path aside = root_ / "LHA.EXE";
    fs::rename(archiver, aside);
    const CommandResult withoutArchiver = exchange();
    CommandResult status = klang({"status"});
    EXPECT_EQ(songLines(status.output), std::vector<std::string>{plainLine})
        << withoutArchiver.output << status.output;
    EXPECT_FALSE(fs::exists(drive / "TMP" / member.name));

    fs::rename(aside, archiver);
    const CommandResult loaded = exchange();
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
    status = klang({"status"});
    ASSERT_EQ(status.exitCode, 0) << status.output;
    EXPECT_EQ(songLines(status.output), (std::vector<std::string>{plainLine, memberLine}))
        << status.output;
    // The unpacked member stays until the next run deletes it (a one-shot command keeps
    // it), with the bytes that went into the archive.
    std::ifstream unpacked(drive / "TMP" / member.name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(unpacked),
                            std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, member.data);
}

TEST_F(InstalledTree, SystemdFindsTheUnitAndBashTheCompletionsForAPackageAndAHomeInstall) {
    const std::string systemctl = hostProgram("systemctl");
    const std::string bash = hostProgram("bash");
    ASSERT_FALSE(systemctl.empty()) << "systemctl is needed (scripts/setup.sh installs systemd)";
    ASSERT_FALSE(bash.empty());
    ASSERT_TRUE(fs::is_regular_file(BashCompletionScript))
        << "bash-completion is needed (scripts/setup.sh installs it)";
    const std::string path = "PATH=/usr/bin:/bin";

    for (const bool package : {true, false}) {
        SCOPED_TRACE(package ? "package under /usr" : "home directory install");
        const fs::path base = root_ / (package ? "package" : "home-install");
        const fs::path home = base / "home";
        const fs::path staging = base / "staging";
        fs::create_directories(home);
        fs::create_directories(base / "no-data-dirs");
        prefix_ = package ? fs::path("/usr") : home / ".local";
        // Where the files are on this machine: below DESTDIR for the package.
        const fs::path files = package ? staging / "usr" : prefix_;
        const std::vector<std::string> installEnvironment =
            package ? std::vector<std::string>{"DESTDIR=" + staging.string()}
                    : std::vector<std::string>{};
        const CommandResult installed = runCommand(
            {KLC_CMAKE_COMMAND, "--install", KLC_BINARY_DIR, "--prefix", prefix_.string()},
            installEnvironment);
        ASSERT_EQ(installed.exitCode, 0) << installed.output;

        // The unit where systemd --user looks for this prefix, naming the klang installed
        // with it.
        const fs::path unit = package ? fs::path("/usr/lib/systemd/user/klang.service")
                                      : home / ".local/share/systemd/user/klang.service";
        const fs::path unitFile = package ? staging / unit.relative_path() : unit;
        ASSERT_TRUE(fs::is_regular_file(unitFile)) << installed.output;
        const fs::path klang = prefix_ / KLC_INSTALL_BINDIR / "klang";
        EXPECT_EQ(execStartLine(unitFile), "ExecStart=" + klang.string() + " start --foreground");
        EXPECT_EQ(::access((files / KLC_INSTALL_BINDIR / "klang").c_str(), X_OK), 0);

        // Enabled as a user would: a package's for every user (what a root tree holds),
        // a home install's by that user; both without a running manager.
        std::vector<std::string> scope = {systemctl, "--global", "--root=" + staging.string()};
        std::vector<std::string> environment = {path};
        fs::path wants = staging / "etc/systemd/user/default.target.wants/klang.service";
        if (!package) {
            scope = {systemctl, "--user"};
            environment = {path, "HOME=" + home.string(), "SYSTEMCTL_INSTALL_CLIENT_SIDE=1"};
            wants = home / ".config/systemd/user/default.target.wants/klang.service";
        }
        const auto systemd = [&](const char* verb) {
            std::vector<std::string> argv = scope;
            argv.insert(argv.end(), {verb, "klang.service"});
            return runCommand(argv, environment);
        };
        const CommandResult enabled = systemd("enable");
        EXPECT_EQ(enabled.exitCode, 0) << enabled.output;
        const CommandResult state = systemd("is-enabled");
        EXPECT_EQ(state.output, "enabled\n");
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(wants, error), unit) << error.message();

        // The completions, found by bash-completion's loader in the data directories of
        // this user alone (the host's own are left out).
        const fs::path completions = files / KLC_INSTALL_DATADIR / "bash-completion/completions";
        const std::vector<std::string> shell = {
            path, "HOME=" + home.string(),
            "XDG_DATA_DIRS=" +
                (package ? files / KLC_INSTALL_DATADIR : base / "no-data-dirs").string()};
        struct Typed {
            std::array<const char*, 2> words;
            const char* offered;
        };
        for (const Typed& typed :
             {Typed{{"klc", "--he"}, "--help\n"}, Typed{{"klang", "sto"}, "stop\n"}}) {
            const CommandResult completed =
                runCommand({bash, "--norc", "--noprofile", "-c", LoadCompletionScript, "bash",
                            typed.words[0], typed.words[1]},
                           shell, home.string());
            EXPECT_EQ(completed.exitCode, 0) << completed.output;
            EXPECT_EQ(completed.output,
                      "FILE: " + (completions / typed.words[0]).string() + "\n" + typed.offered);
        }
    }
    prefix_.clear();
}

} // namespace
} // namespace klc::e2e
