// Crafted LZH members, for headers no archiver at hand writes: every header level, any
// name bytes, extended headers of any kind and number, a declared size of our choosing.
// The data is stored (-lh0-) with its right CRC, so a real extractor unpacks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klc::test::lzh {

inline std::uint16_t crc16(std::string_view bytes, std::uint16_t crc = 0) {
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

inline void putLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

struct Ext {
    std::uint8_t type;
    std::string data;
};

inline constexpr std::uint8_t ExtCommon = 0x00; // the header's CRC
inline constexpr std::uint8_t ExtName = 0x01;
inline constexpr std::uint8_t ExtDirectory = 0x02; // directories ending in FFh each
inline constexpr std::uint8_t ExtComment = 0x3F;

struct Member {
    int level = 1;
    std::string name; // levels 0 and 1: the name field of the base header
    std::vector<Ext> exts;
    std::string data;
    std::optional<std::uint32_t> declaredSize; // the unpacked size; the data's by default
    char os = 'M';
    bool commonCrc = false; // levels 1 to 3: an extended header 00h with the header's CRC
    bool os9Quirk = false;  // level 2: the length field two short, as OS-9/68k writes it
};

// The member's header and data. A level-2 header whose length would end in byte 00h (read
// as the end mark) gets a pad byte, as archivers do.
inline std::string build(const Member& m) {
    const std::size_t width = m.level == 3 ? 4 : 2;
    std::vector<Ext> exts = m.exts;
    if (m.commonCrc) {
        exts.insert(exts.begin(), Ext{ExtCommon, std::string(2, '\0')});
    }
    std::string chain; // the extended headers, each with the next one's size at its end
    std::size_t crcAt = std::string::npos;
    for (std::size_t i = 0; i < exts.size(); ++i) {
        if (exts[i].type == ExtCommon) {
            crcAt = chain.size() + 1;
        }
        chain += static_cast<char>(exts[i].type);
        chain += exts[i].data;
        putLe(chain, i + 1 < exts.size() ? 1 + exts[i + 1].data.size() + width : 0, width);
    }
    const std::uint64_t firstSize = exts.empty() ? 0 : 1 + exts[0].data.size() + width;
    const std::uint32_t size = m.declaredSize.value_or(static_cast<std::uint32_t>(m.data.size()));
    std::string common = "-lh0-";
    const std::size_t packed = m.data.size() + (m.level == 1 ? chain.size() : 0);
    putLe(common, packed, 4);
    putLe(common, size, 4);
    putLe(common, m.level <= 1 ? 0x5A210000u : 0x66380000u, 4); // DOS or Unix time
    common += '\x20';
    common += static_cast<char>(m.level);

    std::string header;
    std::size_t chainAt = 0;
    if (m.level <= 1) {
        std::string base = common;
        base += static_cast<char>(m.name.size());
        base += m.name;
        putLe(base, crc16(m.data), 2);
        if (m.level == 1) {
            base += m.os;
            putLe(base, firstSize, 2);
        }
        std::uint8_t sum = 0;
        for (const char c : base) {
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
        header += static_cast<char>(base.size());
        header += static_cast<char>(sum);
        header += base;
        chainAt = header.size();
        header += chain;
    } else {
        std::string fixed = common;
        putLe(fixed, crc16(m.data), 2);
        fixed += m.os;
        const std::size_t lengthField = m.level == 3 ? 4 : 0; // level 3: the header's length
        std::size_t total = 2 + fixed.size() + lengthField + width + chain.size();
        std::string pad;
        if (m.level == 2 && (total & 0xFF) == 0) {
            pad = std::string(1, '\0');
            ++total;
        }
        putLe(header, m.level == 3 ? 4 : (m.os9Quirk ? total - 2 : total), 2);
        header += fixed;
        if (m.level == 3) {
            putLe(header, total, 4);
        }
        putLe(header, firstSize, width);
        chainAt = header.size();
        header += chain;
        header += pad;
    }
    if (crcAt != std::string::npos) {
        const std::uint16_t crc = crc16(header);
        header[chainAt + crcAt] = static_cast<char>(crc & 0xFF);
        header[chainAt + crcAt + 1] = static_cast<char>(crc >> 8);
    }
    return header + m.data;
}

// One stored member at `level` named `name` (in the base header at levels 0 and 1, in
// extended header 01h above them).
inline std::string member(int level, std::string_view name, std::string_view data) {
    Member m;
    m.level = level;
    m.data = data;
    if (level <= 1) {
        m.name = name;
    } else {
        m.exts.push_back({ExtName, std::string(name)});
    }
    return build(m);
}

// Members and the end mark.
inline std::string archive(const std::vector<std::string>& members) {
    std::string out;
    for (const std::string& m : members) {
        out += m;
    }
    return out + std::string(1, '\0');
}

} // namespace klc::test::lzh
