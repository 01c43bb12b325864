#include "src/catalogue/lzh_reader.h"

#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "platform/text/shift_jis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace klc {

namespace {

// Offsets shared by every header level.
constexpr std::size_t OffsetChecksum = 1; // levels 0 and 1
constexpr std::size_t OffsetPackedSize = 7;
constexpr std::size_t OffsetUnpackedSize = 11;
constexpr std::size_t OffsetTime = 15; // level 2: a 32-bit Unix time
constexpr std::size_t OffsetDate = 17;
constexpr std::size_t OffsetLevel = 20;
// Levels 0 and 1: name length and name.
constexpr std::size_t OffsetNameLength = 21;
constexpr std::size_t OffsetName = 22;
constexpr std::size_t NameCrcSize = 2;     // behind the name
constexpr std::size_t SizeWordSize = 2;    // the size of the next extended header
constexpr std::size_t OsIdSize = 1;        // level 1: between the CRC and the first size
constexpr std::size_t BaseCountedFrom = 2; // levels 0 and 1: H counts from offset 2
constexpr std::size_t BaseSizeMax = 255;   // H is one byte
// Level 2: the fixed part ends with the first extended-header size.
constexpr std::size_t Level2FirstSize = 24;
constexpr std::size_t Level2FixedSize = Level2FirstSize + SizeWordSize;
constexpr std::size_t OffsetOs = 23; // levels 2 and 3
// OS-9/68k writes level-2 header lengths that leave out the length field itself.
constexpr std::uint8_t OsOs9_68k = 'K';
// Level 3: a word size of 4 first, the header's 32-bit length at 24, 32-bit sizes.
constexpr std::uint16_t Level3WordSize = 4;
constexpr std::size_t Level3Length = 24;
constexpr std::size_t Level3FirstSize = 28;
constexpr std::size_t Level3FixedSize = Level3FirstSize + Level3WordSize;
// The archiver reads no longer level-3 header.
constexpr std::int64_t Level3HeaderMax = 1024 * 1024;
// An extended header: its type byte, its data, and the next header's size.
constexpr std::size_t ExtTypeSize = 1;
constexpr std::uint8_t ExtCommon = 0x00; // its first two data bytes: the header's CRC
constexpr std::uint8_t ExtFileName = 0x01;
constexpr std::size_t CrcSize = 2;
// Separators of a stored path: DOS's, Unix's, and the one of directory headers.
constexpr std::string_view PathSeparators = "\\/\xFF";
// The longest name field of levels 0 and 1 (its length is one byte); a file-name header
// holding more is taken as cut.
constexpr std::size_t NameFieldMax = 255;

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();
// Reads from the file go through a window of this size, so that the headers of members
// stored close together, and the end mark behind the last member, cost one read between
// them rather than one read each. A read there ends on a page boundary of the host's
// cache (4 KB pages on a PC): at the end of the page after the one it starts in, or at the
// end of the file when that is inside the window. A read costs about as much as copying
// 20 KB, so the few more bytes copied pay for the reads they save (measured on archives
// of songs, members of 1 KB to 130 KB).
constexpr std::size_t WindowSize = 8192;
constexpr std::int64_t HostPageSize = 4096;

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The archives' CRC-16 (polynomial A001h, reflected), eight bytes at a step: table k
// holds what a byte does to the CRC when k more bytes follow it.
constexpr std::array<std::array<std::uint16_t, 256>, 8> CrcTables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> tables{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned crc = n;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        tables[0][n] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (unsigned n = 0; n < 256; ++n) {
            const std::uint16_t before = tables[k - 1][n];
            tables[k][n] = static_cast<std::uint16_t>(tables[0][before & 0xFF] ^ (before >> 8));
        }
    }
    return tables;
}();

