/*
 * Turns typed text into what klang runs on: a quoted command into words, those words into the
 * argument list for one song, and digits into a bounded number. CommandPlayer keeps the split
 * words and calls commandLine for each run, so the song's path is put in after quoting has been
 * read, and blanks or quotes in it cannot change the number of arguments. The functions share no
 * state, and bad input comes back as an empty optional.
 */
#include "tools/klang/command_words.h"

#include <charconv>

namespace klang {

namespace {

constexpr std::string_view Blanks = " \t\n";
// What a backslash escapes inside double quotes; before anything else it stays.
constexpr std::string_view DoubleQuoteEscapes = "\"\\$`\n";

} // namespace

std::optional<std::vector<std::string>> splitWords(std::string_view text, std::string& why) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false; // a word has begun, even one left empty by quotes ('')
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (Blanks.find(c) != std::string_view::npos) {
            if (inWord) {
                words.push_back(std::move(word));
                // A moved-from string holds an unspecified value, so it is cleared before the next
                // word is built in it.
                word.clear();
                inWord = false;
            }
            ++i;
            continue;
        }
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) {
                why = "unterminated single quote";
                return std::nullopt;
            }
            // Quoted text joins the word being built and does not end it: a'b c'd gives the single
            // word ab cd.
            word.append(text.substr(i + 1, end - i - 1));
            inWord = true;
            i = end + 1;
            continue;
        }
        if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    why = "unterminated double quote";
                    return std::nullopt;
                }
                const char d = text[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                // Before any other character the test fails and the backslash is added below like
                // ordinary text: "\x" gives both characters.
                if (d == '\\' && i + 1 < text.size() &&
                    DoubleQuoteEscapes.find(text[i + 1]) != std::string_view::npos) {
                    if (text[i + 1] != '\n') {
                        word += text[i + 1];
                    }
                    i += 2;
                    continue;
                }
                word += d;
                ++i;
            }
            inWord = true;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                why = "ends in a backslash";
                return std::nullopt;
            }
            // A joined line adds nothing and leaves inWord alone, so one standing between blanks
            // makes no empty word.
            if (text[i + 1] != '\n') {
                word += text[i + 1];
                inWord = true;
            }
            i += 2;
            continue;
        }
        word += c;
        inWord = true;
        ++i;
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> commandLine(const std::vector<std::string>& words,
                                     const std::string& songPath) {
    std::vector<std::string> line = words;
    bool placed = false;
    for (std::string& word : line) {
        // Only a whole word counts: --file={} is passed on unchanged, and the path then goes last.
        if (word == "{}") {
            word = songPath;
            placed = true;
        }
    }
    if (!placed) {
        line.push_back(songPath);
    }
    return line;
}

std::optional<unsigned long> parseNumber(std::string_view text, unsigned long max, bool hex) {
    int base = hex ? 16 : 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    // from_chars takes no sign for an unsigned type and stops at the first other byte;
    // the end check makes it the whole text.
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A bare "0x" is empty by now and fails here; a number too big for the type is reported
    // through error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace klang
