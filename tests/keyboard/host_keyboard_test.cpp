#include "platform/console/console.h"
#include "platform/console/headless_display.h"
#include "platform/keyboard/host_keyboard.h"
#include "platform/service.h"

#include <gtest/gtest.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace pc98 {
namespace {

// A pipe standing in for the terminal's input; both ends closed with the test.
class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(ends_), 0); }
    ~Pipe() {
        closeWriter();
        close(ends_[0]);
    }
    int reader() const { return ends_[0]; }
    void send(std::string_view bytes) {
        ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter() {
        if (ends_[1] >= 0) {
            close(ends_[1]);
            ends_[1] = -1;
        }
    }

private:
    int ends_[2] = {-1, -1};
};

class HostKeyboardTest : public ::testing::Test {
protected:
    HostKeyboardTest() : installed(screen) { screen.setDisplay(&shown); }
    Console screen;
    HeadlessDisplay shown{screen};
    ScopedService<Console> installed;
    Pipe input;
};

TEST_F(HostKeyboardTest, SensesNoKeyAndPresentsTheDisplayWhenIdle) {
    HostKeyboard keys(input.reader());
    screen.writeString("x");
    EXPECT_FALSE(keys.senseKey());
    EXPECT_GE(shown.presents(), 1u);
    EXPECT_EQ(shown.shown(1, 1).code, 'x');
}

TEST_F(HostKeyboardTest, WaitingForAKeyPresentsTheDisplayFirst) {
    HostKeyboard keys(input.reader());
    screen.writeString("y");
    input.send("k");
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 'k'}));
    EXPECT_EQ(shown.shown(1, 1).code, 'y');
    // DOS console input waits the same way.
    screen.writeString("z");
    input.send("m");
    EXPECT_EQ(keys.readConsoleByte(), 'm');
    EXPECT_EQ(shown.shown(2, 1).code, 'z');
}

TEST_F(HostKeyboardTest, TerminalBytesArriveAsKeysAndConsoleBytes) {
    HostKeyboard keys(input.reader());
    input.send("\x1b[24~\x1b[D"
               "あ\r");
    ASSERT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Help, 0}));
    EXPECT_EQ(keys.readConsoleByte(), 0x08); // cursor left's start-up definition
    EXPECT_EQ(keys.readConsoleByte(), 0x82);
    EXPECT_EQ(keys.readConsoleByte(), 0xA0);
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Return, 0x0D}));
    EXPECT_FALSE(keys.senseKey());
}

TEST_F(HostKeyboardTest, AWakeUpEndsTheWaitWithoutAKey) {
    HostKeyboard keys(input.reader());
    std::thread other([&] { keys.wake(); });
    other.join();
    EXPECT_FALSE(keys.senseKey()); // drains the wake-up
    EXPECT_FALSE(keys.senseKey());
}

TEST_F(HostKeyboardTest, TheEndOfInputIsNoKeyForever) {
    HostKeyboard keys(input.reader());
    input.send("q");
    input.closeWriter();
    ASSERT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey().character, 'q');
    EXPECT_FALSE(keys.senseKey());
    EXPECT_TRUE(keys.inputEnded());
    EXPECT_FALSE(keys.senseKey());
}

} // namespace
} // namespace pc98
