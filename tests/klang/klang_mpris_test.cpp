// The player on the session bus, as desktop players and media keys see it: playerctl
// against a daemon on a private bus of the test's own.
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"
#include "tools/klang/mpris_service.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace klc::testing {
namespace {

using pc98::testing::waitFor;
using pc98::testing::WaitLimit;

// The program's path as PATH finds it; empty when it is not installed.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// An environment variable set (or unset, with nullopt) while it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        put(value);
    }
    ~ScopedVariable() { put(before_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void put(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> before_;
};

// A child with its standard output on a pipe, ended (SIGTERM) when the object goes. It
// ends with the test process too, should that die first.
class Child {
public:
    explicit Child(std::vector<std::string> argv, int outputFd = 1) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (pipeFds[1] == outputFd) {
                ::fcntl(outputFd, F_SETFD, 0);
            } else {
                ::dup2(pipeFds[1], outputFd);
            }
            // Nothing on the test's terminal: dbus-daemon and playerctl complain there.
            if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
                for (int fd = 0; fd <= 2; ++fd) {
                    if (fd != outputFd) {
                        ::dup2(null, fd);
                    }
                }
            }
            std::vector<char*> args;
            for (std::string& arg : argv) {
                args.push_back(arg.data());
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line it writes, without its newline; nullopt when none comes in time.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = WaitLimit) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{output_, POLLIN, 0};
            if (output_ < 0 || left.count() <= 0 ||
                ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[512];
            const ssize_t got = ::read(output_, chunk, sizeof(chunk));
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// A session bus of the test's own, in DBUS_SESSION_BUS_ADDRESS while it lives (so the
// daemons and playerctl the test starts use it).
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::string& dbusDaemon)
        : daemon_({dbusDaemon, "--session", "--nofork", "--print-address=3"}, 3) {
        if (auto address = daemon_.nextLine()) {
            address_ = *address;
            variable_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
        }
    }
    bool running() const { return !address_.empty(); }

private:
    Child daemon_;
    std::string address_;
    std::optional<ScopedVariable> variable_;
};

class KlangMpris : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dbusDaemon = onPath("dbus-daemon");
        playerctl_ = onPath("playerctl");
        if (dbusDaemon.empty() || playerctl_.empty()) {
            GTEST_SKIP() << "needs dbus-daemon and playerctl";
        }
        bus_.emplace(dbusDaemon);
        ASSERT_TRUE(bus_->running());
        // Songs that never end by themselves: only the test moves the player on.
        daemon_.emplace(std::vector<std::string>{"--song-ms", "600000"});
        ASSERT_TRUE(daemon_->running()) << daemon_->error();
        ASSERT_TRUE(waitFor([&] { return playerctl({"-l"}) == "klang\n"; })) << playerctl({"-l"});
        for (const char* name : {"ONE.MDT", "TWO.MDT", "THREE.MDT"}) {
            paths_.push_back(daemon_->writeSong(name));
        }
        ASSERT_EQ(daemon_->command({"add", paths_[0], paths_[1], paths_[2]}), 0);
    }

    // playerctl's standard output; its complaints go to `errors`.
    std::string playerctl(std::vector<std::string> args, int* status = nullptr) const {
        args.insert(args.begin(), playerctl_);
        std::string output;
        std::string errors;
        const int rc = runProgram(args, &output, &errors);
        if (status != nullptr) {
            *status = rc;
        }
        return output;
    }
    std::string ofKlang(std::vector<std::string> args, int* status = nullptr) const {
        args.insert(args.begin(), {"-p", "klang"});
        return playerctl(std::move(args), status);
    }

    std::string playerctl_;
    std::optional<PrivateSessionBus> bus_;
    std::optional<KlangDaemon> daemon_;
    std::vector<std::string> paths_;
};

