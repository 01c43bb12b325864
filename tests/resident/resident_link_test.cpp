// The resident link against the real daemon: where it looks, what it refuses, what it
// installs and takes away, and how the daemon meets bad peers.
#include "platform/resident/local_socket.h"
#include "platform/resident/resident_link.h"
#include "platform/resident/wire.h"
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc98 {
namespace {

using klc::testing::KlangDaemon;

// A raw connection to the daemon, for messages no link would send.
class RawPeer {
public:
    // Connects on construction. A failed connect shows only through valid(), so a test that
    // depends on the connection has to ask before it sends.
    explicit RawPeer(const KlangDaemon& daemon)
        : fd_(connectLocal(playerSocketPath(daemon.runtimeDir()))) {}
    bool valid() const { return fd_.valid(); }
    bool send(wire::MessageType type, std::span<const std::uint8_t> payload) {
        return sendAll(fd_.get(), wire::encodeFrame(type, payload));
    }
    // The bytes go out without encodeFrame, so a test can send a header that does not match what
    // follows it.
    bool sendRaw(std::span<const std::uint8_t> bytes) { return sendAll(fd_.get(), bytes); }
    // The next frame, or nullopt when the daemon closed the connection.
    std::optional<wire::Frame> receive() {
        // Each call first takes what frames_ already holds and reads the socket only when no whole
        // frame is there. One recv may bring several frames or part of one, and reading first
        // could block while a finished frame sits in the buffer.
        wire::Frame frame;
        std::uint8_t chunk[4096];
        for (;;) {
            if (frames_.next(frame) == wire::FrameReader::Status::Ready) {
                return frame;
            }
            const ssize_t got = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
            // Zero is an orderly close and a negative result an error. Both become nullopt, so a
            // reset connection counts as closed, and bytes of an unfinished frame are not
            // reported.
            if (got <= 0) {
                return std::nullopt;
            }
            frames_.feed(std::span(chunk, static_cast<std::size_t>(got)));
        }
    }
    // Sends Hello and takes exactly one frame as the answer. A closed connection and a frame of
    // another type both give false, so a caller cannot tell from the result which of them
    // happened.
    bool greet(wire::Role role = wire::Role::Program) {
        if (!send(wire::MessageType::Hello, wire::encodeHello(role))) {
            return false;
        }
        auto welcome = receive();
        return welcome && welcome->type == wire::MessageType::Welcome;
    }
    // A control connection that stays: `klang watch`'s.
    bool watch() {
        // The payload is the five bytes of the word without a terminating zero.
        const std::string_view word = "watch";
        if (!greet(wire::Role::Control) ||
            !send(wire::MessageType::Control,
                  std::span(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()))) {
            return false;
        }
        // Waiting for the reply means the daemon has handled the request before the caller opens
        // its next connection. The room test counts on that to fill the places in a known order.
        auto taken = receive();
        return taken && taken->type == wire::MessageType::ControlReply;
    }

private:
    // Owned by the peer, so destroying a RawPeer ends its connection. The room test frees the
    // daemon's places this way.
    UniqueFd fd_;
    // Lives as long as the connection because bytes received after the frame just returned belong
    // to the next receive().
    wire::FrameReader frames_;
};

// The link lives in an inner scope and the machine outside it, so the same machine can be examined
// before and after the link is destroyed.
TEST(ResidentLink, InstallsVectorsCodeSegmentAndMemoryAndTakesThemAway) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    Machine machine;
    {
        // No runtime directory given: PC98_RUNTIME_DIR (the fixture set it) is used.
        ResidentLink link(machine, ResidentLinkOptions{});
        ASSERT_TRUE(link.connected()) << link.error();
        EXPECT_EQ(machine.getVector(0xED), FarPtr(0x1000, 0x0200));
        EXPECT_EQ(machine.getVector(0xEE), FarPtr(0x1000, 0x0240));
        EXPECT_EQ(machine.codeSegment(), link.codeSegment());
        // The name fills all nine bytes and leaves no room for a terminator, which is why the
        // string below is built with an explicit length.
        std::uint8_t name[9];
        ASSERT_TRUE(machine.peek(FarPtr(0x1000, 0x0103), name));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 9), "KLANG.COM");
        EXPECT_TRUE(link.ping());
    }
    // Destroying the link must undo everything it installed: both vectors are null, the code
    // segment is 0800h again, and the address that held the name can no longer be read.
    EXPECT_TRUE(machine.getVector(0xED).isNull());
    EXPECT_TRUE(machine.getVector(0xEE).isNull());
    EXPECT_EQ(machine.codeSegment(), 0x0800);
    std::uint8_t byte = 0;
    EXPECT_FALSE(machine.peek(FarPtr(0x1000, 0x0103), std::span(&byte, 1)));
}

