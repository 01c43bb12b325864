#include "platform/machine/far_heap.h"
#include "platform/service.h"
#include "src/catalogue/lzh_reader.h"
#include "tests/catalogue/catalogue_sandbox.h"
#include "tests/support/dos/forwarding_parts.h"
#include "tests/support/lzh/crafted_lzh.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

using test::fixture;
namespace lzh = test::lzh;

struct Expected {
    std::string name;
    std::int32_t headerPos;
    std::int32_t headerLength;
    std::int32_t dataLength;
    std::uint32_t unpackedSize;
};

struct FixtureCase {
    const char* file;
    std::uint8_t level;
    std::vector<Expected> members;
};

// Positions and lengths as liblhasa reports them for the same archives (fixture README).
const FixtureCase fixtureCases[] = {
    {"LEVEL0.LZH",
     0,
     {{"A.MDT", 0, 29, 32, 360},
      {"B.MDC", 61, 29, 300, 300},
      {"README.TXT", 390, 34, 6, 6},
      {"low.mdt", 430, 31, 32, 360}}},
    {"LEVEL1.LZH",
     1,
     {{"A.MDT", 0, 37, 32, 360},
      {"B.MDC", 69, 37, 300, 300},
      {"README.TXT", 406, 42, 6, 6},
      {"low.mdt", 454, 39, 32, 360}}},
    {"LEVEL2.LZH",
     2,
     {{"A.MDT", 0, 39, 32, 360},
      {"B.MDC", 71, 39, 300, 300},
      {"README.TXT", 410, 44, 6, 6},
      {"low.mdt", 460, 41, 32, 360}}},
    // A member in a folder is named by its file name alone, whichever level stores the
    // folder and however: in the name field (level 0) or in a directory header.
    {"DIR0.LZH", 0, {{"C.MDT", 0, 33, 300, 300}, {"A.MDT", 333, 29, 32, 360}}},
    {"DIR1.LZH", 1, {{"C.MDT", 0, 44, 300, 300}, {"A.MDT", 344, 37, 32, 360}}},
    {"DIR2.LZH", 2, {{"C.MDT", 0, 46, 300, 300}, {"A.MDT", 346, 39, 32, 360}}},
    // Shift JIS names whose double-byte characters end in 5Ch, the byte of a backslash.
    {"SJIS0.LZH", 0, {{"\x95\x5C.MDT", 0, 33, 300, 300}, {"\x94\x5C.MDT", 333, 30, 300, 300}}},
    {"BIG.LZH", 1, {{"BIG.MDT", 0, 39, 33000, 33000}}},
    {"LEVEL3.LZH", 3, {{"B.MDC", 0, 49, 300, 300}, {"C.MDT", 349, 58, 300, 300}}},
    // OS-9/68k's level-2 length field leaves out two bytes: the OS byte says so.
    {"OS9L2.LZH", 2, {{"B.MDC", 0, 39, 300, 300}, {"C.MDT", 339, 39, 300, 300}}},
};

struct Walk {
    std::vector<LzhMember> members;
    LzhNext end = LzhNext::Member; // how the walk ended
    LzhDamage damage = LzhDamage::None;
};

Walk walkAll(LzhArchive archive) {
    Walk walk;
    EXPECT_TRUE(archive);
    LzhMember member;
    while ((walk.end = archive.nextMember(member)) == LzhNext::Member) {
        walk.members.push_back(member);
        if (walk.members.size() > 100) {
            ADD_FAILURE() << "walk does not end";
            break;
        }
    }
    walk.damage = archive.damage();
    EXPECT_EQ(walk.damage == LzhDamage::None, walk.end == LzhNext::End);
    // Once ended, the walk stays ended with the same answer.
    EXPECT_EQ(archive.nextMember(member), walk.end);
    EXPECT_EQ(archive.damage(), walk.damage);
    return walk;
}

Walk walkBytes(std::span<const std::uint8_t> bytes) {
    return walkAll(openArchiveBytes(bytes));
}

std::vector<LzhMember> walk(std::span<const std::uint8_t> bytes) {
    return walkBytes(bytes).members;
}

