/*
 * Checks the sink that passes program output to a console. Built without an argument it writes to
 * the console installed as the current service; built with one it keeps to that console.
 */
#include "platform/console/console_output.h"
#include "platform/service.h"
#include "tests/support/console/console_dump.h"

#include <gtest/gtest.h>
#include <string_view>

namespace pc98 {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Window column 4 is screen column 6, as the window starts at column 3. A bare line feed also
// returns to the left, so cd starts at screen column 3.
TEST(ConsoleOutputTest, WritesAtTheCursorInTheDosAttributeAndStartsEachLineAtTheLeft) {
    Console screen;
    ScopedService<Console> installed(screen);
    screen.selectWindow(3, 2, 30, 5);
    screen.locate(4, 1);
    ConsoleOutput sink;
    sink.writeConsole(bytesOf("ab\ncd\r\nklc: \x83\x77.\n"));
    EXPECT_EQ(testing::rowText(screen, 2, 1, 8), "     ab ");
    EXPECT_EQ(testing::rowText(screen, 3, 1, 8), "  cd    ");
    EXPECT_EQ(testing::rowText(screen, 4, 1, 11), "  klc: ヘ. ");
    EXPECT_EQ(screen.state().cursorRow, 4);
    EXPECT_EQ(screen.state().cursorColumn, 1);
    EXPECT_EQ(testing::rowAttributes(screen, 2, 6, 7), "E1 E1");
    EXPECT_EQ(screen.faultCount(), 0u);
}

// The other console is installed, so a sink that looked up the current one would fail here.
TEST(ConsoleOutputTest, ASinkForOneConsoleWritesThereWhateverIsCurrent) {
    Console mine;
    Console other;
    ScopedService<Console> installed(other);
    ConsoleOutput sink(mine);
    sink.writeConsole(bytesOf("x"));
    EXPECT_EQ(mine.cell(1, 1).code, 'x');
    EXPECT_EQ(other.cell(1, 1).code, 0x20);
}

} // namespace
} // namespace pc98
