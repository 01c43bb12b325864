/*
 * Parses the LHA command line and handles the names found in archives. parseCommandLine goes
 * through the arguments once, sending switches to applySwitch and taking the rest by position:
 * command, archive, optional directory, member names. The name functions split, check and match
 * member names. Separators and wildcards are handled by Shift JIS character, because the second
 * byte of a double-byte character can equal a backslash.
 */
#include "tools/lha/lha_command.h"

#include "platform/text/shift_jis.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <optional>

namespace lha {

namespace {

constexpr std::string_view DefaultExtension = ".LZH";
constexpr int MaxSwitchValue = 9;

// Splits Shift JIS text into characters: one byte, or a lead byte with its second byte.
std::vector<std::string_view> characters(std::string_view text) {
    const pc98::Characters walk(text);
    return {walk.begin(), walk.end()};
}

// One row per switch letter. The member pointer lets applySwitch store any of them with the same
// code, so a new numeric switch needs a row and a field but no new branch.
struct SwitchRule {
    char letter;
    int CommandLine::*field;
    int defaultValue; // taken when the letter stands alone
    int largestValue;
};

constexpr std::array<SwitchRule, 4> SwitchRules{{
    {'n', &CommandLine::display, 1, MaxSwitchValue},
    {'m', &CommandLine::noQuery, 1, MaxSwitchValue},
    {'c', &CommandLine::skipTimeCheck, 1, MaxSwitchValue},
    {'l', &CommandLine::sizeLimit, DefaultSizeLimit, LargestSizeLimit},
}};

// The decimal value of a switch, when it is all digits and no more than `largest`.
std::optional<int> switchValue(std::string_view text, int largest) {
    // Empty text would give 0, so applySwitch deals with a letter standing alone before it calls
    // this.
    int value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value cannot overflow however long the text is. With a
        // largest value of 9, "10" passes at 1 and fails at 10.
        if (value > largest) {
            return std::nullopt;
        }
    }
    return value;
}

// '-' always opens a switch; '/' only before a letter and digits ("/n2"), so that a
// path written with slashes stays a path.
bool isSwitch(std::string_view argument) {
    // A lone "-" or "/" is no switch and is taken by position like other arguments.
    if (argument.size() < 2) {
        return false;
    }
    if (argument[0] == '-') {
        return true;
    }
    if (argument[0] != '/' || !std::isalpha(static_cast<unsigned char>(argument[1]))) {
        return false;
    }
    // A single letter passes with no digits at all, so "/n" is a switch, while "/usr" fails at the
    // "s" and stays a path.
    for (std::size_t i = 2; i < argument.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(argument[i]))) {
            return false;
        }
    }
    return true;
}

// Needs at least two bytes, which isSwitch has made sure of. The letter may be in either case, and
// a switch given twice keeps the later value.
bool applySwitch(std::string_view argument, CommandLine& command, std::string& error) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
    for (const SwitchRule& rule : SwitchRules) {
        if (rule.letter != letter) {
            continue;
        }
        const std::string_view value = argument.substr(2);
        if (value.empty()) {
            command.*rule.field = rule.defaultValue;
            return true;
        }
        if (const std::optional<int> number = switchValue(value, rule.largestValue)) {
            command.*rule.field = *number;
            return true;
        }
        // The letters are unique in the table, so a bad value ends the search and is not reported
        // as an unknown switch.
        error = "bad value in switch " + std::string(argument);
        return false;
    }
    error = "unknown switch " + std::string(argument);
    return false;
}

// The file name part of a DOS path: what follows the last separator of its own.
std::string_view lastComponent(std::string_view path) {
    const std::size_t separator = pc98::findLastOf(path, "\\/:");
    return path.substr(separator == std::string_view::npos ? 0 : separator + 1);
}

} // namespace

std::string_view storedFileName(std::string_view stored) {
    // '\xFF' separates the directories of level-2 headers.
    const std::size_t separator = pc98::findLastOf(stored, "\\/\xFF");
    return stored.substr(separator == std::string_view::npos ? 0 : separator + 1);
}

// True when nothing follows the last separator, so "DIR\" and "A:" qualify; an empty text does
// not.
bool endsInSeparator(std::string_view text) {
    return !text.empty() && lastComponent(text).empty();
}

