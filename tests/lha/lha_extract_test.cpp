// The lha front end as a DOS child: started through the DOS program search with DOS
// paths, extracting from archives made by a real archiver.
#include "platform/dos/dos.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/lzh/crafted_lzh.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// These tests start "lha" as a child of the DOS layer and judge it by its exit status and by the
// files it leaves. Each test gets its own sandbox holding two fixture archives and an empty OUT
// directory; run() or a direct spawn() starts the child, and the results are read back from the
// sandbox and compared with fixture bytes. Archives no fixture offers are built by storedMember()
// or crafted(), or made by patching a fixture through memberSpan() and declaringSize(). Where
// cases share one sandbox, old output must be removed between them, or a leftover file could
// satisfy the next case.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(KLC_SOURCE_DIR) + "/tests/fixtures/lha/" + std::string(name),
                     std::ios::binary);
    // A fixture that cannot be opened gives an empty string here and no error, so a wrong name
    // shows up later as a failed comparison.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One stored (-lh0-) member with a level-0 header, as old DOS archivers wrote them.
std::string storedMember(std::string_view name, std::string_view data,
                         std::optional<std::uint16_t> crcOverride = std::nullopt) {
    // The CRC covers the data alone, not the header. An override such as 0x1234 gives a member
    // that is well formed in every other respect but must fail once its data is checked.
    const std::uint16_t crc = crcOverride.value_or(klc::test::lzh::crc16(data));
    auto le32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    std::string header;
    header += "-lh0-";
    // Packed size and original size are equal because -lh0- data is stored as it is.
    le32(header, static_cast<std::uint32_t>(data.size()));
    le32(header, static_cast<std::uint32_t>(data.size()));
    le32(header, 0x5A210000); // a DOS date and time
    header += '\x20';         // attribute
    header += '\x00';         // header level
    // The name length is one byte, and so is the header size below, so names must stay short: the
    // header is 22 bytes plus the name.
    header += static_cast<char>(name.size());
    header += name;
    header += static_cast<char>(crc & 0xFF);
    header += static_cast<char>(crc >> 8);
    std::uint8_t sum = 0;
    // The checksum is the 8-bit sum of the header bytes after the first two. It is taken once the
    // name and CRC are in place, since both count towards it.
    for (const char c : header) {
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    std::string member;
    // The size byte leaves out itself and the checksum. For GOOD.MDT with the data "good" it is 22
    // + 8 = 30, and the whole member takes 2 + 30 + 4 = 36 bytes.
    member += static_cast<char>(header.size());
    member += static_cast<char>(sum);
    return member + header + std::string(data);
}

// Reads four little-endian bytes. The caller must make sure that they lie inside the string, as
// the index is not checked.
std::uint32_t le32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // The inner cast keeps a byte of 80h or more from being sign-extended, which would set all
        // the higher bits of the result.
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    }
    return v;
}

// Where a member of a level-0 or level-1 archive starts, and where its data ends.
struct MemberSpan {
    std::size_t start;
    std::size_t headerSize; // the base header, after its size and checksum bytes
    std::size_t end;
};

// Walks from header to header, as an archive has no table of its members. The index counts from 0
// and must name a member that exists; the loop has no other way to end normally.
MemberSpan memberSpan(const std::string& archive, int index) {
    std::size_t at = 0;
    for (;;) {
        const auto headerSize = static_cast<std::uint8_t>(archive.at(at));
        // The packed size is 7 bytes into the member, after the size, the checksum and the
        // five-letter method. In a level-1 member that size also counts the extended headers, so
        // the same sum finds the end at both levels.
        const std::size_t end = at + 2 + headerSize + le32At(archive, at + 7);
        if (index-- == 0) {
            return {at, headerSize, end};
        }
        at = end;
    }
}

