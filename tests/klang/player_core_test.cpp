// The resident player's core without sockets: names, the memory image, the requests'
// bookkeeping and the play clock on a clock the test moves.
#include "tools/klang/player_core.h"

#include <gtest/gtest.h>
#include <map>

namespace klang {
namespace {

using pc98::FarPtr;
using pc98::Registers;

// Gives the padded directory form of a name, or "refused" when toDirectoryName returns false. An
// accepted name fills all 11 bytes, as in "SONG    MDT", so the seven-letter marker cannot be
// mistaken for one.
std::string directoryName(std::string_view dosName) {
    std::array<std::uint8_t, NameSize> out{};
    if (!toDirectoryName(dosName, out)) {
        return "refused";
    }
    return std::string(out.begin(), out.end());
}

TEST(PlayerCoreNames, OnlyEightThreeNamesOfSongFilesAreTaken) {
    struct Case {
        std::string_view dosName;
        std::string_view expected;
    };
    // Accepted names lose drive and directories, are folded to upper case and padded with blanks
    // to eight plus three bytes. The limit counts bytes, not characters: seven letters and one
    // double-byte character make nine, so that name is refused. The 5Ch row guards against
    // splitting paths byte by byte, since 5Ch is also the backslash and a plain search would cut
    // the character in half.
    static constexpr Case cases[] = {
        {"song.mdt", "SONG    MDT"},
        {"A:\\DIR\\X.MDC", "X       MDC"},
        {"dir/sub/ABCDEFGH.MDT", "ABCDEFGHMDT"},
        {"C:TUNE.MDT", "TUNE    MDT"},
        {"\x83\x5C.MDT", "\x83\x5C      MDT"}, // 5Ch as the second byte of a double-byte character
        {"ABCDEFGHI.MDT", "refused"},
        {"A.TXT", "refused"},
        {"A.MD", "refused"},
        {"A.MDTX", "refused"},
        {"A", "refused"},
        {".MDT", "refused"},
        {"A B.MDT", "refused"},
        {"A;B.MDT", "refused"},
        {"A\x01.MDT", "refused"},
        {"A.B.MDT", "refused"},
        {"A\x83.MDT", "refused"},           // a lead byte without its second byte
        {"ABCDEFG\x83\x40.MDT", "refused"}, // a double-byte character across the limit
        {"A:\\DIR\\", "refused"},
        {"", "refused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directoryName(c.dosName), c.expected) << c.dosName;
    }
}

// Builds cores whose song files live in a map, and sends them requests the way a linked program
// would. The loader given to a core keeps a pointer to the fixture, so a core must not outlive the
// test that made it.
class PlayerCoreTest : public ::testing::Test {
protected:
    PlayerCore make(PlayerConfig config) {
        // The map is searched when a song is loaded, not when the core is made, so a test may add
        // files to files_ after calling make.
        return PlayerCore(config, [this](const std::string& path, std::size_t limit,
                                         std::vector<std::uint8_t>& data) {
            auto found = files_.find(path);
            if (found == files_.end()) {
                return LoadResult::NotFound;
            }
            // A file of exactly the limit still loads; one byte more is TooLarge.
            if (found->second.size() > limit) {
                return LoadResult::TooLarge;
            }
            data.assign(found->second.begin(), found->second.end());
            return LoadResult::Loaded;
        });
    }
    // Sends one request at time `now` and returns the answering registers. Left at 0, `now` suits
    // requests whose result does not depend on the clock; a test that checks times has to pass it
    // when starting play.
    Registers call(PlayerCore& core, std::uint8_t ah, std::uint8_t al = 0, std::string name = "",
                   std::uint64_t now = 0) {
        pc98::wire::Request request;
        request.regs.setAh(ah);
        request.regs.setAl(al);
        request.dosName = name;
        // The host path must match a key of files_, which is why the "/songs/" prefix is repeated
        // here. Without a name both strings stay empty.
        request.hostPath = name.empty() ? "" : "/songs/" + name;
        std::string line;
        Registers out = core.serve(request, now, line, calls_);
        lines_.push_back(line);
        return out;
    }
    // Sends a request that points at a song entry through ES:BX, as 0Eh (make it the current song)
    // and 1Fh (delete it) expect. It is served at time 0.
    Registers at(PlayerCore& core, std::uint8_t ah, FarPtr position) {
        pc98::wire::Request request;
        request.regs.setAh(ah);
        request.regs.es = position.segment;
        request.regs.bx = position.offset;
        std::string line;
        Registers out = core.serve(request, 0, line, calls_);
        lines_.push_back(line);
        return out;
    }

    // The sizes matter to the byte limit test: 4, 2, 6 and 100 bytes.
    std::map<std::string, std::string> files_ = {{"/songs/A.MDT", "aaaa"},
                                                 {"/songs/B.MDT", "bb"},
                                                 {"/songs/C.MDT", "cccccc"},
                                                 {"/songs/BIG.MDT", std::string(100, 'x')}};
    std::vector<std::string> lines_;
    std::vector<Notification> calls_; // those of the last request
};

// Fills a buffer with 300 songs, more than one byte can count, and then searches the whole memory
// image for the entry mark 01h 3Bh.
TEST_F(PlayerCoreTest, BufferImageHoldsTheMarkOnlyAtEntries) {
    PlayerConfig config;
    config.bufferSongs = 300;
    PlayerCore core = make(config);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "S" + std::to_string(i) + ".MDT";
        // Sizes run from 0 to 6 bytes, so empty files are taken too. The contents are 01h, the
        // first byte of the mark.
        files_["/songs/" + name] = std::string(static_cast<std::size_t>(i % 7), '\x01');
        ASSERT_FALSE(call(core, 0x07, 0, name).carry) << name;
    }
    // A.MDT exists in files_, so it is the full buffer that refuses it and not a missing file.
    EXPECT_TRUE(call(core, 0x07, 0, "A.MDT").carry); // 301st song: full
    const auto memory = core.memory();
    std::size_t marks = 0;
    // Looks at every offset rather than stepping by entry, so that a stray mark between entries is
    // found as well. Together with the count of 300 below, this shows one mark per song and none
    // elsewhere.
    for (std::size_t i = 0; i + 1 < memory.size(); ++i) {
        if (memory[i] == 0x01 && memory[i + 1] == 0x3B) {
            EXPECT_EQ((i - layout::SongBuffer) % layout::EntrySize, 0u) << i;
            ++marks;
        }
    }
    EXPECT_EQ(marks, 300u);
    // A zero where the next entry's mark would stand closes the list.
    EXPECT_EQ(memory[layout::SongBuffer + 300 * layout::EntrySize], 0);
    const Registers extent = call(core, 0x04);
    // The extent in CX includes that closing zero, hence the + 1.
    EXPECT_EQ(extent.cx, layout::SongBuffer + 300 * layout::EntrySize + 1);
}

// The limit applies to the sum of the song sizes in the buffer and may be reached exactly: 4 + 6 =
// 10 fits, another 2 does not. A refused song adds nothing to the sum.
TEST_F(PlayerCoreTest, BufferBytesBoundTheSongData) {
    PlayerConfig config;
    config.bufferBytes = 10;
    PlayerCore core = make(config);
    EXPECT_FALSE(call(core, 0x07, 0, "A.MDT").carry);    // 4 bytes
    EXPECT_FALSE(call(core, 0x07, 0, "C.MDT").carry);    // 10
    const Registers full = call(core, 0x07, 0, "B.MDT"); // 12 > 10
    EXPECT_TRUE(full.carry);
    EXPECT_EQ(full.al(), ErrFull);
    const Registers big = call(core, 0x07, 0, "BIG.MDT");
    EXPECT_EQ(big.al(), ErrFull);
    // Deleting A leaves C's 6 bytes, so B's 2 now fit and the total is 8. C moves up to the first
    // entry, and since the current number stays 1, C becomes the current song.
    EXPECT_FALSE(at(core, 0x1F, FarPtr(layout::Segment, layout::SongBuffer)).carry); // frees 4
    EXPECT_FALSE(call(core, 0x07, 0, "B.MDT").carry);
    // Searching for the lines as one block also checks their order and that nothing stands between
    // them.
    EXPECT_NE(core.status(0).find("buffer 1 songs 2 bytes 8 current 1\n"
                                  "song 1 1 C.MDT 6\n"
                                  "song 1 2 B.MDT 2\n"
                                  "buffer 2 songs 0 bytes 0 current 0\n"),
              std::string::npos)
        << core.status(0);
    EXPECT_NE(core.status(0).find("current-song 1 C.MDT\n"), std::string::npos) << core.status(0);
}

// The current song is kept as a position, so deleting an entry before it has to lower that
// position, or it would point at a different song.
TEST_F(PlayerCoreTest, DeletingMovesTheCurrentSongWithItsEntry) {
    PlayerCore core = make(PlayerConfig{});
    for (const char* name : {"A.MDT", "B.MDT", "C.MDT"}) {
        ASSERT_FALSE(call(core, 0x07, 0, name).carry);
    }
    // The index counts from 0, while the song numbers returned in AL count from 1: entry(2) is
    // song 3.
    const auto entry = [](int index) {
        return FarPtr(layout::Segment,
                      static_cast<std::uint16_t>(layout::SongBuffer + index * layout::EntrySize));
    };
    ASSERT_FALSE(at(core, 0x0E, entry(2)).carry); // C is current
    ASSERT_FALSE(at(core, 0x1F, entry(0)).carry); // delete A
    EXPECT_EQ(call(core, 0x10).al(), 2);          // C, now the second
    ASSERT_FALSE(at(core, 0x1F, entry(1)).carry); // delete C itself
    EXPECT_EQ(call(core, 0x10).al(), 1);          // back to the first
    EXPECT_TRUE(at(core, 0x1F, entry(1)).carry);  // no second entry any more
    // Removes B, the last song left. With an empty buffer the current song number is 0, which no
    // real song has.
    ASSERT_FALSE(at(core, 0x1F, entry(0)).carry);
    const Registers empty = call(core, 0x10);
    EXPECT_EQ(empty.ah(), 0);
    EXPECT_EQ(empty.al(), 0);
    EXPECT_EQ(call(core, 0x0A).al(), ErrNotFound); // nothing to play
}

// Follows songs of 100 ms with a tick every 40 ms. Started at 1000, the first song ticks at 1040
// and 1080 and ends at 1100. Time moves only through the values passed in, so the steps must stay
// in this order.
TEST_F(PlayerCoreTest, ClockTicksEndsSongsAndMovesOn) {
    PlayerConfig config;
    config.songMs = 100;
    config.tickMs = 40;
    PlayerCore core = make(config);
    ASSERT_FALSE(call(core, 0x07, 0, "A.MDT").carry);
    ASSERT_FALSE(call(core, 0x07, 0, "B.MDT").carry);
    ASSERT_FALSE(call(core, 0x0A, 0, "", 1000).carry);
    std::vector<std::string> journal;
    // Shortens notifications to slot:AH, as in "2:05 ". In this test 2:05 is a tick, 2:0B a song's
    // end, 2:03 a pause and 1:00 a change of song.
    auto kinds = [](const std::vector<Notification>& calls) {
        std::string out;
        for (const auto& c : calls) {
            char text[16];
            std::snprintf(text, sizeof(text), "%d:%02X ", c.slot, c.regs.ah());
            out += text;
        }
        return out;
    };
    EXPECT_EQ(core.nextDeadline(), 1040u);
    EXPECT_EQ(kinds(core.advance(1039, journal)), "");
    EXPECT_EQ(kinds(core.advance(1040, journal)), "2:05 ");
    // This is the tick due at 1080, delivered late. The song itself has one millisecond left.
    EXPECT_EQ(kinds(core.advance(1099, journal)), "2:05 ");
    // The end is reported before the new song, and the second song's clock starts at 1100.
    EXPECT_EQ(kinds(core.advance(1100, journal)), "2:0B 1:00 ");
    EXPECT_EQ(journal, std::vector<std::string>{"song 2"});
    EXPECT_EQ(call(core, 0x10).al(), 2);
    // Ticks missed by a late turn come as one.
    EXPECT_EQ(kinds(core.advance(1200, journal)), "2:05 2:0B 1:00 ");
    // The second song ran from 1100 to 1200, so its ticks at 1140 and 1180 were both overdue. The
    // first song begins again at 1200.
    EXPECT_EQ(call(core, 0x10).al(), 1); // after the last song, the first again

    // Paused, the clock stands still; resumed, it goes on where it was.
    std::string line;
    EXPECT_EQ(kinds(core.hotKey("pause", 1210, line)), "2:03 ");
    EXPECT_EQ(line, "pause -> paused");
    // No deadline while paused: a caller that sleeps until the next one has nothing to wake up
    // for.
    EXPECT_FALSE(core.nextDeadline());
    EXPECT_EQ(kinds(core.advance(5000, journal)), "");
    core.hotKey("pause", 5000, line);
    EXPECT_EQ(line, "pause -> playing");
    EXPECT_EQ(core.nextDeadline(), 5030u); // tick due at 1240, paused at 1210
    // Going back from song 1 wraps to song 2. There is no 2:0B, because a song that is skipped has
    // not ended.
    EXPECT_EQ(kinds(core.hotKey("prev", 5001, line)), "1:00 ");
    EXPECT_EQ(line, "prev -> song 2");
    EXPECT_EQ(core.nextDeadline(), 5041u); // the new song from its beginning
    // Moved on while paused, a song waits at its beginning until play resumes.
    core.hotKey("pause", 5010, line);
    core.hotKey("next", 5020, line);
    EXPECT_EQ(line, "next -> song 1");
    core.hotKey("pause", 9000, line);
    EXPECT_EQ(core.nextDeadline(), 9040u);
    call(core, 0x13);
    EXPECT_FALSE(core.nextDeadline());
}

// Checks positionMs and the status text against a table of times. Nothing here calls advance, so
// no song ends by itself and the position moves only with `now` and the actions.
TEST_F(PlayerCoreTest, PositionCountsPlayingTimeOnly) {
    PlayerConfig config;
    config.songMs = 100;
    config.tickMs = 0;
    PlayerCore core = make(config);
    ASSERT_FALSE(call(core, 0x07, 0, "A.MDT").carry);
    ASSERT_FALSE(call(core, 0x07, 0, "B.MDT").carry);
    EXPECT_EQ(core.positionMs(500), 0u); // stopped
    EXPECT_EQ(core.lengthMs(), 100u);
    struct Step {
        const char* action; // a hot key, "play" or "stop"; "" only looks
        std::uint64_t now;
        std::uint64_t position;
    };
    // One core goes through the rows in order. Paused at 50 and resumed at 6000, the song stands
    // at 50 + 20 = 70 at 6020 and at 99 at 6049, its last millisecond. A move to another song
    // gives 0, also while paused, and the count then waits for the resume at 7000.
    static constexpr Step steps[] = {
        {"play", 1000, 0},   {"", 1030, 30},      {"pause", 1050, 50}, {"", 5000, 50},
        {"pause", 6000, 50}, {"", 6020, 70},      {"", 6049, 99},      {"next", 6060, 0},
        {"", 6075, 15},      {"pause", 6080, 20}, {"prev", 6090, 0},   {"", 7000, 0},
        {"pause", 7000, 0},  {"", 7010, 10},      {"stop", 7020, 0},   {"", 7030, 0},
    };
    for (const Step& step : steps) {
        const std::string action = step.action;
        std::string line;
        if (action == "play") {
            call(core, 0x0A, 0, "", step.now);
        } else if (action == "stop") {
            call(core, 0x13, 0, "", step.now);
        } else if (!action.empty()) {
            core.hotKey(action, step.now, line);
        }
        EXPECT_EQ(core.positionMs(step.now), step.position) << action << " at " << step.now;
        // The line breaks around the value make the whole line match, so an expected 0 is not
        // found inside 50.
        EXPECT_NE(core.status(step.now).find("\nposition " + std::to_string(step.position) +
                                             "\nlength 100\n"),
                  std::string::npos)
            << core.status(step.now);
    }
}

// With externalEnd the core does not end songs by length; endSong has to be called when the player
// command finishes. playSerial changes with a new start of play, which lets a caller notice that
// another run is needed.
TEST_F(PlayerCoreTest, WithAPlayerCommandSongsEndOnlyWhenItSays) {
    PlayerConfig config;
    config.externalEnd = true;
    config.songMs = 100;
    config.tickMs = 0;
    PlayerCore core = make(config);
    ASSERT_FALSE(call(core, 0x07, 0, "A.MDT").carry);
    ASSERT_FALSE(call(core, 0x07, 0, "B.MDT").carry);
    const std::uint64_t serial = core.playSerial();
    ASSERT_FALSE(call(core, 0x0A, 0, "", 1000).carry);
    EXPECT_EQ(core.playSerial(), serial + 1);
    EXPECT_FALSE(core.nextDeadline()); // no end by length, no ticks
    std::vector<std::string> journal;
    EXPECT_TRUE(core.advance(1'000'000, journal).empty());
    // Started at 1000, so 1'000'000 - 1000, far beyond the configured 100 ms.
    EXPECT_EQ(core.positionMs(1'000'000), 999'000u); // not capped: the length is unknown
    EXPECT_EQ(core.lengthMs(), 0u);
    core.restartClock(2000); // the command really began here
    EXPECT_EQ(core.positionMs(2500), 500u);
    // Moving the clock's start must leave the serial alone, or the correction would look like a
    // new start of play.
    EXPECT_EQ(core.playSerial(), serial + 1);

    // Gives the same pair as an end by length: first the end on slot 2, then song 2 on slot 1. The
    // new song's clock starts at the time passed in, so at 3010 it stands at 10.
    std::vector<Notification> calls = core.endSong(3000, journal);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 2);
    EXPECT_EQ(calls[0].regs.ah(), 0x0B);
    EXPECT_EQ(calls[1].slot, 1);
    EXPECT_EQ(calls[1].regs.al(), 2);
    EXPECT_EQ(journal, std::vector<std::string>{"song 2"});
    ASSERT_NE(core.currentSong(), nullptr);
    EXPECT_EQ(displayName(core.currentSong()->name), "B.MDT");
    EXPECT_NE(core.playSerial(), serial + 1);
    EXPECT_EQ(core.positionMs(3010), 10u);

    core.stop();
    EXPECT_EQ(core.state(), PlayState::Stopped);
    EXPECT_TRUE(core.endSong(4000, journal).empty()); // stopped: nothing ends
    // Ticks still come while playing.
    config.tickMs = 40;
    PlayerCore ticking = make(config);
    ASSERT_FALSE(call(ticking, 0x07, 0, "A.MDT").carry);
    ASSERT_FALSE(call(ticking, 0x0A, 0, "", 0).carry);
    EXPECT_EQ(ticking.nextDeadline(), 40u);
    EXPECT_EQ(ticking.advance(40, journal).size(), 1u);
}

// Songs added go to the selected buffer, and the memory image shows that buffer alone. Request 16h
// with AL = 1 moves the selection: CH = 1 to the next buffer, CH = 0 to the previous one.
TEST_F(PlayerCoreTest, ExternalBuffersKeepTheirOwnSongs) {
    PlayerConfig config;
    config.bufferCount = 3;
    PlayerCore core = make(config);
    ASSERT_FALSE(call(core, 0x07, 0, "A.MDT").carry);
    Registers step;
    step.setAh(0x16);
    step.setAl(0x01);
    step.setCh(1);
    pc98::wire::Request request{step, "", ""};
    std::string line;
    std::vector<Notification> calls;
    EXPECT_FALSE(core.serve(request, 0, line, calls).carry);
    EXPECT_EQ(core.memory()[layout::SongBuffer], 0); // buffer 2 is empty
    ASSERT_FALSE(call(core, 0x07, 0, "B.MDT").carry);
    request.regs.setCh(0);
    EXPECT_FALSE(core.serve(request, 0, line, calls).carry);
    // Skips the two mark bytes and reads the 11 bytes of the name. The two iterators come from
    // separate calls of memory(), so it must keep giving access to the same storage; returning a
    // copy would make this range invalid.
    EXPECT_EQ(std::string(core.memory().begin() + layout::SongBuffer + 2,
                          core.memory().begin() + layout::SongBuffer + 13),
              "A       MDT");
    request.regs.setCh(2); // neither next nor previous
    const Registers bad = core.serve(request, 0, line, calls);
    EXPECT_EQ(bad.al(), ErrBadRequest);
    EXPECT_EQ(line, "externalBuffer al=01 ch=02 -> error 1");
    // AL = 0 asks without moving: CL is the selected buffer, counted from 1, and CH the number of
    // buffers. The refused request above left buffer 1 selected.
    const Registers which = call(core, 0x16, 0x00);
    EXPECT_EQ(which.cl(), 1);
    EXPECT_EQ(which.ch(), 3);
}

// Runs one core through a list of requests and compares the notifications from each as slot:AH:AL.
// Slot 2 with AH = 04h reports changed buffer contents, slot 1 with AH = 00h the current song's
// number in AL.
TEST_F(PlayerCoreTest, RequestsThatChangeTheSongOrTheBufferNotify) {
    PlayerConfig config;
    config.bufferCount = 2;
    PlayerCore core = make(config);
    struct Step {
        std::uint8_t ah;
        std::uint8_t al;
        std::uint8_t ch;
        std::string_view name; // addSong
        int entry;             // ES:BX at this entry, -1: none
        std::string_view calls;
    };
    // The rows build on each other. Deleting entry 0 leaves B as song 1, which is why coming back
    // from the empty second buffer reports 1:00:01. Questions and refused requests notify nobody,
    // while emptying a buffer with 06h notifies even when it is already empty.
    static constexpr Step steps[] = {
        {0x07, 0, 0, "A.MDT", -1, "2:04:00 "},
        {0x07, 0, 0, "B.MDT", -1, "2:04:00 "},
        {0x07, 0, 0, "A.TXT", -1, ""}, // refused
        {0x0A, 0, 0, "", -1, "1:00:01 "},
        {0x0E, 0, 0, "", 1, "1:00:02 "},
        {0x0E, 0, 0, "", 5, ""}, // no such entry
        {0x10, 0, 0, "", -1, ""},
        {0x04, 0, 0, "", -1, ""},
        {0x05, 0, 0, "", -1, ""},
        {0x13, 0, 0, "", -1, ""},
        {0x1F, 0, 0, "", 0, "2:04:00 "},
        {0x1F, 0, 0, "", 3, ""},
        {0x16, 1, 1, "", -1, "1:00:00 "}, // to an empty buffer: no song
        {0x16, 1, 1, "", -1, ""},         // no third buffer
        {0x16, 1, 0, "", -1, "1:00:01 "},
        {0x16, 0, 0, "", -1, ""},
        {0x20, 1, 0, "", -1, ""},
        {0x06, 0, 0, "", -1, "2:04:00 "},
        {0x0A, 0, 0, "", -1, ""}, // nothing to play
        {0x06, 0, 0, "", -1, "2:04:00 "},
    };
    for (const Step& step : steps) {
        pc98::wire::Request request;
        request.regs.setAh(step.ah);
        request.regs.setAl(step.al);
        request.regs.setCh(step.ch);
        if (!step.name.empty()) {
            request.dosName = step.name;
            request.hostPath = "/songs/" + std::string(step.name);
        }
        if (step.entry >= 0) {
            request.regs.es = layout::Segment;
            request.regs.bx =
                static_cast<std::uint16_t>(layout::SongBuffer + step.entry * layout::EntrySize);
        }
        std::string line;
        std::vector<Notification> calls{Notification{}}; // replaced, never appended to
        core.serve(request, 0, line, calls);
        std::string made;
        for (const Notification& c : calls) {
            char text[16];
            std::snprintf(text, sizeof(text), "%d:%02X:%02X ", c.slot, c.regs.ah(), c.regs.al());
            made += text;
        }
        EXPECT_EQ(made, step.calls) << line;
    }
}

// Reads may cover the whole image but nothing beyond it; writes are accepted in the two
// notification slots and refused at the song buffer.
TEST_F(PlayerCoreTest, MemoryAccessStaysInBounds) {
    PlayerCore core = make(PlayerConfig{});
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(core.readMemory(0, core.memorySize(), out));
    EXPECT_FALSE(core.readMemory(1, core.memorySize(), out));
    // Added in 32 bits, this offset and length wrap round to 1, so a check on the plain sum would
    // let the read through.
    EXPECT_FALSE(core.readMemory(0xFFFFFFFF, 2, out));
    const std::uint8_t slot[] = {1, 2, 3, 4};
    EXPECT_TRUE(core.writeMemory(layout::Slot1, slot));
    // A slot holds a far pointer with the low byte first and the offset before the segment: 01 02
    // gives offset 0201h, 03 04 gives segment 0403h.
    EXPECT_EQ(core.slot(1), FarPtr(0x0403, 0x0201));
    // Writing half a slot is allowed; these two bytes are its segment.
    EXPECT_TRUE(core.writeMemory(layout::Slot2 + 2, std::span(slot, 2)));
    EXPECT_FALSE(core.writeMemory(layout::Slot2 + 2, slot)); // runs past the slots
    // Starts one byte before the first slot, so it is refused although the other three bytes lie
    // inside.
    EXPECT_FALSE(core.writeMemory(layout::Slot1 - 1, slot));
    EXPECT_FALSE(core.writeMemory(layout::SongBuffer, slot));
}

} // namespace
} // namespace klang
