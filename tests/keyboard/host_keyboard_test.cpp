#include "platform/console/console.h"
#include "platform/console/headless_display.h"
#include "platform/keyboard/host_keyboard.h"
#include "platform/service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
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

// Runs `action` on a thread of its own after `delay` unless cancelled first: a wake-up
// from elsewhere, or the rescue of a sense that would otherwise wait for ever.
class Later {
public:
    Later(std::chrono::milliseconds delay, std::function<void()> action)
        : thread_([this, delay, action = std::move(action)] {
              std::unique_lock hold(lock_);
              if (!cancelled_.wait_for(hold, delay, [&] { return cancel_; })) {
                  ran_ = true;
                  action();
              }
          }) {}
    ~Later() { stop(); }
    // True when the action ran (before the cancel).
    bool stop() {
        {
            std::lock_guard hold(lock_);
            cancel_ = true;
        }
        cancelled_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return ran_;
    }

private:
    std::mutex lock_;
    std::condition_variable cancelled_;
    bool cancel_ = false;
    bool ran_ = false;
    std::thread thread_;
};

constexpr auto Moment = std::chrono::milliseconds(100);
constexpr auto Rescue = std::chrono::seconds(10);

TEST_F(HostKeyboardTest, ASenseWaitsUntilAWakeUpAndThenAnswersNoKey) {
    HostKeyboard keys(input.reader());
    EXPECT_FALSE(keys.senseKey()); // at the start: the idle turn at once
    Later wake(Moment, [&] { keys.wake(); });
    EXPECT_FALSE(keys.senseKey());
    EXPECT_TRUE(wake.stop()); // it answered only after the wake-up
    // A wake-up that came before the sense is not lost.
    keys.wake();
    Later rescue(Rescue, [&] { keys.wake(); });
    EXPECT_FALSE(keys.senseKey());
    EXPECT_FALSE(rescue.stop());
}

TEST_F(HostKeyboardTest, AfterAKeyTheNextSenseAnswersAtOnce) {
    HostKeyboard keys(input.reader());
    input.send("k");
    ASSERT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 'k'}));
    Later rescue(Rescue, [&] { keys.wake(); });
    EXPECT_FALSE(keys.senseKey()); // the command's idle turn
    EXPECT_FALSE(rescue.stop());
    // Then it waits for what comes: a key typed meanwhile.
    Later type(Moment, [&] { input.send("m"); });
    EXPECT_TRUE(keys.senseKey());
    EXPECT_TRUE(type.stop());
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 'm'}));
}

TEST_F(HostKeyboardTest, ALoneEscIsAKeyAtTheDecodersDeadlineWithoutAWakeUp) {
    HostKeyboard keys(input.reader());
    EXPECT_FALSE(keys.senseKey()); // the start's idle turn
    input.send("\x1b");
    EXPECT_FALSE(keys.senseKey()); // input came, no key yet
    Later rescue(Rescue, [&] { keys.wake(); });
    EXPECT_TRUE(keys.senseKey());
    EXPECT_FALSE(rescue.stop());
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Esc, 0x1B}));
}

// A display whose own event (a resize) is a pipe the test writes to.
class EventDisplay : public Display {
public:
    EventDisplay() { EXPECT_EQ(pipe(ends_), 0); }
    ~EventDisplay() override {
        close(ends_[0]);
        close(ends_[1]);
    }
    void present() override {
        ++presents;
        char drained[16];
        while (pending_ > 0 && read(ends_[0], drained, 1) == 1) {
            --pending_;
        }
    }
    int eventDescriptor() const override { return ends_[0]; }
    void signal() {
        ++pending_;
        ASSERT_EQ(write(ends_[1], "", 1), 1);
    }
    std::atomic<int> presents = 0;

private:
    int ends_[2] = {-1, -1};
    std::atomic<int> pending_ = 0;
};

TEST_F(HostKeyboardTest, TheDisplaysEventEndsTheWaitAndIsPresented) {
    EventDisplay display;
    screen.setDisplay(&display);
    HostKeyboard keys(input.reader());
    EXPECT_FALSE(keys.senseKey());
    Later resize(Moment, [&] { display.signal(); });
    EXPECT_FALSE(keys.senseKey());
    EXPECT_TRUE(resize.stop());
    const int before = display.presents;
    // The next turn brings the display up to date, which takes the event; then the
    // sense waits again.
    Later rescue(Moment, [&] { keys.wake(); });
    EXPECT_FALSE(keys.senseKey());
    EXPECT_TRUE(rescue.stop());
    EXPECT_GT(display.presents, before);
    screen.setDisplay(&shown);
}