std::uint16_t updateCrc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    const auto& t = CrcTables;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; n -= 8, p += 8) {
        crc = static_cast<std::uint16_t>(t[7][(crc ^ p[0]) & 0xFF] ^ t[6][(crc >> 8) ^ p[1]] ^
                                         t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                         t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; n > 0; --n, ++p) {
        crc = static_cast<std::uint16_t>(t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}

// The CRC that a header's common extended header carries: over the whole header, with
// the CRC's own two bytes taken as zero, summed as the walk goes.
struct HeaderCrc {
    bool present = false;
    std::uint16_t expected = 0;
    std::uint16_t sum = 0;
    std::size_t done = 0; // header bytes summed so far
};

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A name as a header stores it, path included: the first NameFieldMax bytes of it.
struct StoredName {
    std::uint8_t bytes[NameFieldMax]; // only [0, length) is ever read
    std::size_t length = 0;
    bool longer = false; // the header holds more than NameFieldMax bytes
};

// What follows the last separator of a stored name; the second byte of a double-byte
// character is never one (0x5C is the second byte of many).
std::span<const std::uint8_t> fileNamePart(std::span<const std::uint8_t> stored) {
    const std::string_view text(reinterpret_cast<const char*>(stored.data()), stored.size());
    const std::size_t separator = pc98::findLastOf(text, PathSeparators);
    return stored.subspan(separator == std::string_view::npos ? 0 : separator + 1);
}

} // namespace

class LzhReader {
public:
    explicit LzhReader(pc98::DosFile file) : file_(std::move(file)) {}
    explicit LzhReader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes), inMemory_(true), size_(static_cast<std::int64_t>(bytes.size())) {}

    // Learns the file's size as the open found it. False when that fails.
    bool start();
    LzhNext next();
    const LzhMember& member() const { return member_; }
    LzhDamage damage() const { return damage_; }
    pc98::DosFile* file() { return inMemory_ ? nullptr : &file_; }

private:
    // Up to out.size() bytes from `pos`; fewer at the end of the file.
    std::size_t readAt(std::int64_t pos, std::span<std::uint8_t> out);
    // Bytes [offset, offset + out.size()) of the current header, from the first read when
    // they are there, else from the file. False when the file ends first.
    bool headerBytes(std::size_t offset, std::span<std::uint8_t> out);
    bool headerWord(std::size_t offset, std::uint16_t& value);
    // Each fills in the member and answers None, or tells what is wrong with its header.
    LzhDamage walkLevel01(std::int64_t remaining);
    LzhDamage walkLevel2(std::int64_t remaining);
    // Walks an extended-header chain whose first size word (of `width` bytes) is at
    // `first`; the chain may not pass `limit` (its size words included). A file-name
    // header replaces `name`; a common header starts `crc`. Sets `end` to the offset of
    // the size word that ends the chain.
    LzhDamage walkChain(std::size_t first, std::size_t width, std::int64_t limit, StoredName& name,
                        HeaderCrc& crc, std::size_t& end);
    // Sums header bytes up to `offset` into `crc`; false when the file ends first.
    bool sumUpTo(HeaderCrc& crc, std::size_t offset);
    // None when the header of `length` bytes carries no CRC or matches it.
    LzhDamage checkCrc(HeaderCrc& crc, std::size_t length);
    LzhDamage walkLevel3(std::int64_t remaining);
    // Levels 2 and 3: a header of `total` bytes whose chain starts at `first`.
    LzhDamage walkLong(std::size_t total, std::int64_t remaining, std::size_t first,
                       std::size_t width);
    LzhNext fail(LzhDamage damage) {
        damage_ = damage;
        return ended_ = LzhNext::Damaged;
    }
    // The member's name: the stored name without its directory part.
    void takeName(const StoredName& stored);

    pc98::DosFile file_;
    std::span<const std::uint8_t> bytes_;
    bool inMemory_ = false;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    LzhNext ended_ = LzhNext::Member; // Member while the walk goes on
    LzhDamage damage_ = LzhDamage::None;
    std::uint8_t window_[WindowSize]; // only [0, windowCount_) is ever read
    std::int64_t windowStart_ = 0;
    std::size_t windowCount_ = 0;
    std::uint8_t head_[LzhHeaderRead] = {};
    std::size_t headCount_ = 0;
    LzhMember member_;
};

std::size_t LzhReader::readAt(std::int64_t pos, std::span<std::uint8_t> out) {
    if (pos < 0 || pos >= size_) {
        return 0;
    }
    const auto available = static_cast<std::size_t>(
        std::min<std::int64_t>(size_ - pos, static_cast<std::int64_t>(out.size())));
    if (inMemory_) {
        std::memcpy(out.data(), bytes_.data() + pos, available);
        return available;
    }
    const bool inWindow =
        pos >= windowStart_ && pos + static_cast<std::int64_t>(available) <=
                                   windowStart_ + static_cast<std::int64_t>(windowCount_);
    if (!inWindow) {
        if (available > WindowSize) {
            return file_.readAt(pos, out.first(available));
        }
        const std::int64_t rest = size_ - pos;
        const std::int64_t pages = 2 * HostPageSize - pos % HostPageSize;
        const auto wanted = static_cast<std::size_t>(
            std::max<std::int64_t>(static_cast<std::int64_t>(available),
                                   rest <= static_cast<std::int64_t>(WindowSize) ? rest : pages));
        windowStart_ = pos;
        windowCount_ = file_.readAt(pos, {window_, wanted});
    }
    const auto from = static_cast<std::size_t>(pos - windowStart_);
    const std::size_t count = std::min(available, windowCount_ - std::min(from, windowCount_));
    std::memcpy(out.data(), window_ + from, count);
    return count;
}

