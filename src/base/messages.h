// The program's messages: the text of every ErrorCode with its English twin, the
// standard-error report, and the usage text. The program's texts are Shift JIS; the
// English ones serve host terminals that cannot show them.
#pragma once

#include "src/base/error_code.h"

#include <span>

namespace klc {

// Indexed by ErrorCode; no final period, no line feed.
extern const char* const MessageTable[ErrorCodeCount];

// The same messages in English, ASCII, framed alike: what a host terminal whose
// character set cannot show the Japanese texts is given instead.
extern const char* const EnglishMessageTable[ErrorCodeCount];

// What a reader on a host terminal is told to do about a start-up failure, on a line
// after its message. A remedy that names a file is its label, the name following.
struct Remedy {
    ErrorCode code;
    const char* japanese; // Shift JIS
    const char* english;  // ASCII
    bool namesFile;
};
std::span<const Remedy> remedies();

// The text of `code`; a code outside the table gets the text of ErrNone rather than a
// read past its end.
const char* messageText(int code);

// The text of `code` for standard error: its English twin where standard error is a host
// terminal that cannot show the Japanese one, the Shift JIS text everywhere else.
const char* messageTextForStderr(int code);

// Writes "klc: <text>.\n" to standard error and returns `code` unchanged. A file or pipe
// gets exactly that, in Shift JIS. On a host terminal the code's remedy follows on a line
// of its own (one that names a file only when `fileName` is given), and both are in
// English where the terminal cannot show them in Japanese.
ErrorCode reportError(ErrorCode code, const char* fileName = nullptr);

// Writes the usage text to standard error in one piece.
void printUsage();

} // namespace klc
