/*
 * Compares the CP932 tables with iconv, byte for byte and refusal for refusal. Each test builds a
 * list or a stream of texts, converts each one by both ways and stops at the first difference.
 * Successful conversions are counted as well, because two sides that refuse everything would also
 * agree.
 */
#include "platform/text/cp932.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <iconv.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pc98 {
namespace {

// The C library's conversion of the whole text, with nothing counted irreversible: what
// the tables must give for every input.
class Reference {
public:
    Reference(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    // iconv_open reports failure with the value -1, which is no descriptor and must not be closed.
    ~Reference() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Gives the converted text, or nullopt if any part of the input is malformed, cut short or
    // without an exact counterpart.
    std::optional<std::string> convert(const std::string& in) {
        // A call with no buffers puts the descriptor back in its initial state, so a text that
        // failed halfway does not affect the next one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four bytes of room for each input byte is enough: the half-width katakana B1h is one
        // byte in CP932 and three in UTF-8. Too small a buffer would make iconv fail and look like
        // a refusal.
        std::string out(in.size() * 4 + 8, '\0');
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        // iconv returns the number of irreversible conversions, or -1 on error, so anything but 0
        // is a refusal. The second call has no input and flushes what the conversion still holds.
        if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) != 0 ||
            iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t cd_;
};

// Encodes by the size of the number alone, with no check for surrogates or the upper limit, so the
// tests can also make ill-formed texts. Shifts bind tighter than & and |: 3042h gives E0h | 3 =
// E3h, then 81h and 82h.
std::string utf8(std::uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

TEST(Cp932, DecodesEveryCodeAsTheCLibraryDoes) {
    Reference reference("UTF-8", "CP932");
    ASSERT_TRUE(reference.ok());
    int decoded = 0;
    std::vector<std::string> texts;
    // Each single byte and each pair of bytes: 256 + 65536 texts, which includes lone lead bytes,
    // bad trail bytes and two single-byte characters in a row.
    for (int first = 0; first < 256; ++first) {
        texts.emplace_back(1, static_cast<char>(first));
        for (int second = 0; second < 256; ++second) {
            texts.push_back({static_cast<char>(first), static_cast<char>(second)});
        }
    }
    // Characters in a row, and a lead byte cut at the end after them.
    texts.insert(texts.end(), {"A\x83\x5C\x95\x5C\xB1", "\x83\x5C\x83", "\x88\x9F\x81\x40Z",
                               "\xFA\x40\xED\x40\xF0\x40", "\x5C\x7E\xA5"});
    for (const std::string& text : texts) {
        const std::optional<std::string> expected = reference.convert(text);
        decoded += expected ? 1 : 0;
        // An assertion, not an expectation, so that one wrong table does not print thousands of
        // failures.
        ASSERT_EQ(cp932ToUtf8(text), expected) << testing::PrintToString(text);
    }
    EXPECT_GT(decoded, 7000); // the sets were there to compare
}

// Longer texts of characters and broken bytes mixed, as the C library sees them.
TEST(Cp932, DecodesMixedTextsAsTheCLibraryDoes) {
    Reference reference("UTF-8", "CP932");
    ASSERT_TRUE(reference.ok());
    // The fixed seed repeats the same texts on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937 random(932);
    const std::string pieces[] = {"a",    "\\",   "|",        "\x95\x5C", "\x83\x7C", "\x82\xA0",
                                  "\xB1", "\xDF", "\x88\x9F", "\xEA\xA4", "\xFA\xFC", "~"};
    // Both ends of the distribution are included, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    int good = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = 0; i < 12; ++i) {
            text += pieces[pick(random)];
        }
        // One text in four has a random byte somewhere, most often breaking it.
        if (round % 4 == 0) {
            // Twelve pieces of one or two bytes make 12 to 24 bytes, so the remainder is a valid
            // index and the divisor is never zero.
            text[static_cast<std::size_t>(anyByte(random)) % text.size()] =
                static_cast<char>(anyByte(random));
        }
        const std::optional<std::string> expected = reference.convert(text);
        ASSERT_EQ(cp932ToUtf8(text), expected) << testing::PrintToString(text);
        good += expected ? 1 : 0;
    }
    // 500 of the 2000 texts get a random byte and 1500 stay as built, so the bound leaves room for
    // pieces the library may refuse.
    EXPECT_GT(good, 1000);
}

TEST(Cp932, EncodesEveryCharacterAsTheCLibraryDoes) {
    Reference reference("CP932", "UTF-8");
    ASSERT_TRUE(reference.ok());
    int encoded = 0;
    std::vector<std::string> texts;
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        texts.push_back(utf8(c)); // surrogates too, which UTF-8 does not hold
    }
    // The same byte pairs now read as UTF-8: stray continuation bytes, cut sequences and two-byte
    // forms that are too long for their character.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            texts.push_back({static_cast<char>(first), static_cast<char>(second)});
        }
    }
    // Past the two-byte cases: characters above FFFFh, a value above 10FFFFh (F4 90 80 80),
    // overlong forms such as E0 80 AF for a slash, a five-byte form, and sequences cut at the end,
    // alone and after a good character.
    texts.insert(texts.end(),
                 {utf8(0x10000), utf8(0x10FFFF), utf8(0x1F600), "\xF4\x90\x80\x80", "\xE0\x80\xAF",
                  "\xE0\x9F\xBF", "\xF0\x80\x80\xAF", "\xF8\x88\x80\x80\x80", "\xE3\x81",
                  "\xE3\x81\x82\xE3", "ソ表ｱﾟ\\~", "A\xC0\xAF", "\xEF\xBF\xBF"});
    for (const std::string& text : texts) {
        const std::optional<std::string> expected = reference.convert(text);
        encoded += expected ? 1 : 0;
        ASSERT_EQ(utf8ToCp932(text), expected) << testing::PrintToString(text);
    }
    EXPECT_GT(encoded, 7000);
}

} // namespace
} // namespace pc98
