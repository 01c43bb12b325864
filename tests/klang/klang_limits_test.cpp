// The daemon against peers that flood, hold or break the link, and the control command
// against a daemon that does not answer.
#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/klang/linked_program.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace klc::testing {
namespace {

namespace wire = pc98::wire;
using Clock = std::chrono::steady_clock;

// An upper bound for waits that should end much sooner; a passing test seldom comes near it.
constexpr auto Generous = std::chrono::seconds(10);

// A peer speaking the link's frames by hand.
class RawPeer {
public:
    explicit RawPeer(const KlangDaemon& daemon)
        : fd_(pc98::connectLocal(pc98::playerSocketPath(daemon.runtimeDir()))) {}
    bool valid() const { return fd_.valid(); }
    // True means only that the bytes were handed to the socket. The payload is not checked, which
    // lets a test send malformed messages.
    bool send(wire::MessageType type, std::span<const std::uint8_t> payload) {
        return pc98::sendAll(fd_.get(), wire::encodeFrame(type, payload));
    }
    // The next frame; nullopt when the daemon closed the connection or nothing came
    // within `timeout`.
    std::optional<wire::Frame> receive(std::chrono::milliseconds timeout = Generous) {
        // Fixed once for the whole call, so bytes that trickle in cannot stretch the wait.
        const auto deadline = Clock::now() + timeout;
        wire::Frame frame;
        std::uint8_t chunk[4096];
        for (;;) {
            // Looks at the bytes already held before waiting: one recv can bring several frames,
            // and polling first would wait for data that has already arrived.
            if (frames_.next(frame) == wire::FrameReader::Status::Ready) {
                return frame;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{fd_.get(), POLLIN, 0};
            // The time left is tested first because poll takes a negative timeout as "wait for
            // ever".
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            const ssize_t got = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
            // Zero is an orderly close and a negative value an error; both count as closed.
            // Running out of time does not, so closed() tells the two empty results apart.
            if (got <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            // May be only part of a frame. The reader is a member, so the part is kept for the
            // next round or the next call.
            frames_.feed(std::span(chunk, static_cast<std::size_t>(got)));
        }
    }
    bool closed() const { return closed_; }
    bool greet(wire::Role role) {
        if (!send(wire::MessageType::Hello, wire::encodeHello(role))) {
            return false;
        }
        // Waiting for the Welcome means the daemon has taken this peer on before the test goes
        // further. A refused peer gets another type of frame, and greet is then false.
        auto welcome = receive();
        return welcome && welcome->type == wire::MessageType::Welcome;
    }
    bool ping() {
        // Takes whatever frame comes next as the answer, so replies to earlier messages must have
        // been read before.
        auto pong = send(wire::MessageType::Ping, {}) ? receive() : std::nullopt;
        return pong && pong->type == wire::MessageType::Pong;
    }

private:
    pc98::UniqueFd fd_;
    wire::FrameReader frames_;
    bool closed_ = false;
};

// Gives an empty string when the file cannot be opened, which the size checks then report.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KlangLimits, JournalStaysUnderItsCapAndKeepsTheNewestLines) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    RawPeer peer(daemon);
    ASSERT_TRUE(peer.greet(wire::Role::Program));
    // Refused names, shown byte by byte as \x01: lines of about 540 bytes.
    wire::Request request;
    request.regs.setAh(0x07);
    // Each of these bytes takes four characters in the journal, so a short message makes a long
    // line.
    request.dosName = std::string(wire::MaxDosName - 1, '\x01');
    constexpr int Batches = 50;
    constexpr int PerBatch = 100;
    for (int batch = 0; batch < Batches; ++batch) {
        for (int i = 0; i < PerBatch; ++i) {
            ASSERT_TRUE(peer.send(wire::MessageType::Request, wire::encodeRequest(request)));
        }
        // Reading the replies after every hundred requests keeps the unread ones few, so neither
        // side blocks on a full socket.
        for (int i = 0; i < PerBatch; ++i) {
            ASSERT_TRUE(peer.receive());
        }
    }
    request.dosName = "LAST.TXT";
    ASSERT_TRUE(peer.send(wire::MessageType::Request, wire::encodeRequest(request)));
    // The reply shows that the last request has been dealt with before the file is read.
    ASSERT_TRUE(peer.receive());

    const std::string journal = readFile(daemon.runtimeDir() + "/klang.journal");
    const std::size_t lineSize =
        4 * (wire::MaxDosName - 1) + std::string("ED addSong \"\" -> error 4\n").size();
    // 5000 lines of about 540 bytes are some 2.7 million bytes, above the 2 MiB that is twice the
    // cap.
    ASSERT_GT(Batches * PerBatch * lineSize, 2u << 20); // the cap was passed more than once
    EXPECT_LE(journal.size(), 1u << 20);
    // A quarter of the cap: trimming may discard much, but it must not empty the file.
    EXPECT_GE(journal.size(), 1u << 18); // the newest lines are kept, not dropped
    EXPECT_TRUE(journal.ends_with("ED addSong \"LAST.TXT\" -> error 4\n")) << journal.substr(0, 80);
    // Whole lines only, from the first one on.
    std::istringstream lines(journal);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(line.starts_with("ED addSong \"") && line.ends_with("\" -> error 4")) << line;
    }
    // getline also returns a last piece that has no newline; equal counts show that the final line
    // is complete.
    EXPECT_EQ(count, static_cast<std::size_t>(std::count(journal.begin(), journal.end(), '\n')));
    // `klang journal` prints the same file.
    std::string printed;
    ASSERT_EQ(daemon.command({"journal"}, &printed), 0);
    EXPECT_EQ(printed, journal);
    struct stat st {};
    // The journal's .new companion must not be left behind.
    EXPECT_NE(::lstat((daemon.runtimeDir() + "/klang.journal.new").c_str(), &st), 0);
}

TEST(KlangLimits, APeerThatDoesNotGreetIsDroppedAGreetedOneStays) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    RawPeer silent(daemon);
    RawPeer greeted(daemon);
    ASSERT_TRUE(silent.valid());
    ASSERT_TRUE(greeted.greet(wire::Role::Control));
    // Blocks until the daemon hangs up, which its 2 s limit should bring about well within the ten
    // seconds allowed.
    EXPECT_FALSE(silent.receive(Generous));
    EXPECT_TRUE(silent.closed());
    // This peer has by now been idle about as long as the silent one, so it is the greeting that
    // kept it.
    EXPECT_TRUE(greeted.ping());
    const auto bad = daemon.journalTagged("BAD");
    // Exactly one line: the greeted peer caused no complaint.
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_TRUE(bad[0].ends_with(" dropped: no greeting within 2 s")) << bad[0];
}

