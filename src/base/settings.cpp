/*
 * Turns the limits text into table sizes and formats counts for its messages. parseTableLimits
 * cuts the text into words, finds each in LimitWords and has parseBounded check its number against
 * that row's range. The first bad word ends the parse with a message built by quotedWord and
 * groupedNumber.
 */
#include "src/base/settings.h"

#include <array>

namespace klc {

Settings settings;

namespace {

// The member pointer lets one loop fill whichever limit a word names. Since lowest is the default,
// no word can shrink a table below it.
struct LimitWord {
    std::string_view name;
    int TableLimits::*field;
    int lowest;
    int highest;
};

constexpr std::array<LimitWord, 3> LimitWords = {{
    {"songs", &TableLimits::songs, TableLimits::DefaultSongs, TableLimits::MaxSongs},
    {"archives", &TableLimits::archives, TableLimits::DefaultArchives, TableLimits::MaxArchives},
    {"dirs", &TableLimits::dirs, TableLimits::DefaultDirs, TableLimits::MaxDirs},
}};

bool isLimitSeparator(char c) {
    return c == ' ' || c == ',' || c == '\t';
}

// A decimal number within [lowest, highest]; digits only, no sign.
bool parseBounded(std::string_view text, int lowest, int highest, int& value) {
    if (text.empty()) {
        return false;
    }
    long long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
        // Checking after each digit keeps the product small, so even a very long run of digits
        // cannot overflow.
        if (number > highest) {
            return false;
        }
    }
    if (number < lowest) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

std::string quotedWord(std::string_view word) {
    return std::string(LimitsVariable) + ": \"" + std::string(word) + "\"";
}

} // namespace

std::string groupedNumber(long long value) {
    const bool negative = value < 0;
    // Negating as unsigned keeps the most negative value defined, where a signed negation would
    // overflow.
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                       : static_cast<unsigned long long>(value);
    std::string digits;
    int inGroup = 0;
    do {
        // The comma waits for a fourth digit: 1234 builds 234, then ",234", then "1,234", while
        // 123 gets none.
        if (inGroup == 3) {
            digits.insert(digits.begin(), ',');
            inGroup = 0;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
        rest /= 10;
        ++inGroup;
    } while (rest != 0);
    return negative ? "-" + digits : digits;
}

bool parseTableLimits(std::string_view value, TableLimits& limits, std::string& problem) {
    // Words fill a copy, so an error after good words leaves the caller's limits untouched.
    TableLimits parsed = limits;
    std::size_t at = 0;
    while (at < value.size()) {
        if (isLimitSeparator(value[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < value.size() && !isLimitSeparator(value[end])) {
            ++end;
        }
        const std::string_view word = value.substr(at, end - at);
        at = end;
        const std::size_t equals = word.find('=');
        const LimitWord* known = nullptr;
        for (const LimitWord& candidate : LimitWords) {
            // Without the npos test a bare "songs" would match, as substr would return the whole
            // word.
            if (equals != std::string_view::npos && word.substr(0, equals) == candidate.name) {
                known = &candidate;
            }
        }
        if (known == nullptr) {
            problem = quotedWord(word) + " is none of songs=N, archives=N, dirs=N";
            return false;
        }
        if (!parseBounded(word.substr(equals + 1), known->lowest, known->highest,
                          parsed.*(known->field))) {
            problem = quotedWord(word) + ": " + std::string(known->name) + " takes a number from " +
                      groupedNumber(known->lowest) + " to " + groupedNumber(known->highest);
            return false;
        }
    }
    limits = parsed;
    return true;
}

} // namespace klc
