/*
 * Cuts Shift JIS text to a byte limit and copies the cut, zero-terminated, into a caller's buffer.
 */
#include "src/library/sjis_cut.h"

#include <algorithm>

namespace klc {

std::string_view shiftJisCut(std::string_view text, std::size_t limit) {
    if (limit == 0) {
        return {};
    }
    const std::size_t kept = std::min(text.size(), limit);
    if (kept < limit) {
        return text; // the whole text fits: nothing is cut off
    }
    bool begins = false;
    for (std::size_t i = 0; i < kept; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // A second byte closes the pair even if it could also begin one: 83 83 83 (hex) at limit 3
        // pairs the first two and drops the third.
        begins = begins && isTrailByte(b) ? false : isLeadByte(b);
    }
    return text.substr(0, begins ? kept - 1 : kept);
}

void copyCut(std::string_view text, std::span<char> out) {
    const std::string_view cut = shiftJisCut(text, out.size() - 1);
    std::copy(cut.begin(), cut.end(), out.begin());
    out[cut.size()] = '\0';
}

} // namespace klc
