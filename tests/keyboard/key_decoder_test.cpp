/*
 * Feeds raw terminal bytes to a KeyDecoder and compares the PC-98 keys that come out. Time is an
 * argument of feed and advance, so the tests set the clock themselves and need no sleeping. The
 * order matters: feed takes the bytes in, advance lets a pending ESC run out, and draining the
 * queue then shows the result. A table covers whole inputs, and the later tests split input over
 * calls or leave it unfinished.
 */
#include "platform/keyboard/key_decoder.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {
namespace {

// Takes keys until none is ready; bytes the decoder is still undecided about yield nothing here.
std::vector<BiosKey> decodeAll(KeyDecoder& decoder) {
    std::vector<BiosKey> keys;
    while (decoder.hasKey()) {
        keys.push_back(decoder.takeKey());
    }
    return keys;
}

// Uses a new decoder for each input, so no state passes between cases. Advancing by the full
// timeout settles a trailing ESC, which feed alone would leave pending.
std::vector<BiosKey> decode(std::string_view bytes) {
    KeyDecoder decoder;
    decoder.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 1000);
    decoder.advance(1000 + KeyDecoder::EscapeTimeoutMs);
    return decodeAll(decoder);
}

// Character 0 is for keys without a character code, such as the cursor keys.
constexpr BiosKey key(std::uint8_t scanCode, std::uint8_t character = 0) {
    return BiosKey{scanCode, character};
}

struct DecodeCase {
    const char* name;
    std::string_view bytes;
    std::vector<BiosKey> keys;
};

TEST(KeyDecoderTest, TerminalSequencesBecomePc98Keys) {
    const BiosKey clr = key(scan::ShiftHomeClr);
    // Text outside ASCII comes out as Shift JIS, one Text key for each byte: あ gives 0x82 then
    // 0xA0, half-width ｱ only 0xB1. Some literals are split in two because a hex escape takes in
    // every hex digit after it, so an a straight after \x81 would become part of the escape.
    const DecodeCase cases[] = {
        {"up", "\x1b[A", {key(scan::Up)}},
        {"down", "\x1b[B", {key(scan::Down)}},
        {"right", "\x1b[C", {key(scan::Right)}},
        {"left", "\x1b[D", {key(scan::Left)}},
        {"application-mode up", "\x1bOA", {key(scan::Up)}},
        {"ctrl+left", "\x1b[1;5D", {key(scan::Left)}},
        {"home", "\x1b[H", {key(scan::HomeClr)}},
        {"home, vt", "\x1b[1~", {key(scan::HomeClr)}},
        {"home, rxvt", "\x1b[7~", {key(scan::HomeClr)}},
        {"home, application mode", "\x1bOH", {key(scan::HomeClr)}},
        {"shift+home is CLR", "\x1b[1;2H", {clr}},
        {"end is CLR", "\x1b[F", {clr}},
        {"end, vt", "\x1b[4~", {clr}},
        {"end, application mode", "\x1bOF", {clr}},
        {"page down is ROLL UP", "\x1b[6~", {key(scan::RollUp)}},
        {"page up is ROLL DOWN", "\x1b[5~", {key(scan::RollDown)}},
        {"insert", "\x1b[2~", {key(scan::Ins)}},
        {"delete", "\x1b[3~", {key(scan::Del, 0x7F)}},
        {"F1", "\x1bOP", {key(scan::F1)}},
        {"F4", "\x1bOS", {key(scan::F1 + 3)}},
        {"F1, vt", "\x1b[11~", {key(scan::F1)}},
        {"F1, linux console", "\x1b[[A", {key(scan::F1)}},
        {"F5, linux console", "\x1b[[E", {key(scan::F1 + 4)}},
        {"F5", "\x1b[15~", {key(scan::F1 + 4)}},
        {"F6", "\x1b[17~", {key(scan::F1 + 5)}},
        {"F8", "\x1b[19~", {key(scan::F1 + 7)}},
        {"F10", "\x1b[21~", {key(scan::F1 + 9)}},
        {"shift+F1", "\x1b[1;2P", {key(scan::ShiftF1)}},
        {"shift+F10", "\x1b[21;2~", {key(scan::ShiftF1 + 9)}},
        {"F11 is HELP", "\x1b[23~", {key(scan::Help)}},
        {"F12 is HELP", "\x1b[24~", {key(scan::Help)}},
        {"pause is STOP", "\x1b[57362u", {key(scan::Stop)}},
        {"back-tab", "\x1b[Z", {key(scan::Tab, 0x09)}},
        {"ESC alone", "\x1b", {key(scan::Esc, 0x1B)}},
        {"ESC then a letter", "\x1bq", {key(scan::Esc, 0x1B), key(scan::Text, 'q')}},
        {"ESC ESC", "\x1b\x1b", {key(scan::Esc, 0x1B), key(scan::Esc, 0x1B)}},
        {"return", "\r", {key(scan::Return, 0x0D)}},
        {"line feed is return", "\n", {key(scan::Return, 0x0D)}},
        {"tab", "\t", {key(scan::Tab, 0x09)}},
        {"delete byte is backspace", "\x7f", {key(scan::BackSpace, 0x08)}},
        {"ctrl+h is backspace", "\x08", {key(scan::BackSpace, 0x08)}},
        {"ctrl+s", "\x13", {key(scan::Text, 0x13)}},
        {"space", " ", {key(scan::Space, ' ')}},
        {"letters", "aZ", {key(scan::Text, 'a'), key(scan::Text, 'Z')}},
        {"kana", "あ", {key(scan::Text, 0x82), key(scan::Text, 0xA0)}},
        {"half-width kana", "ｱ", {key(scan::Text, 0xB1)}},
        {"kanji and ascii",
         "漢x",
         {key(scan::Text, 0x8A), key(scan::Text, 0xBF), key(scan::Text, 'x')}},
        {"no Shift JIS form", "€a", {key(scan::Text, 'a')}},
        {"unknown sequence swallowed", "\x1b[99~a", {key(scan::Text, 'a')}},
        {"unknown final swallowed", "\x1b[?1;2cb", {key(scan::Text, 'b')}},
        {"broken UTF-8 dropped",
         "\xe3\x81"
         "a",
         {key(scan::Text, 'a')}},
        {"stray continuation byte",
         "\x80"
         "b",
         {key(scan::Text, 'b')}},
        {"over-long form dropped",
         "\xc0\xaf"
         "c",
         {key(scan::Text, 'c')}},
        {"two keys in one read", "\x1b[A\x1b[B", {key(scan::Up), key(scan::Down)}},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
    }
}

