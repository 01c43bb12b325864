/*
 * Checks a keyboard that a test fills with keys and then reads back in two ways: whole keys
 * through senseKey and readKey, or single bytes through readConsoleByte, which turns a key into
 * the bytes its definition types. Both ways draw on one queue, so some tests mix them to see what
 * one leaves for the other. The last tests write key definitions with a Console installed as the
 * current service, because writing a function key also changes the label shown there.
 */
#include "platform/console/console.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/service.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace pc98 {
namespace {

TEST(ScriptedKeyboardTest, SensesFalseWhenEmptyAndReadsKeysInOrder) {
    ScriptedKeyboard keys;
    EXPECT_FALSE(keys.senseKey());
    // A sense that finds the queue empty is counted, so a test can tell that a program was waiting
    // for a key.
    EXPECT_EQ(keys.idleSenses(), 1u);
    keys.press(scan::Help, 0);
    keys.type("a\r");
    EXPECT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Help, 0}));
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 'a'}));
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Return, 0x0D}));
    EXPECT_EQ(keys.exhaustedReads(), 0u);
    EXPECT_FALSE(keys.senseKey());
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Esc, 0x1B})); // used up: ESC, and counted
    EXPECT_EQ(keys.exhaustedReads(), 1u);
    keys.wake();
    EXPECT_EQ(keys.wakes(), 1u);
}

TEST(ScriptedKeyboardTest, TheIdleHookCanQueueKeysWhileTheProgramWaits) {
    ScriptedKeyboard keys;
    int idle = 0;
    keys.setIdleHook([&] {
        // The hook runs inside senseKey before the answer is settled: calls one and two find
        // nothing, and call three queues the key and already returns true.
        if (++idle == 3) {
            keys.press(scan::F1 + 9, 0);
        }
    });
    EXPECT_FALSE(keys.senseKey());
    EXPECT_FALSE(keys.senseKey());
    EXPECT_TRUE(keys.senseKey());
    EXPECT_EQ(keys.readKey().scan, scan::F1 + 9);
}

// Reads console bytes until `count` have come.
std::string readBytes(Keyboard& keys, std::size_t count) {
    std::string out;
    // Counts bytes, not keys: a key may give two bytes or none, so the loop can take more or fewer
    // keys than `count`.
    while (out.size() < count) {
        out.push_back(static_cast<char>(keys.readConsoleByte()));
    }
    return out;
}

TEST(ScriptedKeyboardTest, ConsoleInputSendsSpecialKeysAsTheirDefinitions) {
    ScriptedKeyboard keys;
    keys.press(scan::Left, 0);
    keys.press(scan::Stop, 0);   // types nothing
    keys.press(scan::RollUp, 0); // empty definition: nothing either
    keys.type("\x82\xa0");       // あ as the input method sends it
    keys.press(scan::F1, 0);
    keys.press(scan::Del, 0x7F);
    // Left gives 08, the two silent keys give nothing, the character gives 82 A0, F1 gives 1B 53
    // and Del gives 7F: six bytes from six keys.
    EXPECT_EQ(readBytes(keys, 6), "\x08\x82\xa0\x1bS\x7f");
    EXPECT_EQ(keys.pendingKeys(), 0u);
    EXPECT_EQ(keys.exhaustedReads(), 0u);
}

TEST(ScriptedKeyboardTest, TypedTextIsAKeyACharacter) {
    ScriptedKeyboard keys;
    // 5C alone would be a backslash, but after the lead byte 83 it is the second half of a pair.
    // The bar that follows must start a new key.
    keys.type("a\x82\xa0\x83\x5c|\x88");
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 'a'}));
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 0x82, 0xA0}));
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 0x83, 0x5C}));
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, '|'}));
    EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 0x88})); // a lead byte at the end: alone
    EXPECT_EQ(keys.pendingKeys(), 0u);
}

struct LeftoverCase {
    const char* name;
    std::function<void(ScriptedKeyboard&)> press; // a key that types two bytes
    // What the first console read returns; the key's second byte is then still waiting when the
    // BIOS calls are made.
    std::uint8_t first;
};

