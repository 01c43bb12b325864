// The song list refreshed from the real resident player's buffer (a private klang daemon).
#include "platform/console/console.h"
#include "platform/service.h"
#include "src/modes/file_list.h"
#include "src/player/player.h"
#include "tests/modes/song_shelf.h"
#include "tests/support/console/console_dump.h"
#include "tests/support/klang/klang_daemon.h"

#include <gtest/gtest.h>
#include <string>

namespace klc::test {
namespace {

using pc98::testing::rowAttributes;
using pc98::testing::rowText;

TEST(FileListFromPlayer, RefreshShowsWhatThePlayerHolds) {
    // The first song must still be playing when the rows are read, so songs last 600000 ms, ten
    // minutes.
    testing::KlangDaemon daemon({"--song-ms", "600000"});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    auto link = daemon.connect(machine);
    ASSERT_TRUE(link->connected()) << link->error();
    SongShelf shelf({"SONG.MDT", "THREE.MDT", "TWO.MDT"});
    Player player;
    ASSERT_EQ(player.clearBuffer(), 0);
    // TWO is also on the shelf and EXTRA is not, so the refresh has to number one existing entry
    // and append another.
    for (const char* name : {"TWO.MDT", "EXTRA.MDC"}) {
        daemon.writeSong(name);
        ASSERT_EQ(player.addSong(name), 0) << name;
    }

    pc98::Console console{25};
    pc98::ScopedService<pc98::Console> useConsole{console};
    console.setWrapMode(pc98::WrapMode::SameRow);
    console.selectWindow(50, 4, 79, 23);
    FileRows rows(shelf.catalogue);
    ListView view;
    ListCursor cursor{2, 1};
    ASSERT_EQ(refreshFileList(view, rows, player, cursor), 1);
    // Three songs of the shelf and EXTRA; TWO is counted once although both sides have it.
    EXPECT_EQ(view.count(), 4);
    EXPECT_EQ(cursor, (ListCursor{2, 1}));
    EXPECT_EQ(rowText(console, 4, 50, 79), "     【SONG     MDT】         ");
    EXPECT_EQ(rowText(console, 5, 50, 79), "     【THREE    MDT】         ");
    // The player plays its first song.
    EXPECT_EQ(rowText(console, 6, 50, 79), "*  1 【TWO      MDT】         ");
    EXPECT_EQ(rowText(console, 7, 50, 79), "   2 【EXTRA    MDC】         ");
    EXPECT_EQ(rowText(console, 8, 50, 79), std::string(30, ' '));
    // The cursor row reversed; the song only the player holds in green.
    EXPECT_EQ(rowAttributes(console, 5, 50, 50), rowAttributes(console, 5, 79, 79));
    EXPECT_EQ(console.cell(50, 5).attribute, pc98::attributeByte(0x20F));
    EXPECT_EQ(console.cell(50, 7).attribute, pc98::attributeByte(0x002));
}

} // namespace
} // namespace klc::test
