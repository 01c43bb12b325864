// The program's requests against a real klang daemon: detection, every request's
// results and error numbers, the error number kept until the next failure.
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

using testing::KlangDaemon;

// A machine made current for the life of this object, with a link to the daemon, so that any
// Player created meanwhile talks to that daemon. The members are built in this order and destroyed
// in reverse: the link goes first, while its machine still exists.
class PlayerLink {
public:
    // Does not insist on a connection; the tests check connected() themselves, and one of them
    // expects it to fail.
    explicit PlayerLink(const KlangDaemon& daemon)
        : current_(machine_), link_(daemon.connect(machine_)) {}
    pc98::Machine& machine() { return machine_; }
    pc98::ResidentLink& link() { return *link_; }

private:
    pc98::Machine machine_;
    pc98::ScopedService<pc98::Machine> current_;
    std::unique_ptr<pc98::ResidentLink> link_;
};

TEST(PlayerDetection, ResidentDaemonIsFoundAndAnswersItsVersion) {
    struct Case {
        std::vector<std::string> options;
        bool resident;
        std::uint16_t version;
    };
    // The version word comes back unchanged, whatever it is, and has no say in detection. If
    // either part of the signature is missing the player counts as not resident, yet it still
    // answers its version.
    static const Case cases[] = {
        {{}, true, 0x0250},
        {{"--version-word", "0x01FF"}, true, 0x01FF},
        {{"--version-word", "0x0200"}, true, 0x0200},
        {{"--version-word", "0x0A00"}, true, 0x0A00},
        {{"--no-signature"}, false, 0x0250},
        {{"--no-fcall"}, false, 0x0250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        // A daemon takes its options when it starts, so each case needs a new one.
        KlangDaemon daemon(c.options);
        ASSERT_TRUE(daemon.running()) << daemon.error();
        PlayerLink link(daemon);
        ASSERT_TRUE(link.link().connected()) << link.link().error();
        Player player;
        EXPECT_EQ(player.isPlayerResident(), c.resident);
        EXPECT_EQ(player.getPlayerVersion(), c.version);
    }
}

TEST(PlayerDetection, AVectorPointingAnywhereButThePlayersEntryIsNotResident) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    PlayerLink link(daemon);
    ASSERT_TRUE(link.link().connected()) << link.link().error();
    const pc98::FarPtr entry = link.machine().getVector(0xED);
    // The cases below are built around this address, so they would mean little if it were another.
    ASSERT_EQ(entry, pc98::FarPtr(0x1000, 0x0200));
    // A program that hooked the interrupt after the player, in its own segment.
    const pc98::FarPtr hook = link.machine().addFarProcedure([](pc98::Registers&) {});
    struct Case {
        const char* what;
        pc98::FarPtr vector;
        bool resident;
    };
    // Only the exact address counts. The near misses share the segment (1000:0240), share the
    // offset (9000:0200) or lie one byte further on (1000:0201).
    const Case cases[] = {
        {"the player's entry", entry, true},
        {"a hook in another program", hook, false},
        {"elsewhere in the player's segment", pc98::FarPtr(0x1000, 0x0240), false},
        {"one byte past the entry", entry + 1, false},
        {"memory nobody maps", pc98::FarPtr(0x9000, 0x0200), false},
        {"null", pc98::FarPtr(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.machine().setVector(0xED, c.vector);
        // A new Player for each case, so nothing remembered from an earlier vector can decide the
        // answer.
        EXPECT_EQ(Player().isPlayerResident(), c.resident);
    }
    link.machine().setVector(0xED, entry); // the link takes back only its own vector
}

TEST(PlayerDetection, BothPartsOfTheSignatureComeInOneRead) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    PlayerLink link(daemon);
    ASSERT_TRUE(link.link().connected()) << link.link().error();
    const unsigned before = link.link().roundTrips();
    EXPECT_TRUE(Player().isPlayerResident());
    // Connecting may already have cost round trips, so only those made by the detection are
    // counted.
    EXPECT_EQ(link.link().roundTrips() - before, 1u);
}

TEST(PlayerDetection, NoDaemonMeansNullVectorAndNotResident) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    // Stopped before the link is made, so the connection attempt finds nobody and both vectors
    // stay null.
    daemon.stop();
    PlayerLink link(daemon);
    EXPECT_FALSE(link.link().connected());
    EXPECT_TRUE(link.machine().getVector(0xED).isNull());
    EXPECT_TRUE(link.machine().getVector(0xEE).isNull());
    Player player;
    EXPECT_FALSE(player.isPlayerResident());
    player.resetTimer(); // nothing answers: nothing happens
}