void expectMembers(const std::vector<LzhMember>& got, const FixtureCase& c) {
    ASSERT_EQ(got.size(), c.members.size()) << c.file;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Expected& want = c.members[i];
        SCOPED_TRACE(std::string(c.file) + " member " + std::to_string(i));
        EXPECT_EQ(std::string(got[i].name), want.name);
        EXPECT_EQ(got[i].headerPos, want.headerPos);
        EXPECT_EQ(got[i].headerLength, want.headerLength);
        EXPECT_EQ(got[i].dataLength, want.dataLength);
        EXPECT_EQ(got[i].unpackedSize, want.unpackedSize);
        EXPECT_EQ(got[i].level, c.level);
        EXPECT_FALSE(got[i].nameCut);
        // 2024-05-06 07:08:10, archived with TZ=UTC.
        EXPECT_EQ(got[i].timeStamp, 1714979290);
    }
}

TEST(LzhReader, WalksArchivesOfEveryHeaderLevel) {
    for (const FixtureCase& c : fixtureCases) {
        const auto bytes = fixture(c.file);
        const Walk got = walkBytes(bytes);
        expectMembers(got.members, c);
        EXPECT_EQ(got.end, LzhNext::End) << c.file;
    }
}

TEST(LzhReader, EndsAfterTheLastMemberWithoutTheTerminatingZero) {
    for (const FixtureCase& c : fixtureCases) {
        auto bytes = fixture(c.file);
        ASSERT_EQ(bytes.back(), 0) << c.file;
        bytes.pop_back();
        const Walk got = walkBytes(bytes);
        expectMembers(got.members, c);
        EXPECT_EQ(got.end, LzhNext::End) << c.file;
    }
}

Walk walkFile(const char* path) {
    return walkAll(openArchive(path));
}

TEST(LzhReader, WalksTheFileThroughTheDosLayer) {
    test::CatalogueSandbox sandbox;
    for (const FixtureCase& c : fixtureCases) {
        sandbox.write(c.file, fixture(c.file));
        const Walk got = walkFile((std::string("A:\\") + c.file).c_str());
        expectMembers(got.members, c);
        EXPECT_EQ(got.end, LzhNext::End) << c.file;
    }
}

// The sandbox's DOS where every read after the first fails, by position or not.
class FailingReads final : public pc98::test::ForwardingHandles {
public:
    using ForwardingHandles::ForwardingHandles;
    std::size_t read(int handle, std::span<std::uint8_t> out) override {
        return reads_++ == 0 ? ForwardingHandles::read(handle, out) : 0;
    }
    std::size_t readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out) override {
        return reads_++ == 0 ? ForwardingHandles::readAt(handle, offset, out) : 0;
    }

private:
    int reads_ = 0;
};

TEST(LzhReader, OpenFailsCleanly) {
    test::CatalogueSandbox sandbox;
    const std::size_t blocks = pc98::farHeap().blocksInUse();
    EXPECT_FALSE(openArchive("A:\\MISSING.LZH"));
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);

    sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"));
    pc98::farHeap().failRequest(1);
    EXPECT_FALSE(openArchive("A:\\LEVEL1.LZH"));
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
    // The file was closed again: another open and walk still work.
    LzhArchive archive = openArchive("A:\\LEVEL1.LZH");
    ASSERT_TRUE(archive);
    LzhMember member;
    EXPECT_EQ(archive.nextMember(member), LzhNext::Member);
    // An archive that could not be opened has nothing to walk.
    LzhArchive none;
    EXPECT_EQ(none.nextMember(member), LzhNext::End);
}

TEST(LzhReader, EachArchiveGivesBackItsFileAndItsMemory) {
    test::CatalogueSandbox sandbox;
    sandbox.write("LEVEL1.LZH", fixture("LEVEL1.LZH"));
    const std::size_t blocks = pc98::farHeap().blocksInUse();
    // More walks than DOS has handles: each must close its file when it goes, whether it
    // was walked to the end, left halfway or moved from.
    for (int i = 0; i < 3 * 20; ++i) {
        LzhArchive archive = openArchive("A:\\LEVEL1.LZH");
        ASSERT_TRUE(archive) << i;
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks + 1);
        LzhMember member;
        if (i % 3 == 1) {
            EXPECT_EQ(archive.nextMember(member), LzhNext::Member);
        } else if (i % 3 == 2) {
            LzhArchive taken = std::move(archive);
            EXPECT_EQ(archive.nextMember(member), LzhNext::End);
            EXPECT_EQ(walkAll(std::move(taken)).members.size(), 4u);
        }
    }
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
    LzhArchive kept = openArchive("A:\\LEVEL1.LZH");
    kept = openArchive("A:\\LEVEL1.LZH"); // the first one is given back by the assignment
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks + 1);
}

