/*
 * Turns text into BIOS keys, and BIOS keys into DOS console bytes, on top of the sense and read
 * that a derived keyboard supplies. readConsoleByte expands one key into consoleBytes_ and hands
 * the bytes out singly; senseKey and readKey empty that queue before they go to the BIOS level. A
 * definition is written to the table first, and the labels are then taken from there.
 */
#include "platform/keyboard/keyboard.h"

#include "platform/keyboard/host_keyboard.h"
#include "platform/service.h"
#include "platform/text/shift_jis.h"

namespace pc98 {

BiosKey keyOfByte(std::uint8_t byte) {
    switch (byte) {
    case 0x0D:
        return {scan::Return, byte};
    case 0x09:
        return {scan::Tab, byte};
    case 0x08:
        return {scan::BackSpace, byte};
    case 0x1B:
        return {scan::Esc, byte};
    case 0x20:
        return {scan::Space, byte};
    default:
        return {scan::Text, byte};
    }
}

std::vector<BiosKey> keysOfText(std::string_view sjis) {
    std::vector<BiosKey> keys;
    for (std::string_view character : Characters(sjis)) {
        const auto first = static_cast<std::uint8_t>(character[0]);
        if (character.size() == 2) {
            // The bytes 82h A0h become one key with character 82h and trail A0h, which
            // readConsoleByte splits again over two calls.
            keys.push_back(BiosKey{scan::Text, first, static_cast<std::uint8_t>(character[1])});
        } else {
            keys.push_back(keyOfByte(first));
        }
    }
    return keys;
}

bool Keyboard::senseKey() {
    consoleBytes_.clear();
    return senseBiosKey();
}

BiosKey Keyboard::readKey() {
    consoleBytes_.clear();
    return readBiosKey();
}

void Keyboard::readDefinition(std::uint16_t keyNumber, std::span<std::uint8_t> buffer) {
    // An unknown key number or a short buffer moves nothing, as the service would not.
    (void)definitions_.read(keyNumber, buffer);
}

void Keyboard::writeDefinition(std::uint16_t keyNumber, std::span<const std::uint8_t> buffer) {
    if (!definitions_.write(keyNumber, buffer)) {
        return;
    }
    Console& screen = console();
    if (keyNumber == keynum::All) {
        showLabels(screen);
    } else if (keyNumber >= keynum::F1 && keyNumber < keynum::F1 + FunctionKeyCount) {
        // Key numbers 1 to 10 serve as label positions unchanged; a write to 0Bh (SHIFT+F1) or
        // above leaves the line alone.
        screen.setFunctionKeyLabel(keyNumber, definitions_.label(keyNumber));
    }
}

void Keyboard::showLabels(Console& target) const {
    for (int key = 1; key <= FunctionKeyCount; ++key) {
        target.setFunctionKeyLabel(key, definitions_.label(key));
    }
}

std::uint8_t Keyboard::readConsoleByte() {
    while (consoleBytes_.empty()) {
        BiosKey key = readBiosKey();
        if (auto keyNumber = KeyDefinitions::keyNumberOfScan(key.scan)) {
            // A definition of FEh, five label bytes, D, I, R, 0Dh and a zero queues four bytes:
            // this call returns D and the next three need no key.
            for (std::uint8_t byte : definitions_.typedBytes(*keyNumber)) {
                consoleBytes_.push_back(byte);
            }
        } else if (key.character != 0) {
            consoleBytes_.push_back(key.character);
            if (key.doubleByte()) {
                consoleBytes_.push_back(key.trail);
            }
        }
        // A key that types nothing (STOP, an empty definition) is passed over.
    }
    std::uint8_t byte = consoleBytes_.front();
    consoleBytes_.pop_front();
    return byte;
}

Keyboard& keyboard() {
    if (Keyboard* current = ServiceSlot<Keyboard>::get()) {
        return *current;
    }
    return hostKeyboard();
}

} // namespace pc98
