// Terminal input in arbitrary pieces and at arbitrary times: the decoder never crashes,
// never keeps bytes once their timeout has passed, and gives only keys of the PC-98's
// own scan codes (a double-byte character as text, lead and trail byte).
#include "platform/keyboard/key_decoder.h"
#include "platform/text/shift_jis.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

bool knownScan(std::uint8_t code) {
    using namespace pc98::scan;
    static constexpr std::uint8_t Known[] = {Text,     BackSpace, Tab,  Return, Space,       RollUp,
                                             RollDown, Ins,       Del,  Up,     Left,        Right,
                                             Down,     HomeClr,   Help, Stop,   ShiftHomeClr};
    for (std::uint8_t known : Known) {
        if (code == known) {
            return true;
        }
    }
    return (code >= F1 && code < F1 + 10) || (code >= ShiftF1 && code < ShiftF1 + 10);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc98::KeyDecoder decoder;
    std::int64_t now = 0;
    std::size_t i = 0;
    while (i < size) {
        // Each piece: one byte of length (1-16) and time step, then the bytes.
        std::size_t length = 1 + (data[i] & 0x0F);
        std::int64_t step = data[i] >> 4;
        ++i;
        std::size_t take = length < size - i ? length : size - i;
        decoder.feed(std::span(data + i, take), now);
        i += take;
        now += step * 4;
        decoder.advance(now);
        while (decoder.hasKey()) {
            pc98::BiosKey key = decoder.takeKey();
            if (!knownScan(key.scan)) {
                std::abort();
            }
            if (key.doubleByte() &&
                (key.scan != pc98::scan::Text || !pc98::isLeadByte(key.character))) {
                std::abort();
            }
        }
    }
    decoder.advance(now + pc98::KeyDecoder::EscapeTimeoutMs);
    if (decoder.deadline().has_value()) {
        std::abort(); // bytes kept past their timeout
    }
    return 0;
}
