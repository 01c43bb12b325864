/*
 * Plays back a queue of keys in order, giving the idle hook a chance to refill it when a sense or
 * read finds it empty.
 */
#include "platform/keyboard/scripted_keyboard.h"

namespace pc98 {

void ScriptedKeyboard::type(std::string_view sjis) {
    for (const BiosKey& key : keysOfText(sjis)) {
        press(key);
    }
}

bool ScriptedKeyboard::senseBiosKey() {
    if (keys_.empty()) {
        ++idleSenses_;
        if (idleHook_) {
            idleHook_();
        }
    }
    // Tested anew, since the hook may have queued a key; idleSenses_ has counted this sense even
    // then.
    return !keys_.empty();
}

BiosKey ScriptedKeyboard::readBiosKey() {
    if (keys_.empty() && idleHook_) {
        idleHook_();
    }
    if (keys_.empty()) {
        ++exhaustedReads_;
        return fallback_;
    }
    BiosKey key = keys_.front();
    keys_.pop_front();
    return key;
}

std::optional<BiosKey> ScriptedKeyboard::peekBiosKey() {
    if (keys_.empty()) {
        return std::nullopt;
    }
    return keys_.front();
}

} // namespace pc98