// Fills the daemon to a limit, checks that the link reports the daemon's own words, then frees the
// places and checks that a link gets in.
TEST(ResidentLink, APlayerWithoutRoomSaysWhyAndTheLinkKeepsIt) {
    struct Case {
        const char* what;
        int programs; // connections greeted as programs, held before the link tries
        int watchers; // then watch connections
        int raw;      // then connections that have not greeted yet
        const char* said;
    };
    // The daemon drops a connection that has not greeted within its greeting time, so
    // the last case opens only the few ungreeted ones it needs, right before the link.
    const Case cases[] = {
        {"no room for another program", 64, 0, 0, "too many connections (64)"},
        {"no room for another connection", 64, 64, 16, "too many connections (144)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KlangDaemon daemon;
        ASSERT_TRUE(daemon.running()) << daemon.error();
        std::vector<std::unique_ptr<RawPeer>> held;
        // The index alone decides what a connection becomes. In the second case 0 to 63 greet as
        // programs, 64 to 127 watch, and 128 to 143 stay silent.
        for (int i = 0; i < c.programs + c.watchers + c.raw; ++i) {
            held.push_back(std::make_unique<RawPeer>(daemon));
            ASSERT_TRUE(held.back()->valid()) << i;
            if (i < c.programs) {
                ASSERT_TRUE(held.back()->greet()) << i;
            } else if (i < c.programs + c.watchers) {
                ASSERT_TRUE(held.back()->watch()) << i;
            }
        }
        const ResidentLinkOptions options = daemon.linkOptions();
        Machine machine;
        {
            ResidentLink link(machine, options);
            EXPECT_FALSE(link.connected());
            // lastRefusal() is the daemon's bare text, while error() puts more in front of it, so
            // only the end of error() is compared.
            EXPECT_EQ(link.lastRefusal(), c.said);
            EXPECT_TRUE(link.error().ends_with(
                std::string(": the player refused the connection: ") + c.said))
                << link.error();
            EXPECT_TRUE(machine.getVector(0xED).isNull());
        }
        // With room again the next link gets in, and nothing refused it.
        held.clear();
        std::unique_ptr<ResidentLink> link;
        // The daemon notices the closed connections in its own time, so one attempt could still be
        // refused. Each try builds the new link before the assignment destroys the previous one,
        // so for a moment two links share the machine.
        EXPECT_TRUE(testing::waitFor([&] {
            link = std::make_unique<ResidentLink>(machine, options);
            return link->connected();
        })) << link->error();
        EXPECT_EQ(link->lastRefusal(), "");
    }
}

// The mode is changed after the daemon has started, so the refusal comes from the link's own check
// of the directory and not from a daemon that failed to start.
TEST(ResidentLink, RefusesARuntimeDirectoryOthersCanEnter) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    ASSERT_EQ(::chmod(daemon.runtimeDir().c_str(), 0755), 0);
    Machine machine;
    ResidentLink link(machine, daemon.linkOptions());
    EXPECT_FALSE(link.connected());
    EXPECT_NE(link.error().find("mode must be 0700"), std::string::npos) << link.error();
    EXPECT_TRUE(machine.getVector(0xED).isNull());
    ::chmod(daemon.runtimeDir().c_str(), 0700);
}

