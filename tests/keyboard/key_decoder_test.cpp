/*
 * Checks how KeyDecoder turns bytes from a terminal into BiosKey values. Time is a plain number of
 * milliseconds passed to feed and advance, so the tests reach exact moments without sleeping. feed
 * hands over bytes, advance lets time pass, and the finished keys are then drained and compared.
 * One table covers input that arrives at once, another input spread over time, and the tests
 * between them step a decoder through a lone ESC, split input and an overlong sequence.
 */
#include "platform/keyboard/key_decoder.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {
namespace {

// Takes keys until none is ready, so the result is in the order the decoder gives them out. Bytes
// still waiting for more input or for the timeout do not show up here.
std::vector<BiosKey> decodeAll(KeyDecoder& decoder) {
    std::vector<BiosKey> keys;
    while (decoder.hasKey()) {
        keys.push_back(decoder.takeKey());
    }
    return keys;
}

// Decodes bytes that arrive together and are followed by silence. The start time of 1000 is
// arbitrary; only the distance to the later advance matters.
std::vector<BiosKey> decode(std::string_view bytes) {
    KeyDecoder decoder;
    decoder.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 1000);
    // Without this step a trailing ESC would still be undecided, and the "ESC alone" case would
    // get no key.
    decoder.advance(1000 + KeyDecoder::EscapeTimeoutMs);
    return decodeAll(decoder);
}

// The character defaults to 0 for keys that carry only a scan code, such as the arrows.
constexpr BiosKey key(std::uint8_t scanCode, std::uint8_t character = 0) {
    return BiosKey{scanCode, character};
}
// Both bytes of a double-byte character travel in one key: あ is expected as lead 82h and trail
// A0h, not as two keys.
constexpr BiosKey wide(std::uint8_t lead, std::uint8_t trail) {
    return BiosKey{scan::Text, lead, trail};
}

struct DecodeCase {
    const char* name;
    // The view is built from a string literal and ends at its first zero byte, so a case written
    // this way cannot contain one.
    std::string_view bytes;
    std::vector<BiosKey> keys;
};

TEST(KeyDecoderTest, TerminalSequencesBecomePc98Keys) {
    const BiosKey clr = key(scan::ShiftHomeClr);
    // Function keys count up from F1, so F4 is F1 + 3 and F10 is F1 + 9. The numbers in the
    // sequences do not run as evenly: F5 is 15 but F6 is 17, which is why both sides of that gap
    // are listed. Some literals are cut in two because a hex escape takes in every hex digit after
    // it: "\x1b" directly followed by 2 would be read as one escape.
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
        {"ALT+q is no key", "\x1bq", {}},
        {"ALT+2 is no key",
         "\x1b"
         "2x",
         {key(scan::Text, 'x')}},
        {"ALT+return is no key", "\x1b\r", {}},
        {"ALT+a kana is no key",
         "\x1b"
         "あb",
         {key(scan::Text, 'b')}},
        {"ALT+up sent as ESC before the arrow is up", "\x1b\x1b[A", {key(scan::Up)}},
        {"ALT+up with a modifier is up", "\x1b[1;3A", {key(scan::Up)}},
        {"ESC ESC", "\x1b\x1b", {key(scan::Esc, 0x1B), key(scan::Esc, 0x1B)}},
        {"return", "\r", {key(scan::Return, 0x0D)}},
        {"line feed is return", "\n", {key(scan::Return, 0x0D)}},
        {"tab", "\t", {key(scan::Tab, 0x09)}},
        {"delete byte is backspace", "\x7f", {key(scan::BackSpace, 0x08)}},
        {"ctrl+h is backspace", "\x08", {key(scan::BackSpace, 0x08)}},
        {"ctrl+s", "\x13", {key(scan::Text, 0x13)}},
        {"space", " ", {key(scan::Space, ' ')}},
        {"letters", "aZ", {key(scan::Text, 'a'), key(scan::Text, 'Z')}},
        // A double-byte character is one key, even where its trail byte is a letter or a
        // digit on its own (イ 83h 43h "C", ス 83h 58h "X", ２ 82h 51h "Q", ソ 83h 5Ch).
        {"kana", "あ", {wide(0x82, 0xA0)}},
        {"katakana with a letter for its trail", "イス", {wide(0x83, 0x43), wide(0x83, 0x58)}},
        {"full-width digit", "２", {wide(0x82, 0x51)}},
        {"trail byte 5Ch", "ソ", {wide(0x83, 0x5C)}},
        {"half-width kana", "ｱ", {key(scan::Text, 0xB1)}},
        {"kanji and ascii", "漢x", {wide(0x8A, 0xBF), key(scan::Text, 'x')}},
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
        // A mismatch does not stop the loop, so one run reports every failing case by its name.
        EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
    }
}

