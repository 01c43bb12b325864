#include "platform/keyboard/key_decoder.h"

#include "platform/console/sjis.h"

#include <array>
#include <string_view>

namespace pc98 {

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Del = 0x7F;
constexpr int ShiftModifier = 2; // xterm's modifier parameter for SHIFT

constexpr BiosKey special(std::uint8_t code) {
    return BiosKey{code, 0};
}
constexpr BiosKey Clr = special(scan::ShiftHomeClr);
constexpr BiosKey Help = special(scan::Help);

// "ESC [ n ~" keys by n.
struct TildeKey {
    int number;
    BiosKey key;
    BiosKey shifted;
};
constexpr std::array<TildeKey, 20> TildeKeys = {{
    {1, special(scan::HomeClr), Clr},
    {7, special(scan::HomeClr), Clr},
    {4, Clr, Clr},
    {8, Clr, Clr},
    {2, special(scan::Ins), special(scan::Ins)},
    {3, BiosKey{scan::Del, Del}, BiosKey{scan::Del, Del}},
    {5, special(scan::RollDown), special(scan::RollDown)},
    {6, special(scan::RollUp), special(scan::RollUp)},
    {11, special(scan::F1 + 0), special(scan::ShiftF1 + 0)},
    {12, special(scan::F1 + 1), special(scan::ShiftF1 + 1)},
    {13, special(scan::F1 + 2), special(scan::ShiftF1 + 2)},
    {14, special(scan::F1 + 3), special(scan::ShiftF1 + 3)},
    {15, special(scan::F1 + 4), special(scan::ShiftF1 + 4)},
    {17, special(scan::F1 + 5), special(scan::ShiftF1 + 5)},
    {18, special(scan::F1 + 6), special(scan::ShiftF1 + 6)},
    {19, special(scan::F1 + 7), special(scan::ShiftF1 + 7)},
    {20, special(scan::F1 + 8), special(scan::ShiftF1 + 8)},
    {21, special(scan::F1 + 9), special(scan::ShiftF1 + 9)},
    {23, Help, Help},
    {24, Help, Help},
}};

// "ESC [ x", "ESC [ 1 ; m x" and "ESC O x" keys by their final byte x.
struct FinalKey {
    char final;
    BiosKey key;
    BiosKey shifted;
};
constexpr std::array<FinalKey, 11> FinalKeys = {{
    {'A', special(scan::Up), special(scan::Up)},
    {'B', special(scan::Down), special(scan::Down)},
    {'C', special(scan::Right), special(scan::Right)},
    {'D', special(scan::Left), special(scan::Left)},
    {'H', special(scan::HomeClr), Clr},
    {'F', Clr, Clr},
    {'P', special(scan::F1 + 0), special(scan::ShiftF1 + 0)},
    {'Q', special(scan::F1 + 1), special(scan::ShiftF1 + 1)},
    {'R', special(scan::F1 + 2), special(scan::ShiftF1 + 2)},
    {'S', special(scan::F1 + 3), special(scan::ShiftF1 + 3)},
    {'Z', BiosKey{scan::Tab, 0x09}, BiosKey{scan::Tab, 0x09}}, // back-tab
}};

// What follows ESC in a special key's sequence: CSI "ESC [" or SS3 "ESC O".
bool startsSequence(char c) {
    return c == '[' || c == 'O';
}

// The Linux console's "ESC [ [ x" for F1 to F5.
constexpr std::string_view LinuxFunctionFinals = "ABCDE";

// The code point of the Pause key in the keyboard protocol of some terminals (CSI n u).
constexpr int PauseCodePoint = 57362;

// Byte keys: what the terminal's own codes for return, delete and line feed mean here.
BiosKey keyOfTerminalByte(std::uint8_t byte) {
    if (byte == Del || byte == 0x08) {
        return BiosKey{scan::BackSpace, 0x08};
    }
    if (byte == 0x0A) {
        return BiosKey{scan::Return, 0x0D};
    }
    return keyOfByte(byte);
}

// Splits "n;m" into n and m (missing values as given); false for anything else.
bool parseParameters(std::string_view text, int& first, int& modifier) {
    int values[2] = {first, modifier};
    int index = 0;
    bool any = false;
    int value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > 100000) {
                return false;
            }
            any = true;
        } else if (c == ';' && index == 0) {
            if (any) {
                values[0] = value;
            }
            index = 1;
            value = 0;
            any = false;
        } else {
            return false;
        }
    }
    if (any) {
        values[index] = value;
    }
    first = values[0];
    modifier = values[1];
    return true;
}

} // namespace

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
    if (bytes.empty()) {
        return;
    }
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    lastByteMs_ = nowMs;
    decode(false);
}

void KeyDecoder::advance(std::int64_t nowMs) {
    if (!pending_.empty() && nowMs - lastByteMs_ >= EscapeTimeoutMs) {
        decode(true);
    }
}

std::optional<BiosKey> KeyDecoder::firstKey() const {
    if (keys_.empty()) {
        return std::nullopt;
    }
    return keys_.front();
}

