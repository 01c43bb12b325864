// The link against a peer that is not a well-behaved daemon: a greeting out of the
// machine's plan is refused, and a player that stops answering is given up.
#include "platform/resident/local_socket.h"
#include "platform/resident/resident_link.h"
#include "platform/resident/wire.h"
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/wait/wait_for.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace pc98 {
namespace {

// Listens where the player would, greets each program with `welcome`, reads what it
// sends and never answers.
class SilentPlayer {
public:
    explicit SilentPlayer(const wire::Welcome& welcome) : welcome_(welcome) {
        char pattern[] = "/tmp/klang-fake-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string path = playerSocketPath(dir_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ::bind(listen_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::listen(listen_.get(), 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentPlayer() {
        ::shutdown(listen_.get(), SHUT_RDWR);
        if (peer_.valid()) {
            ::shutdown(peer_.get(), SHUT_RDWR);
        }
        thread_.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& dir() const { return dir_; }

private:
    void serve() {
        peer_.reset(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer_.valid()) {
            return;
        }
        sendAll(peer_.get(),
                wire::encodeFrame(wire::MessageType::Welcome, wire::encodeWelcome(welcome_)));
        std::uint8_t chunk[256];
        while (::recv(peer_.get(), chunk, sizeof(chunk), 0) > 0) {
        }
    }

    wire::Welcome welcome_;
    std::string dir_;
    UniqueFd listen_;
    UniqueFd peer_;
    std::thread thread_;
};

TEST(FakePlayer, GreetingOutsideTheMachinesPlanIsRefused) {
    struct Case {
        const char* what;
        wire::Welcome welcome;
    };
    static const Case cases[] = {
        {"memory over the program's code", {0x0800, 0x1000, 0x200, 0x240, 0x0400}},
        {"memory over the host buffers", {0x3000, 0x1000, 0x200, 0x240, 0x0400}},
        {"more than a segment", {0x1000, 0x10001, 0x200, 0x240, 0x0400}},
        {"entry outside the memory", {0x1000, 0x1000, 0x1000, 0x240, 0x0400}},
        {"code segment in the player's memory", {0x1000, 0x1000, 0x200, 0x240, 0x1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SilentPlayer player(c.welcome);
        Machine machine;
        ResidentLinkOptions options;
        options.runtimeDir = player.dir();
        ResidentLink link(machine, options);
        EXPECT_FALSE(link.connected());
        EXPECT_NE(link.error().find("greeting is not understood"), std::string::npos)
            << link.error();
        EXPECT_TRUE(machine.getVector(0xED).isNull());
    }
}

TEST(FakePlayer, PlayerThatStopsAnsweringIsGivenUp) {
    SilentPlayer silent({0x1000, 0x1000, 0x200, 0x240, 0x0400});
    Machine machine;
    ScopedService<Machine> current(machine);
    ResidentLinkOptions options;
    options.runtimeDir = silent.dir();
    options.replyTimeout = std::chrono::milliseconds(100);
    ResidentLink link(machine, options);
    ASSERT_TRUE(link.connected()) << link.error();
    klc::Player player;
    EXPECT_EQ(player.clearBuffer(), -1);
    EXPECT_EQ(player.lastPlayerError(), klc::PlayerLinkLost);
    EXPECT_FALSE(player.isPlayerResident()); // its memory cannot be read either
    testing::waitFor([&] { return !link.connected(); });
    EXPECT_FALSE(link.connected());
}

} // namespace
} // namespace pc98
