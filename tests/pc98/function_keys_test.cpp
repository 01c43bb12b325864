/*
 * Tests the label table for the function keys and the object that puts those labels into the
 * keyboard's definitions and later gives the old ones back. The fixture makes a console and a
 * scripted keyboard the current services, so the code under test finds both without being handed
 * them. The tests compare whole definition tables read before and after, and what the console
 * shows. The saved table is taken in setLabels, so restore has something to write back only after
 * it. A logging keyboard checks the order and size of the calls.
 */
#include "platform/console/console.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/service.h"
#include "platform/text/charset_converter.h"
#include "src/pc98/function_keys.h"
#include "src/screen/line_input.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace klc::test {
namespace {

using Table = std::array<std::uint8_t, pc98::KeyDefinitionTableSize>;

// Shift JIS to UTF-8 through the host's converter, independent of the program's tables.
std::string utf8OfSjis(const std::uint8_t* bytes, std::size_t length) {
    pc98::CharsetConverter converter("UTF-8", pc98::DosCharset);
    if (!converter.valid()) {
        // Both markers differ from every label text, so a failed conversion shows up as a readable
        // mismatch in the caller's comparison.
        return "<no converter>";
    }
    const std::optional<std::string> out =
        converter.convert(std::string_view(reinterpret_cast<const char*>(bytes), length));
    return out ? *out : "<not Shift JIS>";
}

class FunctionKeysTest : public ::testing::Test {
protected:
    // Reads every key's definition in one call. The result is a copy, so a snapshot taken earlier
    // stays as it was when the keyboard changes.
    Table definitions() {
        Table table{};
        keyboard.readDefinition(pc98::keynum::All, table);
        return table;
    }

