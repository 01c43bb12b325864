// Opening for reading: the file a path names, relative or absolute, through "." and "..",
// within DOS's limits, whatever the path's characters; and the size the file had then.
#include "platform/dos/dos.h"
#include "tests/support/dos/dos_sandbox.h"

#include <array>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace pc98 {
namespace {

using test::DosSandbox;

// A directory whose DOS form ("\DIR00001\...\LAST0.DIR") takes the 64 bytes DOS allows.
constexpr const char* FullDirectory =
    "DIR00001/DIR00002/DIR00003/DIR00004/DIR00005/DIR00006/LAST0.DIR";
constexpr const char* FullDirectoryDos =
    "C:\\DIR00001\\DIR00002\\DIR00003\\DIR00004\\DIR00005\\DIR00006\\LAST0.DIR";

struct ReadCase {
    std::string path;
    const char* content; // nullptr: the open fails with `error`
    DosError error;
};

// Each file holds its own name, so a read shows which file a path opened.
void expectOpens(const ReadCase& c) {
    SCOPED_TRACE(c.path);
    DosFile file = openFile(c.path, OpenMode::Read);
    if (c.content == nullptr) {
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(dos().lastError(), c.error);
        return;
    }
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(dos().lastError(), DosOk);
    std::array<std::uint8_t, 32> bytes{};
    const std::size_t n = file.read(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)),
              c.content);
}

class ReadOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(box.writeFile("A.TXT", "a"));
        ASSERT_TRUE(box.writeFile("SUB/B.TXT", "sub b"));
        ASSERT_TRUE(box.writeFile("SUB/DEEP/C.TXT", "deep c"));
        ASSERT_TRUE(box.writeFile("SUB/lower.txt", "lower"));
        ASSERT_TRUE(box.writeFile("\xE6\x9B\xB2/H.TXT", "kyoku h")); // 曲: 8B C8 in Shift JIS
        ASSERT_TRUE(box.writeFile("\xE6\x97\xA5\xE6\x9C\xAC.TXT", "nihon")); // 日本: 93 FA 96 7B
        ASSERT_TRUE(box.writeFile(std::string(FullDirectory) + "/F.TXT", "full f"));
        ASSERT_TRUE(box.writeFile(std::string(FullDirectory) + "/S/G.TXT", "too deep g"));
        ASSERT_TRUE(
            box.writeFile("DIR00001/DIR00002/DIR00003/DIR00004/DIR00005/DIR00006/E.TXT", "e"));
    }

    DosSandbox box;
};

TEST_F(ReadOpen, FromTheRootAndFromASubdirectory) {
    const ReadCase fromRoot[] = {
        {"A.TXT", "a", DosOk},
        {"\\A.TXT", "a", DosOk},
        {"C:A.TXT", "a", DosOk},
        {"c:\\sub\\b.txt", "sub b", DosOk},
        {"C:/SUB/B.TXT", "sub b", DosOk},
        {"C:\\SUB\\\\DEEP\\C.TXT", "deep c", DosOk},
        {"SUB\\.\\DEEP\\..\\B.TXT", "sub b", DosOk},
        {"SUB\\LOWER.TXT", "lower", DosOk},
        {"\x93\xFA\x96\x7B.TXT", "nihon", DosOk},
        {"\x8B\xC8\\H.TXT", "kyoku h", DosOk},
        {"..\\A.TXT", nullptr, DosPathNotFound},
        {"C:\\SUB\\..\\..\\A.TXT", nullptr, DosPathNotFound},
        {"NOPE\\A.TXT", nullptr, DosPathNotFound},
        {"A.TXT\\", nullptr, DosPathNotFound},
        {"NOPE.TXT", nullptr, DosFileNotFound},
        {"TOOLONGNAME.TXT", nullptr, DosFileNotFound},
        {"A.B.TXT", nullptr, DosFileNotFound},
        {"BAD|NAME.TXT", nullptr, DosFileNotFound},
        {"A?.TXT", nullptr, DosFileNotFound},
        {"SUB", nullptr, DosAccessDenied},
        {"C:", nullptr, DosAccessDenied},
        {"Q:\\A.TXT", nullptr, DosInvalidDrive},
        {std::string("A.TXT\0X", 7), nullptr, DosPathNotFound},
    };
    for (const ReadCase& c : fromRoot) {
        expectOpens(c);
    }
    ASSERT_TRUE(dos().changeDirectory("SUB"));
    const ReadCase fromSub[] = {
        {"B.TXT", "sub b", DosOk},
        {".\\B.TXT", "sub b", DosOk},
        {"C:B.TXT", "sub b", DosOk},
        {"DEEP\\C.TXT", "deep c", DosOk},
        {"DEEP\\..\\..\\A.TXT", "a", DosOk},
        {"..\\A.TXT", "a", DosOk},
        {"\\A.TXT", "a", DosOk},
        {"LOWER.TXT", "lower", DosOk},
        {"..\\..\\A.TXT", nullptr, DosPathNotFound},
        {"A.TXT", nullptr, DosFileNotFound},
        {"C:", nullptr, DosAccessDenied},
    };
    for (const ReadCase& c : fromSub) {
        expectOpens(c);
    }
    // A current directory that is no plain ASCII.
    ASSERT_TRUE(dos().changeDirectory("\\\x8B\xC8"));
    const ReadCase fromKyoku[] = {
        {"H.TXT", "kyoku h", DosOk},
        {"..\\A.TXT", "a", DosOk},
        {"..\\SUB\\B.TXT", "sub b", DosOk},
    };
    for (const ReadCase& c : fromKyoku) {
        expectOpens(c);
    }
}

