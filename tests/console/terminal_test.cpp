// The display on a real terminal: tmux runs the probe at several sizes, and the screen
// that tmux holds is read back and checked column by column.
#include "tests/support/wait/wait_for.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a shell command and returns what it wrote to standard output, trailing newline included.
// The exit status is dropped and a failed popen gives an empty string, so callers have to judge
// success by the text they get back.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

// A file that does not exist reads as an empty string, just like an empty one. The tests rely on
// this: they poll a path until the probe or the pane's shell has written something there.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The 1-based terminal column where `needle` starts in a captured line; 0 when absent.
int columnOf(const std::string& line, const std::string& needle) {
    std::size_t at = line.find(needle);
    if (at == std::string::npos) {
        return 0;
    }
    // Only the text before the needle is measured. With eleven blanks in front the answer is 12;
    // eight double-width characters after those blanks move it to 28.
    std::string prefix = line.substr(0, at);
    std::mbstate_t state{};
    const char* p = prefix.c_str();
    int column = 1;
    while (*p != '\0') {
        wchar_t c = 0;
        std::size_t n = std::mbrtowc(&c, p, std::strlen(p), &state);
        // Bytes that do not decode give -1, which no expected column equals. Decoding follows the
        // process locale, so this needs the UTF-8 locale that SetUp selects.
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            return -1;
        }
        int width = wcwidth(c);
        // wcwidth gives -1 for characters that cannot be printed; they count as no columns rather
        // than moving the result back.
        column += width < 0 ? 0 : width;
        p += n;
    }
    return column;
}

// The display width of a captured line (its trailing blanks are already cut).
int widthOf(const std::string& line) {
    // The marker put at the end starts one column past the text, so its column less one is the
    // width. An empty line gives 1 - 1 = 0.
    return columnOf(line + "\x01", "\x01") - 1;
}

// A private tmux server in a temporary directory, killed with the test.
class Tmux {
public:
    Tmux() {
        // mkdtemp replaces the X's in place, so this must be a writable array. If it fails, dir_
        // stays empty and SetUp stops the test.
        char pattern[] = "/tmp/klc-terminal-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
        }
        // Set before the server is first started, so that tmux and the programs in its panes
        // inherit a UTF-8 locale.
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    ~Tmux() {
        // The server goes first, because its socket lies in the directory removed next. This also
        // ends panes still waiting in their sleep.
        run(tmux() + " kill-server 2>/dev/null");
        run("rm -rf '" + dir_ + "'");
    }
    const std::string& dir() const { return dir_; }
    // The prefix of every tmux command here: the private socket keeps the test away from a server
    // the user has running, and /dev/null as configuration keeps the user's settings out.
    std::string tmux() const { return "tmux -u -f /dev/null -S '" + dir_ + "/socket'"; }