bool LzhReader::headerBytes(std::size_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    if (offset < headCount_) {
        done = std::min(headCount_ - offset, out.size());
        std::memcpy(out.data(), head_ + offset, done);
    }
    if (done == out.size()) {
        return true;
    }
    const std::int64_t from = position_ + static_cast<std::int64_t>(offset + done);
    return readAt(from, out.subspan(done)) == out.size() - done;
}

bool LzhReader::headerWord(std::size_t offset, std::uint16_t& value) {
    std::uint8_t bytes[SizeWordSize];
    if (!headerBytes(offset, bytes)) {
        return false;
    }
    value = le16(bytes);
    return true;
}

bool LzhReader::sumUpTo(HeaderCrc& crc, std::size_t offset) {
    // What the first read holds is summed where it lies.
    if (crc.done < headCount_) {
        const std::size_t count = std::min(offset, headCount_) - std::min(crc.done, offset);
        crc.sum = updateCrc(crc.sum, {head_ + crc.done, count});
        crc.done += count;
    }
    std::uint8_t piece[256];
    while (crc.done < offset) {
        const std::size_t count = std::min(offset - crc.done, sizeof piece);
        if (!headerBytes(crc.done, {piece, count})) {
            return false;
        }
        crc.sum = updateCrc(crc.sum, {piece, count});
        crc.done += count;
    }
    return true;
}

LzhDamage LzhReader::checkCrc(HeaderCrc& crc, std::size_t length) {
    if (!crc.present) {
        return LzhDamage::None;
    }
    if (!sumUpTo(crc, length)) {
        return LzhDamage::ReadFailed;
    }
    return crc.sum == crc.expected ? LzhDamage::None : LzhDamage::BadHeaderCrc;
}

LzhDamage LzhReader::walkChain(std::size_t first, std::size_t width, std::int64_t limit,
                               StoredName& name, HeaderCrc& crc, std::size_t& end) {
    const std::size_t minSize = ExtTypeSize + width;
    std::size_t q = first;
    for (;;) {
        if (static_cast<std::int64_t>(q + width) > limit) {
            return LzhDamage::ExtendedHeaderTooLong;
        }
        std::uint8_t sizeBytes[Level3WordSize] = {};
        if (!headerBytes(q, {sizeBytes, width})) {
            return LzhDamage::ReadFailed;
        }
        const std::uint32_t size = width == SizeWordSize ? le16(sizeBytes) : le32(sizeBytes);
        if (size == 0) {
            end = q;
            return LzhDamage::None;
        }
        // The header after this size word, with the next size word at its end.
        if (size < minSize) {
            return LzhDamage::ExtendedHeaderTooShort;
        }
        if (static_cast<std::int64_t>(q) + size + static_cast<std::int64_t>(width) > limit) {
            return LzhDamage::ExtendedHeaderTooLong;
        }
        std::uint8_t type = 0;
        if (!headerBytes(q + width, {&type, 1})) {
            return LzhDamage::ReadFailed;
        }
        const std::size_t dataLength = size - minSize;
        const std::size_t dataOffset = q + width + ExtTypeSize;
        // A directory header is passed over: the directory is not part of the name. An
        // empty name header names nothing, as the archiver reads it.
        if (type == ExtFileName && dataLength != 0) {
            name.length = std::min(dataLength, NameFieldMax);
            name.longer = dataLength > NameFieldMax;
            if (!headerBytes(dataOffset, {name.bytes, name.length})) {
                return LzhDamage::ReadFailed;
            }
        } else if (type == ExtCommon && dataLength >= CrcSize) {
            std::uint8_t stored[CrcSize];
            if (!sumUpTo(crc, dataOffset) || !headerBytes(dataOffset, stored)) {
                return LzhDamage::ReadFailed;
            }
            const std::uint8_t zero[CrcSize] = {};
            crc.sum = updateCrc(crc.sum, zero);
            crc.done = dataOffset + CrcSize;
            crc.expected = le16(stored);
            crc.present = true;
        }
        q += size;
    }
}

