// Loading while the screen is in use: the "Reading" window, the song announced in it,
// and failures reported in it or in the error window, each waiting for a key.
#include "platform/console/console.h"
#include "platform/keyboard/scripted_keyboard.h"
#include "platform/machine/far_heap.h"
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/base/messages.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/library/index_file.h"
#include "src/modes/reading_window.h"
#include "src/player/player.h"
#include "src/screen/window.h"
#include "tests/support/console/console_dump.h"
#include "tests/support/dos/captured_output.h"
#include "tests/support/dos/dos_sandbox.h"
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/wait/wait_for.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace klc {
namespace {

using pc98::testing::rowAttributes;
using pc98::testing::rowText;

class ReadingWindowReports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.error();
        pc98::ResidentLinkOptions options = daemon.linkOptions();
        options.hostPath = [](std::string_view name) { return pc98::dos().hostPath(name); };
        link = daemon.connect(machine, std::move(options));
        ASSERT_TRUE(link->connected()) << link->error();
        ASSERT_TRUE(sandbox.writeFile("SONGS/ALPHA.MDT", "alpha"));
        ASSERT_TRUE(sandbox.writeFile("SONGS/BETA.MDT", "beta"));
        ASSERT_TRUE(catalogue.splitSearchDirs("C:\\SONGS"));
        ASSERT_TRUE(catalogue.buildCatalogue());
        windows.initWindows();
    }
    ~ReadingWindowReports() override { pc98::farHeap().clearFailures(); }

    FileEntry& entry(const char* name) {
        FileEntry* found = catalogue.findByName(name);
        EXPECT_NE(found, nullptr) << name;
        static FileEntry none;
        return found != nullptr ? *found : none;
    }

    pc98::test::DosSandbox sandbox;
    testing::KlangDaemon daemon{{"--buffers", "2"}};
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> useMachine{machine};
    std::unique_ptr<pc98::ResidentLink> link;
    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> useConsole{console};
    pc98::ScriptedKeyboard keyboard;
    pc98::ScopedService<pc98::Keyboard> useKeyboard{keyboard};
    Player player;
    Catalogue catalogue;
    WindowLayer windows;
    SongLoader loader{catalogue, player};
    ReadingWindow reading{windows};
};

// `text` (UTF-8, as rowText shows it) followed by spaces up to `cells` cells, each
// double-byte character (three UTF-8 bytes here) taking two.
std::string padded(const std::string& text, int cells) {
    int used = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xE0 ? 3 : 2;
        used += length == 1 ? 1 : 2;
        i += length;
    }
    return text + std::string(static_cast<std::size_t>(cells - used), ' ');
}

std::string repeated(const char* attribute, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i == 0 ? "" : " ") + std::string(attribute);
    }
    return out;
}

// The window spans columns 18 to 64 and rows 5 to 7; its one inner line is row 6, 45
// cells from column 19.
constexpr int InnerCells = 45;
const std::string FrameRow = repeated("85", 47);

TEST_F(ReadingWindowReports, AnnouncesEachSongOnItsFirstLine) {
    IndexRecord record{};
    std::strcpy(record.fileName, "ALPHA.MDT");
    std::strcpy(record.title, "\x83\x65\x83\x58\x83\x67"); // テスト
    FileEntry& alpha = entry("ALPHA");
    alpha.flags |= Indexed;
    alpha.indexRecord = &record;

    ASSERT_TRUE(reading.open());
    test::CapturedOutput output;
    const bool first = loader.loadSong(alpha, reading);
    const std::string afterFirst = rowText(console, 6, 19, 63);
    // A shorter line clears what the longer one left.
    const bool second = loader.loadSong(entry("BETA"), reading);
    output.restore();

    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(rowText(console, 5, 18, 64), padded(" Reading", 47));
    EXPECT_EQ(rowAttributes(console, 5, 18, 64), FrameRow);
    EXPECT_EQ(afterFirst, padded("テスト(ALPHA.MDT) ...", InnerCells));
    EXPECT_EQ(rowText(console, 6, 19, 63), padded("BETA.MDT ...", InnerCells));
    EXPECT_EQ(rowAttributes(console, 6, 18, 64), "85 " + repeated("E1", InnerCells) + " 85");
    EXPECT_EQ(rowText(console, 7, 18, 64), padded("", 47));
    EXPECT_EQ(rowAttributes(console, 7, 18, 64), FrameRow);
    // Nothing goes to the standard handles while the screen is in use.
    EXPECT_EQ(output.standardOutput(), "");
    EXPECT_EQ(output.standardError(), "");
    reading.close();
    EXPECT_EQ(rowText(console, 6, 18, 64), padded("", 47));
}