    // The command ends up inside double quotes for the shell that popen starts, so a dollar sign
    // meant for the pane's shell must arrive with a backslash. The session is detached and nothing
    // is awaited; callers poll for its effects.
    void start(const std::string& session, int width, int height, const std::string& command) {
        run(tmux() + " new-session -d -s " + session + " -x " + std::to_string(width) + " -y " +
            std::to_string(height) + " \"" + command + "\"");
    }
    // One string per pane row, counted from 0, so lines[4] is screen row 5. A capture that prints
    // nothing gives an empty vector, which is why callers check the size before indexing.
    std::vector<std::string> capture(const std::string& session) const {
        std::string text = run(tmux() + " capture-pane -p -t " + session);
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The same with each cell's colours and attributes as SGR sequences (relative to the
    // cell before, across lines too) and every row's trailing blanks kept.
    std::vector<std::string> styledCapture(const std::string& session) const {
        std::string text = run(tmux() + " capture-pane -p -e -N -t " + session);
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Asks tmux to expand a format such as #{alternate_on}. The single quotes keep the shell from
    // reading # and the braces, and the newline is cut so that the answer compares directly with
    // "1".
    std::string format(const std::string& session, const std::string& what) const {
        std::string out = run(tmux() + " display-message -p -t " + session + " '" + what + "'");
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

private:
    std::string dir_;
};

using pc98::testing::waitFor;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

bool haveTmux() {
    return run("command -v tmux").find("tmux") != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so each has its own server and directory, and
// session names need to differ only within one test.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTmux()) {
            GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
        }
        // setenv alone does not change the locale of a running process; mbrtowc and wcwidth need
        // this call to decode and measure the captured text.
        std::setlocale(LC_ALL, "C.UTF-8");
        ASSERT_FALSE(tmux.dir().empty());
    }
    Tmux tmux;
};

struct SizeCase {
    int width, height;
};

TEST_F(TerminalTest, JapaneseTextAndLabelsStandOnTheGrid) {
    static constexpr SizeCase cases[] = {{80, 25}, {100, 30}};
    int number = 0;
    for (const SizeCase& c : cases) {
        // The number keeps the sessions apart, since the first is still alive in its sleep when
        // the second starts.
        std::string session = "grid" + std::to_string(number++);
        std::string ready = tmux.dir() + "/" + session + ".ready";
        tmux.start(session, c.width, c.height,
                   std::string(KLC_TERMINAL_PROBE) + " " + ready + "; sleep 60");
        // If the probe fails, the sleep after it keeps the pane open, so its error message can
        // still be captured for this report.
        ASSERT_TRUE(waitFor([&] { return !readFile(ready).empty(); }))
            << session << " never became ready; the pane shows:\n"
            << joined(tmux.capture(session));
        std::vector<std::string> lines;
        // The ready file shows that the probe has drawn, not that tmux has taken in all the
        // output. So the pane is polled until the last label is on row 25, and the capture that
        // passed is the one checked below.
        ASSERT_TRUE(waitFor([&] {
            lines = tmux.capture(session);
            return lines.size() >= 25 && lines[24].find("終了") != std::string::npos;
        })) << session
            << " shows:\n"
            << joined(lines);
        // The box's inner window starts at column 11, row 4, and the text at its column 2, row 2:
        // screen column 12, row 5.
        EXPECT_EQ(columnOf(lines[4], "日本語のテキスト|"), 12) << lines[4];
        EXPECT_EQ(columnOf(lines[4], "|"), 28) << lines[4]; // eight characters, 16 columns
        // Four half-width katakana and four arrows take one column each, so the bar after them
        // stands at 12 + 8 = 20.
        EXPECT_EQ(columnOf(lines[5], "ｶﾀｶﾅ→←↑↓|"), 12) << lines[5];
        EXPECT_EQ(columnOf(lines[5], "|"), 20) << lines[5];
        // Glyphs the terminal draws narrow still take their two columns.
        EXPECT_EQ(columnOf(lines[6], "α β |"), 12) << lines[6];
        // The main window: text from column 50, a row of fifteen double-byte characters
        // ending at column 79 against the frame, the hint ending one cell before the
        // corner.
        EXPECT_EQ(columnOf(lines[3], "日本語"), 50) << lines[3];
        std::string row;
        for (int i = 0; i < 15; ++i) {
            row += "表";
        }
        EXPECT_EQ(columnOf(lines[4], row), 50) << lines[4];
        EXPECT_EQ(widthOf(lines[4]), 79) << lines[4];
        // The hint is 6 + 8 = 14 columns wide and fills 65 to 78. The blank that ends the title
        // falls on 79 and is cut from the capture, hence the width of 78 below.
        EXPECT_EQ(columnOf(lines[23], "[HELP]でヘルプ"), 65) << lines[23];
        EXPECT_EQ(widthOf(lines[23]), 78) << lines[23];
        // Labels start seven columns apart, with two more between F5 and F7: F1 at 5, F2 at 12, F5
        // at 5 + 4 * 7 = 33 (its sign follows a blank, so 34), F7 at 49, F9 at 63 and F10 at 70.
        EXPECT_EQ(columnOf(lines[24], "表示"), 5) << lines[24];
        EXPECT_EQ(columnOf(lines[24], "CU"), 12) << lines[24]; // F2 keeps its own label
        EXPECT_EQ(columnOf(lines[24], "＜"), 34) << lines[24];
        EXPECT_EQ(columnOf(lines[24], "ﾓ-ﾄﾞ"), 49) << lines[24];
        EXPECT_EQ(columnOf(lines[24], "REP"), 63) << lines[24]; // F9, behind both
        EXPECT_EQ(columnOf(lines[24], "終了"), 70) << lines[24];
        // Nothing of the screen beyond column 80 or row 25.
        for (std::size_t row = 0; row < lines.size(); ++row) {
            // Index 25 is row 26, so this applies only to the terminal of 30 rows.
            if (row >= 25) {
                EXPECT_EQ(lines[row].find_first_not_of(' '), std::string::npos) << row;
            }
        }
        run(tmux.tmux() + " send-keys -t " + session + " q");
    }
}

// The background (SGR 40 to 47, "default" for the terminal's own) of every cell of
// styled capture rows, row by row; the rows' widths in cells.
struct Backgrounds {
    std::vector<std::string> cells; // "row,column background" for each cell not on black
    std::vector<int> widths;
};

Backgrounds backgroundsOf(const std::vector<std::string>& rows) {
    Backgrounds out;
    // Declared outside the row loop because a colour set in one row stays in force in the next
    // until a sequence changes it.
    std::string background = "default";
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::string& line = rows[row];
        int column = 0;
        std::mbstate_t state{};
        for (std::size_t at = 0; at < line.size();) {
            if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
                // The parameters lie between the bracket and the closing m. For ESC[37;40m at 0,
                // end is 7 and the five characters "37;40" are split: 37 changes nothing here, 40
                // sets the background.
                const std::size_t end = line.find('m', at);
                std::stringstream parameters(line.substr(at + 2, end - at - 2));
                for (std::string word; std::getline(parameters, word, ';');) {
                    const int value = word.empty() ? 0 : std::stoi(word);
                    if (value == 0 || value == 49) {
                        background = "default";
                    } else if (value >= 40 && value <= 47) {
                        background = std::to_string(value);
                    }
                }
                at = end + 1;
                continue;
            }
            wchar_t c = 0;
            const std::size_t n = std::mbrtowc(&c, line.c_str() + at, line.size() - at, &state);
            // The error results of mbrtowc are the largest size_t values, so the second test
            // catches them too. The row then ends early and its width comes out short.
            if (n == 0 || n > line.size() - at) {
                break;
            }
            // Unlike columnOf, this counts at least one cell for each character.
            const int width = std::max(1, wcwidth(c));
            if (background != "40") {
                // A double-width character is entered once, under its first column.
                out.cells.push_back(std::to_string(row + 1) + "," + std::to_string(column + 1) +
                                    " " + background);
            }
            column += width;
            at += n;
        }
        out.widths.push_back(column);
    }
    return out;
}