TEST(LzhReader, NoMembersInEmptyArchives) {
    const std::vector<std::vector<std::uint8_t>> cases = {{}, {0}, {0, 0, 0}};
    for (const auto& bytes : cases) {
        const Walk got = walkBytes(bytes);
        EXPECT_TRUE(got.members.empty()) << bytes.size();
        EXPECT_EQ(got.end, LzhNext::End) << bytes.size();
    }
}

// Sets the checksum of the level-0 or level-1 header at `at`: the sum of the H bytes of
// its base header after the first two.
void seal(std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < bytes[at]; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[at + 2 + i]);
    }
    bytes[at + 1] = sum;
}

// Builds a level-0 header around a name, with `packed` data bytes behind it.
std::vector<std::uint8_t> level0(const std::string& name, std::uint32_t packed) {
    std::vector<std::uint8_t> h(22, 0);
    h[0] = static_cast<std::uint8_t>(22 + name.size()); // H: to the CRC's end, minus 2
    const char method[] = "-lh0-";
    std::copy(method, method + 5, h.begin() + 2);
    for (int i = 0; i < 4; ++i) {
        h[7 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
        h[11 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
    }
    h[17] = 0x21; // 1980-01-01
    h[19] = 0x20;
    h[20] = 0;
    h[21] = static_cast<std::uint8_t>(name.size());
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(0); // CRC
    h.push_back(0);
    seal(h, 0);
    h.insert(h.end(), packed, 'x');
    return h;
}

// A level-1 header with one extended header of `extData` data bytes (type 3Fh, a comment).
std::vector<std::uint8_t> level1(const std::string& name, std::size_t extData, std::uint32_t data) {
    std::vector<std::uint8_t> h(22, 0);
    h[0] = static_cast<std::uint8_t>(25 + name.size());
    const char method[] = "-lh0-";
    std::copy(method, method + 5, h.begin() + 2);
    const std::uint32_t ext = static_cast<std::uint32_t>(extData + 3);
    const std::uint32_t packed = data + ext;
    for (int i = 0; i < 4; ++i) {
        h[7 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
        h[11 + i] = static_cast<std::uint8_t>(data >> (8 * i));
    }
    h[17] = 0x21;
    h[19] = 0x20;
    h[20] = 1;
    h[21] = static_cast<std::uint8_t>(name.size());
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(0); // CRC
    h.push_back(0);
    h.push_back('M'); // OS id
    h.push_back(static_cast<std::uint8_t>(ext));
    h.push_back(static_cast<std::uint8_t>(ext >> 8));
    seal(h, 0);
    h.push_back(0x3F);
    h.insert(h.end(), extData, 'c');
    h.push_back(0); // no further extended header
    h.push_back(0);
    h.insert(h.end(), data, 'x');
    return h;
}

TEST(LzhReader, FileWalkMatchesTheWalkInMemory) {
    // Members on both sides of the reader's read window, one reaching across it, a long
    // extended header far behind the first read, and members longer than the window, one
    // followed by a header longer than what is read after such a member.
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 40; ++i) {
        const auto member = i == 17   ? level1("EXT.MDT", 9000, 7)
                            : i == 30 ? level1("FAR.MDT", 9000, 9)
                            : i == 29 || i == 33
                                ? level0("BIG" + std::to_string(i) + ".MDT", 10000)
                                : level0("M" + std::to_string(i) + ".MDT", 37 * i % 500);
        bytes.insert(bytes.end(), member.begin(), member.end());
    }
    test::CatalogueSandbox sandbox;
    sandbox.write("MANY.LZH", bytes);
    const auto inMemory = walk(bytes);
    ASSERT_EQ(inMemory.size(), 40u);
    const auto fromFile = walkFile("A:\\MANY.LZH").members;
    ASSERT_EQ(fromFile.size(), inMemory.size());
    for (std::size_t i = 0; i < inMemory.size(); ++i) {
        EXPECT_STREQ(fromFile[i].name, inMemory[i].name);
        EXPECT_EQ(fromFile[i].headerPos, inMemory[i].headerPos);
        EXPECT_EQ(fromFile[i].headerLength, inMemory[i].headerLength);
        EXPECT_EQ(fromFile[i].dataLength, inMemory[i].dataLength);
    }
    EXPECT_EQ(inMemory[17].headerLength, 25 + 7 + 2 + 9003);
    EXPECT_EQ(inMemory[30].headerLength, 25 + 7 + 2 + 9003);
    EXPECT_EQ(inMemory.back().headerPos + inMemory.back().wholeLength(),
              static_cast<std::int32_t>(bytes.size()));
}

TEST(LzhReader, AReadThatFailsEndsTheWalk) {
    // Members longer than the reader's window, so that each header takes a read of its own.
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 4; ++i) {
        const auto member = level0("M" + std::to_string(i) + ".MDT", 10000);
        bytes.insert(bytes.end(), member.begin(), member.end());
    }
    test::CatalogueSandbox sandbox;
    sandbox.write("LONG.LZH", bytes);
    ASSERT_EQ(walkFile("A:\\LONG.LZH").members.size(), 4u);
    FailingReads failingReads(sandbox.dos().handles());
    pc98::Dos failing = sandbox.dos().with(failingReads);
    pc98::ScopedService<pc98::Dos> use(failing);
    const Walk got = walkFile("A:\\LONG.LZH");
    EXPECT_LT(got.members.size(), 4u);
    EXPECT_EQ(got.end, LzhNext::Damaged);
    EXPECT_EQ(got.damage, LzhDamage::ReadFailed);
}

TEST(LzhReader, FollowsExtendedHeadersBeyondTheFirstRead) {
    const auto bytes = level1("LONGEXT.MDT", 200, 10);
    const auto got = walk(bytes);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].name), "LONGEXT.MDT");
    EXPECT_EQ(got[0].headerLength, 25 + 11 + 2 + 203);
    EXPECT_EQ(got[0].dataLength, 10);
    EXPECT_EQ(got[0].wholeLength(), static_cast<std::int32_t>(bytes.size()));
}