void LzhReader::takeName(const StoredName& stored) {
    const std::span<const std::uint8_t> part = fileNamePart({stored.bytes, stored.length});
    const std::size_t length = std::min(part.size(), LzhNameMax);
    std::memcpy(member_.name, part.data(), length);
    member_.name[length] = '\0';
    member_.nameCut = stored.longer || part.size() > LzhNameMax;
}

LzhDamage LzhReader::walkLevel01(std::int64_t remaining) {
    const std::size_t h = head_[0];
    const std::size_t n = head_[OffsetNameLength];
    const bool level1 = member_.level == 1;
    const std::size_t baseLength = h + BaseCountedFrom;
    if (static_cast<std::int64_t>(baseLength) > remaining) {
        return LzhDamage::HeaderCutShort;
    }
    // The checksum is the sum of the base header's bytes after its first two, modulo 256
    // (on level 1 the extended headers are not part of it).
    std::uint8_t base[BaseSizeMax];
    if (!headerBytes(BaseCountedFrom, {base, h})) {
        return LzhDamage::ReadFailed;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < h; ++i) {
        sum = static_cast<std::uint8_t>(sum + base[i]);
    }
    if (sum != head_[OffsetChecksum]) {
        return LzhDamage::BadChecksum;
    }
    // The name and its CRC (and on level 1 the OS id) must lie inside the base header.
    const std::size_t nameEnd = OffsetName + n + NameCrcSize + (level1 ? OsIdSize : 0);
    if (nameEnd > (level1 ? h : baseLength)) {
        return LzhDamage::NameBeyondHeader;
    }
    const std::int64_t whole =
        static_cast<std::int64_t>(baseLength) + le32(head_ + OffsetPackedSize);
    if (whole > remaining) {
        return LzhDamage::MemberPastEnd;
    }

    StoredName name;
    name.length = n; // one length byte: never more than NameFieldMax
    std::memcpy(name.bytes, base + (OffsetName - BaseCountedFrom), name.length);
    std::int64_t headerLength = static_cast<std::int64_t>(baseLength);
    if (level1) {
        // In level 1 the packed size counts the extended headers as well, so the chain
        // must end inside the member.
        std::size_t end = 0;
        HeaderCrc crc;
        if (const LzhDamage damage = walkChain(h, SizeWordSize, whole, name, crc, end);
            damage != LzhDamage::None) {
            return damage;
        }
        headerLength = static_cast<std::int64_t>(end + SizeWordSize);
        if (const LzhDamage damage = checkCrc(crc, end + SizeWordSize); damage != LzhDamage::None) {
            return damage;
        }
    }
    takeName(name);

    member_.headerLength = static_cast<std::int32_t>(headerLength);
    member_.dataLength = static_cast<std::int32_t>(whole - headerLength);
    member_.unpackedSize = le32(head_ + OffsetUnpackedSize);
    member_.timeStamp = dosTimeToSeconds(le16(head_ + OffsetTime), le16(head_ + OffsetDate));
    return LzhDamage::None;
}

LzhDamage LzhReader::walkLevel2(std::int64_t remaining) {
    if (headCount_ < Level2FixedSize) {
        return LzhDamage::HeaderCutShort;
    }
    std::size_t total = le16(head_);
    if (total < Level2FixedSize) {
        return LzhDamage::HeaderTooShort;
    }
    if (head_[OffsetOs] == OsOs9_68k) {
        total += SizeWordSize;
    }
    return walkLong(total, remaining, Level2FirstSize, SizeWordSize);
}

LzhDamage LzhReader::walkLevel3(std::int64_t remaining) {
    if (le16(head_) != Level3WordSize) {
        return LzhDamage::UnknownLevel;
    }
    if (headCount_ < Level3FixedSize) {
        return LzhDamage::HeaderCutShort;
    }
    const std::uint32_t total = le32(head_ + Level3Length);
    if (total < Level3FixedSize) {
        return LzhDamage::HeaderTooShort;
    }
    if (total > Level3HeaderMax) {
        return LzhDamage::HeaderTooLong;
    }
    return walkLong(total, remaining, Level3FirstSize, Level3WordSize);
}