TEST(KlangLimits, APeerThatKeepsSendingMalformedMessagesIsDropped) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    RawPeer peer(daemon);
    ASSERT_TRUE(peer.greet(wire::Role::Program));
    // Too short to be a request, though the frame around it is well formed, so the daemon can
    // answer it and read on.
    const std::uint8_t truncated[] = {0x00, 0x01};
    const auto malformed = [&] {
        auto reply =
            peer.send(wire::MessageType::Request, truncated) ? peer.receive() : std::nullopt;
        return reply && reply->type == wire::MessageType::Reply;
    };
    // Seven is one short of the limit of eight in a row.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(malformed()) << i;
    }
    ASSERT_TRUE(peer.ping()); // a good message: the count starts again
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(malformed()) << i;
    }
    EXPECT_TRUE(peer.ping());
    // The eighth reply still arrives; the connection is closed only after it.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(malformed()) << i; // each is still answered
    }
    EXPECT_FALSE(peer.receive());
    EXPECT_TRUE(peer.closed());
    const auto bad = daemon.journalTagged("BAD");
    // 7 + 7 + 8 refused messages and one line for the drop, 23 in all.
    ASSERT_EQ(bad.size(), 7u + 7u + 8u + 1u);
    EXPECT_TRUE(bad.back().ends_with(" dropped: 8 malformed messages in a row")) << bad.back();
}

TEST(KlangLimits, PastTheLimitNewConnectionsAreToldWhy) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    std::vector<std::unique_ptr<RawPeer>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawPeer>(daemon));
        // Each greeting is completed before the next peer connects, so all 64 places are taken
        // when the extra one arrives.
        ASSERT_TRUE(held.back()->greet(wire::Role::Control)) << i;
    }
    RawPeer refused(daemon);
    ASSERT_TRUE(refused.send(wire::MessageType::Hello, wire::encodeHello(wire::Role::Control)));
    const auto reason = refused.receive();
    ASSERT_TRUE(reason);
    // The refusal comes in place of a Welcome, and as a control reply, the type whose text the
    // klang command can print.
    EXPECT_EQ(reason->type, wire::MessageType::ControlReply);
    const std::string said(reason->payload.begin(), reason->payload.end());
    // The zero byte is added as a string of its own, because a literal that began with it would be
    // taken as empty.
    EXPECT_EQ(said, std::string(1, '\0') + "too many connections (64)\n");
    EXPECT_FALSE(refused.receive());

    std::string output;
    std::string errors;
    const std::vector<std::string> status = {klangBinary(), "--runtime-dir", daemon.runtimeDir(),
                                             "status"};
    EXPECT_EQ(runProgram(status, &output, &errors), 1);
    EXPECT_EQ(errors, "too many connections (64)\n");
    held.pop_back();
    int rc = 1;
    // The daemon notices the closed peer in its own time, so the command is repeated until a place
    // is free or ten seconds pass. `rc` starts at 1 so that it runs at least once.
    for (const auto deadline = Clock::now() + Generous; rc != 0 && Clock::now() < deadline;) {
        rc = runProgram(status, &output, &errors);
    }
    EXPECT_EQ(rc, 0) << errors;
    EXPECT_TRUE(held.front()->ping()); // the others were kept all along
}

