// The lines of `klang watch`: each kind of call named in words, its raw fields after.
#include "tools/klang/watch_line.h"

#include <gtest/gtest.h>

namespace klang {
namespace {

TEST(WatchLine, NamesEachKindOfCallAndKeepsItsFields) {
    struct Case {
        int slot;
        std::uint8_t ah;
        std::uint8_t al;
        std::string line;
    };
    // The kind depends on slot and ah together: ah 00 is a song in slot 1 but "other" in slot 2.
    // The value after it comes from al in decimal, so 3B gives position 59, except for a buffer,
    // where it is the number passed to watchLine: 3, although al is 00.
    const Case cases[] = {
        {1, 0x00, 0x02, "song 2 slot 1 ah 00 al 02 song 2 TWO.MDC"},
        {1, 0x00, 0x00, "song 0 slot 1 ah 00 al 00 song 2 TWO.MDC"},
        {2, 0x04, 0x00, "buffer 3 slot 2 ah 04 al 00 song 2 TWO.MDC"},
        {2, 0x03, 0x01, "state paused slot 2 ah 03 al 01 song 2 TWO.MDC"},
        {2, 0x03, 0x00, "state playing slot 2 ah 03 al 00 song 2 TWO.MDC"},
        {2, 0x05, 0x3B, "position 59 slot 2 ah 05 al 3B song 2 TWO.MDC"},
        {2, 0x0B, 0x00, "end - slot 2 ah 0B al 00 song 2 TWO.MDC"},
        {2, 0x00, 0x02, "other - slot 2 ah 00 al 02 song 2 TWO.MDC"}, // slot 1's kind, slot 2
        {1, 0x04, 0x00, "other - slot 1 ah 04 al 00 song 2 TWO.MDC"},
        {2, 0xFF, 0xFF, "other - slot 2 ah FF al FF song 2 TWO.MDC"},
    };
    for (const Case& c : cases) {
        Notification call;
        call.slot = c.slot;
        call.regs.setAh(c.ah);
        call.regs.setAl(c.al);
        // The last argument is copied to the end of the line after "song".
        EXPECT_EQ(watchLine(call, 3, "2 TWO.MDC"), c.line);
    }
    // Slot and al are left at their defaults, which print as slot 1 and al 00.
    Notification none;
    none.regs.setAh(0x00);
    EXPECT_EQ(watchLine(none, 1, "0"), "song 0 slot 1 ah 00 al 00 song 0");
}

} // namespace
} // namespace klang
