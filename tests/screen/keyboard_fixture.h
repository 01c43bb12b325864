// The headless console plus a scripted keyboard, both current for one test.
#pragma once

#include "platform/keyboard/scripted_keyboard.h"
#include "screen_fixture.h"

#include <array>

namespace klc::test {

class KeyboardTest : public ScreenTest {
protected:
    // Every key definition, as INT DCh reads them with key number 0.
    std::array<std::uint8_t, pc98::KeyDefinitionTableSize> definitions() {
        std::array<std::uint8_t, pc98::KeyDefinitionTableSize> table{};
        keyboard.readDefinition(pc98::keynum::All, table);
        return table;
    }

    pc98::ScriptedKeyboard keyboard;
    pc98::ScopedService<pc98::Keyboard> useKeyboard{keyboard};
};

} // namespace klc::test