// Runs one table of directories against a daemon that keeps running. The last row is the directory
// in its proper state and must connect, which shows that the refusals before it come from the
// changed condition alone.
TEST(ResidentLink, RefusesEveryRuntimeDirectoryThatIsNotPrivate) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    const std::string dir = daemon.runtimeDir();
    const std::string alias = daemon.songDir() + "/alias";
    ASSERT_EQ(::symlink(dir.c_str(), alias.c_str()), 0);
    const std::string file = daemon.songDir() + "/plain";
    // The file gets the mode a good directory would have, so only its type is wrong. If open
    // fails, close(-1) fails as well and the assertion catches both.
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0700)), 0);
    struct Case {
        const char* what;
        std::string runtimeDir;
        mode_t mode;         // of the daemon's directory meanwhile
        bool otherOwner;     // the daemon's directory handed to another user meanwhile
        const char* because; // in the link's error
    };
    const Case cases[] = {
        {"group may list it", dir, 0750, false, "mode must be 0700"},
        {"others may enter it", dir, 0701, false, "mode must be 0700"},
        {"a symbolic link to it", alias, 0700, false, "not a directory"},
        {"a plain file", file, 0700, false, "not a directory"},
        {"missing", dir + "/missing", 0700, false, "No such file or directory"},
        {"owned by another user", dir, 0700, true, "owned by another user"},
        {"the directory itself", dir, 0700, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0) {
            continue; // only root can give a directory away
        }
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        if (c.otherOwner) {
            // A group of -1 tells chown to leave the group as it is, so only the owner changes.
            ASSERT_EQ(::chown(dir.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        Machine machine;
        ResidentLinkOptions options;
        options.runtimeDir = c.runtimeDir;
        // The directory is examined while the link is constructed. Mode and owner are put back
        // right afterwards, before the results are checked, so that a case cannot spoil the next
        // one.
        ResidentLink link(machine, options);
        ::chmod(dir.c_str(), 0700);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        }
        if (c.because == nullptr) {
            EXPECT_TRUE(link.connected()) << link.error();
            continue;
        }
        EXPECT_FALSE(link.connected());
        EXPECT_NE(link.error().find(c.because), std::string::npos) << link.error();
        EXPECT_TRUE(machine.getVector(0xED).isNull());
    }
    // The control command refuses what the link refuses.
    std::string output;
    // The symbolic link is still in place here, so it can be given to the command. It is removed
    // only after this check.
    EXPECT_EQ(klc::testing::runProgram(
                  {klc::testing::klangBinary(), "--runtime-dir", alias, "status"}, &output),
              1);
    EXPECT_NE(output.find("not a directory"), std::string::npos) << output;
    ::unlink(alias.c_str());
}

// Two separate refusals: a second start in a directory already served, and a start in a directory
// with the wrong mode.
TEST(ResidentLink, DaemonRefusesToStartInAnUnsafeDirectoryOrTwice) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    std::string output;
    EXPECT_EQ(daemon.command({"start"}, &output), 1);
    EXPECT_NE(output.find("already running"), std::string::npos) << output;

    const std::string open = daemon.runtimeDir() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    // The umask can take bits away from the mode given to mkdir. With a umask of 077 the directory
    // would end up as 0700 and pass the check, so chmod sets 0755 exactly.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    EXPECT_EQ(klc::testing::runProgram(
                  {klc::testing::klangBinary(), "--runtime-dir", open, "start"}, &output),
              1);
    EXPECT_NE(output.find("mode must be 0700"), std::string::npos) << output;
    struct stat st {};
    // A refused start must leave no socket behind. lstat does not follow links, so even a dangling
    // symbolic link of that name would be found.
    EXPECT_NE(::lstat((open + "/klang.sock").c_str(), &st), 0);
}

TEST(ResidentLink, ProgramWritesOnlyTheSlotsAndReadsOnlyTheMemory) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    Machine machine;
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    const std::uint8_t bytes[] = {0x01, 0x3B, 'X'};
    // Both pokes aim at addresses that can be read, so it is writing that is refused. Each refusal
    // leaves one BAD entry, which the count at the end relies on.
    EXPECT_FALSE(machine.poke(FarPtr(0x1000, 0x0300), bytes)); // the song buffer is the player's
    EXPECT_FALSE(machine.poke(FarPtr(0x1000, 0x0103), bytes)); // so is its name
    // A far pointer in memory order, low byte first and offset before segment: 10 00 is offset
    // 0010h and 00 05 is segment 0500h, which the status shows as 0500:0010.
    const std::uint8_t slot[] = {0x10, 0x00, 0x00, 0x05};
    EXPECT_TRUE(machine.poke(FarPtr(0x1000, 0x01E4), slot));
    std::uint8_t back[4] = {};
    ASSERT_TRUE(machine.peek(FarPtr(0x1000, 0x01E4), back));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), std::vector<std::uint8_t>(slot, slot + 4));
    EXPECT_EQ(daemon.statusValue("slot2"), "0500:0010 gone");
    // Starts as AAh so that the 00h read back must come from the player. A 01h would mean that the
    // first refused poke had been written after all.
    std::uint8_t buffer = 0xAA;
    ASSERT_TRUE(machine.peek(FarPtr(0x1000, 0x0300), std::span(&buffer, 1)));
    EXPECT_EQ(buffer, 0x00);
    EXPECT_EQ(daemon.journalTagged("BAD").size(), 2u);
}

