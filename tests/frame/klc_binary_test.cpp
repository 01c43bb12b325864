// The real klc binary: exit codes and what it writes, for the start-up paths that need
// no resident player or that fail before the catalogue.
#include "src/frame/startup.h"
#include "tests/frame/klc_process.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace klc::test {
namespace {

namespace fs = std::filesystem;

// Compared whole and byte for byte, so the CR LF line ends and the spelling are part of what is
// checked.
constexpr char UsageCrLf[] = "klc: KLang Controler  version 2.00 + 0.10\r\n"
                             "\r\n"
                             "usage: klc [-iIndex][-pPackage][-bKLANG][-{a|x}key][-ckf]\r\n"
                             "    -i : index file name. ex: -i MDT.IDX\r\n"
                             "    -p : package file name. ex: -p MDT.KLP\r\n"
                             "    -b : KLANG.COM's option\r\n"
                             "    -a : append package.\r\n"
                             "    -x : exchange package.\r\n"
                             "    -c : clear klang buffer.\r\n"
                             "    -k : keep extracted .MD[TC] file.\r\n"
                             "    -f : force scan directory.\r\n";

// "klc: KLANG.COMが正しく常駐していません.\r\n" in Shift JIS.
constexpr char NotResidentLine[] =
    "klc: KLANG.COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93\x82\xB5\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB9\x82\xF1.\r\n";

// A private runtime directory where no player listens.
class NoPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/klc-frame-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "run");
        // Replaces the mode that create_directory left, which depends on the umask, with access
        // for the owner alone.
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(root_ / "c");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The runtime directory handed over here exists but has no daemon in it, so a run that looks
    // for the player ends with exit code 6.
    KlcLaunch launch(std::vector<std::string> arguments) const {
        KlcLaunch l;
        l.arguments = std::move(arguments);
        l.environment = baseEnvironment();
        l.environment.push_back("PC98_RUNTIME_DIR=" + (root_ / "run").string());
        l.environment.push_back("PC98_DRIVE_C=" + (root_ / "c").string());
        l.workingDirectory = (root_ / "c").string();
        return l;
    }

    fs::path root_;
};

// Only the start of the first argument decides: "-hx" counts as help and the words after it are
// not judged. With "-c" in front, "-h" no longer does, as the last test of this file shows.
TEST_F(NoPlayer, HelpAsFirstArgumentPrintsUsageWithoutAPlayer) {
    const std::vector<std::vector<std::string>> cases = {
        {"-?"}, {"-H"}, {"-h"}, {"-help"}, {"-hx", "plain"}, {"-?", "-c"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0]);
        const KlcRun run = runKlc(launch(arguments));
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.err, UsageCrLf);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(NoPlayer, HostHelpAndVersionAsTheOnlyArgumentAnswerOnStandardOutput) {
    const KlcRun version = runKlc(launch({"--version"}));
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("klc ") + KLC_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    const KlcRun help = runKlc(launch({"--help"}));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("Usage: klc ")) << help.out;
    // The usage text for "-?" has CR LF line ends and goes to standard error; this one has plain
    // line feeds and goes to standard output.
    EXPECT_EQ(help.out.find('\r'), std::string::npos); // host line ends
    EXPECT_TRUE(help.out.ends_with("\n"));
    // Every option of the command line is explained, and both host queries.
    for (const char* option = CommandLineOptionString; *option != '\0'; ++option) {
        // A colon in the option string marks the letter before it as taking a value and is no
        // option itself. For 'c' the help must have a line that begins with two spaces and "-c ".
        if (*option != ':') {
            EXPECT_NE(help.out.find(std::string("\n  -") + *option + " "), std::string::npos)
                << "-" << *option;
        }
    }
    for (const char* query : {"--help", "--version"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + query + " "), std::string::npos) << query;
    }
}

// The host queries count only when spelled exactly and given alone, so "--HELP", "--versions" and
// "--help -c" are ordinary command lines. Even "-z" and "plain", which would give the usage text
// with a player present, end with 6 here because the player is looked for before the command line
// is judged.
TEST_F(NoPlayer, OtherFirstArgumentsLookForThePlayerFirst) {
    const std::vector<std::vector<std::string>> cases = {
        {},         {"-c"},         {"-z"},           {"plain"},          {"-c", "-h"},     {"-"},
        {"--HELP"}, {"--versions"}, {"--help", "-c"}, {"--version", "x"}, {"-c", "--help"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments[0]);
        const KlcRun run = runKlc(launch(arguments));
        EXPECT_EQ(run.exitCode, 6);
        EXPECT_EQ(run.err, NotResidentLine);
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
} // namespace klc::test