TEST_F(ReadingWindowReports, APlayerRefusalIsShownInTheWindowUntilAKey) {
    std::filesystem::remove(sandbox.hostPath("SONGS/BETA.MDT"));
    ASSERT_TRUE(reading.open());
    // The key comes only once the report is up; the bottom frame is read then.
    std::string promptWhileWaiting;
    keyboard.setIdleHook([&] {
        if (promptWhileWaiting.empty()) {
            promptWhileWaiting = rowText(console, 7, 18, 64);
            keyboard.press(0x1C, 0x0D);
        }
    });
    test::CapturedOutput output;
    EXPECT_FALSE(loader.loadSong(entry("BETA"), reading));
    output.restore();
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
    EXPECT_EQ(keyboard.exhaustedReads(), 0u);
    EXPECT_EQ(rowText(console, 6, 19, 63),
              padded("BETA.MDT     : MDTファイルが見つかりません", InnerCells));
    EXPECT_NE(promptWhileWaiting.find("press any key"), std::string::npos) << promptWhileWaiting;
    EXPECT_EQ(rowText(console, 7, 18, 64), padded("", 47));
    EXPECT_EQ(output.standardOutput(), "");
    EXPECT_EQ(output.standardError(), "");
    reading.close();
}

TEST_F(ReadingWindowReports, APlayerThatIsGoneIsShownInTheWindowUntilAKey) {
    daemon.stop();
    pc98::testing::waitFor([&] { return !link->connected(); });
    ASSERT_FALSE(link->connected());
    ASSERT_TRUE(reading.open());
    std::string reportWhileWaiting;
    keyboard.setIdleHook([&] {
        if (reportWhileWaiting.empty()) {
            reportWhileWaiting = rowText(console, 6, 19, 63);
            keyboard.press(0x1C, 0x0D);
        }
    });
    test::CapturedOutput output;
    EXPECT_FALSE(loader.loadSong(entry("BETA"), reading));
    output.restore();
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
    // The report is longer than the window's one line (45 cells): its end wraps round
    // onto the line's start, as the window layer writes any text that does not fit.
    EXPECT_EQ(reportWhileWaiting,
              padded("せん.MDT     : KLANG.COMが正しく常駐していま", InnerCells));
    EXPECT_EQ(output.standardOutput(), "");
    EXPECT_EQ(output.standardError(), "");
    reading.close();
}

TEST_F(ReadingWindowReports, AMissingDirectoryIsShownInTheErrorWindow) {
    std::filesystem::remove_all(sandbox.hostPath("SONGS"));
    ASSERT_TRUE(reading.open());
    std::string errorRow;
    keyboard.setIdleHook([&] {
        if (errorRow.empty()) {
            errorRow = rowText(console, 12, 1, 80);
            keyboard.press(0x1C, 0x0D);
        }
    });
    test::CapturedOutput output;
    EXPECT_FALSE(loader.loadSong(entry("ALPHA"), reading));
    output.restore();
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
    EXPECT_EQ(keyboard.exhaustedReads(), 0u);
    // The error window showed the message while it waited, and is gone again.
    EXPECT_NE(errorRow.find("ディレクトリが移動できません"), std::string::npos) << errorRow;
    EXPECT_EQ(rowText(console, 12, 1, 80), padded("", 80));
    EXPECT_EQ(rowText(console, 6, 19, 63), padded("ALPHA.MDT ...", InnerCells));
    EXPECT_EQ(output.standardOutput(), "");
    EXPECT_EQ(output.standardError(), "");
    reading.close();
}

TEST_F(ReadingWindowReports, WithoutMemoryThereIsNoWindow) {
    const std::string before = rowText(console, 5, 1, 80);
    pc98::farHeap().failRequest(1);
    EXPECT_FALSE(reading.open());
    EXPECT_EQ(rowText(console, 5, 1, 80), before);
}

} // namespace
} // namespace klc
