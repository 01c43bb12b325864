#include "src/pc98/function_keys.h"

#include <algorithm>

namespace klc {

const std::array<FunctionKeyLabel, FunctionKeyCount> functionKeyLabels{{
    {0xFE, 0x92, 0xC7, 0x89, 0xC1, 0x20, 0x00}, // "追加 "
    {0xFE, 0x92, 0x75, 0x8A, 0xB7, 0x20, 0x00}, // "置換 "
    {0xFE, 0x8D, 0xED, 0x8F, 0x9C, 0x20, 0x00}, // "削除 "
    {0xFE, 0x8F, 0xC1, 0x8B, 0x8E, 0x20, 0x00}, // "消去 "
    {0xFE, 0x20, 0x81, 0x83, 0x20, 0x20, 0x00}, // " ＜  "
    {0xFE, 0x20, 0x81, 0x84, 0x20, 0x20, 0x00}, // " ＞  "
    {0xFE, 0xD3, 0x2D, 0xC4, 0xDE, 0x20, 0x00}, // "ﾓ-ﾄﾞ "
    {0xFE, 0x8C, 0x9F, 0x8D, 0xF5, 0x20, 0x00}, // "検索 "
    {0xFE, 0x91, 0x49, 0x91, 0xF0, 0x20, 0x00}, // "選択 "
    {0xFE, 0x8F, 0x49, 0x97, 0xB9, 0x20, 0x00}, // "終了 "
}};

void readFunctionKeys(std::uint16_t keyNumber, std::span<std::uint8_t> buffer) {
    pc98::keyboard().readDefinition(keyNumber, buffer);
}

void writeFunctionKeys(std::uint16_t keyNumber, std::span<const std::uint8_t> buffer) {
    pc98::keyboard().writeDefinition(keyNumber, buffer);
}

void FunctionKeys::setLabels() {
    readFunctionKeys(pc98::keynum::All, savedFunctionKeys);
    saved_ = true;
    for (int key = 0; key < FunctionKeyCount; ++key) {
        // The service takes a whole function-key definition; the label's terminating
        // zero ends it, the zeros behind it keep the read inside this buffer.
        std::array<std::uint8_t, pc98::FunctionKeyDefinitionSize> definition{};
        std::ranges::copy(functionKeyLabels[key], definition.begin());
        writeFunctionKeys(static_cast<std::uint16_t>(pc98::keynum::F1 + key), definition);
    }
}

void FunctionKeys::restore() {
    // Without a saved table there is nothing to put back (a zero table would wipe
    // every definition).
    if (saved_) {
        writeFunctionKeys(pc98::keynum::All, savedFunctionKeys);
    }
}

} // namespace klc
