/*
 * Formats one player call as a line of text. Slot and AH together choose the event word, and a
 * pair not listed becomes "other -".
 */
#include "tools/klang/watch_line.h"

#include <cstdio>

namespace klang {

std::string watchLine(const Notification& call, std::size_t bufferNumber,
                      std::string_view currentSong) {
    const std::uint8_t ah = call.regs.ah();
    const std::uint8_t al = call.regs.al();
    std::string event = "other -";
    if (call.slot == 1 && ah == 0x00) {
        event = "song " + std::to_string(al);
    } else if (call.slot == 2 && ah == 0x04) {
        event = "buffer " + std::to_string(bufferNumber);
    } else if (call.slot == 2 && ah == 0x03) {
        event = al != 0 ? "state paused" : "state playing";
    } else if (call.slot == 2 && ah == 0x05) {
        event = "position " + std::to_string(al);
    } else if (call.slot == 2 && ah == 0x0B) {
        event = "end -";
    }
    // The fixed text and two bytes take 24 characters and the longest int 11, so the result fits
    // with its terminator.
    char raw[40];
    std::snprintf(raw, sizeof(raw), " slot %d ah %02X al %02X song ", call.slot, ah, al);
    return event + raw + std::string(currentSong);
}

} // namespace klang
