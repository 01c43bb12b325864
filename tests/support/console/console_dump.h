// Dumps of the console for tests: what a user sees, as text to compare exactly.
#pragma once

#include "platform/console/console.h"

#include <string>

namespace pc98::testing {

// The characters of an absolute row from `first` to `last` column as UTF-8: a
// double-byte character once (from its left half), a right half without its left half
// as '?', glyphless codes as '.'. The function-key line is not included.
std::string rowText(const Console& screen, int row, int first = 1, int last = 80);
// The same row as the Shift JIS bytes a program would have written.
std::string rowSjis(const Console& screen, int row, int first = 1, int last = 80);
// The attribute bytes of a row, two hex digits each, separated by one space.
std::string rowAttributes(const Console& screen, int row, int first = 1, int last = 80);
// Every row as rowText, one line each, and the function-key line as the last row when
// it is shown.
std::string screenText(const Console& screen);
// The function-key line as UTF-8 text (80 columns).
std::string functionKeyLineText(const Console& screen);

} // namespace pc98::testing
