// The program's messages: the text of every ErrorCode, the standard-error report, and
// the usage text. All texts are Shift JIS.
#pragma once

#include "src/base/error_code.h"

namespace klc {

// Indexed by ErrorCode; no final period, no line feed.
extern const char* const MessageTable[ErrorCodeCount];

// The text of `code`; a code outside the table gets the text of ErrNone rather than a
// read past its end.
const char* messageText(int code);

// Writes "klc: <text>.\n" to standard error and returns `code` unchanged.
ErrorCode reportError(ErrorCode code);

// Writes the usage text to standard error in one piece.
void printUsage();

} // namespace klc