TEST(KeyDecoderTest, ALoneEscWaitsForTheTimeout) {
    KeyDecoder decoder;
    const std::uint8_t esc = 0x1B;
    decoder.feed({&esc, 1}, 100);
    EXPECT_FALSE(decoder.hasKey());
    ASSERT_TRUE(decoder.deadline().has_value());
    // The deadline is an absolute time on the caller's clock, counted from the feed.
    EXPECT_EQ(*decoder.deadline(), 100 + KeyDecoder::EscapeTimeoutMs);
    // One tick before the deadline the ESC is still held, since it may begin a sequence.
    decoder.advance(100 + KeyDecoder::EscapeTimeoutMs - 1);
    EXPECT_FALSE(decoder.hasKey());
    decoder.advance(100 + KeyDecoder::EscapeTimeoutMs);
    EXPECT_EQ(decodeAll(decoder), (std::vector<BiosKey>{key(scan::Esc, 0x1B)}));
    EXPECT_FALSE(decoder.deadline().has_value());
}

// The clock moves on by 5 after each byte and advance runs in every gap. With a timeout of 5 or
// less, the first ESC would already become a key of its own.
TEST(KeyDecoderTest, ASequenceSplitOverReadsIsOneKey) {
    KeyDecoder decoder;
    const std::string_view parts[] = {"\x1b", "[", "2", "4", "~"};
    std::int64_t now = 0;
    for (std::string_view part : parts) {
        decoder.feed({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()}, now);
        now += 5;
        decoder.advance(now);
    }
    EXPECT_EQ(decodeAll(decoder), (std::vector<BiosKey>{key(scan::Help)}));
}

TEST(KeyDecoderTest, ACharacterSplitOverReadsIsWhole) {
    KeyDecoder decoder;
    const std::string_view text = "日";
    // The UTF-8 bytes E6 97 A5 go in one at a time; only the complete character can become its
    // Shift JIS pair 93 FA.
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        decoder.feed({&byte, 1}, 0);
    }
    EXPECT_EQ(decodeAll(decoder),
              (std::vector<BiosKey>{key(scan::Text, 0x93), key(scan::Text, 0xFA)}));
}

TEST(KeyDecoderTest, AnEndlessSequenceIsDropped) {
    // The digits are ones because \x1b[11~ is F1, which must not be recognised in the remains.
    // Some digits may still come out as text, but the x after them has to be read normally.
    std::string garbage = "\x1b[" + std::string(100, '1') + "~x";
    std::vector<BiosKey> keys = decode(garbage);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), key(scan::Text, 'x'));
    for (const BiosKey& k : keys) {
        EXPECT_NE(k.scan, scan::F1) << "no function key out of garbage";
    }
}

// A complete unknown sequence is swallowed, while one cut off by the timeout gives its bytes back
// as separate keys.
TEST(KeyDecoderTest, AnUnfinishedSequenceAtTheTimeoutIsEscThenText) {
    EXPECT_EQ(decode("\x1b[1"), (std::vector<BiosKey>{key(scan::Esc, 0x1B), key(scan::Text, '['),
                                                      key(scan::Text, '1')}));
}

} // namespace
} // namespace pc98