BiosKey KeyDecoder::takeKey() {
    if (keys_.empty()) {
        return BiosKey{};
    }
    BiosKey key = keys_.front();
    keys_.pop_front();
    return key;
}

std::optional<std::int64_t> KeyDecoder::deadline() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return lastByteMs_ + EscapeTimeoutMs;
}

void KeyDecoder::decode(bool giveUp) {
    while (!pending_.empty()) {
        std::size_t used = decodeOne(giveUp);
        if (used == 0) {
            return; // wait for more bytes
        }
        pending_.erase(0, used);
    }
}

std::size_t KeyDecoder::decodeOne(bool giveUp) {
    auto first = static_cast<std::uint8_t>(pending_[0]);
    if (first == Esc) {
        return decodeEscape(giveUp);
    }
    if (first < 0x80) {
        emit(keyOfTerminalByte(first));
        return 1;
    }
    std::size_t used = decodeUtf8(pending_, true);
    if (used == 0 && giveUp) {
        return 1; // a character cut short: drop its first byte
    }
    return used;
}

std::size_t KeyDecoder::decodeEscape(bool giveUp) {
    const std::string_view text = pending_;
    if (text.size() < 2) {
        if (giveUp) {
            emit(keyOfByte(Esc));
            return 1;
        }
        return 0;
    }
    const auto second = static_cast<std::uint8_t>(text[1]);
    if (startsSequence(text[1])) {
        std::size_t used = decodeControlSequence(text);
        if (used == 0 && giveUp) {
            // Nothing more came in time: ALT+[ or ALT+O, no key; what followed is typed.
            return 2;
        }
        return used;
    }
    if (second == Esc) {
        // ESC before a special key's sequence is ALT with that key; ESC twice is two.
        if (text.size() < 3) {
            if (!giveUp) {
                return 0;
            }
        } else if (startsSequence(text[2])) {
            std::size_t used = decodeControlSequence(text.substr(1));
            if (used > 0) {
                return 1 + used;
            }
            if (!giveUp) {
                return 0;
            }
        }
        emit(keyOfByte(Esc));
        return 1;
    }
    // ALT with an ordinary key: nothing, however many bytes the key's character takes.
    if (second >= 0x80) {
        std::size_t used = decodeUtf8(text.substr(1), false);
        if (used == 0) {
            return giveUp ? 2 : 0;
        }
        return 1 + used;
    }
    return 2;
}

std::size_t KeyDecoder::decodeControlSequence(std::string_view text) {
    const bool ss3 = text[1] == 'O';
    std::size_t i = 2;
    if (!ss3 && i < text.size() && text[i] == '[') {
        if (text.size() < 4) {
            return 0;
        }
        std::size_t index = LinuxFunctionFinals.find(text[3]);
        if (index != std::string_view::npos) {
            emit(special(static_cast<std::uint8_t>(scan::F1 + index)));
        }
        return 4;
    }
    // Parameter bytes, then intermediate bytes, then the final byte.
    while (i < text.size()) {
        auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= 0x20 && c <= 0x3F) {
            ++i;
            if (i > MaxSequenceLength) {
                return i; // garbage: dropped
            }
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            break;
        }
        return i; // not a sequence after all: drop what was read, go on from c
    }
    if (i >= text.size()) {
        return 0;
    }
    const char final = text[i];
    std::string_view parameters = text.substr(2, i - 2);
    int number = 1;
    int modifier = 1;
    if (parseParameters(parameters, number, modifier)) {
        bool shifted = modifier == ShiftModifier;
        if (final == '~' && !ss3) {
            for (const TildeKey& entry : TildeKeys) {
                if (entry.number == number) {
                    emit(shifted ? entry.shifted : entry.key);
                }
            }
        } else if (final == 'u' && !ss3) {
            if (number == PauseCodePoint) {
                emit(special(scan::Stop));
            }
        } else {
            for (const FinalKey& entry : FinalKeys) {
                if (entry.final == final) {
                    emit(shifted ? entry.shifted : entry.key);
                }
            }
        }
    }
    return i + 1; // unknown sequences are swallowed whole
}

std::size_t KeyDecoder::decodeUtf8(std::string_view text, bool typed) {
    auto first = static_cast<std::uint8_t>(text[0]);
    std::size_t length = 0;
    char32_t c = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        c = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        c = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        c = first & 0x07;
    } else {
        return 1; // not the start of a character: dropped
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) {
            return 0;
        }
        auto next = static_cast<std::uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return i; // broken character: dropped up to the byte that broke it
        }
        c = (c << 6) | (next & 0x3F);
    }
    constexpr std::array<char32_t, 5> Smallest = {0, 0, 0x80, 0x800, 0x10000};
    if (c < Smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return length; // over-long or not a character
    }
    std::array<std::uint8_t, 2> sjis{};
    const int count = encodeSjis(c, sjis);
    if (typed && count > 0) {
        const std::string_view bytes(reinterpret_cast<const char*>(sjis.data()),
                                     static_cast<std::size_t>(count));
        for (const BiosKey& key : keysOfText(bytes)) {
            emit(key);
        }
    }
    return length; // a character without a Shift JIS form types nothing
}

} // namespace pc98
