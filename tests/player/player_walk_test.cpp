// The walk over the player's song buffer, on a double of the player's memory for
// contents the real player never produces, and on the real daemon's buffer.
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace klc {
namespace {

using namespace std::string_literals;

constexpr std::uint16_t Segment = 0x2000;
constexpr std::uint16_t BufferStart = 0x0010;

// A player whose memory is a plain byte array: function 04h points at the buffer and
// reports its end in CX (by default the end of the memory). Reads are counted.
class MemoryDouble {
public:
    explicit MemoryDouble(const std::vector<std::uint8_t>& buffer,
                          std::optional<std::uint16_t> reportedEnd = std::nullopt)
        : current_(machine_), memory_(0x200, 0xEE), region_(memory_, reads_) {
        std::copy(buffer.begin(), buffer.end(), memory_.begin() + BufferStart);
        const std::uint16_t end = reportedEnd.value_or(static_cast<std::uint16_t>(memory_.size()));
        machine_.mapRegion(static_cast<std::uint32_t>(Segment) << 4,
                           static_cast<std::uint32_t>(memory_.size()), region_);
        const pc98::FarPtr entry(Segment, 0x0100);
        machine_.registerFarProcedure(entry, [this, end](pc98::Registers& regs) {
            ++requests_;
            if (regs.ah() == 0x04) {
                regs.es = Segment;
                regs.dx = BufferStart;
                regs.cx = end;
            }
        });
        machine_.setVector(0xED, entry);
    }
    int requests() const { return requests_; }
    // The length of each read of the memory so far.
    const std::vector<std::size_t>& reads() const { return reads_; }
    std::vector<std::uint8_t>& memory() { return memory_; }

private:
    class CountingRegion : public pc98::SpanRegion {
    public:
        CountingRegion(std::span<std::uint8_t> bytes, std::vector<std::size_t>& reads)
            : SpanRegion(bytes), reads_(reads) {}
        bool read(std::uint32_t offset, std::span<std::uint8_t> out) override {
            reads_.push_back(out.size());
            return SpanRegion::read(offset, out);
        }

    private:
        std::vector<std::size_t>& reads_;
    };

    pc98::Machine machine_;
    pc98::ScopedService<pc98::Machine> current_;
    std::vector<std::uint8_t> memory_;
    std::vector<std::size_t> reads_;
    CountingRegion region_;
    int requests_ = 0;
};

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct Found {
    std::string name;
    std::uint16_t offset;
    friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> walk(Player& player) {
    std::vector<Found> found;
    char name[12];
    pc98::FarPtr position;
    for (int rc = player.firstBufferEntry(name, &position); rc == 0;
         rc = player.nextBufferEntry(name, &position)) {
        EXPECT_EQ(name[11], '\0');
        EXPECT_EQ(position.segment, Segment);
        found.push_back({std::string(name, 11), position.offset});
        if (found.size() > 64) {
            break;
        }
    }
    return found;
}

TEST(PlayerWalk, FindsEntriesWhereverTheMarkStands) {
    struct Case {
        const char* what;
        std::string buffer;
        std::vector<Found> expected;
        std::uint16_t cursorAtEnd; // where the walk leaves the cursor: on the 00h byte
    };
    const std::uint16_t s = BufferStart;
    static const Case cases[] = {
        {"first byte 00h: no entry", "\0\x01;SONG    MDT"s, {}, s},
        {"two entries side by side",
         "\x01;SONG1   MDT\x01;SONG2   MDC\0"s,
         {{"SONG1   MDT", s}, {"SONG2   MDC", static_cast<std::uint16_t>(s + 13)}},
         static_cast<std::uint16_t>(s + 26)},
        {"a lone 01h is skipped",
         "\x01X\x01;SONG    MDT\0"s,
         {{"SONG    MDT", static_cast<std::uint16_t>(s + 2)}},
         static_cast<std::uint16_t>(s + 15)},
        {"01h just before the mark",
         "\x01\x01;ABC     MDT\0"s,
         {{"ABC     MDT", static_cast<std::uint16_t>(s + 1)}},
         static_cast<std::uint16_t>(s + 14)},
        {"bytes after a name are searched, not skipped",
         "\x01;FIRST   MDT\x7F\x01\x01;NEXT    MDT\0"s,
         {{"FIRST   MDT", s}, {"NEXT    MDT", static_cast<std::uint16_t>(s + 15)}},
         static_cast<std::uint16_t>(s + 28)},
        {"a mark inside a name is part of the name",
         "\x01;AB\x01;CDEFGHI\0"s,
         {{"AB\x01;CDEFGHI", s}},
         static_cast<std::uint16_t>(s + 13)},
        {"a name may hold 00h; the walk goes on after it",
         "\x01;A\0\0\0\0\0\0\0\0\0\0\x01;B       MDT\0"s,
         {{"A\0\0\0\0\0\0\0\0\0\0"s, s}, {"B       MDT", static_cast<std::uint16_t>(s + 13)}},
         static_cast<std::uint16_t>(s + 26)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDouble player_memory(bytes(c.buffer));
        Player player;
        EXPECT_EQ(walk(player), c.expected);
        EXPECT_EQ(player.bufferCursor(), pc98::FarPtr(Segment, c.cursorAtEnd));
        char name[12];
        EXPECT_EQ(player.nextBufferEntry(name), -1); // stays at the end
        EXPECT_EQ(player.bufferCursor(), pc98::FarPtr(Segment, c.cursorAtEnd));
    }
}

TEST(PlayerWalk, PositionIsOptionalAndOnlyTheFirstStepQueriesThePlayer) {
    MemoryDouble memory(bytes("\x01;ONE     MDT\x01;TWO     MDT\0"s));
    Player player;
    char name[12];
    ASSERT_EQ(player.firstBufferEntry(name), 0);
    EXPECT_STREQ(name, "ONE     MDT");
    const int afterFirst = memory.requests();
    EXPECT_EQ(afterFirst, 2); // functions 04h and 05h
    ASSERT_EQ(player.nextBufferEntry(name), 0);
    EXPECT_STREQ(name, "TWO     MDT");
    EXPECT_EQ(player.nextBufferEntry(name), -1);
    EXPECT_EQ(memory.requests(), afterFirst);
}

TEST(PlayerWalk, ReadsTheBufferOnceAndCopesWithAnyEndThePlayerReports) {
    const std::string buffer = "\x01;ONE     MDT\x7F\x01;TWO     MDC\0"s;
    const auto exactEnd = static_cast<std::uint16_t>(BufferStart + buffer.size());
    const std::vector<Found> expected = {
        {"ONE     MDT", BufferStart},
        {"TWO     MDC", static_cast<std::uint16_t>(BufferStart + 14)}};
    struct Case {
        const char* what;
        std::uint16_t reportedEnd;
        bool oneExactRead; // the walk reads exactly the reported part, in one read
    };
    const Case cases[] = {
        {"just past the closing 00h", exactEnd, true},
        {"the end of the memory", 0x200, true},
        {"nothing", 0, false},
        {"before the buffer's end", static_cast<std::uint16_t>(BufferStart + 5), false},
        {"past the end of the memory", 0xFFF0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDouble memory(bytes(buffer), c.reportedEnd);
        Player player;
        EXPECT_EQ(walk(player), expected);
        if (c.oneExactRead) {
            EXPECT_EQ(memory.reads(),
                      std::vector<std::size_t>{std::size_t{c.reportedEnd} - BufferStart});
        }
    }
}

TEST(PlayerWalk, ARequestBetweenStepsMakesTheWalkReadTheMemoryAgain) {
    MemoryDouble memory(bytes("\x01;ONE     MDT\x01;TWO     MDT\0"s));
    Player player;
    char name[12];
    ASSERT_EQ(player.firstBufferEntry(name), 0);
    EXPECT_STREQ(name, "ONE     MDT");
    // The player renames the second entry; the program asks it something meanwhile.
    memory.memory()[BufferStart + 13 + 2] = 'N';
    static_cast<void>(player.getPlayState());
    const std::size_t readsBefore = memory.reads().size();
    ASSERT_EQ(player.nextBufferEntry(name), 0);
    EXPECT_STREQ(name, "NWO     MDT");
    EXPECT_GT(memory.reads().size(), readsBefore);
}

TEST(PlayerWalk, UnreadableMemoryEndsTheWalk) {
    // The buffer runs to the end of the mapped memory without a 00h byte.
    std::vector<std::uint8_t> buffer(0x200 - BufferStart, 'x');
    buffer[buffer.size() - 5] = 0x01;
    buffer[buffer.size() - 4] = 0x3B; // a mark whose name is cut off by the end
    MemoryDouble memory(buffer);
    Player player;
    char name[12];
    EXPECT_EQ(player.firstBufferEntry(name), -1);
}

TEST(PlayerWalk, EndsAtTheSegmentsEndInsteadOfWrapping) {
    // A whole segment without a 00h byte; a mark too close to the end to hold a name.
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    std::vector<std::uint8_t> memory(0x10000, 'x');
    memory[0x0000] = 0x01;
    memory[0x0001] = 0x3B; // an entry the walk must not come round to again
    memory[0xFFF4] = 0x01;
    memory[0xFFF5] = 0x3B;
    pc98::SpanRegion region(memory);
    ASSERT_TRUE(machine.mapRegion(0x20000, 0x10000, region));
    const pc98::FarPtr entry(0x1000, 0);
    machine.registerFarProcedure(entry, [](pc98::Registers& regs) {
        if (regs.ah() == 0x04) {
            regs.es = 0x2000;
            regs.dx = 0xFFF0;
        }
    });
    machine.setVector(0xED, entry);
    Player player;
    char name[12];
    EXPECT_EQ(player.firstBufferEntry(name), -1);
    EXPECT_EQ(player.bufferCursor(), pc98::FarPtr(0x2000, 0xFFFF));
    EXPECT_EQ(player.nextBufferEntry(name), -1);
}

TEST(PlayerWalk, WalksTheDaemonsBufferAndSeesEachChange) {
    testing::KlangDaemon daemon;
    ASSERT_TRUE(daemon.running()) << daemon.error();
    for (const char* file : {"A.MDT", "B.MDC", "C.MDT"}) {
        daemon.writeSong(file);
    }
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    Player player;
    char name[12];
    EXPECT_EQ(player.firstBufferEntry(name), -1);
    ASSERT_EQ(player.addSong("A.MDT"), 0);
    ASSERT_EQ(player.addSong("b.mdc"), 0);
    std::vector<std::string> names;
    std::vector<pc98::FarPtr> positions;
    pc98::FarPtr position;
    for (int rc = player.firstBufferEntry(name, &position); rc == 0;
         rc = player.nextBufferEntry(name, &position)) {
        names.emplace_back(name);
        positions.push_back(position);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A       MDT", "B       MDC"}));
    // Functions 04h and 05h, then one read of exactly the buffer the player reports (up
    // to just past its closing 00h): the walk itself reads from that copy.
    const BufferExtent extent = player.queryBuffer();
    ASSERT_GT(extent.end, extent.start.offset);
    const unsigned before = link->roundTrips();
    const std::uint64_t bytesBefore = link->memoryBytesRead();
    ASSERT_EQ(player.firstBufferEntry(name), 0);
    while (player.nextBufferEntry(name) == 0) {
    }
    EXPECT_EQ(link->roundTrips() - before, 3u);
    EXPECT_EQ(link->memoryBytesRead() - bytesBefore, extent.end - extent.start.offset);
    ASSERT_EQ(positions.size(), 2u);
    // The positions are the ones the player takes.
    EXPECT_EQ(player.deleteSong(positions[0]), 0);
    ASSERT_EQ(player.firstBufferEntry(name, &position), 0);
    EXPECT_STREQ(name, "B       MDC");
    EXPECT_EQ(position, positions[0]);
    EXPECT_EQ(player.nextBufferEntry(name), -1);
}

} // namespace
} // namespace klc