TEST(KeyDecoderTest, ALoneEscWaitsForTheTimeout) {
    KeyDecoder decoder;
    const std::uint8_t esc = 0x1B;
    decoder.feed({&esc, 1}, 100);
    EXPECT_FALSE(decoder.hasKey());
    ASSERT_TRUE(decoder.deadline().has_value());
    EXPECT_EQ(*decoder.deadline(), 100 + KeyDecoder::EscapeTimeoutMs);
    // One millisecond before the deadline the ESC must still be held back, since the rest of a
    // sequence could follow; at the deadline itself it becomes a key.
    decoder.advance(100 + KeyDecoder::EscapeTimeoutMs - 1);
    EXPECT_FALSE(decoder.hasKey());
    decoder.advance(100 + KeyDecoder::EscapeTimeoutMs);
    EXPECT_EQ(decodeAll(decoder), (std::vector<BiosKey>{key(scan::Esc, 0x1B)}));
    // With nothing left undecided there is no deadline, so a caller that sleeps until it is not
    // woken for nothing.
    EXPECT_FALSE(decoder.deadline().has_value());
}

TEST(KeyDecoderTest, ASequenceSplitOverReadsIsOneKey) {
    KeyDecoder decoder;
    const std::string_view parts[] = {"\x1b", "[", "2", "4", "~"};
    std::int64_t now = 0;
    for (std::string_view part : parts) {
        decoder.feed({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()}, now);
        now += 5;
        // Advancing after every part checks that a pause of 5 ms does not settle the ESC early.
        // The parts come at 0, 5, 10, 15 and 20 ms and together spell the sequence for HELP.
        decoder.advance(now);
    }
    EXPECT_EQ(decodeAll(decoder), (std::vector<BiosKey>{key(scan::Help)}));
}

TEST(KeyDecoderTest, ACharacterSplitOverReadsIsWhole) {
    KeyDecoder decoder;
    const std::string_view text = "日";
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        // The three UTF-8 bytes of 日 come in three calls at the same time, so no timeout plays a
        // part. The decoder has to keep the first two until the third completes 93h FAh.
        decoder.feed({&byte, 1}, 0);
    }
    EXPECT_EQ(decodeAll(decoder), (std::vector<BiosKey>{wide(0x93, 0xFA)}));
}

TEST(KeyDecoderTest, AnEndlessSequenceIsDropped) {
    std::string garbage = "\x1b[" + std::string(100, '1') + "~x";
    std::vector<BiosKey> keys = decode(garbage);
    // Stops here when there are no keys, because back() on an empty vector is undefined.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), key(scan::Text, 'x'));
    // How many keys the garbage yields is left open. F1 is ruled out because its sequence is ESC [
    // 11 ~, which a decoder that kept only the first digits of the long run could mistake this
    // for.
    for (const BiosKey& k : keys) {
        EXPECT_NE(k.scan, scan::F1) << "no function key out of garbage";
    }
}