// The archive with the original size in a level-1 member's header changed, and the
// header's checksum and CRC (extended header 00h) made right again, as a crafted archive
// would declare it.
std::string declaringSize(std::string archive, int index, std::uint32_t size) {
    // The archive was passed by value, so the patches below leave the caller's copy alone. No byte
    // is inserted or removed, so this span stays right throughout.
    const MemberSpan member = memberSpan(archive, index);
    for (int i = 0; i < 4; ++i) {
        // The original size follows the packed size, 11 bytes into the member. 600000000 is
        // 23C34600h and is written as 00 46 C3 23.
        archive[member.start + 11 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    // The checksum has to be redone before the CRC below, because the CRC covers the checksum byte
    // too.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < member.headerSize; ++i) {
        sum = static_cast<std::uint8_t>(sum +
                                        static_cast<std::uint8_t>(archive[member.start + 2 + i]));
    }
    archive[member.start + 1] = static_cast<char>(sum);
    // Extended headers: each one's size is in the two bytes before it.
    std::size_t at = member.start + 2 + member.headerSize;
    std::optional<std::size_t> crcAt;
    // The last two bytes of the base header give the size of the first extended header, and the
    // last two of each extended header give the size of the next. A size of zero ends the chain
    // and leaves `at` on the first data byte.
    while (std::size_t next = static_cast<std::uint8_t>(archive[at - 2]) |
                              static_cast<std::uint8_t>(archive[at - 1]) << 8) {
        if (archive[at] == '\0') {
            // The CRC field follows the type byte. Its place is only noted here, since the sum
            // needs the end of the whole chain.
            crcAt = at + 1;
        }
        at += next;
    }
    if (crcAt) {
        // The header CRC is computed with its own field set to zero, so the old value must be
        // cleared first or it would go into the new sum.
        archive[*crcAt] = archive[*crcAt + 1] = '\0';
        const std::uint16_t crc = klc::test::lzh::crc16(
            std::string_view(archive).substr(member.start, at - member.start));
        archive[*crcAt] = static_cast<char>(crc & 0xFF);
        archive[*crcAt + 1] = static_cast<char>(crc >> 8);
    }
    return archive;
}

// The fixture object is built anew for each test, so files and the current DOS directory do not
// carry over from one test to the next. Cases inside one test do share them.
class LhaFrontEnd : public ::testing::Test {
protected:
    pc98::test::DosSandbox sandbox{'C'};

    void SetUp() override {
        ASSERT_TRUE(sandbox.writeFile("ARC/SONGS.LZH", fixture("SONGS.LZH")));
        ASSERT_TRUE(sandbox.writeFile("ARC/LH7L2.LZH", fixture("LH7L2.LZH")));
        ASSERT_TRUE(sandbox.makeDirectory("OUT"));
    }

    // Gives no value when the child could not be started. Comparing the result with 0, 1 or 2 then
    // fails too, so callers need no separate check.
    std::optional<int> run(std::initializer_list<std::string_view> arguments) {
        return sandbox.dos().spawn("lha", std::vector<std::string_view>(arguments));
    }

    // Looks for the three members of SONGS.LZH and reports them in this fixed order, whatever
    // order they were asked for or written in. Another file in OUT goes unseen here; entriesOf()
    // is for that.
    std::vector<std::string> outFiles() const {
        std::vector<std::string> names;
        for (const char* name : {"SONG.MDT", "OTHER.MDC", "README.TXT"}) {
            if (sandbox.existsOnHost(std::string("OUT/") + name)) {
                names.emplace_back(name);
            }
        }
        return names;
    }
};

// One command line and what must come of it. `written` has to follow the order of outFiles(): the
// case asking for other.mdc before SONG.MDT still lists SONG.MDT first.
struct ExtractCase {
    const char* what;
    std::vector<std::string_view> arguments;
    int status;
    std::vector<std::string> written;
};

// The statuses fall into three groups: 0 when all that was asked for came out, 1 when a member, a
// name or the target failed, and 2 when the command line is bad or the archive is not found.
const ExtractCase ExtractCases[] = {
    {"one named member, as klc asks",
     {"e", "-n2", "C:\\ARC\\SONGS.LZH", "C:\\OUT\\", "SONG.MDT"},
     0,
     {"SONG.MDT"}},
    {"several names, case ignored",
     {"e", "C:\\ARC\\SONGS", "C:\\OUT\\", "other.mdc", "SONG.MDT"},
     0,
     {"SONG.MDT", "OTHER.MDC"}},
    {"no names: every member",
     {"e", "-n1", "C:\\ARC\\SONGS.LZH", "C:\\OUT\\"},
     0,
     {"SONG.MDT", "OTHER.MDC", "README.TXT"}},
    {"a wildcard", {"e", "C:\\ARC\\SONGS.LZH", "C:\\OUT\\", "*.MD?"}, 0, {"SONG.MDT", "OTHER.MDC"}},
    {"a level-2 header and -lh7-",
     {"e", "C:\\ARC\\LH7L2.LZH", "C:\\OUT\\", "SONG.MDT"},
     0,
     {"SONG.MDT"}},
    {"a name the archive lacks: the others still come out, the status says no",
     {"e", "C:\\ARC\\SONGS.LZH", "C:\\OUT\\", "SONG.MDT", "NONE.MDT"},
     1,
     {"SONG.MDT"}},
    {"no such archive", {"e", "C:\\ARC\\NONE.LZH", "C:\\OUT\\", "SONG.MDT"}, 2, {}},
    {"a target directory that does not exist",
     {"e", "C:\\ARC\\SONGS.LZH", "C:\\NODIR\\", "SONG.MDT"},
     1,
     {}},
    {"a bad command line", {"x", "C:\\ARC\\SONGS.LZH"}, 2, {}},
    {"-l0: every member with data is over the limit",
     {"e", "-l0", "C:\\ARC\\SONGS.LZH", "C:\\OUT\\"},
     1,
     {}},
    {"-l1: a limit the members fit",
     {"e", "-l1", "C:\\ARC\\SONGS.LZH", "C:\\OUT\\", "SONG.MDT"},
     0,
     {"SONG.MDT"}},
};

TEST_F(LhaFrontEnd, ExtractsWhatItIsAsked) {
    const std::string expected[] = {fixture("SONG.MDT"), fixture("OTHER.MDC"),
                                    fixture("README.TXT")};
    for (const ExtractCase& c : ExtractCases) {
        SCOPED_TRACE(c.what);
        // The cases share one OUT directory. Without this a file from the case before would count
        // as written by this one.
        for (const char* name : {"SONG.MDT", "OTHER.MDC", "README.TXT"}) {
            std::filesystem::remove(sandbox.hostPath(std::string("OUT/") + name));
        }
        const std::optional<int> status = sandbox.dos().spawn("lha", c.arguments);
        // The status is dereferenced on the next line, so a child that did not start has to end
        // the test here.
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(outFiles(), c.written);
        for (const std::string& name : c.written) {
            const std::optional<std::string> bytes = sandbox.readFile("OUT/" + name);
            ASSERT_TRUE(bytes.has_value());
            // Picks the fixture by name, in the order in which `expected` was filled.
            const std::string& want = name == "SONG.MDT"    ? expected[0]
                                      : name == "OTHER.MDC" ? expected[1]
                                                            : expected[2];
            EXPECT_EQ(*bytes, want) << name;
        }
    }
}

TEST_F(LhaFrontEnd, ReadsPathsAgainstTheCurrentDosDirectory) {
    // The child starts in the current DOS directory; a bare archive name and no target
    // directory mean that directory.
    ASSERT_TRUE(sandbox.dos().changeDirectory("C:\\ARC"));
    // README.TXT stands where a target could stand and is taken as a member name. The targets in
    // these tests all end in a backslash.
    EXPECT_EQ(run({"e", "-n2", "SONGS", "README.TXT"}), 0);
    EXPECT_EQ(sandbox.readFile("ARC/README.TXT"), fixture("README.TXT"));
    // The relative target is resolved from C:\ARC as well, so the file lands in C:\OUT.
    EXPECT_EQ(run({"e", "-n2", "SONGS", "..\\OUT\\", "OTHER.MDC"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/OTHER.MDC"), fixture("OTHER.MDC"));
}

TEST_F(LhaFrontEnd, AProgramPlantedInTheCurrentDirectoryNeverRuns) {
    // A song collection may carry its own LHA.COM or LHA.EXE, and unpacking makes the
    // song's directory current: the search for "lha" must still find only ours.
    for (const char* planted : {"ARC/LHA.COM", "ARC/LHA.EXE", "ARC/LHA"}) {
        // Each script appends its own path to one file outside ARC, so the file's existence shows
        // that something ran and its lines show which.
        ASSERT_TRUE(sandbox.writeScript(planted, "echo " + std::string(planted) + " >> \"" +
                                                     sandbox.hostPath("PLANTED.TXT") +
                                                     "\"\nexit 0\n"));
    }
    ASSERT_TRUE(sandbox.dos().changeDirectory("C:\\ARC"));
    EXPECT_EQ(run({"e", "-n2", "SONGS", "C:\\OUT\\", "SONG.MDT"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/SONG.MDT"), fixture("SONG.MDT"));
    // This must come before the planted program is started on purpose below, which creates the
    // file.
    EXPECT_FALSE(sandbox.existsOnHost("PLANTED.TXT"));
    // Named with its directory, a planted one is what runs (so it could have run above).
    EXPECT_EQ(sandbox.dos().spawn(".\\LHA.COM", {}), 0);
    // A single line also confirms that none of the three scripts had appended anything during the
    // earlier run.
    EXPECT_EQ(sandbox.readFile("PLANTED.TXT"), "ARC/LHA.COM\n");
}

TEST_F(LhaFrontEnd, UnpacksOneMemberCopiedOutOfItsArchive) {
    // What klc does: the member's header and data alone, without the end marker.
    const std::string archive = fixture("SONGS.LZH");
    // SONG.MDT is the first member, so its header begins at offset 0 and the fields can be read at
    // fixed places.
    const auto headerSize = static_cast<std::uint8_t>(archive[0]);
    std::uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        packed |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(archive[7 + i])) << (8 * i);
    }
    // Two leading bytes, the header and the packed data: the copy ends with the last data byte.
    // The reader must accept the end of the file where an archive would have its zero byte.
    const std::string member = archive.substr(0, 2 + headerSize + packed);
    ASSERT_TRUE(sandbox.writeFile("TMP/_KLC$MDC.LZH", member));
    EXPECT_EQ(run({"e", "-n2", "C:\\TMP\\_KLC$MDC.LZH", "C:\\TMP\\", "SONG.MDT"}), 0);
    EXPECT_EQ(sandbox.readFile("TMP/SONG.MDT"), fixture("SONG.MDT"));
}

TEST_F(LhaFrontEnd, KeepsShiftJisNamesWhoseSecondByteIs5Ch) {
    // 表 is 95h 5Ch and ソ is 83h 5Ch in Shift JIS; a level-0 header may carry a directory.
    ASSERT_TRUE(sandbox.writeFile("ARC/NAMES.LZH", storedMember("\x95\x5c.MDT", "hyou") +
                                                       storedMember("DIR\\\x83\x5c.MDC", "so") +
                                                       std::string(1, '\0')));
    // Treating each 5Ch byte as a backslash would cut the name after its first character and leave
    // ".MDT". The scan has to step over two-byte characters whole.
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\NAMES.LZH", "C:\\OUT\\", "\x95\x5c.MDT"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/表.MDT"), "hyou");
    // The stored folder DIR is dropped and the file goes straight into OUT. The sandbox's host
    // side is asked with the UTF-8 spelling of the same name.
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\NAMES.LZH", "C:\\OUT\\", "*.MDC"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/ソ.MDC"), "so");
    // Named, ソ is a name and no path: it matches the member stored under DIR.
    std::filesystem::remove(sandbox.hostPath("OUT/ソ.MDC"));
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\NAMES.LZH", "C:\\OUT\\", "\x83\x5c.MDC"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/ソ.MDC"), "so");
}

