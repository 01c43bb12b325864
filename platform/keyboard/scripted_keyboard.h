// A keyboard for tests: keys and typed text are queued in advance (or by a hook on each
// idle sense) and read back in order. Definitions and DOS console input behave as on the
// host keyboard (the shared Keyboard code). Everything but wake() belongs to the program's
// thread.
#pragma once

#include "platform/keyboard/keyboard.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>

namespace pc98 {

class ScriptedKeyboard : public Keyboard {
public:
    ScriptedKeyboard() = default;

    // Queues one key.
    void press(BiosKey key) { keys_.push_back(key); }
    void press(std::uint8_t scanCode, std::uint8_t character) {
        press(BiosKey{scanCode, character});
    }
    // Queues a Shift JIS text as it is typed: a key a character (keysOfText).
    void type(std::string_view sjis);

    // Runs whenever a sense or read finds the queue empty, before it answers; it may queue
    // keys (a key that arrives while the program idles).
    void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }
    // What readKey returns when the script is used up (ESC unless set); each such read
    // is counted, so a test sees that its script ran short.
    void setFallbackKey(BiosKey key) { fallback_ = key; }

    void wake() override { ++wakes_; }

    std::size_t pendingKeys() const { return keys_.size(); }
    std::size_t idleSenses() const { return idleSenses_; } // senses that found no key
    std::size_t exhaustedReads() const { return exhaustedReads_; }
    std::size_t wakes() const { return wakes_; }

protected:
    bool senseBiosKey() override;
    BiosKey readBiosKey() override;
    // The next queued key; the idle hook does not run.
    std::optional<BiosKey> peekBiosKey() override;

private:
    std::deque<BiosKey> keys_;
    std::function<void()> idleHook_;
    BiosKey fallback_{scan::Esc, 0x1B};
    std::size_t idleSenses_ = 0;
    std::size_t exhaustedReads_ = 0;
    std::atomic<std::size_t> wakes_ = 0; // wake() comes from the link's listener thread
};

} // namespace pc98