TEST_F(TerminalTest, EveryCellIsOnTheSameBlackAtEverySize) {
    static constexpr SizeCase cases[] = {{80, 25}, {100, 30}};
    int number = 0;
    for (const SizeCase& c : cases) {
        // A terminal type without background-colour erase: every cell is sent, so tmux
        // holds the background of each.
        std::string session = "black" + std::to_string(number++);
        std::string ready = tmux.dir() + "/" + session + ".ready";
        tmux.start(session, c.width, c.height,
                   "TERM=tmux-256color " + std::string(KLC_TERMINAL_PROBE) + " " + ready +
                       "; sleep 60");
        ASSERT_TRUE(waitFor([&] { return !readFile(ready).empty(); })) << session;
        std::vector<std::string> rows;
        ASSERT_TRUE(waitFor([&] {
            rows = tmux.styledCapture(session);
            return rows.size() >= 25 && rows[24].find("終了") != std::string::npos;
        })) << joined(rows);
        const Backgrounds seen = backgroundsOf(rows);
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // each offending cell with its background.
        EXPECT_EQ(seen.cells, std::vector<std::string>{}) << joined(rows);
        // One width per terminal row: 30 rows of 100 in the second case, so the area around the 80
        // by 25 screen must be filled with black as well.
        EXPECT_EQ(seen.widths, std::vector<int>(static_cast<std::size_t>(c.height), c.width))
            << joined(rows);
        run(tmux.tmux() + " send-keys -t " + session + " q");
    }
}

// At 60 by 20 the probe still opens its display and reports ready; only what it shows differs.
// After the resize no key is sent, so the display has to notice the new size by itself.
TEST_F(TerminalTest, ASmallTerminalGetsAPlainMessage) {
    std::string ready = tmux.dir() + "/small.ready";
    tmux.start("small", 60, 20, std::string(KLC_TERMINAL_PROBE) + " " + ready + "; sleep 60");
    ASSERT_TRUE(waitFor([&] { return !readFile(ready).empty(); }));
    std::vector<std::string> lines;
    EXPECT_TRUE(waitFor([&] {
        lines = tmux.capture("small");
        return !lines.empty() && lines[0].find("too small") != std::string::npos;
    })) << (lines.empty() ? "" : lines[0]);
    // Made large enough, it shows the screen.
    run(tmux.tmux() + " resize-window -t small -x 80 -y 25");
    EXPECT_TRUE(waitFor([&] {
        lines = tmux.capture("small");
        return lines.size() >= 25 && columnOf(lines[4], "日本語") == 12;
    }));
}

struct SignalCase {
    const char* name;
    int number;
    int status; // the shell's $? for the probe; 0: any failure status
};

