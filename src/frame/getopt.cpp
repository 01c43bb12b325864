/*
 * Yields one letter per call, with all progress kept in the caller's GetoptState. A position of 0
 * makes the next call open a new word; any other value resumes inside the current one, so "-ab"
 * with two plain letters takes two calls. Each word used up goes through nextWord, which resets
 * position as index advances.
 */
#include "src/frame/getopt.h"

namespace klc {

namespace {

// The option string's entry for `letter`, or nullptr; ':' is never an option letter.
const char* findOption(const char* optionString, char letter) {
    if (letter == ':') {
        return nullptr;
    }
    for (const char* p = optionString; *p != '\0'; ++p) {
        if (*p == letter) {
            return p;
        }
    }
    return nullptr;
}

void nextWord(GetoptState& state) {
    ++state.index;
    state.position = 0;
}

} // namespace

int getopt(std::span<char* const> words, const char* optionString, GetoptState& state) {
    state.value = nullptr;
    const int count = static_cast<int>(words.size());
    if (state.position == 0) {
        if (state.index >= count || words[state.index] == nullptr) {
            return GetoptEnd;
        }
        const char* word = words[state.index];
        if (word[0] != '-' || word[1] == '\0') {
            return GetoptEnd;
        }
        if (word[1] == '-') {
            nextWord(state);
            return GetoptEnd;
        }
        state.position = 1;
    }

    const char* word = words[state.index];
    const char letter = word[state.position++];
    // position is already past the letter: for "-k" it is 2, at the terminator, so the word is
    // finished.
    const bool wordEnds = word[state.position] == '\0';
    const char* option = findOption(optionString, letter);
    if (option == nullptr) {
        if (wordEnds) {
            nextWord(state);
        }
        return GetoptError;
    }
    if (option[1] != ':') {
        if (wordEnds) {
            nextWord(state);
        }
        return static_cast<unsigned char>(letter);
    }
    if (!wordEnds) {
        state.value = word + state.position;
        nextWord(state);
        return static_cast<unsigned char>(letter);
    }
    nextWord(state);
    if (state.index >= count || words[state.index] == nullptr) {
        // The option's own word is already consumed, so the next call returns GetoptEnd instead of
        // reporting this error again.
        return GetoptError;
    }
    state.value = words[state.index];
    nextWord(state);
    return static_cast<unsigned char>(letter);
}

} // namespace klc
