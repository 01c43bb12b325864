// The lha front end as a DOS child: started through the DOS program search with DOS
// paths, extracting from archives made by a real archiver.
#include "tests/support/dos/dos_sandbox.h"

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
#include <vector>

namespace {

std::string fixture(std::string_view name) {
    std::ifstream in(std::string(KLC_SOURCE_DIR) + "/tests/fixtures/lha/" + std::string(name),
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One stored (-lh0-) member with a level-0 header, as old DOS archivers wrote them.
std::string storedMember(std::string_view name, std::string_view data,
                         std::optional<std::uint16_t> crcOverride = std::nullopt) {
    std::uint16_t crc = 0;
    for (const char c : data) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    if (crcOverride) {
        crc = *crcOverride;
    }
    auto le32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    std::string header;
    header += "-lh0-";
    le32(header, static_cast<std::uint32_t>(data.size()));
    le32(header, static_cast<std::uint32_t>(data.size()));
    le32(header, 0x5A210000); // a DOS date and time
    header += '\x20';         // attribute
    header += '\x00';         // header level
    header += static_cast<char>(name.size());
    header += name;
    header += static_cast<char>(crc & 0xFF);
    header += static_cast<char>(crc >> 8);
    std::uint8_t sum = 0;
    for (const char c : header) {
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    std::string member;
    member += static_cast<char>(header.size());
    member += static_cast<char>(sum);
    return member + header + std::string(data);
}

class LhaFrontEnd : public ::testing::Test {
protected:
    pc98::test::DosSandbox sandbox{'C'};

    void SetUp() override {
        ASSERT_TRUE(sandbox.writeFile("ARC/SONGS.LZH", fixture("SONGS.LZH")));
        ASSERT_TRUE(sandbox.writeFile("ARC/LH7L2.LZH", fixture("LH7L2.LZH")));
        ASSERT_TRUE(sandbox.makeDirectory("OUT"));
    }

    std::optional<int> run(std::initializer_list<std::string_view> arguments) {
        return sandbox.dos().spawn("lha", std::vector<std::string_view>(arguments));
    }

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

struct ExtractCase {
    const char* what;
    std::vector<std::string_view> arguments;
    int status;
    std::vector<std::string> written;
};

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
};

TEST_F(LhaFrontEnd, ExtractsWhatItIsAsked) {
    const std::string expected[] = {fixture("SONG.MDT"), fixture("OTHER.MDC"),
                                    fixture("README.TXT")};
    for (const ExtractCase& c : ExtractCases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"SONG.MDT", "OTHER.MDC", "README.TXT"}) {
            std::filesystem::remove(sandbox.hostPath(std::string("OUT/") + name));
        }
        const std::optional<int> status = sandbox.dos().spawn("lha", c.arguments);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(outFiles(), c.written);
        for (const std::string& name : c.written) {
            const std::optional<std::string> bytes = sandbox.readFile("OUT/" + name);
            ASSERT_TRUE(bytes.has_value());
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
    EXPECT_EQ(run({"e", "-n2", "SONGS", "README.TXT"}), 0);
    EXPECT_EQ(sandbox.readFile("ARC/README.TXT"), fixture("README.TXT"));
    EXPECT_EQ(run({"e", "-n2", "SONGS", "..\\OUT\\", "OTHER.MDC"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/OTHER.MDC"), fixture("OTHER.MDC"));
}

TEST_F(LhaFrontEnd, AProgramPlantedInTheCurrentDirectoryNeverRuns) {
    // A song collection may carry its own LHA.COM or LHA.EXE, and unpacking makes the
    // song's directory current: the search for "lha" must still find only ours.
    for (const char* planted : {"ARC/LHA.COM", "ARC/LHA.EXE", "ARC/LHA"}) {
        ASSERT_TRUE(sandbox.writeScript(planted, "echo " + std::string(planted) + " >> \"" +
                                                     sandbox.hostPath("PLANTED.TXT") +
                                                     "\"\nexit 0\n"));
    }
    ASSERT_TRUE(sandbox.dos().changeDirectory("C:\\ARC"));
    EXPECT_EQ(run({"e", "-n2", "SONGS", "C:\\OUT\\", "SONG.MDT"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/SONG.MDT"), fixture("SONG.MDT"));
    EXPECT_FALSE(sandbox.existsOnHost("PLANTED.TXT"));
    // Named with its directory, a planted one is what runs (so it could have run above).
    EXPECT_EQ(sandbox.dos().spawn(".\\LHA.COM", {}), 0);
    EXPECT_EQ(sandbox.readFile("PLANTED.TXT"), "ARC/LHA.COM\n");
}

TEST_F(LhaFrontEnd, UnpacksOneMemberCopiedOutOfItsArchive) {
    // What klc does: the member's header and data alone, without the end marker.
    const std::string archive = fixture("SONGS.LZH");
    const auto headerSize = static_cast<std::uint8_t>(archive[0]);
    std::uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        packed |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(archive[7 + i])) << (8 * i);
    }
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
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\NAMES.LZH", "C:\\OUT\\", "\x95\x5c.MDT"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/表.MDT"), "hyou");
    EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\NAMES.LZH", "C:\\OUT\\", "*.MDC"}), 0);
    EXPECT_EQ(sandbox.readFile("OUT/ソ.MDC"), "so");
}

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

TEST_F(LhaFrontEnd, RefusesNamesThatLeaveTheTargetAndDamagedData) {
    const RefusalCase cases[] = {
        {"a drive-relative name", storedMember("C:EVIL.MDT", "evil")},
        {"the parent directory as a name", storedMember("..", "evil")},
        {"a wrong CRC", storedMember("BAD.MDT", "damaged data", 0x1234)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(sandbox.hostPath("OUT/GOOD.MDT"));
        // A good member after the bad one still comes out.
        ASSERT_TRUE(sandbox.writeFile(
            "ARC/CRAFTED.LZH", c.member + storedMember("GOOD.MDT", "good") + std::string(1, '\0')));
        EXPECT_EQ(run({"e", "-n2", "C:\\ARC\\CRAFTED.LZH", "C:\\OUT\\"}), 1);
        EXPECT_EQ(sandbox.readFile("OUT/GOOD.MDT"), "good");
        // Nothing else was written, in the target or beside it.
        EXPECT_EQ(entriesOf(sandbox.hostPath("OUT")), std::vector<std::string>{"GOOD.MDT"});
        EXPECT_EQ(entriesOf(sandbox.root()), (std::vector<std::string>{"ARC", "OUT"}));
        EXPECT_EQ(entriesOf(sandbox.hostPath("ARC")),
                  (std::vector<std::string>{"CRAFTED.LZH", "LH7L2.LZH", "SONGS.LZH"}));
    }
}

} // namespace