// A file's bytes read through the DOS layer, by its Shift JIS name.
std::optional<std::string> dosRead(const std::string& path) {
    pc98::DosFile file = pc98::openFile(path, pc98::OpenMode::Read);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    std::uint8_t piece[512];
    // A read of zero bytes ends the loop. Shorter reads are appended at the length they report.
    while (const std::size_t got = file.read(piece)) {
        bytes.append(reinterpret_cast<const char*>(piece), got);
    }
    return bytes;
}

std::vector<std::string> entriesOf(const std::string& hostDirectory);

using klc::test::lzh::Ext;
using klc::test::lzh::ExtComment;
using klc::test::lzh::ExtDirectory;
using klc::test::lzh::ExtName;

// Builds the description of a member with fixed data. Up to level 1 the name goes into the base
// header; for level 2 it becomes an extended header, added after those given, so a folder header
// in `exts` comes before the name.
klc::test::lzh::Member crafted(int level, std::string name, std::vector<Ext> exts = {}) {
    klc::test::lzh::Member m;
    m.level = level;
    m.data = "crafted song";
    if (level <= 1) {
        m.name = std::move(name);
    } else {
        exts.push_back({ExtName, std::move(name)});
    }
    m.exts = std::move(exts);
    return m;
}

struct StoredNameCase {
    const char* what;
    klc::test::lzh::Member member;
    std::string unpacked; // the DOS name written, asked for by it as klc does; "" refused
};