TEST_F(KlangMpris, PlayerctlSeesThePlayerAndItsSong) {
    EXPECT_EQ(ofKlang({"status"}), "Stopped\n");
    ASSERT_EQ(daemon_->command({"play"}), 0);
    EXPECT_EQ(ofKlang({"status"}), "Playing\n");
    int status = -1;
    ofKlang({"next"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(daemon_->statusValue("current-song"), "2 TWO.MDT");
    EXPECT_EQ(ofKlang({"metadata", "xesam:title"}), "TWO.MDT\n");
    EXPECT_EQ(ofKlang({"metadata", "xesam:url"}), "file://" + paths_[1] + "\n");
    EXPECT_EQ(ofKlang({"metadata", "mpris:length"}), "600000000\n");
    EXPECT_EQ(ofKlang({"metadata", "xesam:trackNumber"}), "2\n");
    // An object path of the song's own (playerctl quotes it).
    EXPECT_EQ(ofKlang({"metadata", "mpris:trackid"}), "'/org/klang/song/2'\n");
    // The bus's command is journaled, then served as the hot key.
    const auto journal = daemon_->journal();
    const auto called = std::find(journal.begin(), journal.end(), "MPRIS Next");
    ASSERT_NE(called, journal.end());
    ASSERT_NE(called + 1, journal.end());
    EXPECT_EQ(called[1], "KEY next -> song 2");
    EXPECT_EQ(daemon_->journalTagged("MPRIS").front(), "on the session bus");
}

TEST_F(KlangMpris, EachCommandDoesWhatTheHotKeysAndScriptCommandsDo) {
    ASSERT_EQ(daemon_->command({"play"}), 0);
    struct Case {
        const char* command;
        const char* state;       // as `klang status` says it
        const char* currentSong; // likewise
        const char* busStatus;   // as playerctl says it
    };
    const Case cases[] = {
        {"pause", "paused", "1 ONE.MDT", "Paused"},
        {"pause", "paused", "1 ONE.MDT", "Paused"}, // not a toggle
        {"play", "playing", "1 ONE.MDT", "Playing"},
        {"play", "playing", "1 ONE.MDT", "Playing"},
        {"play-pause", "paused", "1 ONE.MDT", "Paused"},
        {"play-pause", "playing", "1 ONE.MDT", "Playing"},
        {"next", "playing", "2 TWO.MDT", "Playing"},
        {"previous", "playing", "1 ONE.MDT", "Playing"},
        {"previous", "playing", "3 THREE.MDT", "Playing"}, // round to the last
        {"stop", "stopped", "3 THREE.MDT", "Stopped"},
        {"pause", "stopped", "3 THREE.MDT", "Stopped"},
        {"play-pause", "playing", "3 THREE.MDT", "Playing"},
        {"stop", "stopped", "3 THREE.MDT", "Stopped"},
        {"next", "stopped", "1 ONE.MDT", "Stopped"},
        {"play", "playing", "1 ONE.MDT", "Playing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int status = -1;
        ofKlang({c.command}, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(daemon_->statusValue("state"), c.state);
        EXPECT_EQ(daemon_->statusValue("current-song"), c.currentSong);
        EXPECT_EQ(ofKlang({"status"}), std::string(c.busStatus) + "\n");
    }
}

TEST_F(KlangMpris, ListenersHearOfEveryChange) {
    ASSERT_EQ(daemon_->command({"play"}), 0);
    Child follow({playerctl_, "-p", "klang", "--follow", "metadata", "--format",
                  "{{status}} {{xesam:trackNumber}} {{xesam:title}}"});
    // Its first line is what it found; each later one follows a change the bus announced
    // (one line for each property that changed, so a change of two shows one half-way).
    EXPECT_EQ(follow.nextLine(), "Playing 1 ONE.MDT");
    struct Case {
        std::vector<std::string> klang; // a klang command
        const char* heard;
    };
    const Case cases[] = {
        {{"next"}, "Playing 2 TWO.MDT"},                         // a hot key
        {{"pause"}, "Paused 2 TWO.MDT"},                         // the play state
        {{"delete", "1"}, "Paused 1 TWO.MDT"},                   // the buffer's contents
        {{"play", "2"}, "Playing 2 THREE.MDT"},                  // a request
        {{"halt"}, "Stopped 2 THREE.MDT"},      {{"clear"}, ""}, // no song
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.klang.front());
        ASSERT_EQ(daemon_->command(c.klang), 0);
        std::vector<std::string> heard;
        while (heard.empty() || heard.back() != c.heard) {
            auto line = follow.nextLine();
            if (!line) {
                break;
            }
            heard.push_back(*line);
        }
        EXPECT_EQ(heard.empty() ? "" : heard.back(), c.heard) << ::testing::PrintToString(heard);
    }
}

TEST(MprisText, SongNamesBecomeUtf8AndPathsFileUrls) {
    struct Case {
        std::string_view shiftJis;
        std::string_view title;
    };
    const Case titles[] = {
        {"ONE.MDT", "ONE.MDT"},
        {"\x83\x5C.MDT", "\xE3\x82\xBD.MDT"},                   // trail byte 5Ch: no backslash
        {"\x95\x7C.MDC", "\xE6\x80\x96.MDC"},                   // trail byte 7Ch
        {"\x83\x61Z.MDT", "\xE3\x83\x82Z.MDT"},                 // trail byte 'a'
        {"A\x83.MDT", "A\\x83.MDT"},                            // a lead byte alone
        {"\x83\x5C\x85\x40.MDT", "\xE3\x82\xBD\\x85\\x40.MDT"}, // a code CP932 lacks
    };
    for (const Case& c : titles) {
        EXPECT_EQ(klang::busText(c.shiftJis), c.title) << c.shiftJis;
    }
    const Case urls[] = {
        {"/home/u/ONE.MDT", "file:///home/u/ONE.MDT"},
        {"/a b/%/ONE.MDT", "file:///a%20b/%25/ONE.MDT"},
        {"/x/\x83\x5C.MDT", "file:///x/%83%5C.MDT"},
        {"/x/#?;.MDT", "file:///x/%23%3F%3B.MDT"},
    };
    for (const Case& c : urls) {
        EXPECT_EQ(klang::fileUrl(c.shiftJis), c.title) << c.shiftJis;
    }
}

TEST(KlangMprisOff, WithoutABusTheDaemonSaysSoOnceAndServes) {
    struct Case {
        std::optional<std::string> address;
        std::vector<std::string> options;
        std::vector<std::string> journaled;
    };
    const Case cases[] = {
        {std::nullopt, {}, {"off: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"}},
        {"unix:path=/nonexistent/klang-test/bus",
         {},
         {"off: cannot connect to the session bus: No such file or directory"}},
        {"unix:path=/nonexistent/klang-test/bus", {"--no-mpris"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.value_or("no address") + (c.options.empty() ? "" : " --no-mpris"));
        ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
        KlangDaemon daemon(c.options);
        ASSERT_TRUE(daemon.running()) << daemon.error();
        ASSERT_EQ(daemon.command({"add", daemon.writeSong("ONE.MDT")}), 0);
        ASSERT_EQ(daemon.command({"play"}), 0);
        EXPECT_EQ(daemon.statusValue("state"), "playing");
        EXPECT_EQ(daemon.journalTagged("MPRIS"), c.journaled);
    }
}

} // namespace
} // namespace klc::testing
