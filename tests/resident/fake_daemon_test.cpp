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
#include <vector>

namespace pc98 {
namespace {

// Listens where the player would, greets each program with `welcome` and reads what it
// sends. Silent, it never answers; otherwise it answers each read of its memory with
// zeros and sends a call right behind the reply, in the same write, as a player whose
// event comes just as it answers may.
class FakePlayer {
public:
    enum class Answers { Never, ReadsWithACall };
    explicit FakePlayer(const wire::Welcome& welcome, Answers answers = Answers::Never)
        : welcome_(welcome), answers_(answers) {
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
    ~FakePlayer() {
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
        wire::FrameReader frames;
        std::uint8_t chunk[256];
        for (ssize_t got; (got = ::recv(peer_.get(), chunk, sizeof(chunk), 0)) > 0;) {
            frames.feed(std::span(chunk, static_cast<std::size_t>(got)));
            for (wire::Frame frame; answers_ == Answers::ReadsWithACall &&
                                    frames.next(frame) == wire::FrameReader::Status::Ready;) {
                const auto range = wire::decodeReadMemory(frame.payload);
                if (frame.type != wire::MessageType::ReadMemory || !range) {
                    continue;
                }
                std::vector<std::uint8_t> data(range->length + 1, 0);
                data[0] = 1;
                std::vector<std::uint8_t> out =
                    wire::encodeFrame(wire::MessageType::MemoryData, data);
                wire::Call call;
                call.id = 1;
                call.address = FarPtr(0xF000, 0x0010); // no procedure of the program: an IRET
                const std::vector<std::uint8_t> notify =
                    wire::encodeFrame(wire::MessageType::Call, wire::encodeCall(call));
                out.insert(out.end(), notify.begin(), notify.end());
                sendAll(peer_.get(), out);
            }
        }
    }

    wire::Welcome welcome_;
    Answers answers_;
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
        FakePlayer player(c.welcome);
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
    FakePlayer silent({0x1000, 0x1000, 0x200, 0x240, 0x0400});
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

// A call that comes in the same read as a reply runs, though no more input follows it.
TEST(FakePlayer, ACallRightBehindAReplyRuns) {
    FakePlayer fake({0x1000, 0x1000, 0x200, 0x240, 0x0400}, FakePlayer::Answers::ReadsWithACall);
    Machine machine;
    ScopedService<Machine> current(machine);
    ResidentLinkOptions options;
    options.runtimeDir = fake.dir();
    ResidentLink link(machine, options);
    ASSERT_TRUE(link.connected()) << link.error();
    std::uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_TRUE(machine.peek(FarPtr(0x1000, 0x0300), bytes));
    EXPECT_EQ(bytes[0], 0x00);
    testing::waitFor([&] { return link.notificationsRun() != 0; });
    EXPECT_EQ(link.notificationsRun(), 1u);
}

} // namespace
} // namespace pc98