std::string catalogueFixture(std::string_view name) {
    std::ifstream in(std::string(KLC_SOURCE_DIR) + "/tests/fixtures/lzh/" + std::string(name),
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One archive is read per round for one name, so both members of both archives are reached by
// name, the second one past the first.
TEST_F(LhaFrontEnd, UnpacksLevel3AndOs9Level2Headers) {
    // Both archives hold B.MDC and C.MDT, each the 300 stored bytes of B.MDC in LEVEL0.LZH.
    const std::string data = catalogueFixture("LEVEL0.LZH").substr(61 + 29, 300);
    for (const char* archive : {"LEVEL3.LZH", "OS9L2.LZH"}) {
        for (const char* name : {"B.MDC", "C.MDT"}) {
            SCOPED_TRACE(std::string(archive) + " " + name);
            // Clearing the whole directory keeps the output of the round before from passing for
            // this one.
            std::filesystem::remove_all(sandbox.hostPath("OUT"));
            ASSERT_TRUE(sandbox.makeDirectory("OUT"));
            ASSERT_TRUE(sandbox.writeFile("ARC/CRAFTED.LZH", catalogueFixture(archive)));
            EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\CRAFTED.LZH", "C:\\OUT\\", name}), 0);
            EXPECT_EQ(sandbox.readFile(std::string("OUT/") + name), data);
        }
    }
}

TEST_F(LhaFrontEnd, UnpacksEveryStoredNameUnderTheFileNameTheCatalogueLists) {
    // An empty comment takes three bytes, a type and a two-byte size, so 21000 of them make 63000
    // bytes. That stays below the 65535 that a 16-bit header size can hold.
    const std::vector<Ext> comments(21000, Ext{ExtComment, ""});
    const StoredNameCase cases[] = {
        {"level 0: a folder before a name ending in 5Ch", crafted(0, "DIR\\\x83\x5C.MDT"),
         "\x83\x5C.MDT"},
        {"level 1: a folder in the name header", crafted(1, "", {{ExtName, "SUB\\\x83\x5C.MDT"}}),
         "\x83\x5C.MDT"},
        {"level 2: FFh between folder and name", crafted(2, "DIR\xFFX.MDT"), "X.MDT"},
        {"level 2: a folder header, FFh-separated",
         crafted(2, "\x95\x5C.MDT", {{ExtDirectory, "A\xFF\x83\x5C\xFF"}}), "\x95\x5C.MDT"},
        {"level 2: parent folders in the name", crafted(2, "../../Y.MDT"), "Y.MDT"},
        {"level 2: an absolute name", crafted(2, "/etc/Z.MDT"), "Z.MDT"},
        {"level 2: a second byte that is an upper-case letter", crafted(2, "\x83\x41.MDT"),
         "\x83\x41.MDT"},
        {"level 2: a second byte 5Ch", crafted(2, "\x83\x5C.MDT"), "\x83\x5C.MDT"},
        {"level 2: 21000 extended headers, a header of 63 KB", crafted(2, "MANY.MDT", comments),
         "MANY.MDT"},
        {"level 2: a folder whose file name is ..", crafted(2, "SUB\xFF.."), ""},
        {"level 2: a drive", crafted(2, "C:X.MDT"), ""},
    };
    for (const StoredNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sandbox.hostPath("OUT"));
        ASSERT_TRUE(sandbox.makeDirectory("OUT"));
        ASSERT_TRUE(sandbox.writeFile("ARC/CRAFTED.LZH",
                                      klc::test::lzh::archive({klc::test::lzh::build(c.member)})));
        // A refused member is asked for with a wildcard, so that it is refused for its name and
        // not merely unmatched. An accepted one is asked for by the exact name it should be
        // written under.
        const std::string asked = c.unpacked.empty() ? "*.*" : c.unpacked;
        EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\CRAFTED.LZH", "C:\\OUT\\", asked}),
                  c.unpacked.empty() ? 1 : 0);
        if (c.unpacked.empty()) {
            // A status of 1 alone would not show that nothing was left behind, neither a file nor
            // a folder made from the stored path.
            EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(dosRead("C:\\OUT\\" + c.unpacked), c.member.data);
        // A count of one rules out a folder or a second file next to the one just read.
        EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")).size(), 1u);
    }
}

// Lists one level of a host directory, folders and links included. The names are sorted because
// directory iteration has no fixed order and the tests compare whole lists.
std::vector<std::string> entriesOf(const std::string& hostDirectory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(hostDirectory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct RefusalCase {
    const char* what;
    std::string member;
};

// Each bad member stands first in its archive, so the run must report failure and still go on to
// the member behind it.
TEST_F(LhaFrontEnd, RefusesNamesThatLeaveTheTargetAndDamagedData) {
    const RefusalCase cases[] = {
        {"a drive-relative name", storedMember("C:EVIL.MDT", "evil")},
        {"the parent directory as a name", storedMember("..", "evil")},
        {"a wrong CRC", storedMember("BAD.MDT", "damaged data", 0x1234)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // GOOD.MDT from the case before would otherwise hide a run that stopped at the bad member.
        std::filesystem::remove(sandbox.hostPath("OUT/GOOD.MDT"));
        // A good member after the bad one still comes out.
        ASSERT_TRUE(sandbox.writeFile(
            "ARC/CRAFTED.LZH", c.member + storedMember("GOOD.MDT", "good") + std::string(1, '\0')));
        EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\CRAFTED.LZH", "C:\\OUT\\"}), 1);
        EXPECT_EQ(sandbox.readFile("OUT/GOOD.MDT"), "good");
        // Nothing else was written, in the target or beside it.
        EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")), std::vector<std::string>{"GOOD.MDT"});
        // A name of ".." or one relative to the drive could land outside OUT, so the root and ARC
        // are listed as well as the target.
        EXPECT_EQ(entriesOf(sandbox.root()), (std::vector<std::string>{"ARC", "OUT"}));
        EXPECT_EQ(entriesOf(sandbox.hostPath("ARC")),
                  (std::vector<std::string>{"CRAFTED.LZH", "LH7L2.LZH", "SONGS.LZH"}));
    }
}

TEST_F(LhaFrontEnd, UnpacksAMemberStoredInAFolderUnderItsOwnName) {
    for (const char* archive : {"DIRL0.LZH", "DIRL1.LZH", "DIRL2.LZH"}) {
        // The same member is found by its base name, by a wildcard and by its stored path. All
        // three must give the same file, for header levels 0, 1 and 2 alike.
        for (const char* name : {"INSUB.MDT", "*.MDT", "SUB\\INSUB.MDT"}) {
            SCOPED_TRACE(std::string(archive) + " " + name);
            ASSERT_TRUE(sandbox.writeFile(std::string("ARC/") + archive, fixture(archive)));
            std::filesystem::remove(sandbox.hostPath("OUT/INSUB.MDT"));
            const std::string path = std::string("C:\\ARC\\") + archive;
            EXPECT_EQ(run({"e", "-n2", path, "C:\\OUT\\", name}), 0);
            EXPECT_EQ(sandbox.readFile("OUT/INSUB.MDT"), fixture("SONG.MDT"));
            // No folder is made: `e` writes base names only.
            EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")), std::vector<std::string>{"INSUB.MDT"});
        }
    }
}

struct DamageCase {
    const char* what;
    std::string archive;
    const char* member;
};

// The target already holds a file of the member's name. Damage may only be known once the data has
// been decoded, so the old file must not be touched before the new data has passed its checks.
TEST_F(LhaFrontEnd, ADamagedMemberLeavesTheOldFileWhole) {
    const std::string songs = fixture("SONGS.LZH");
    auto flipped = [&](int index) {
        std::string bytes = songs;
        const MemberSpan member = memberSpan(bytes, index);
        // Counting back from the member's end hits packed data and leaves the header valid. XOR
        // with a nonzero value is certain to change the byte.
        bytes[member.end - 20] = static_cast<char>(bytes[member.end - 20] ^ 0x5A);
        return bytes;
    };
    const DamageCase cases[] = {
        {"a byte of -lh5- data changed", flipped(0), "SONG.MDT"},
        {"a byte of -lh0- data changed", flipped(1), "OTHER.MDC"},
        {"the archive cut short in the member's data",
         songs.substr(0, memberSpan(songs, 0).end - 300), "SONG.MDT"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sandbox.writeFile("ARC/DAMAGED.LZH", c.archive));
        ASSERT_TRUE(sandbox.writeFile(std::string("OUT/") + c.member, "the old file"));
        // The member is named, so the damage to it alone decides the status and other members play
        // no part.
        EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\DAMAGED.LZH", "C:\\OUT\\", c.member}), 1);
        EXPECT_EQ(sandbox.readFile(std::string("OUT/") + c.member), "the old file");
        // The listing also shows that no partly written file stays behind after the failure.
        EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")), std::vector<std::string>{c.member});
        // Cases use different members, so an old file left here would turn up in the next case's
        // listing.
        std::filesystem::remove(sandbox.hostPath(std::string("OUT/") + c.member));
    }
}

// SELF.LZH holds a member with its own name and then SONG.MDT. Writing the first into the
// archive's directory would replace the file being read, so it must be refused.
TEST_F(LhaFrontEnd, AMemberNamedLikeItsArchiveLeavesTheArchiveWhole) {
    const std::string archive = fixture("SELF.LZH");
    struct Case {
        const char* what;
        std::vector<std::string_view> arguments;
    };
    // The target is given in full, left out, or written in other letter case. Comparing the path
    // texts would miss the last two, where both still name the same file.
    const Case cases[] = {
        {"the archive's directory named", {"e", "-n2", "C:\\ARC\\SELF.LZH", "C:\\ARC\\"}},
        {"the current directory", {"e", "-n2", "SELF"}},
        {"another spelling", {"e", "-n2", "self.lzh", "C:\\arc\\"}},
    };
    ASSERT_TRUE(sandbox.dos().changeDirectory("C:\\ARC"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, so a case that did damage the archive cannot spoil the
        // next.
        ASSERT_TRUE(sandbox.writeFile("ARC/SELF.LZH", archive));
        std::filesystem::remove(sandbox.hostPath("ARC/SONG.MDT"));
        EXPECT_EQ(sandbox.dos().spawn("lha", c.arguments), 1);
        EXPECT_EQ(sandbox.readFile("ARC/SELF.LZH"), archive);
        // The member after it still comes out.
        EXPECT_EQ(sandbox.readFile("ARC/SONG.MDT"), fixture("SONG.MDT"));
        // SONG.MDT comes before SONGS.LZH because the sort is by bytes and a full stop is lower
        // than S.
        EXPECT_EQ(entriesOf(sandbox.hostPath("ARC")),
                  (std::vector<std::string>{"LH7L2.LZH", "SELF.LZH", "SONG.MDT", "SONGS.LZH"}));
    }
}

TEST_F(LhaFrontEnd, AMemberDeclaringAHugeSizeIsRefused) {
    // SONG.MDT is 700 bytes packed; its header now says it unpacks to 600 MB.
    ASSERT_TRUE(
        sandbox.writeFile("ARC/BOMB.LZH", declaringSize(fixture("SONGS.LZH"), 0, 600000000)));
    // No -l is given, so the refusal has to hold without that option. The two later members come
    // out, which shows that the bad one is skipped by its packed size.
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\BOMB.LZH", "C:\\OUT\\"}), 1);
    EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")),
              (std::vector<std::string>{"OTHER.MDC", "README.TXT"}));
    EXPECT_EQ(sandbox.readFile("OUT/OTHER.MDC"), fixture("OTHER.MDC"));
    // A declared size below the data there is damage, and nothing is written either.
    ASSERT_TRUE(sandbox.writeFile("ARC/SHORT.LZH", declaringSize(fixture("SONGS.LZH"), 0, 1000)));
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\SHORT.LZH", "C:\\OUT\\", "SONG.MDT"}), 1);
    // SONG.MDT was refused in the first run too, so its absence here covers both archives.
    EXPECT_FALSE(sandbox.existsOnHost("OUT/SONG.MDT"));
}

TEST_F(LhaFrontEnd, OutputNeverGoesThroughALink) {
    ASSERT_TRUE(sandbox.writeFile("AWAY/KEEP.TXT", "keep"));
    // This link leads to a file that exists; writing through it would overwrite KEEP.TXT.
    ASSERT_EQ(::symlink(sandbox.hostPath("AWAY/KEEP.TXT").c_str(),
                        sandbox.hostPath("OUT/SONG.MDT").c_str()),
              0);
    // This one leads to a file that does not exist. Opening it for writing in the usual way would
    // create NEW.TXT, and a check that follows links would find nothing there.
    ASSERT_EQ(::symlink(sandbox.hostPath("AWAY/NEW.TXT").c_str(),
                        sandbox.hostPath("OUT/OTHER.MDC").c_str()),
              0);
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\SONGS.LZH", "C:\\OUT\\", "SONG.MDT", "OTHER.MDC"}), 1);
    EXPECT_EQ(sandbox.readFile("AWAY/KEEP.TXT"), "keep");
    EXPECT_EQ(entriesOf(sandbox.hostPath("AWAY")), std::vector<std::string>{"KEEP.TXT"});
    // is_symlink() looks at the link itself, so it also works for the one without a target. Both
    // links must still be there, neither followed nor replaced by a file.
    EXPECT_TRUE(std::filesystem::is_symlink(sandbox.hostPath("OUT/SONG.MDT")));
    EXPECT_TRUE(std::filesystem::is_symlink(sandbox.hostPath("OUT/OTHER.MDC")));
    EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")),
              (std::vector<std::string>{"OTHER.MDC", "SONG.MDT"}));
}

} // namespace
