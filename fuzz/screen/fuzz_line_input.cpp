// Line input over arbitrary console input: the first byte picks the maximum, the second
// how many of the following bytes are the initial text; the rest is typed. A script that
// runs out ends in ESC. The result must keep to the maximum, leave the text alone on
// cancel and put the key definitions back; the string search must agree with a plain one.
#include "platform/console/console.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/service.h"
#include "src/screen/line_input.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int maximum = data[0] % 140; // also above the buffer's limit
    std::size_t initialLength = data[1] % 130;
    data += 2;
    size -= 2;
    if (initialLength > size) {
        initialLength = size;
    }
    std::string initial(reinterpret_cast<const char*>(data), initialLength);
    initial = initial.substr(0, initial.find('\0'));
    const std::string_view typed(reinterpret_cast<const char*>(data + initialLength),
                                 size - initialLength);

    pc98::Console console(25);
    pc98::ScopedService<pc98::Console> useConsole(console);
    pc98::ScriptedKeyboard keyboard;
    pc98::ScopedService<pc98::Keyboard> useKeyboard(keyboard);
    console.selectWindow(8, 9, 72, 9);
    keyboard.type(typed);

    std::array<std::uint8_t, pc98::KeyDefinitionTableSize> before{}, after{};
    keyboard.readDefinition(pc98::keynum::All, before);

    char text[256] = {};
    std::memcpy(text, initial.data(), initial.size());
    const int result = klc::editLine(text, maximum, 1, 1);

    keyboard.readDefinition(pc98::keynum::All, after);
    check(before == after);
    const int limit = maximum < 127 ? maximum : 127;
    const std::size_t length = std::strlen(text);
    if (result == klc::EditLineTooLong) {
        check(static_cast<int>(initial.size()) > limit && initial == text);
    } else if (result == klc::EditLineCancelled) {
        check(initial == text);
    } else {
        check(result == klc::EditLineAccepted && static_cast<int>(length) <= limit);
    }
    check(console.faultCount() == 0);

    // The search against a plain one, with the edited text as the pattern.
    const std::string haystack(typed.substr(0, typed.find('\0')));
    if (length > 0) {
        const std::size_t plain = std::string_view(haystack).find(std::string_view(text, length));
        const int found = klc::findString(text, haystack.c_str());
        check(plain == std::string_view::npos ? found == -1 : found == static_cast<int>(plain));
    }
    return 0;
}