TEST_F(ReadOpen, KeepsToDosLimitsWhereverTheNamesComeFrom) {
    // 79 bytes of path at most, however short what it names: one byte more refuses it.
    std::string detour = "C:\\SUB";
    while (detour.size() + 7 <= 79 - 6) {
        detour += "\\..\\SUB";
    }
    detour += "\\B.TXT";
    std::string atLimit = "C:\\SUB";
    for (int i = 0; i < 33; ++i) {
        atLimit += "\\.";
    }
    atLimit += "\\\\B.TXT"; // a doubled separator counts once
    std::string overLimit = atLimit;
    overLimit.insert(6, "\\");
    ASSERT_LE(detour.size(), 79u);
    ASSERT_EQ(atLimit.size(), 79u);
    ASSERT_EQ(overLimit.size(), 80u);
    const ReadCase longPaths[] = {
        {detour, "sub b", DosOk},
        {atLimit, "sub b", DosOk},
        {overLimit, nullptr, DosPathNotFound},
        {std::string(FullDirectoryDos) + "\\F.TXT", "full f", DosOk},
        {std::string(FullDirectoryDos) + "\\S\\G.TXT", nullptr, DosPathNotFound},
    };
    for (const ReadCase& c : longPaths) {
        expectOpens(c);
    }
    // 64 bytes of directory at most, also where the current directory supplies them.
    ASSERT_TRUE(dos().changeDirectory(FullDirectoryDos));
    const ReadCase fromFull[] = {
        {"F.TXT", "full f", DosOk},
        {"..\\E.TXT", "e", DosOk},
        {"S\\..\\F.TXT", "full f", DosOk},
        {"S\\G.TXT", nullptr, DosPathNotFound},
    };
    for (const ReadCase& c : fromFull) {
        expectOpens(c);
    }
}

// The size at open stays what the file held then, where the open learnt it; the size now
// tells what was appended since.
TEST_F(ReadOpen, SizeAtOpenIsTheSizeTheOpenFound) {
    DosFile spelt = openFile("SUB\\B.TXT", OpenMode::Read);
    DosFile otherwise = openFile("SUB\\LOWER.TXT", OpenMode::Read);
    ASSERT_TRUE(spelt.isOpen());
    ASSERT_TRUE(otherwise.isOpen());
    EXPECT_EQ(otherwise.sizeAtOpen(), std::optional<std::int64_t>(5));
    std::ofstream(box.hostPath("SUB/B.TXT"), std::ios::app) << "+more";
    EXPECT_EQ(spelt.sizeAtOpen(), std::optional<std::int64_t>(5));
    EXPECT_EQ(dos().lastError(), DosOk);
    EXPECT_EQ(spelt.size(), std::optional<std::int64_t>(10));
    EXPECT_EQ(dos().sizeAtOpen(99), std::nullopt);
    EXPECT_EQ(dos().lastError(), DosInvalidHandle);
}

// Likewise the time at open: a touch since leaves it, while the time now shows the touch.
TEST_F(ReadOpen, TimeAtOpenIsTheTimeTheOpenFound) {
    const char* const files[][2] = {{"SUB\\B.TXT", "SUB/B.TXT"},
                                    {"SUB\\LOWER.TXT", "SUB/lower.txt"}};
    for (const auto& [dosPath, hostPath] : files) {
        const std::string host = box.hostPath(hostPath);
        const struct timespec opened[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), opened, 0), 0) << host;
        DosFile file = openFile(dosPath, OpenMode::Read);
        ASSERT_TRUE(file.isOpen()) << dosPath;
        const std::optional<std::int64_t> before = file.modificationTime();
        ASSERT_TRUE(before.has_value());
        const struct timespec touched[2] = {{1'000'086'400, 0}, {1'000'086'400, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), touched, 0), 0);
        EXPECT_EQ(file.modificationTimeAtOpen(), before) << dosPath;
        EXPECT_EQ(file.modificationTime(), *before + 86'400) << dosPath;
    }
    EXPECT_EQ(dos().timeAtOpen(99), std::nullopt);
    EXPECT_EQ(dos().lastError(), DosInvalidHandle);
}

std::int64_t accessTime(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_atime) : -1;
}

// DOS keeps no access time: reading one's own file through it, found as spelt or not,
// leaves the host's access time as it was, where a plain read on the host moves it (an
// access time no later than the modification time is moved on every mount but noatime).
TEST_F(ReadOpen, ReadingLeavesTheAccessTimeOfOwnFilesAlone) {
    constexpr std::int64_t Then = 1000000000;
    const char* const hostFiles[] = {"A.TXT", "SUB/B.TXT", "SUB/lower.txt"};
    for (const char* file : hostFiles) {
        ASSERT_TRUE(box.setModificationTime(file, Then));
    }
    std::string plain;
    std::ifstream(box.hostPath("A.TXT")) >> plain;
    ASSERT_EQ(plain, "a");
    if (accessTime(box.hostPath("A.TXT")) == Then) {
        GTEST_SKIP() << "this file system keeps no access time";
    }
    expectOpens({"SUB\\B.TXT", "sub b", DosOk});
    expectOpens({"SUB\\LOWER.TXT", "lower", DosOk});
    EXPECT_EQ(accessTime(box.hostPath("SUB/B.TXT")), Then);
    EXPECT_EQ(accessTime(box.hostPath("SUB/lower.txt")), Then);
}

} // namespace
} // namespace pc98