    // Each service is declared after the object it refers to, so it is withdrawn before that
    // object is destroyed.
    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> useConsole{console};
    pc98::ScriptedKeyboard keyboard;
    pc98::ScopedService<pc98::Keyboard> useKeyboard{keyboard};
};

// What each label shows, in the order F1 to F10.
constexpr const char* LabelTexts[FunctionKeyCount] = {
    "追加 ", "置換 ", "削除 ", "消去 ", " ＜  ", " ＞  ", "ﾓ-ﾄﾞ ", "検索 ", "選択 ", "終了 ",
};

TEST(FunctionKeyLabels, EachIsALabelMarkFiveShiftJisBytesAndAZero) {
    for (int key = 0; key < FunctionKeyCount; ++key) {
        const FunctionKeyLabel& label = functionKeyLabels[static_cast<std::size_t>(key)];
        EXPECT_EQ(label[0], 0xFE) << "F" << key + 1;
        EXPECT_EQ(label[6], 0x00) << "F" << key + 1;
        // The text is bytes 1 to 5. A full-width character takes two bytes and a half-width one
        // takes one: "追加 " is 2 + 2 + 1 = 5.
        EXPECT_EQ(utf8OfSjis(&label[1], 5), LabelTexts[key]) << "F" << key + 1;
    }
}

TEST_F(FunctionKeysTest, SetLabelsPutsTheProgramsLabelsOnF1ToF10) {
    const Table before = definitions();
    FunctionKeys keys;
    keys.setLabels();
    EXPECT_TRUE(keys.saved() == before);
    for (int key = 1; key <= FunctionKeyCount; ++key) {
        std::array<std::uint8_t, pc98::FunctionKeyDefinitionSize> definition{};
        keyboard.readDefinition(static_cast<std::uint16_t>(key), definition);
        // Starts zeroed, so whatever the label does not fill in the definition must be zero as
        // well.
        std::array<std::uint8_t, pc98::FunctionKeyDefinitionSize> expected{};
        std::copy(functionKeyLabels[key - 1].begin(), functionKeyLabels[key - 1].end(),
                  expected.begin());
        EXPECT_EQ(definition, expected) << "F" << key;
        const pc98::FunctionKeyLabel shown = console.functionKeyLabel(key);
        EXPECT_EQ(utf8OfSjis(shown.data(), shown.size()), LabelTexts[key - 1]) << "F" << key;
    }
    // SHIFT+F1 to F10 and the editing keys keep their definitions.
    const Table after = definitions();
    // Ten definitions of 16 bytes take the first 160 of the table's 386 bytes; the comparison
    // covers the rest.
    const std::size_t functionKeys = FunctionKeyCount * pc98::FunctionKeyDefinitionSize;
    EXPECT_TRUE(
        std::equal(after.begin() + functionKeys, after.end(), before.begin() + functionKeys));
}

TEST_F(FunctionKeysTest, TheExitSequenceGivesBackEveryDefinition) {
    // A start-up table that differs from the defaults in every part.
    Table start = definitions();
    // A step of 5 changes at least three bytes in each 16-byte definition.
    for (std::size_t i = 0; i < start.size(); i += 5) {
        start[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    keyboard.writeDefinition(pc98::keynum::All, start);
    ASSERT_TRUE(definitions() == start);
    std::array<pc98::FunctionKeyLabel, FunctionKeyCount> startLabels{};
    for (int key = 1; key <= FunctionKeyCount; ++key) {
        startLabels[key - 1] = console.functionKeyLabel(key);
    }

    FunctionKeys keys;
    keys.setLabels();
    // Without this check, a setLabels that did nothing would pass the comparison at the end.
    EXPECT_FALSE(definitions() == start);
    // A line input in between redefines and puts back keys of its own.
    keyboard.type("ab\r");
    char text[8] = {};
    // The Return queued above ends the input, so the call comes back by itself.
    ASSERT_EQ(editLine(text, 5, 1, 1), EditLineAccepted);
    keys.restore();

    EXPECT_TRUE(definitions() == start);
    for (int key = 1; key <= FunctionKeyCount; ++key) {
        EXPECT_EQ(console.functionKeyLabel(key), startLabels[key - 1]) << "F" << key;
    }
}

// Logs each INT DCh call as "r N" or "w N" (key number) before doing it.
class LoggingKeyboard : public pc98::ScriptedKeyboard {
public:
    void readDefinition(std::uint16_t keyNumber, std::span<std::uint8_t> buffer) override {
        note('r', keyNumber, buffer.size());
        ScriptedKeyboard::readDefinition(keyNumber, buffer);
    }
    void writeDefinition(std::uint16_t keyNumber, std::span<const std::uint8_t> buffer) override {
        note('w', keyNumber, buffer.size());
        ScriptedKeyboard::writeDefinition(keyNumber, buffer);
    }
    std::string log;

private:
    // Appended piece by piece (GCC 12 at -O3 warns falsely on chained string sums).
    void note(char what, std::uint16_t keyNumber, std::size_t size) {
        // An entry is the letter, the key number, a slash, the buffer size and a blank, such as
        // "r0/386 ".
        log.push_back(what);
        log.append(std::to_string(keyNumber));
        log.push_back('/');
        log.append(std::to_string(size));
        log.push_back(' ');
    }
};

TEST(FunctionKeysOrder, AllKeysAreReadFirstThenF1ToF10WrittenInKeyOrderAndAllWrittenBackOnce) {
    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> useConsole{console};
    LoggingKeyboard keyboard;
    pc98::ScopedService<pc98::Keyboard> useKeyboard{keyboard};
    FunctionKeys keys;
    keys.setLabels();
    EXPECT_EQ(keyboard.log, "r0/386 w1/16 w2/16 w3/16 w4/16 w5/16 w6/16 w7/16 w8/16 w9/16 w10/16 ");
    // Cleared so that the next comparison sees the calls of restore alone.
    keyboard.log.clear();
    keys.restore();
    EXPECT_EQ(keyboard.log, "w0/386 ");
}

TEST_F(FunctionKeysTest, RestoreWithoutSavedDefinitionsChangesNothing) {
    Table changed = definitions();
    // One byte differs from the defaults, so a restore that wrote the defaults would be noticed
    // too.
    changed[0] = 'z';
    keyboard.writeDefinition(pc98::keynum::All, changed);
    FunctionKeys keys;
    keys.restore();
    EXPECT_TRUE(definitions() == changed);
}

} // namespace
} // namespace klc::test
