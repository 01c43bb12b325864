/*
 * Sends bytes through the console's DOS output, with a carriage return before each line feed,
 * because '\n' alone moves down without changing the column.
 */
#include "platform/console/console_output.h"

namespace pc98 {

void ConsoleOutput::writeConsole(std::span<const std::uint8_t> bytes) {
    Console& screen = target_ != nullptr ? *target_ : console();
    for (std::uint8_t byte : bytes) {
        if (byte == '\n') {
            screen.dosWriteByte('\r');
        }
        screen.dosWriteByte(byte);
    }
}

void ConsoleOutput::flushConsole() {
    (target_ != nullptr ? *target_ : console()).present();
}

} // namespace pc98
