#include "src/screen/keys.h"

#include "platform/keyboard/keyboard.h"

#include <array>

namespace klc {
namespace {

struct ScanKey {
    std::uint8_t scan;
    KeyCode key;
};

// The function keys give the letter of the command on their label.
constexpr std::array<ScanKey, 20> ScanKeys{{
    {pc98::scan::RollUp, KeyRollUp},
    {pc98::scan::RollDown, KeyRollDown},
    {pc98::scan::Up, KeyUp},
    {pc98::scan::Left, KeyLeft},
    {pc98::scan::Right, KeyRight},
    {pc98::scan::Down, KeyDown},
    {pc98::scan::HomeClr, KeyHome},
    {pc98::scan::ShiftHomeClr, KeyClr},
    {pc98::scan::Help, KeyHelp},
    {pc98::scan::Stop, KeyStop},
    {0x62, 'A'}, // f.1 append
    {0x63, 'X'}, // f.2 exchange
    {0x64, 'D'}, // f.3 delete
    {0x65, 'C'}, // f.4 clear
    {0x66, '<'}, // f.5 previous buffer
    {0x67, '>'}, // f.6 next buffer
    {0x68, 'M'}, // f.7 mode change
    {0x69, '/'}, // f.8 search
    {0x6A, 'S'}, // f.9 select
    {0x6B, 'Q'}, // f.10 quit
}};

} // namespace

KeyCode keyCodeFor(std::uint8_t scan, std::uint8_t character) {
    for (const ScanKey& entry : ScanKeys) {
        if (entry.scan == scan) {
            return entry.key;
        }
    }
    return character;
}

KeyCode readKey() {
    pc98::Keyboard& keyboard = pc98::keyboard();
    if (!keyboard.senseKey()) {
        return KeyIdle;
    }
    const pc98::BiosKey key = keyboard.readKey();
    if (key.doubleByte()) {
        return KeyDoubleByte;
    }
    return keyCodeFor(key.scan, key.character);
}

} // namespace klc
