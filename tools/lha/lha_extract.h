// Extraction for the front end: reads the archive through the DOS layer, decodes members
// with liblhasa and writes them through the DOS layer, so that drive letters and the
// current DOS directory mean what they mean to the program that started us.
#pragma once

#include "tools/lha/lha_command.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <lhasa.h>
#include <span>
#include <string>

namespace lha {

enum ExitStatus : int {
    ExitDone = 0,       // every chosen member was written
    ExitIncomplete = 1, // a named member was missing, refused or not written
    ExitFailed = 2,     // bad command line, or the archive could not be read at all
};

enum class CopyResult {
    Complete,   // exactly the declared bytes, with the declared CRC
    Damaged,    // fewer or more bytes, or another CRC
    WriteFailed // `write` refused a piece
};

// Moves a member's decoded bytes from `read` (0 at their end) to `write` in pieces of
// `piece`, never more than `declared` bytes in all.
CopyResult copyMemberData(const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                          const std::function<bool(std::span<const std::uint8_t>)>& write,
                          std::span<std::uint8_t> piece, std::uint64_t declared, std::uint16_t crc);

// A member's name as its header stores it, read from the raw header bytes at every level:
// liblhasa cuts names at every 5Ch byte (also the second byte of a double-byte
// character), turns '/' into '_' and lower-cases bytes that may be second bytes.
struct MemberName {
    std::string fileName; // without any directory: what follows the last separator
    std::string path;     // directory and name, '\' between them, for names given with one
};
MemberName memberName(const LHAFileHeader& header);

// Carries out `command`; messages go to the DOS standard output and error.
ExitStatus runCommand(const CommandLine& command);

} // namespace lha