TEST(LzhReader, CutsNamesLongerThan80BytesAndSaysSo) {
    const std::string name(100, 'N');
    auto bytes = level0(name, 5);
    const auto second = level0("NEXT.MDT", 3);
    bytes.insert(bytes.end(), second.begin(), second.end());
    const auto got = walk(bytes);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].nameCut);
    EXPECT_EQ(std::string(got[0].name), name.substr(0, 80));
    EXPECT_EQ(got[0].wholeLength(), 24 + 100 + 5);
    EXPECT_EQ(std::string(got[1].name), "NEXT.MDT");
    EXPECT_EQ(got[1].headerPos, 24 + 100 + 5);
}

TEST(LzhReader, NameIsTheFileNameWithoutItsDirectory) {
    struct Case {
        std::string stored;
        std::string name;
        bool cut;
    };
    const std::string longDir(90, 'D');
    const Case cases[] = {
        {"SUB\\X.MDT", "X.MDT", false},
        {"SUB/X.MDT", "X.MDT", false},
        {"A\\B/C\\X.MDT", "X.MDT", false},
        {"SUB\xFFX.MDT", "X.MDT", false},
        {"\\X.MDT", "X.MDT", false},
        {"SUB\\", "", false},
        {"\x83\x5CX.MDT", "\x83\x5CX.MDT", false}, // 5C closes a double-byte character
        {"\x83\x5C\\X.MDT", "X.MDT", false},
        {"SUB\\\x83", "\x83", false}, // a lone lead byte at the end stays
        {longDir + "\\X.MDT", "X.MDT", false},
        {"SUB\\" + std::string(81, 'N'), std::string(80, 'N'), true},
    };
    for (const Case& c : cases) {
        const auto got = walk(level0(c.stored, 3));
        ASSERT_EQ(got.size(), 1u) << c.stored;
        EXPECT_EQ(std::string(got[0].name), c.name) << c.stored;
        EXPECT_EQ(got[0].nameCut, c.cut) << c.stored;
        EXPECT_EQ(got[0].wholeLength(), static_cast<std::int32_t>(24 + c.stored.size() + 3));
    }
}