// A display the host has asked to stop the program.
class StoppingDisplay : public EventDisplay {
public:
    int stopRequested() const override { return stop; }
    std::atomic<int> stop = 0;
};

TEST_F(HostKeyboardTest, AStopRequestEndsTheWaitAndEveryKeyIsEscFromThenOn) {
    StoppingDisplay display;
    screen.setDisplay(&display);
    HostKeyboard keys(input.reader());
    input.send("q");
    ASSERT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey().character, 'q');
    EXPECT_FALSE(keys.senseKey()); // the idle turn owed after a key
    // A waiting sense ends when the request comes, with a key.
    Later stop(Moment, [&] {
        display.stop = 15;
        display.signal();
    });
    EXPECT_TRUE(keys.senseKey());
    EXPECT_TRUE(stop.stop());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(keys.senseKey());
        EXPECT_EQ(keys.readKey(), (BiosKey{scan::Esc, 0x1B}));
    }
    screen.setDisplay(&shown);
}

TEST_F(HostKeyboardTest, APeekAnswersAtOnceAndLeavesTheKeyWaiting) {
    StoppingDisplay display;
    screen.setDisplay(&display);
    HostKeyboard keys(input.reader());
    screen.writeString("p");
    EXPECT_EQ(keys.peekKey(), std::nullopt); // nothing typed: no wait for it
    EXPECT_GE(display.presents, 1u);
    struct Typed {
        const char* bytes;
        BiosKey key;
    };
    // A lone ESC is the ESC key once the decoder's deadline has passed.
    for (const Typed& typed :
         {Typed{"k", BiosKey{scan::Text, 'k'}}, Typed{"\x1b", BiosKey{scan::Esc, 0x1B}},
          Typed{"\x1b[A", BiosKey{scan::Up, 0}}}) {
        SCOPED_TRACE(typed.bytes);
        input.send(typed.bytes);
        EXPECT_EQ(keys.peekKey(), std::optional<BiosKey>(typed.key));
        EXPECT_EQ(keys.peekKey(), std::optional<BiosKey>(typed.key));
        EXPECT_EQ(keys.readKey(), typed.key);
        EXPECT_EQ(keys.peekKey(), std::nullopt);
    }
    display.stop = 15;
    EXPECT_EQ(keys.peekKey(), std::optional<BiosKey>(BiosKey{scan::Esc, 0x1B}));
    screen.setDisplay(&shown);
}

// A display that shows a notice in place of the screen while `hidden` is set.
class NoticeDisplay : public Display {
public:
    void present() override {}
    bool hidesScreen() const override { return hidden; }
    bool hidden = false;
};

TEST_F(HostKeyboardTest, WhileTheScreenIsHiddenWhatIsTypedIsDropped) {
    NoticeDisplay display;
    screen.setDisplay(&display);
    HostKeyboard keys(input.reader());
    EXPECT_FALSE(keys.senseKey()); // the start's idle turn
    display.hidden = true;
    input.send("q\x1b[A");
    EXPECT_FALSE(keys.senseKey()); // input came, no key for the program
    display.hidden = false;
    input.send("k");
    ASSERT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 'k'}));
    // DOS console input too.
    display.hidden = true;
    input.send("q");
    EXPECT_FALSE(keys.senseKey());
    display.hidden = false;
    input.send("m");
    EXPECT_EQ(keys.readConsoleByte(), 'm');
    screen.setDisplay(&shown);
}

TEST_F(HostKeyboardTest, TheEndOfInputIsNoKeyForever) {
    HostKeyboard keys(input.reader());
    input.send("q");
    input.closeWriter();
    ASSERT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey().character, 'q');
    EXPECT_FALSE(keys.senseKey());
    EXPECT_TRUE(keys.inputEnded());
    // From then on only wake-ups end a wait.
    Later wake(Moment, [&] { keys.wake(); });
    EXPECT_FALSE(keys.senseKey());
    EXPECT_TRUE(wake.stop());
}

} // namespace
} // namespace pc98