TEST(ScriptedKeyboardTest, WhatAKeyStillHasToTypeIsDroppedWhenTheBiosIsRead) {
    // After FE come five label bytes, "label", and then the typed text "hi", ended by the zero.
    // Only the typed text reaches console input.
    const std::array<std::uint8_t, 16> text = {0xFE, 'l', 'a', 'b', 'e', 'l', 'h', 'i', 0};
    const LeftoverCase cases[] = {
        {"double-byte character", [](ScriptedKeyboard& keys) { keys.type("\x83\x43"); }, 0x83},
        {"function key",
         [&](ScriptedKeyboard& keys) {
             keys.writeDefinition(keynum::F1 + 1, text);
             keys.press(scan::F1 + 1, 0);
         },
         'h'},
    };
    for (const LeftoverCase& c : cases) {
        // Run with and without senseKey, since readKey alone must drop the waiting byte too.
        for (const bool sense : {true, false}) {
            ScriptedKeyboard keys;
            c.press(keys);
            keys.type("z");
            EXPECT_EQ(keys.readConsoleByte(), c.first) << c.name;
            if (sense) {
                EXPECT_TRUE(keys.senseKey()) << c.name;
            }
            EXPECT_EQ(keys.readKey(), (BiosKey{scan::Text, 'z'})) << c.name;
            // A byte kept past readKey would come out here ahead of 'y': 43 for the character, 'i'
            // for the function key.
            keys.type("y");
            EXPECT_EQ(keys.readConsoleByte(), 'y') << c.name;
        }
    }
}

TEST(ScriptedKeyboardTest, ConsoleInputFollowsRedefinedKeys) {
    ScriptedKeyboard keys;
    const std::array<std::uint8_t, 6> ctrlS = {0x13, 0, 0, 0, 0, 0};
    const std::array<std::uint8_t, 16> text = {0xFE, 'l', 'a', 'b', 'e', 'l', 'h', 'i', 0};
    keys.writeDefinition(keynum::Left, ctrlS);
    keys.writeDefinition(keynum::F1 + 1, text);
    keys.press(scan::Left, 0);
    keys.press(scan::F1 + 1, 0);
    EXPECT_EQ(readBytes(keys, 3), "\x13hi");
}

TEST(ScriptedKeyboardTest, WritingAllKeysThenReadingThemGivesTheSame386Bytes) {
    Console screen;
    // The keyboard is never handed this console; writeDefinition finds it as the installed
    // service.
    ScopedService<Console> installed(screen);
    ScriptedKeyboard keys;
    std::array<std::uint8_t, KeyDefinitionTableSize> written{};
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Counts down from FF, reaches 00 at index 255 and starts again at FF, so a zero in the
        // middle must not end the copy.
        written[i] = static_cast<std::uint8_t>(0xFF - i);
    }
    keys.writeDefinition(keynum::All, written);
    std::array<std::uint8_t, KeyDefinitionTableSize> read{};
    keys.readDefinition(keynum::All, read);
    EXPECT_EQ(read, written);
    // The function-key line follows: F1's label is not in the FE form, so its first
    // bytes show (FFh and FEh show as they are, as single-byte codes).
    EXPECT_EQ(screen.functionKeyLabel(1), (FunctionKeyLabel{0xFF, 0xFE, 0xFD, 0xFC, 0xFB}));
}

TEST(ScriptedKeyboardTest, WritingOneFunctionKeySetsItsLabelOnTheCurrentConsole) {
    Console screen;
    ScopedService<Console> installed(screen);
    ScriptedKeyboard keys;
    const std::array<std::uint8_t, 7> quit = {0xFE, 0x8F, 0x49, 0x97, 0xB9, 0x20, 0x00};
    // The definition fills all 16 bytes of a function key; those after the seven given stay zero.
    std::array<std::uint8_t, 16> definition{};
    std::copy(quit.begin(), quit.end(), definition.begin());
    keys.writeDefinition(10, definition);
    EXPECT_EQ(screen.functionKeyLabel(10), (FunctionKeyLabel{0x8F, 0x49, 0x97, 0xB9, 0x20}));
    // SHIFT+F keys have no place on the line.
    auto before = screen.functionKeyLabel(1);
    keys.writeDefinition(keynum::ShiftF1, definition);
    EXPECT_EQ(screen.functionKeyLabel(1), before);
    // Sets the labels from the stored definitions, so the line and the table agree afterwards.
    keys.showLabels(screen);
    EXPECT_EQ(screen.functionKeyLabel(1), keys.definitions().label(1));
}

} // namespace
} // namespace pc98