// Returns false at the first error, with the reason in `error`; `command` may then be partly
// filled.
bool parseCommandLine(std::span<const std::string_view> arguments, CommandLine& command,
                      std::string& error) {
    command = CommandLine{};
    bool haveAction = false;
    bool haveArchive = false;
    bool directoryPossible = false;
    for (const std::string_view argument : arguments) {
        // Switches are taken out before any position is counted, so they may stand anywhere, even
        // between the archive and the directory.
        if (isSwitch(argument)) {
            if (!applySwitch(argument, command, error)) {
                return false;
            }
            continue;
        }
        if (!haveAction) {
            if (argument.size() != 1 ||
                std::tolower(static_cast<unsigned char>(argument[0])) != 'e') {
                error = "unknown command " + std::string(argument);
                return false;
            }
            command.action = Action::Extract;
            haveAction = true;
            continue;
        }
        if (!haveArchive) {
            if (argument.empty() || endsInSeparator(argument)) {
                error = "no archive named";
                return false;
            }
            command.archive = argument;
            // The last component alone is searched, so a dot in a directory name does not count:
            // "V1.0\GAME" becomes "V1.0\GAME.LZH", and "GAME.X" stays as it is.
            if (lastComponent(argument).find('.') == std::string_view::npos) {
                command.archive += DefaultExtension;
            }
            haveArchive = true;
            directoryPossible = true;
            continue;
        }
        // Only the first argument after the archive can be the directory, and only with a
        // separator at its end. Any later one, even "DIR\", is taken as a member name.
        if (directoryPossible && endsInSeparator(argument)) {
            command.directory = argument;
            directoryPossible = false;
            continue;
        }
        directoryPossible = false;
        if (argument.empty()) {
            error = "empty member name";
            return false;
        }
        command.names.emplace_back(argument);
    }
    if (!haveAction) {
        error = "no command given";
        return false;
    }
    if (!haveArchive) {
        error = "no archive named";
        return false;
    }
    return true;
}

// Accepts a single path component and nothing that leads elsewhere: separators, a drive colon, "."
// and ".." are refused, as are control characters and an empty name.
bool isSafeMemberName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const std::string_view character : pc98::Characters(name)) {
        // The second byte of a pair may be 5Ch, which is no separator there, so the pair is not
        // examined byte by byte.
        if (character.size() == 2) {
            continue;
        }
        const auto byte = static_cast<unsigned char>(character[0]);
        // A lead byte needs its second byte; a name cut after it is damaged.
        if (pc98::isLeadByte(byte) || byte < 0x20 || byte == 0x7F || byte == '\\' || byte == '/' ||
            byte == ':') {
            return false;
        }
    }
    return true;
}

// Both texts are split into characters first, so "?" takes a whole double-byte character and a "*"
// byte inside a pair is no wildcard.
bool matchesName(std::string_view pattern, std::string_view name) {
    const std::vector<std::string_view> p = characters(pattern);
    const std::vector<std::string_view> n = characters(name);
    // Greedy match with one back-tracking point: the last '*' seen.
    std::size_t pi = 0, ni = 0;
    // `star` is the pattern position of the last "*", and `resume` the place in the name where the
    // text after it is next tried.
    std::size_t star = std::string_view::npos, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == "*") {
            star = pi++;
            resume = ni;
        } else if (pi < p.size() && (p[pi] == "?" || pc98::equalsIgnoringCaseDos(p[pi], n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != std::string_view::npos) {
            // The "*" takes one more character and the rest of the pattern starts again. For "A*C"
            // and "ABCC", C fails on B, matches the first C but leaves one over, and then matches
            // the last.
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, and any "*" still left can stand for nothing.
    while (pi < p.size() && p[pi] == "*") {
        ++pi;
    }
    // Otherwise pattern is left over. "README.*" against "README" gets here with ".*" unused, and
    // the retry below compares "README" alone. Each retry is two bytes shorter, so the recursion
    // ends.
    if (pi == p.size()) {
        return true;
    }
    // As on DOS, "NAME.*" also takes a name without an extension.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           matchesName(pattern.substr(0, pattern.size() - 2), name);
}

} // namespace lha