// Pins down the cost of a read: one exchange whatever its length, no caching between equal reads,
// and no exchange at all for a range the machine refuses.
TEST(ResidentLink, EachReadIsOneRoundTripCarryingExactlyItsBytes) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    Machine machine;
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    struct Case {
        FarPtr at;
        std::size_t length;
        unsigned roundTrips; // 0: the machine refuses it without asking the player
    };
    const Case cases[] = {
        {FarPtr(0x1000, 0x0103), 9, 1},
        {FarPtr(0x1000, 0x0300), 1, 1},
        {FarPtr(0x1000, 0x0300), 1, 1}, // the same bytes again: asked again
        {FarPtr(0x1000, 0x0000), 0x0300, 1},
        {FarPtr(0x1000, 0xFFF0), 16, 0}, // past the player's memory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.offset);
        std::vector<std::uint8_t> bytes(c.length);
        // Both counters run on for the life of the link, so each case compares them with their
        // values just before its own peek.
        const unsigned trips = link->roundTrips();
        const std::uint64_t carried = link->memoryBytesRead();
        EXPECT_EQ(machine.peek(c.at, bytes), c.roundTrips != 0);
        EXPECT_EQ(link->roundTrips() - trips, c.roundTrips);
        EXPECT_EQ(link->memoryBytesRead() - carried, c.roundTrips != 0 ? c.length : 0);
    }
}

// One program changes the song buffer while another has already read it. After its notification
// the first program must see the new byte and not the one it read before.
TEST(ResidentLink, ReadAfterANotificationSeesWhatThePlayerChanged) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("NEW.MDT");
    Machine first;
    auto firstLink = daemon.connect(first);
    ASSERT_TRUE(firstLink->connected()) << firstLink->error();
    {
        // klc::Player works on whichever machine is current. The scope ends before the second
        // machine is made current in the same way.
        ScopedService<Machine> current(first);
        klc::Player player;
        static_cast<void>(player.setNotifyHandler1(first.addFarProcedure(klc::onPlayerNotify)));
    }
    // Reads the byte once before the change, so that a remembered value of 00h would be caught by
    // the second read.
    std::uint8_t byte = 0xAA;
    ASSERT_TRUE(first.peek(FarPtr(0x1000, 0x0300), std::span(&byte, 1)));
    ASSERT_EQ(byte, 0x00);

    Machine second;
    auto secondLink = daemon.connect(second);
    ASSERT_TRUE(secondLink->connected()) << secondLink->error();
    {
        ScopedService<Machine> current(second);
        klc::Player player;
        ASSERT_EQ(player.addSong("NEW.MDT"), 0);
    }
    ASSERT_TRUE(daemon.event(1, 0));
    // The result of the wait is not used. On a timeout the count is still 0, and the assertion
    // that follows fails and shows it.
    testing::waitFor([&] { return firstLink->notificationsRun() != 0; });
    ASSERT_EQ(firstLink->notificationsRun(), 1u);
    ASSERT_TRUE(first.peek(FarPtr(0x1000, 0x0300), std::span(&byte, 1)));
    EXPECT_EQ(byte, 0x01);
}