// Walks one daemon through a fixed sequence in which each step relies on the state left by the
// ones before it. At the end, the daemon's own record of requests and notifications is compared in
// full, so a request added or moved here must be added or moved there too.
TEST(PlayerRequests, EachRequestReportsItsResultAndErrorNumber) {
    // Two buffers of two songs are small enough for a few calls to reach every limit.
    KlangDaemon daemon({"--buffers", "2", "--buffer-songs", "2"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT", "one");
    daemon.writeSong("two.mdc", "second song");
    daemon.writeSong("THREE.MDT", "three");
    PlayerLink link(daemon);
    ASSERT_TRUE(link.link().connected()) << link.link().error();
    Player player;

    EXPECT_EQ(player.addSong("ONE.MDT"), 0);
    // A full path is accepted like a bare name, and the upper-case name finds the host's
    // lower-case file.
    EXPECT_EQ(player.addSong("A:\\SONGS\\TWO.MDC"), 0);
    EXPECT_EQ(player.addSong("THREE.MDT"), -1);
    EXPECT_EQ(player.lastPlayerError(), PlayerBufferFull);
    // Moves on to the empty second buffer, so the next two failures come from the file names and
    // not from a full buffer.
    EXPECT_EQ(player.stepExternalBuffer(true), 0);
    EXPECT_EQ(player.addSong("MISSING.MDT"), -1);
    EXPECT_EQ(player.lastPlayerError(), PlayerFileNotFound);
    EXPECT_EQ(player.addSong("THREE.TXT"), -1);
    EXPECT_EQ(player.lastPlayerError(), PlayerBadFileName);
    // Buffer 2 is the last one; stepping on does not wrap to the first.
    EXPECT_EQ(player.stepExternalBuffer(true), -1);
    EXPECT_EQ(player.lastPlayerError(), PlayerNoBufferThatWay);
    std::uint8_t number = 0;
    EXPECT_EQ(player.getExternalBuffer(number), 0);
    EXPECT_EQ(number, 2);
    // A success leaves the last error number alone.
    EXPECT_EQ(player.lastPlayerError(), PlayerNoBufferThatWay);
    // Back to buffer 1, which still holds both songs for the rest of the test. A second step back
    // fails, as there is nothing before it.
    EXPECT_EQ(player.stepExternalBuffer(false), 0);
    EXPECT_EQ(player.stepExternalBuffer(false), -1);
    EXPECT_EQ(player.lastPlayerError(), PlayerNoBufferThatWay);

    // Preset to a value the player does not answer here, so a call that reported success without
    // storing anything would be noticed.
    std::uint16_t setting = 0xFFFF;
    EXPECT_EQ(player.getPlaybackSetting(setting), 0);
    EXPECT_EQ(setting, 0x0001);
    EXPECT_EQ(player.setPlaybackSetting(0x1234), 0);
    EXPECT_EQ(player.getPlaybackSetting(setting), 0);
    EXPECT_EQ(setting, 0x1234);

    const BufferExtent extent = player.queryBuffer();
    EXPECT_EQ(extent.start, pc98::FarPtr(0x1000, 0x0300));
    // Two entries of 13 bytes and the closing 00h: 0300h + 26 + 1 = 031Bh, the offset just past
    // the buffer.
    EXPECT_EQ(extent.end, 0x0300 + 2 * 13 + 1);
    EXPECT_EQ(extent.second, pc98::FarPtr(0x1000, 0x0300)); // the current song's entry
    const NotifySlots slots = player.getNotifySlots();
    // These are the addresses of the slots themselves, not of the handlers in them. They lie four
    // bytes apart, the size of one far pointer.
    EXPECT_EQ(slots.first, pc98::FarPtr(0x1000, 0x01E0));
    EXPECT_EQ(slots.second, pc98::FarPtr(0x1000, 0x01E4));
    // The second entry starts 13 bytes after the first, at 1000:030D.
    const pc98::FarPtr second(0x1000, 0x0300 + 13);
    EXPECT_EQ(player.playAt(second), 0);
    // Plays the song that playAt has just made current, so the state below reports 2 and not 1.
    EXPECT_EQ(player.startPlay(0), 0);
    PlayState state = player.getPlayState();
    EXPECT_EQ(state.holdsSongs, 1);
    EXPECT_EQ(state.playing, 2);
    // This address lies inside the first entry; only the start of an entry is accepted.
    EXPECT_EQ(player.playAt(pc98::FarPtr(0x1000, 0x0301)), -1);
    EXPECT_EQ(player.lastPlayerError(), PlayerFileNotFound);
    player.stopPlay();
    // Deletes the first song while the second is current. The second entry moves to the start of
    // the buffer, and the song number follows it from 2 to 1.
    EXPECT_EQ(player.deleteSong(extent.start), 0);
    state = player.getPlayState();
    EXPECT_EQ(state.playing, 1); // the second song moved up
    EXPECT_EQ(player.clearBuffer(), 0);
    EXPECT_EQ(player.getPlayState().holdsSongs, 0);
    player.resetTimer();

    // Failed requests are recorded as well, and a backslash appears as \x5C. One queryBuffer call
    // makes two requests. Reading the last error number makes none, since the program keeps that
    // number itself.
    const std::vector<std::string> expected = {
        "addSong \"ONE.MDT\" -> ok ONE.MDT",
        "addSong \"A:\\x5CSONGS\\x5CTWO.MDC\" -> ok TWO.MDC",
        "addSong \"THREE.MDT\" -> error 2",
        "stepExternalBuffer next -> ok 2",
        "addSong \"MISSING.MDT\" -> error 3",
        "addSong \"THREE.TXT\" -> error 4",
        "stepExternalBuffer next -> error 7",
        "getExternalBuffer -> ok cl=2",
        "stepExternalBuffer prev -> ok 1",
        "stepExternalBuffer prev -> error 7",
        "getPlaybackSetting -> ok cx=0001",
        "setPlaybackSetting 1234 -> ok",
        "getPlaybackSetting -> ok cx=1234",
        "queryBuffer -> es:dx=1000:0300 cx=031B",
        "queryBuffer2 -> es:cx=1000:0300",
        "getNotifySlots -> ds:bx=1000:01E0 es:dx=1000:01E4",
        "playAt 1000:030D -> ok",
        "startPlay 0 -> ok",
        "getPlayState -> ah=01 al=02",
        "playAt 1000:0301 -> error 3",
        "stopPlay -> ok",
        "deleteSong 1000:0300 -> ok",
        "getPlayState -> ah=01 al=01",
        "clearBuffer -> ok",
        "getPlayState -> ah=00 al=00",
        "resetTimer ax=0200 bx=0008 cx=0014",
    };
    EXPECT_EQ(daemon.requests(), expected);
    // Those that change the current song or the current buffer's contents notify; the
    // slots still hold the player's own IRET.
    const std::string songChanged = "slot1 1000:01F0 ah=00 -> resident";
    // Eight notifications in all. The failed requests, the playback setting and stopPlay leave no
    // entry.
    const std::string bufferChanged = "slot2 1000:01F0 ah=04 -> resident";
    EXPECT_EQ(daemon.journalTagged("CALL"),
              (std::vector<std::string>{bufferChanged, bufferChanged,    // addSong
                                        songChanged, songChanged,        // stepExternalBuffer
                                        songChanged, songChanged,        // playAt, startPlay
                                        bufferChanged, bufferChanged})); // deleteSong, clear
}

TEST(PlayerRequests, SongStaysPlayableAfterItsFileIsDeleted) {
    KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    // Keeps the host path, which is needed to remove the file behind the player's back.
    const std::string file = daemon.writeSong("GONE.MDT", "data");
    PlayerLink link(daemon);
    ASSERT_TRUE(link.link().connected()) << link.link().error();
    Player player;
    ASSERT_EQ(player.addSong("GONE.MDT"), 0);
    // Removed only after the song was added, so what plays next can come only from the player's
    // own copy.
    ASSERT_EQ(std::remove(file.c_str()), 0);
    EXPECT_EQ(player.startPlay(0), 0);
    EXPECT_EQ(player.getPlayState().playing, 1);
    // The name is followed by 4, the length of "data": the contents are still there without the
    // file.
    EXPECT_EQ(daemon.statusValue("song 1 1"), "GONE.MDT 4");
    EXPECT_EQ(daemon.statusValue("state"), "playing");
    EXPECT_EQ(player.addSong("GONE.MDT"), -1); // but it cannot be added again
    EXPECT_EQ(player.lastPlayerError(), PlayerFileNotFound);
}

} // namespace
} // namespace klc