// A change to the second member's header: damage stops the walk there, the member before
// it stays.
struct DamageCase {
    const char* what;
    const char* file;   // the archive: a fixture, or (nullptr) FIRST.MDT and SECOND.MDT below
    std::size_t offset; // into the second member's header
    std::uint8_t value;
    bool resealed;    // the header's checksum made right again after the change
    LzhDamage damage; // None: no damage, the walk is whole
};

const DamageCase damageCases[] = {
    {"level 3 is not understood", nullptr, 20, 3, true, LzhDamage::UnknownLevel},
    {"level 7 is not understood", nullptr, 20, 7, true, LzhDamage::UnknownLevel},
    {"packed size reaches past the end of the file", nullptr, 10, 0x7F, true,
     LzhDamage::MemberPastEnd},
    {"name longer than its header", nullptr, 21, 200, true, LzhDamage::NameBeyondHeader},
    {"extended header size below its own fields", nullptr, 35, 1, true,
     LzhDamage::ExtendedHeaderTooShort},
    {"extended header reaching past the member", nullptr, 36, 0x40, true,
     LzhDamage::ExtendedHeaderTooLong},
    {"level 1: a method byte changed, the checksum not", nullptr, 3, 'L', false,
     LzhDamage::BadChecksum},
    {"level 1: the checksum byte changed", nullptr, 1, 0, false, LzhDamage::BadChecksum},
    {"level 1: the checksum leaves out the extended headers", nullptr, 38, 'd', false,
     LzhDamage::None},
    {"level 0: a time byte changed, the checksum not", "LEVEL0.LZH", 15, 0, false,
     LzhDamage::BadChecksum},
    {"level 0: name longer than its header", "LEVEL0.LZH", 21, 9, true,
     LzhDamage::NameBeyondHeader},
    {"level 2: header length below its fixed part", "LEVEL2.LZH", 0, 25, false,
     LzhDamage::HeaderTooShort},
    {"level 2: header length past the end of the file", "LEVEL2.LZH", 1, 0x7F, false,
     LzhDamage::HeaderCutShort},
    {"level 2: extended header size below its own fields", "LEVEL2.LZH", 24, 2, false,
     LzhDamage::ExtendedHeaderTooShort},
    {"level 2: extended header reaching past the header", "LEVEL2.LZH", 24, 40, false,
     LzhDamage::ExtendedHeaderTooLong},
};

TEST(LzhReader, DamagedHeaderEndsTheArchive) {
    std::vector<std::uint8_t> pair = level0("FIRST.MDT", 4);
    const auto second = level1("SECOND.MDT", 2, 8); // H = 35, first ext size at 35
    pair.insert(pair.end(), second.begin(), second.end());
    for (const DamageCase& c : damageCases) {
        const std::vector<std::uint8_t> intact = c.file == nullptr ? pair : fixture(c.file);
        const Walk whole = walkBytes(intact);
        ASSERT_GE(whole.members.size(), 2u) << c.what;
        EXPECT_EQ(whole.end, LzhNext::End) << c.what;
        EXPECT_EQ(whole.damage, LzhDamage::None) << c.what;
        const auto at = static_cast<std::size_t>(whole.members[1].headerPos);
        std::vector<std::uint8_t> bytes = intact;
        ASSERT_NE(bytes[at + c.offset], c.value) << c.what;
        bytes[at + c.offset] = c.value;
        if (c.resealed) {
            seal(bytes, at);
        }
        const Walk got = walkBytes(bytes);
        EXPECT_EQ(got.damage, c.damage) << c.what;
        if (c.damage == LzhDamage::None) {
            EXPECT_EQ(got.members.size(), whole.members.size()) << c.what;
            EXPECT_EQ(got.end, LzhNext::End) << c.what;
            continue;
        }
        ASSERT_EQ(got.members.size(), 1u) << c.what;
        EXPECT_STREQ(got.members[0].name, whole.members[0].name) << c.what;
        EXPECT_EQ(got.end, LzhNext::Damaged) << c.what;
    }
}

