// The option parser for the words of KLC and of the command line: single case-sensitive
// letters after '-', several to a word; a value option takes the rest of its word or the
// whole next word (even one that begins with '-').
#pragma once

#include <span>

namespace klc {

inline constexpr int GetoptEnd = -1;
inline constexpr int GetoptError = '?';

// One parse over one word list. Start a fresh state for every list.
struct GetoptState {
    int index = 0;               // the next word to look at; after GetoptEnd, the first
                                 // word that was not consumed
    int position = 0;            // within words[index]; 0 between words
    const char* value = nullptr; // the value of the last value option
};

// The next option letter, GetoptError for a letter outside `optionString` (':' included)
// or a value option without a value, or GetoptEnd. Parsing ends at a word that does not
// begin with '-', at a lone '-' (neither consumed) and after a word that begins with two
// dashes (consumed, whatever follows them). A letter followed by ':' in `optionString`
// takes a value.
int getopt(std::span<char* const> words, const char* optionString, GetoptState& state);

} // namespace klc
