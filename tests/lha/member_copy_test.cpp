// Moving a member's decoded bytes into its file: never more than the header declares, and
// complete only with the declared length and CRC.
#include "tools/lha/lha_crc.h"
#include "tools/lha/lha_extract.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::uint16_t crcOf(std::string_view text) {
    return lha::updateCrc(
        0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct CopyCase {
    const char* what;
    std::string decoded;     // what the decoder gives
    std::uint64_t declared;  // the header's length
    std::string crcOver;     // the header's CRC is that of this text
    std::size_t failWriteAt; // the write of this piece fails (0: none)
    lha::CopyResult result;
    std::size_t mostWritten; // bytes that may reach the file at most
};

TEST(MemberCopy, WritesNoMoreThanDeclaredAndChecksLengthAndCrc) {
    const std::string data(50, 'x');
    const std::string other = std::string(49, 'x') + "y";
    const CopyCase cases[] = {
        {"exactly what is declared", data, 50, data, 0, lha::CopyResult::Complete, 50},
        {"an empty member", "", 0, "", 0, lha::CopyResult::Complete, 0},
        {"more than declared", data + "overflow", 50, data, 0, lha::CopyResult::Damaged, 50},
        {"much more than a small declared size", data, 5, data.substr(0, 5), 0,
         lha::CopyResult::Damaged, 5},
        {"less than declared", data, 60, data, 0, lha::CopyResult::Damaged, 50},
        {"another CRC", other, 50, data, 0, lha::CopyResult::Damaged, 50},
        {"a write refused", data, 50, data, 2, lha::CopyResult::WriteFailed, 16},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t at = 0;
        std::size_t writes = 0;
        std::string written;
        std::array<std::uint8_t, 16> piece{};
        const lha::CopyResult result = lha::copyMemberData(
            [&](std::span<std::uint8_t> into) {
                const std::size_t n = std::min(into.size(), c.decoded.size() - at);
                std::copy_n(c.decoded.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
                at += n;
                return n;
            },
            [&](std::span<const std::uint8_t> bytes) {
                if (++writes == c.failWriteAt) {
                    return false;
                }
                written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return true;
            },
            piece, c.declared, crcOf(c.crcOver));
        EXPECT_EQ(result, c.result);
        EXPECT_LE(written.size(), c.mostWritten);
        EXPECT_EQ(written, c.decoded.substr(0, written.size()));
        if (c.result == lha::CopyResult::Complete) {
            EXPECT_EQ(written, c.decoded);
        }
    }
}

} // namespace