TEST(LzhReader, HeaderWithAWrongChecksumEndsTheArchive) {
    // LEVEL0.LZH with the checksum of its second header (B.MDC) one off.
    const Walk got = walkBytes(fixture("BADSUM0.LZH"));
    ASSERT_EQ(got.members.size(), 1u);
    EXPECT_STREQ(got.members[0].name, "A.MDT");
    EXPECT_EQ(got.members[0].wholeLength(), 61);
    EXPECT_EQ(got.end, LzhNext::Damaged);
    EXPECT_EQ(got.damage, LzhDamage::BadChecksum);
}

TEST(LzhReader, HeaderCutShortEndsTheArchive) {
    const auto bytes = fixture("LEVEL2.LZH");
    // Every prefix of the archive yields exactly the members that fit in it whole; it
    // ends cleanly only where a member ends (or at the end mark), else as damage: in a
    // header the header is cut short, behind it the data.
    struct Span {
        std::size_t start, headerLength, end;
    };
    const Span members[] = {{0, 39, 71}, {71, 39, 410}, {410, 44, 460}, {460, 41, 533}};
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const Walk got = walkBytes(std::span(bytes).first(length));
        std::size_t whole = 0;
        LzhDamage damage = LzhDamage::None;
        for (const Span& member : members) {
            if (member.end <= length) {
                ++whole;
            } else if (member.start < length) {
                damage = length - member.start < member.headerLength ? LzhDamage::HeaderCutShort
                                                                     : LzhDamage::MemberPastEnd;
            }
        }
        ASSERT_EQ(got.members.size(), whole) << length;
        EXPECT_EQ(got.end, damage == LzhDamage::None ? LzhNext::End : LzhNext::Damaged) << length;
        EXPECT_EQ(got.damage, damage) << length;
    }
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// A crafted member, then NEXT.MDT: either both are read, or the walk ends as damage at the
// crafted one, exactly where the archiver stops reading.
struct CraftedCase {
    const char* what;
    lzh::Member member;
    const char* name; // what the member is listed as
    std::uint32_t unpackedSize;
    LzhDamage damage;
};

lzh::Member craftedMember(int level, std::string name, std::vector<lzh::Ext> exts = {}) {
    lzh::Member m;
    m.level = level;
    m.data = "crafted";
    if (level <= 1) {
        m.name = std::move(name);
    } else {
        exts.push_back({lzh::ExtName, std::move(name)});
    }
    m.exts = std::move(exts);
    return m;
}

lzh::Member with(lzh::Member m, void (*change)(lzh::Member&)) {
    change(m);
    return m;
}