TEST(ResidentLink, RequestsWithAddressesOutsideTheMemoryFail) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    Machine machine;
    ScopedService<Machine> current(machine);
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    klc::Player player;
    // The first three lie in another segment, at the very end of the player's segment, and at the
    // null pointer. The last is readable memory, but no song has been added there.
    static const FarPtr positions[] = {FarPtr(0x3000, 0), FarPtr(0x1000, 0xFFFF), FarPtr(0, 0),
                                       FarPtr(0x1000, 0x0300)};
    for (FarPtr at : positions) {
        EXPECT_EQ(player.playAt(at), -1);
        EXPECT_EQ(player.deleteSong(at), -1);
        EXPECT_EQ(player.lastPlayerError(), klc::PlayerFileNotFound);
    }
    // An addSong name that cannot be read is refused as a bad name.
    Registers regs;
    // Goes through the interrupt directly, so the test can choose the segment of the name itself.
    // Nothing in this test puts memory at 9000h.
    regs.setAh(0x07);
    regs.es = 0x9000;
    machine.raise(0xED, regs);
    EXPECT_TRUE(regs.carry);
    EXPECT_EQ(regs.al(), 4);
    // An unknown function is refused too.
    regs = Registers();
    // The registers were reset first, so the carry flag and AL checked below cannot be left over
    // from the refused addSong.
    regs.setAh(0x42);
    machine.raise(0xED, regs);
    EXPECT_TRUE(regs.carry);
    EXPECT_EQ(regs.al(), 1);
}

// Sends five bad messages over three connections. Some must cost the peer its connection and
// others only get a refusal, and afterwards the daemon must still serve an ordinary link.
TEST(ResidentLink, DaemonSurvivesMalformedPeers) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    {
        RawPeer peer(daemon);
        ASSERT_TRUE(peer.valid());
        const std::uint8_t request[] = {0};
        peer.send(wire::MessageType::Request, request); // before any greeting
        EXPECT_FALSE(peer.receive());
    }
    {
        RawPeer peer(daemon);
        // The header announces a body of more than two billion bytes and none follows. The daemon
        // must close the connection on the header alone instead of waiting for the rest.
        const std::uint8_t hugeFrame[] = {0x02, 0xFF, 0xFF, 0xFF, 0x7F};
        peer.sendRaw(hugeFrame);
        EXPECT_FALSE(peer.receive());
    }
    {
        RawPeer peer(daemon);
        ASSERT_TRUE(peer.greet());
        // Three bytes are too few for a request, but the frame around them is sound. The peer gets
        // a reply with carry set and error 1, and its connection stays open for the next message.
        const std::uint8_t truncated[] = {0x00, 0x00, 0x01};
        ASSERT_TRUE(peer.send(wire::MessageType::Request, truncated));
        auto reply = peer.receive();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->type, wire::MessageType::Reply);
        auto regs = wire::decodeRegisters(reply->payload);
        ASSERT_TRUE(regs);
        EXPECT_TRUE(regs->carry);
        EXPECT_EQ(regs->al(), 1);
        // FFFFFFF0h + 20h is 100000010h, which wraps to 10h in 32 bits. A range check that adds in
        // 32 bits would take this read for a small valid one.
        ASSERT_TRUE(
            peer.send(wire::MessageType::ReadMemory, wire::encodeReadMemory({0xFFFFFFF0u, 0x20})));
        reply = peer.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, std::vector<std::uint8_t>{0});
        // An unknown message type ends the connection, unlike the two refused messages before it.
        ASSERT_TRUE(peer.send(static_cast<wire::MessageType>(0x55), {}));
        EXPECT_FALSE(peer.receive());
    }
    // Still serving.
    Machine machine;
    ScopedService<Machine> current(machine);
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    klc::Player player;
    EXPECT_EQ(player.getPlayerVersion(), 0x0250);
    // One entry for each bad message: the request before the greeting, the huge frame, the
    // truncated request, the read out of range and the unknown type.
    EXPECT_EQ(daemon.journalTagged("BAD").size(), 5u);
}

TEST(ResidentLink, RequestsFailCleanlyOnceTheDaemonIsGone) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    Machine machine;
    ScopedService<Machine> current(machine);
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    daemon.stop();
    // The link learns of the stopped daemon with some delay. The wait's result is ignored because
    // the next line checks the same condition and reports a failure.
    testing::waitFor([&] { return !link->connected(); });
    EXPECT_FALSE(link->connected());
    klc::Player player;
    // With no daemon to answer, the call must still return. The error code read afterwards tells a
    // lost link from a refusal by the player.
    EXPECT_EQ(player.clearBuffer(), -1);
    EXPECT_EQ(player.lastPlayerError(), klc::PlayerLinkLost);
    EXPECT_FALSE(player.isPlayerResident());
    char name[12];
    EXPECT_EQ(player.firstBufferEntry(name), -1);
}

} // namespace
} // namespace pc98
