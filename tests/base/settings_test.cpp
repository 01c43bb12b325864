/*
 * Checks how a text of name=number words becomes the three table limits, and how numbers get their
 * thousands commas. One table of rows drives the first test: each text goes through
 * parseTableLimits with a fresh result and message, and then either the limits or the message and
 * the defaults are compared. Messages are compared whole, so a change to their wording or to a
 * range's bounds must be made in the rows too. The second test takes groupedNumber by itself.
 */
#include "src/base/settings.h"

#include <gtest/gtest.h>
#include <string>

namespace klc {
namespace {

// One row of the table. Only one of the last two fields is compared, as accepted says, so the {}
// or "" in the other is a filler and proves nothing.
struct LimitsCase {
    const char* value;
    bool accepted;
    // Given in the order songs, archives, dirs, whatever the order of the words: "archives=200
    // songs=2000" expects {2000, 200, 19}.
    TableLimits limits;  // the result when accepted
    const char* problem; // the message when refused
};

TEST(TableLimits, ParsesTheWordsOfKlcLimits) {
    // Each range is tried at both ends and one step outside them, such as 1024 and 65535 against
    // 1023 and 65536 for songs. The twenty nines exceed 64 bits, so a parser that let the number
    // wrap round could be caught.
    const LimitsCase cases[] = {
        {"", true, {1024, 64, 19}, ""},
        {" , ,", true, {1024, 64, 19}, ""},
        {"songs=2000", true, {2000, 64, 19}, ""},
        {"archives=200 songs=2000", true, {2000, 200, 19}, ""},
        {"dirs=40,archives=1000,,songs=20000", true, {20000, 1000, 40}, ""},
        {"songs=1024 archives=64 dirs=19", true, {1024, 64, 19}, ""},
        {"songs=65535 archives=4096 dirs=64", true, {65535, 4096, 64}, ""},
        {"songs=2000 songs=3000", true, {3000, 64, 19}, ""}, // the later word wins
        {"songs=01500", true, {1500, 64, 19}, ""},
        {"songs=1023",
         false,
         {},
         "KLC_LIMITS: \"songs=1023\": songs takes a number from 1,024 "
         "to 65,535"},
        {"songs=65536",
         false,
         {},
         "KLC_LIMITS: \"songs=65536\": songs takes a number from "
         "1,024 to 65,535"},
        {"songs=99999999999999999999",
         false,
         {},
         "KLC_LIMITS: \"songs=99999999999999999999\": songs takes a number from 1,024 to 65,535"},
        {"archives=63",
         false,
         {},
         "KLC_LIMITS: \"archives=63\": archives takes a number from 64 "
         "to 4,096"},
        {"archives=4097",
         false,
         {},
         "KLC_LIMITS: \"archives=4097\": archives takes a number "
         "from 64 to 4,096"},
        {"dirs=18", false, {}, "KLC_LIMITS: \"dirs=18\": dirs takes a number from 19 to 64"},
        {"dirs=65", false, {}, "KLC_LIMITS: \"dirs=65\": dirs takes a number from 19 to 64"},
        {"songs=", false, {}, "KLC_LIMITS: \"songs=\": songs takes a number from 1,024 to 65,535"},
        {"songs=2k",
         false,
         {},
         "KLC_LIMITS: \"songs=2k\": songs takes a number from 1,024 to "
         "65,535"},
        {"songs=-2000",
         false,
         {},
         "KLC_LIMITS: \"songs=-2000\": songs takes a number from "
         "1,024 to 65,535"},
        {"songs=+2000",
         false,
         {},
         "KLC_LIMITS: \"songs=+2000\": songs takes a number from "
         "1,024 to 65,535"},
        // "2,000" is two words: the comma separates.
        {"songs=2,000",
         false,
         {},
         "KLC_LIMITS: \"songs=2\": songs takes a number from 1,024 "
         "to 65,535"},
        {"songs=2000,000",
         false,
         {},
         "KLC_LIMITS: \"000\" is none of songs=N, archives=N, "
         "dirs=N"},
        {"songs 2000", false, {}, "KLC_LIMITS: \"songs\" is none of songs=N, archives=N, dirs=N"},
        {"Songs=2000",
         false,
         {},
         "KLC_LIMITS: \"Songs=2000\" is none of songs=N, archives=N, "
         "dirs=N"},
        {"tracks=2000",
         false,
         {},
         "KLC_LIMITS: \"tracks=2000\" is none of songs=N, archives=N, "
         "dirs=N"},
        // A refused word refuses the whole value: nothing of it is taken.
        {"songs=2000 dirs=100",
         false,
         {},
         "KLC_LIMITS: \"dirs=100\": dirs takes a number from "
         "19 to 64"},
    };
    for (const LimitsCase& c : cases) {
        SCOPED_TRACE(c.value);
        // Made anew for each row: a value left by an earlier row, such as 1500 from "songs=01500",
        // could otherwise upset the check for defaults.
        TableLimits limits;
        std::string problem;
        EXPECT_EQ(parseTableLimits(c.value, limits, problem), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(limits.songs, c.limits.songs);
            EXPECT_EQ(limits.archives, c.limits.archives);
            EXPECT_EQ(limits.dirs, c.limits.dirs);
        } else {
            EXPECT_EQ(problem, c.problem);
            // For "songs=2000 dirs=100" this must be the default and not 2000, although the first
            // word alone would be accepted.
            EXPECT_EQ(limits.songs, TableLimits::DefaultSongs);
            EXPECT_EQ(limits.archives, TableLimits::DefaultArchives);
            EXPECT_EQ(limits.dirs, TableLimits::DefaultDirs);
        }
    }
}

TEST(TableLimits, GroupedNumbers) {
    // The step from 999 to 1,000 is where the first comma appears, and -1024 shows that the sign
    // is not counted as a digit.
    const std::pair<long long, const char*> cases[] = {
        {0, "0"},          {999, "999"},           {1000, "1,000"},
        {65535, "65,535"}, {1234567, "1,234,567"}, {-1024, "-1,024"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(groupedNumber(value), text);
    }
}

} // namespace
} // namespace klc