// Saves the terminal's modes before and after the probe, ends the probe with each signal, and
// compares them. A signal's death is seen by the shell as 128 plus its number, for example 143 for
// SIGTERM (15).
TEST_F(TerminalTest, TheTerminalIsGivenBackAfterASignal) {
    static constexpr SignalCase cases[] = {
        {"term", SIGTERM, 128 + SIGTERM},
        {"hup", SIGHUP, 128 + SIGHUP},
        {"int", SIGINT, 128 + SIGINT},
        {"segv", SIGSEGV, 0},
        {"abrt", SIGABRT, 0},
        {"bus", SIGBUS, 0},
        {"fpe", SIGFPE, 0},
    };
    const std::string d = tmux.dir();
    for (const SignalCase& c : cases) {
        const std::string name = c.name;
        // The pane's shell goes on after the probe and writes .after last, so once that file has
        // text, .status is complete. The backslash before $? survives to the shell popen starts;
        // without it that shell would put in its own status instead of the probe's.
        const std::string script = "stty -g > " + d + "/" + name + ".before; " +
                                   KLC_TERMINAL_PROBE + " " + d + "/" + name +
                                   ".ready; echo \\$? > " + d + "/" + name + ".status; stty -g > " +
                                   d + "/" + name + ".after; sleep 60";
        tmux.start(name, 80, 25, script);
        ASSERT_TRUE(waitFor([&] { return !readFile(d + "/" + name + ".ready").empty(); })) << name;
        // Shows that the probe really holds the alternate screen first; otherwise the 0 expected
        // at the end would prove nothing.
        ASSERT_TRUE(waitFor([&] { return tmux.format(name, "#{alternate_on}") == "1"; })) << name;
        int pid = std::stoi(readFile(d + "/" + name + ".ready"));
        // kill with 0 or a negative number would reach whole process groups, the test's own among
        // them.
        ASSERT_GT(pid, 0);
        kill(pid, c.number);
        ASSERT_TRUE(waitFor([&] { return !readFile(d + "/" + name + ".after").empty(); })) << name;
        std::string status = readFile(d + "/" + name + ".status");
        if (c.status != 0) {
            EXPECT_EQ(status, std::to_string(c.status) + "\n") << name;
        } else {
            EXPECT_NE(status, "0\n") << name; // it still ends as the signal demands
        }
        EXPECT_EQ(readFile(d + "/" + name + ".after"), readFile(d + "/" + name + ".before"))
            << name;
        // Back on the normal screen with the cursor shown, although the probe had hidden it. The
        // trailing sleep keeps the pane alive for this query.
        EXPECT_EQ(tmux.format(name, "#{alternate_on} #{cursor_flag}"), "0 1") << name;
    }
}

struct EndCase {
    const char* name;
    const char* key;
    const char* status; // nullptr: any failure status
};

// The same check for ends the probe brings about itself. With x, std::exit does not unwind main,
// so the display's destructor does not run and the terminal must be restored another way.
TEST_F(TerminalTest, TheTerminalIsGivenBackAfterANormalEndAndAfterExit) {
    static constexpr EndCase cases[] = {
        {"quit", "q", "0\n"},    // the display's destructor
        {"exit", "x", "3\n"},    // exit() with the display still open
        {"crash", "c", nullptr}, // a fault of the program
    };
    const std::string d = tmux.dir();
    for (const EndCase& c : cases) {
        const std::string name = c.name;
        const std::string script = "stty -g > " + d + "/" + name + ".before; " +
                                   KLC_TERMINAL_PROBE + " " + d + "/" + name +
                                   ".ready; echo \\$? > " + d + "/" + name + ".status; stty -g > " +
                                   d + "/" + name + ".after; sleep 60";
        tmux.start(name, 80, 25, script);
        ASSERT_TRUE(waitFor([&] { return !readFile(d + "/" + name + ".ready").empty(); })) << name;
        // The ready file is written after the display and keyboard are set up, so the key reaches
        // the probe and not the shell.
        run(tmux.tmux() + " send-keys -t " + name + " " + c.key);
        ASSERT_TRUE(waitFor([&] { return !readFile(d + "/" + name + ".after").empty(); })) << name;
        if (c.status != nullptr) {
            EXPECT_EQ(readFile(d + "/" + name + ".status"), c.status) << name;
        } else {
            EXPECT_NE(readFile(d + "/" + name + ".status"), "0\n") << name;
        }
        EXPECT_EQ(readFile(d + "/" + name + ".after"), readFile(d + "/" + name + ".before"))
            << name;
        EXPECT_EQ(tmux.format(name, "#{alternate_on} #{cursor_flag}"), "0 1") << name;
    }
}

} // namespace