LzhDamage LzhReader::walkLong(std::size_t total, std::int64_t remaining, std::size_t first,
                              std::size_t width) {
    if (static_cast<std::int64_t>(total) > remaining) {
        return LzhDamage::HeaderCutShort;
    }
    const std::int64_t whole = static_cast<std::int64_t>(total) + le32(head_ + OffsetPackedSize);
    if (whole > remaining) {
        return LzhDamage::MemberPastEnd;
    }
    StoredName name;
    HeaderCrc crc;
    std::size_t end = 0;
    if (const LzhDamage damage =
            walkChain(first, width, static_cast<std::int64_t>(total), name, crc, end);
        damage != LzhDamage::None) {
        return damage;
    }
    if (const LzhDamage damage = checkCrc(crc, total); damage != LzhDamage::None) {
        return damage;
    }
    takeName(name);

    member_.headerLength = static_cast<std::int32_t>(total);
    member_.dataLength = static_cast<std::int32_t>(whole - static_cast<std::int64_t>(total));
    member_.unpackedSize = le32(head_ + OffsetUnpackedSize);
    member_.timeStamp = static_cast<std::int32_t>(le32(head_ + OffsetTime));
    return LzhDamage::None;
}

bool LzhReader::start() {
    const std::optional<std::int64_t> size = file_.sizeAtOpen();
    size_ = size.value_or(-1);
    return size_ >= 0;
}

LzhNext LzhReader::next() {
    if (ended_ != LzhNext::Member) {
        return ended_;
    }
    if (position_ >= size_) {
        return ended_ = LzhNext::End;
    }
    if (position_ > MaxPosition) {
        return fail(LzhDamage::OutOfReach); // no position past here fits a member record
    }
    headCount_ = readAt(position_, head_);
    if (headCount_ == 0) {
        return fail(LzhDamage::ReadFailed); // the file holds bytes here
    }
    if (head_[0] == 0) {
        return ended_ = LzhNext::End; // the end mark
    }
    if (headCount_ <= OffsetName) {
        return fail(LzhDamage::HeaderCutShort);
    }
    member_ = LzhMember{};
    member_.headerPos = static_cast<std::int32_t>(position_);
    member_.level = head_[OffsetLevel];
    const std::int64_t remaining = std::min(size_, MaxPosition) - position_;
    const LzhDamage damage = member_.level <= 1   ? walkLevel01(remaining)
                             : member_.level == 2 ? walkLevel2(remaining)
                             : member_.level == 3 ? walkLevel3(remaining)
                                                  : LzhDamage::UnknownLevel;
    if (damage != LzhDamage::None) {
        // Nothing past a header we cannot measure can be trusted.
        return fail(damage);
    }
    position_ += member_.wholeLength();
    return LzhNext::Member;
}

LzhArchive::~LzhArchive() {
    pc98::farDelete(reader_);
}

LzhArchive& LzhArchive::operator=(LzhArchive&& other) noexcept {
    if (this != &other) {
        pc98::farDelete(reader_);
        reader_ = std::exchange(other.reader_, nullptr);
    }
    return *this;
}

LzhNext LzhArchive::nextMember(LzhMember& member) {
    if (reader_ == nullptr) {
        return LzhNext::End;
    }
    const LzhNext next = reader_->next();
    if (next == LzhNext::Member) {
        member = reader_->member();
    }
    return next;
}

LzhDamage LzhArchive::damage() const {
    return reader_ == nullptr ? LzhDamage::None : reader_->damage();
}

pc98::DosFile* LzhArchive::file() {
    return reader_ == nullptr ? nullptr : reader_->file();
}

LzhArchive openArchive(const char* path) {
    pc98::DosFile file = pc98::openFile(path, pc98::OpenMode::Read, pc98::Translation::Binary);
    if (!file) {
        return {};
    }
    LzhArchive archive(pc98::farNew<LzhReader>(std::move(file)));
    if (archive && !archive.reader_->start()) {
        return {};
    }
    return archive;
}

LzhArchive openArchiveBytes(std::span<const std::uint8_t> bytes) {
    return LzhArchive(pc98::farNew<LzhReader>(bytes));
}

std::int32_t dosTimeToSeconds(std::uint16_t time, std::uint16_t date) {
    const unsigned seconds = (time & 0x1F) * 2u;
    const unsigned minutes = (time >> 5) & 0x3F;
    const unsigned hours = time >> 11;
    const unsigned day = std::clamp<unsigned>(date & 0x1F, 1, 31);
    const unsigned month = std::clamp<unsigned>((date >> 5) & 0x0F, 1, 12);
    const std::int64_t year = 1980 + (date >> 9);
    const std::int64_t value =
        daysFromCivil(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds;
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, MaxPosition));
}

} // namespace klc
