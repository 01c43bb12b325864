// Both ends of the link check that the other end runs as the same user. The peer of
// another user is a child whose effective user is "nobody" while its file-system user
// stays ours, so that it can reach the private runtime directory and yet its socket
// names another user. Changing users needs root: elsewhere these cases are skipped.
#include "platform/resident/local_socket.h"
#include "platform/resident/resident_link.h"
#include "platform/resident/wire.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc98 {
namespace {

constexpr uid_t OtherUser = 65534;

// What the child reports through its exit status.
enum ChildResult { Refused = 0, Answered = 1, SetupFailed = 2 };

// In the child: takes on the other user for sockets only. False when that fails.
bool becomeOtherUser() {
    if (::setresuid(0, OtherUser, 0) != 0) {
        return false;
    }
    ::setfsuid(0);
    return ::geteuid() == OtherUser && ::setfsuid(static_cast<uid_t>(-1)) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int waitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct UserCase {
    const char* what;
    bool otherUser;
};
constexpr UserCase userCases[] = {{"same user", false}, {"another user", true}};

TEST(PeerUser, DaemonRefusesAProgramOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    klc::testing::KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    sockaddr_un address{};
    ASSERT_TRUE(fillAddress(playerSocketPath(daemon.runtimeDir()), address));
    const auto hello =
        wire::encodeFrame(wire::MessageType::Hello, wire::encodeHello(wire::Role::Program));
    for (const UserCase& c : userCases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.otherUser && !becomeOtherUser()) {
                ::_exit(SetupFailed);
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 ||
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                ::_exit(SetupFailed);
            }
            // A daemon that refuses may close before the greeting is through.
            if (!sendAll(fd, hello)) {
                ::_exit(Refused);
            }
            std::uint8_t byte = 0;
            ::_exit(::recv(fd, &byte, 1, 0) == 1 ? Answered : Refused);
        }
        EXPECT_EQ(waitChild(child), c.otherUser ? Refused : Answered);
    }
    // The daemon journals a connection on its own time: wait a bounded while for both.
    long refused = 0;
    long connected = 0;
    testing::waitFor([&] {
        const auto lines = daemon.journalTagged("LINK");
        refused = std::count(lines.begin(), lines.end(), "refused a peer of another user");
        connected = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(" connected, code segment ") != std::string::npos;
        });
        return refused >= 1 && connected >= 1;
    });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(connected, 1);
}

TEST(PeerUser, ProgramRefusesAPlayerOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    for (const UserCase& c : userCases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/klang-peer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string dir = pattern;
        sockaddr_un address{};
        ASSERT_TRUE(fillAddress(playerSocketPath(dir), address));
        const auto welcome =
            wire::encodeFrame(wire::MessageType::Welcome,
                              wire::encodeWelcome({0x1000, 0x1000, 0x200, 0x240, 0x0400}));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            if (c.otherUser && !becomeOtherUser()) {
                ::_exit(SetupFailed);
            }
            // A player that greets whoever comes, then waits for the program to leave.
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (listener < 0 ||
                ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
                    0 ||
                ::listen(listener, 1) != 0 || ::write(ready[1], "r", 1) != 1) {
                ::_exit(SetupFailed);
            }
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0 || !sendAll(peer, welcome)) {
                ::_exit(SetupFailed);
            }
            std::uint8_t chunk[256];
            while (::recv(peer, chunk, sizeof(chunk), 0) > 0) {
            }
            ::_exit(Refused);
        }
        ::close(ready[1]);
        char said = 0;
        const bool started = ::read(ready[0], &said, 1) == 1;
        ::close(ready[0]);
        if (started) {
            Machine machine;
            ResidentLinkOptions options;
            options.runtimeDir = dir;
            ResidentLink link(machine, options);
            EXPECT_EQ(link.connected(), !c.otherUser) << link.error();
            EXPECT_EQ(machine.getVector(0xED).isNull(), c.otherUser);
            if (c.otherUser) {
                EXPECT_NE(link.error().find("belongs to another user"), std::string::npos)
                    << link.error();
            }
        } else {
            ADD_FAILURE() << "the other player did not start";
            ::kill(child, SIGKILL);
        }
        waitChild(child);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

} // namespace
} // namespace pc98