// Bytes as they arrive, each part at its time; a part without bytes only lets time pass.
// Between arrivals time passes as on the host: the decoder is woken at its deadline.
struct Arrival {
    std::int64_t atMs;
    std::string_view bytes;
};
// Keys are collected once, at the end, so a case that needs the timeout to pass after its last
// byte closes with an empty arrival.
struct TimedCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<BiosKey> keys; // after the last arrival
};

TEST(KeyDecoderTest, BytesUpToTheTimeoutApartAreOneKey) {
    // Times written with T follow the timeout if it changes. The fixed gaps of up to 60 ms do not,
    // and they count as inside only while T is greater than 60.
    constexpr std::int64_t T = KeyDecoder::EscapeTimeoutMs;
    const BiosKey esc = key(scan::Esc, 0x1B);
    // The timeout runs from the latest bytes, not from the first. In the arrow split twice, "["
    // comes at T - 1 and moves the deadline from T to 2T - 1, so "B" at 2T - 2 is still in time,
    // although the whole took longer than T.
    const TimedCase cases[] = {
        {"an arrow split 60 ms apart", {{0, "\x1b"}, {60, "[B"}}, {key(scan::Down)}},
        {"an arrow split twice, each just inside",
         {{0, "\x1b"}, {T - 1, "["}, {2 * T - 2, "B"}},
         {key(scan::Down)}},
        {"a function key in pieces", {{0, "\x1b["}, {50, "2"}, {100, "4~"}}, {key(scan::Help)}},
        {"a lone ESC is not yet a key before the timeout", {{0, "\x1b"}, {T - 1, ""}}, {}},
        {"a lone ESC is ESC at the timeout", {{0, "\x1b"}, {T, ""}}, {esc}},
        {"ESC, then a letter after the timeout",
         {{0, "\x1b"}, {T, ""}, {T + 50, "a"}},
         {esc, key(scan::Text, 'a')}},
        {"ESC and a letter at once is ALT, also after the timeout",
         {{0, "\x1b"
              "a"},
          {3 * T, ""}},
         {}},
        {"ESC and a letter inside the timeout is ALT", {{0, "\x1b"}, {60, "a"}, {3 * T, ""}}, {}},
        {"ESC [ and then nothing is ALT+[; what comes later is typed",
         {{0, "\x1b["}, {T, ""}, {T + 50, "1"}},
         {key(scan::Text, '1')}},
        {"an unfinished sequence at the timeout is ALT+[, then its bytes",
         {{0, "\x1b[1"}, {T, ""}},
         {key(scan::Text, '1')}},
        {"a character split over reads", {{0, "\xe6\x97"}, {60, "\xa5"}}, {wide(0x93, 0xFA)}},
        {"a character cut short is dropped",
         {{0, "\xe6\x97"}, {T, ""}, {T + 1, "z"}},
         {key(scan::Text, 'z')}},
    };
    for (const TimedCase& c : cases) {
        // A new decoder for each case keeps undecided bytes of one from leaking into the next.
        KeyDecoder decoder;
        for (const Arrival& arrival : c.arrivals) {
            // As the host keyboard does: it wakes at the deadline if nothing comes first.
            if (const auto deadline = decoder.deadline(); deadline && *deadline <= arrival.atMs) {
                // This has to come before the new bytes are fed, or they could join a sequence
                // whose time was already up. An arrival exactly at the deadline counts as late:
                // for an ESC at 0 and an arrival at T, the ESC is settled first.
                decoder.advance(*deadline);
            }
            decoder.feed(
                {reinterpret_cast<const std::uint8_t*>(arrival.bytes.data()), arrival.bytes.size()},
                arrival.atMs);
            // The clock reaches the arrival time even when the part was empty. Bytes fed just now
            // have their whole timeout ahead, so this must not settle them.
            decoder.advance(arrival.atMs);
        }
        EXPECT_EQ(decodeAll(decoder), c.keys) << c.name;
    }
}

} // namespace
} // namespace pc98
