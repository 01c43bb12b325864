// What the program writes to CON (standard output and error while they are the
// terminal) lands on the emulated screen at the cursor, in the DOS console's attribute,
// as the CON device writes it.
#pragma once

#include "platform/console/console.h"
#include "platform/dos/dos.h"

namespace pc98 {

class ConsoleOutput : public ConsoleSink {
public:
    // Writes to the current console() at the time of each write.
    ConsoleOutput() = default;
    // Writes to one console.
    explicit ConsoleOutput(Console& target) : target_(&target) {}

    // A line feed also returns to column 1, so a text that reaches CON without its
    // carriage returns still starts each line at the left.
    void writeConsole(std::span<const std::uint8_t> bytes) override;
    // Presents the console: a child program's output is seen as it comes.
    void flushConsole() override;

private:
    Console* target_ = nullptr;
};

} // namespace pc98
