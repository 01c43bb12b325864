// The KLC word table: the value of the environment variable KLC split into words at
// spaces. The words live in a private copy of the value (separators overwritten by
// zeros) that stays allocated as long as the table, because the option values in
// Settings point into it.
#pragma once

#include "src/base/error_code.h"

#include <span>

namespace klc {

inline constexpr int OptionWordLimit = 127;                     // words the table holds
inline constexpr int OptionWordTableSize = OptionWordLimit + 1; // and its ending null

class OptionWords {
public:
    OptionWords() = default;
    ~OptionWords();
    OptionWords(const OptionWords&) = delete;
    OptionWords& operator=(const OptionWords&) = delete;

    // Splits a copy of `text` at spaces: a run of spaces separates like one, a tab is
    // part of a word. ErrNoMemory when the copy cannot be allocated; ErrBadEnvironment
    // when the text holds more than OptionWordLimit words (the table is then empty: a
    // value cut short could drop an option the user relies on). Replaces an earlier
    // split.
    ErrorCode split(const char* text);

    // The words, without the ending null.
    std::span<char* const> words() const { return {table_, static_cast<std::size_t>(count_)}; }

private:
    void release();

    char* copy_ = nullptr;
    char* table_[OptionWordTableSize] = {};
    int count_ = 0;
};

} // namespace klc