TEST(KlangLimits, WatchersAndProgramsEachHaveTheirOwnRoom) {
    // Fills one kind to its limit and then tries both: the same kind must be refused and the other
    // must still get in. A new daemon for each round starts with no places taken.
    for (const wire::Role full : {wire::Role::Control, wire::Role::Program}) {
        const bool watchers = full == wire::Role::Control;
        SCOPED_TRACE(watchers ? "64 watchers" : "64 programs");
        KlangDaemon daemon;
        ASSERT_TRUE(daemon.running()) << daemon.error();
        std::vector<std::unique_ptr<RawPeer>> held;
        for (int i = 0; i < 64; ++i) {
            held.push_back(std::make_unique<RawPeer>(daemon));
            ASSERT_TRUE(held.back()->greet(full)) << i;
            if (watchers) {
                const std::string_view watch = "watch";
                // Greeting as Control does not make a watcher; this command does. Its bytes are
                // sent without a terminating zero.
                ASSERT_TRUE(held.back()->send(
                    wire::MessageType::Control,
                    std::span(reinterpret_cast<const std::uint8_t*>(watch.data()), watch.size())));
                // The reply confirms that the peer is a watcher before the next one connects, and
                // leaves nothing unread ahead of the event checked later.
                const auto taken = held.back()->receive();
                ASSERT_TRUE(taken && taken->type == wire::MessageType::ControlReply) << i;
            }
        }
        // One more of the same kind is turned away and told why.
        RawPeer refused(daemon);
        ASSERT_TRUE(refused.send(wire::MessageType::Hello, wire::encodeHello(full)));
        const auto reason = refused.receive();
        ASSERT_TRUE(reason);
        EXPECT_EQ(std::string(reason->payload.begin(), reason->payload.end()),
                  std::string(1, '\0') + "too many connections (64)\n");
        EXPECT_FALSE(refused.receive());
        // The other kind still gets in and is served.
        if (watchers) {
            LinkedProgram program(daemon);
            ASSERT_TRUE(program.connected()) << program.link().error();
            daemon.writeSong("ONE.MDT");
            // A clear carry means the song was added; its file was written first so that there was
            // something to find.
            EXPECT_FALSE(program.addSong("ONE.MDT").carry);
            // The watchers were kept all along, and see what the program did.
            const auto seen = held.front()->receive();
            ASSERT_TRUE(seen);
            EXPECT_NE(std::string(seen->payload.begin(), seen->payload.end()).find("ah 04"),
                      std::string::npos);
        } else {
            // The question itself travels over a control connection, so an answer shows that 64
            // programs do not shut those out.
            EXPECT_EQ(daemon.statusValue("clients"), "64");
            EXPECT_TRUE(held.front()->ping());
        }
    }
}

TEST(KlangLimits, ControlCommandsGiveUpOnADaemonThatDoesNotAnswer) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    // A stopped process keeps its listening socket and the system still completes connections to
    // it, so the commands connect and then wait in vain.
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    // A command waiting for its reply, and watch waiting to be taken on.
    for (const char* command : {"status", "watch"}) {
        SCOPED_TRACE(command);
        std::string output;
        std::string errors;
        const auto start = Clock::now();
        const int rc = runProgram({klangBinary(), "--runtime-dir", daemon.runtimeDir(), command},
                                  &output, &errors);
        // Shows that the command gives up by itself: the daemon stays stopped through both rounds.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(errors, "klang: the player does not answer\n");
    }
    // The loop uses only EXPECT, so the daemon is woken even when a check fails.
    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);
    // After waking, the daemon must still serve new commands in spite of the two peers that gave
    // up.
    EXPECT_EQ(daemon.statusValue("state"), "stopped");
}

} // namespace
} // namespace klc::testing
