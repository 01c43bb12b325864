// Option strings from outside: the value of KLC split into the word table, then parsed
// with both option strings, as start-up does with KLC and with the command line.
#include "src/frame/getopt.h"
#include "src/frame/option_words.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace {

constexpr const char* OptionStrings[] = {"p:i:b:GM:kfv", "p:i:b:a:x:cGM:kfv"};

void parseAll(std::span<char* const> words, const char* optionString) {
    klc::GetoptState state;
    // Each call consumes at least one letter or ends, so the letters bound the calls.
    std::size_t letters = 0;
    for (char* const word : words) {
        letters += std::strlen(word);
    }
    for (std::size_t calls = 0;; ++calls) {
        if (calls > letters + words.size() + 1) {
            std::abort();
        }
        const int result = klc::getopt(words, optionString, state);
        if (state.index < 0 || static_cast<std::size_t>(state.index) > words.size()) {
            std::abort();
        }
        if (result == klc::GetoptEnd) {
            return;
        }
        if (state.value != nullptr) {
            // A value is always a whole word or the rest of one.
            volatile std::size_t length = std::strlen(state.value);
            static_cast<void>(length);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The environment holds no zero byte: the text ends at the first one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    klc::OptionWords table;
    if (table.split(text.c_str()) != klc::ErrNone) {
        return 0;
    }
    if (table.words().size() > static_cast<std::size_t>(klc::OptionWordLimit)) {
        std::abort();
    }
    for (const char* optionString : OptionStrings) {
        parseAll(table.words(), optionString);
    }
    return 0;
}
