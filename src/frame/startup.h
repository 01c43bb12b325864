// Start-up: the DOS critical-error handler, the checks of the resident player, the
// option values from KLC and the command line, the one-shot commands and the loading of
// the catalogue, the index and the package list.
#pragma once

#include "platform/dos/dos.h"
#include "src/base/error_code.h"

#include <cstdint>
#include <functional>
#include <span>

namespace klc {

class Program;

// Option strings of getopt: KLC may not hold the one-shot commands.
inline constexpr char KlcOptionString[] = "p:i:b:GM:kfv";
inline constexpr char CommandLineOptionString[] = "p:i:b:a:x:cGM:kfv";

inline constexpr int ExitUsage = 255;
inline constexpr std::uint16_t MinimumPlayerVersion = 0x0200;

// What start-up ends in: the interactive run, or the end of the program with a code.
struct StartResult {
    bool interactive = false;
    int exitCode = 0;
};

// Answers every DOS critical error by failing the DOS call (error 2), so DOS never
// prompts and the caller treats it like a missing file.
pc98::CriticalAction criticalErrorHandler(int drive, std::uint16_t error);

// Search directories from `playerOptions` (ErrNoMemory when they cannot be stored), the
// catalogue (ErrNoFileList when it cannot be built or holds no song) and its
// synchronisation with the player's buffer (ErrNoFileList).
ErrorCode prepareCatalogue(Program& program, const char* playerOptions);

// At the program's end, after the screen has been given back: one line on standard error
// for each table of the catalogue that left songs, archives or directories out.
void reportLeftOut(const Program& program);

// Start-up on the program's arguments (after its name): the player's checks, the
// options from KLC and the command line, the one-shot commands, then the catalogue, the
// index, the package list and the function-key labels. Messages of
// failures have been written to standard error when this returns an exit.
// `aheadOfScreen` is called once the run is known to be interactive, before the
// catalogue is built: what the screen needs can be looked up meanwhile.
StartResult initialise(Program& program, std::span<char* const> arguments,
                       const std::function<void()>& aheadOfScreen = {});

} // namespace klc