TEST(LzhReader, ReadsWhatTheArchiverReadsAndStopsWhereItStops) {
    const std::vector<lzh::Ext> comments(21000, lzh::Ext{lzh::ExtComment, ""});
    const CraftedCase cases[] = {
        {"level 1: 21000 extended headers", craftedMember(1, "MANY.MDT", comments), "MANY.MDT", 7,
         LzhDamage::None},
        {"level 2: 21000 extended headers", craftedMember(2, "MANY.MDT", comments), "MANY.MDT", 7,
         LzhDamage::None},
        {"level 3: 21000 extended headers", craftedMember(3, "MANY.MDT", comments), "MANY.MDT", 7,
         LzhDamage::None},
        {"an unpacked size of FFFFFFFFh",
         with(craftedMember(2, "HUGE.MDT"), [](lzh::Member& m) { m.declaredSize = 0xFFFFFFFF; }),
         "HUGE.MDT", 0xFFFFFFFF, LzhDamage::None},
        {"level 2: FFh between directory and name", craftedMember(2, "DIR\xFFX.MDT"), "X.MDT", 7,
         LzhDamage::None},
        {"level 2: parent directories in the name", craftedMember(2, "../../X.MDT"), "X.MDT", 7,
         LzhDamage::None},
        {"level 2: an empty name header names nothing",
         with(craftedMember(2, "X.MDT"),
              [](lzh::Member& m) {
                  m.exts.push_back({lzh::ExtName, ""});
              }),
         "X.MDT", 7, LzhDamage::None},
        {"level 2: a right header CRC",
         with(craftedMember(2, "CRC.MDT"), [](lzh::Member& m) { m.commonCrc = true; }), "CRC.MDT",
         7, LzhDamage::None},
        {"level 1: a right header CRC",
         with(craftedMember(1, "CRC.MDT"), [](lzh::Member& m) { m.commonCrc = true; }), "CRC.MDT",
         7, LzhDamage::None},
        {"level 2: a right header CRC over a header longer than the first read",
         with(craftedMember(2, "CRC.MDT", {{lzh::ExtComment, std::string(300, 'c')}}),
              [](lzh::Member& m) { m.commonCrc = true; }),
         "CRC.MDT", 7, LzhDamage::None},
        {"level 3: a right header CRC",
         with(craftedMember(3, "CRC.MDT"), [](lzh::Member& m) { m.commonCrc = true; }), "CRC.MDT",
         7, LzhDamage::None},
        {"level 2: OS-9/68k's short header length",
         with(craftedMember(2, "OS9.MDT"),
              [](lzh::Member& m) {
                  m.os = 'K';
                  m.os9Quirk = true;
              }),
         "OS9.MDT", 7, LzhDamage::None},
        {"level 3: a header longer than 1 MiB",
         craftedMember(3, "LONG.MDT", {{lzh::ExtComment, std::string(1024 * 1024, 'c')}}), "", 0,
         LzhDamage::HeaderTooLong},
    };
    for (const CraftedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = lzh::build(c.member);
        const auto bytes = bytesOf(lzh::archive({first, lzh::member(1, "NEXT.MDT", "next")}));
        const Walk got = walkBytes(bytes);
        EXPECT_EQ(got.damage, c.damage);
        if (c.damage != LzhDamage::None) {
            EXPECT_TRUE(got.members.empty());
            continue;
        }
        ASSERT_EQ(got.members.size(), 2u);
        EXPECT_STREQ(got.members[0].name, c.name);
        EXPECT_EQ(got.members[0].unpackedSize, c.unpackedSize);
        EXPECT_EQ(got.members[0].level, c.member.level);
        EXPECT_EQ(got.members[0].dataLength, 7);
        EXPECT_EQ(got.members[0].wholeLength(), static_cast<std::int32_t>(first.size()));
        EXPECT_STREQ(got.members[1].name, "NEXT.MDT");
        EXPECT_EQ(got.members[1].headerPos, static_cast<std::int32_t>(first.size()));
    }
}

TEST(LzhReader, AHeaderThatFailsItsCrcEndsTheArchive) {
    // A byte changed behind the CRC's back in the name, in the first bytes read, or in a
    // comment far behind them: the header still adds up to its checksum at level 1, and
    // the archiver refuses it all the same.
    for (const int level : {1, 2, 3}) {
        for (const bool inComment : {false, true}) {
            SCOPED_TRACE(testing::Message() << level << (inComment ? " comment" : " name"));
            lzh::Member bad =
                craftedMember(level, "BAD.MDT", {{lzh::ExtComment, std::string(300, 'q')}});
            bad.commonCrc = true;
            std::string second = lzh::build(bad);
            const std::size_t at = inComment ? second.rfind('q') : second.find("BAD");
            ASSERT_NE(at, std::string::npos);
            ASSERT_GT(at, inComment ? 200u : 0u);
            const char was = second[at];
            second[at] = 'M';
            if (level == 1 && !inComment) {
                second[1] = static_cast<char>(second[1] + 'M' - was);
            }
            const Walk got =
                walkBytes(bytesOf(lzh::archive({lzh::member(level, "GOOD.MDT", "good"), second})));
            ASSERT_EQ(got.members.size(), 1u);
            EXPECT_STREQ(got.members[0].name, "GOOD.MDT");
            EXPECT_EQ(got.damage, LzhDamage::BadHeaderCrc);
        }
    }
}

TEST(LzhReader, DosTimeConversion) {
    struct Case {
        std::uint16_t time, date;
        std::int32_t seconds;
    };
    const Case cases[] = {
        {0x0000, 0x0021, 315532800},  // 1980-01-01 00:00:00
        {0x3905, 0x58A6, 1714979290}, // 2024-05-06 07:08:10
        {0xBF7D, 0x739F, 2145916798}, // 2037-12-31 23:59:58
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dosTimeToSeconds(c.time, c.date), c.seconds) << c.time << " " << c.date;
    }
}

} // namespace
} // namespace klc
