// The words of klang's command lines: numbers, and the words of a player command
// (`klang start --player 'COMMAND ARGS...'`), split as a shell splits words but with no
// shell run: nothing is expanded ($, *, ~ stay as they are), and only quotes and
// backslashes are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klang {

// Blanks (space, tab, newline) separate words. '...' keeps everything inside as it is;
// "..." keeps everything but \" \\ \$ \` and backslash-newline, whose backslash goes; a
// backslash outside quotes keeps the next character (backslash-newline joins lines).
// Nullopt, with the reason in `why`, for an unterminated quote or a final backslash.
std::optional<std::vector<std::string>> splitWords(std::string_view text, std::string& why);

// The command line for one song: each word `{}` becomes `songPath`; with none, the path
// goes last.
std::vector<std::string> commandLine(const std::vector<std::string>& words,
                                     const std::string& songPath);

// A whole number and nothing else: decimal, or hexadecimal after "0x" (always
// hexadecimal with `hex`, the prefix then optional). Nullopt for anything else, a sign or
// a blank included, and for a value above `max`.
std::optional<unsigned long> parseNumber(std::string_view text, unsigned long max,
                                         bool hex = false);

} // namespace klang
