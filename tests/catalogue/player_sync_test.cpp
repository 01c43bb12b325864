// The synchronisation against the real resident player's buffer (a private klang daemon).
#include "platform/service.h"
#include "src/catalogue/catalogue.h"
#include "src/player/player.h"
#include "tests/catalogue/catalogue_sandbox.h"
#include "tests/support/klang/klang_daemon.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

using test::CatalogueSandbox;

// Ties a private daemon, which holds the song buffer, to a machine linked with it and to a
// catalogue built from three one-byte files. The catalogue and the buffer share no storage, so a
// test sees them agree only after syncWithPlayer.
class PlayerSync : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests use the link and the
    // catalogue without checking them again. The files must be written before buildCatalogue,
    // which is to find them.
    void SetUp() override {
        ASSERT_TRUE(daemon_.running()) << daemon_.error();
        link_ = daemon_.connect(machine_);
        ASSERT_TRUE(link_->connected()) << link_->error();
        for (const char* name : {"SONG.MDT", "TWO.MDT", "THREE.MDT"}) {
            sandbox_.write(std::string("S/") + name, std::string("x"));
        }
        ASSERT_TRUE(catalogue_.splitSearchDirs("A:\\S"));
        ASSERT_TRUE(catalogue_.buildCatalogue());
    }

    // The daemon gets the song first, because addSong passes only its name. A failed assertion
    // leaves this helper alone; the calling test goes on.
    void add(const char* name) {
        daemon_.writeSong(name);
        ASSERT_EQ(player_.addSong(name), 0) << name;
    }

    // The buffer's own positions, in order, as the walk reports them.
    std::vector<pc98::FarPtr> positions() {
        std::vector<pc98::FarPtr> found;
        char name[12];
        pc98::FarPtr position;
        for (int r = player_.firstBufferEntry(name, &position); r == 0;
             r = player_.nextBufferEntry(name, &position)) {
            found.push_back(position);
        }
        return found;
    }

    // Members are destroyed in reverse order: the link and the current-service registration go
    // before the machine, and the daemon goes last.
    testing::KlangDaemon daemon_{{"--song-ms", "600000"}};
    pc98::Machine machine_;
    pc98::ScopedService<pc98::Machine> current_{machine_};
    std::unique_ptr<pc98::ResidentLink> link_;
    CatalogueSandbox sandbox_;
    Catalogue catalogue_;
    Player player_;
};

// TWO.MDC in the buffer has to mark TWO.MDT, so songs are matched without regard to the extension.
TEST_F(PlayerSync, MarksHeldSongsAndAddsExtraEntries) {
    ASSERT_EQ(player_.clearBuffer(), 0);
    add("TWO.MDC");   // the catalogue knows TWO.MDT
    add("EXTRA.MDT"); // the catalogue lacks it
    add("SONG.MDT");
    ASSERT_EQ(player_.startPlay(0), 0);
    const int playing = player_.getPlayState().playing;
    ASSERT_GE(playing, 1);

    ASSERT_TRUE(catalogue_.syncWithPlayer(player_));
    const std::vector<pc98::FarPtr> where = positions();
    ASSERT_EQ(where.size(), 3u);

    const FileEntry* two = catalogue_.findByName("TWO");
    const FileEntry* song = catalogue_.findByName("SONG");
    ASSERT_EQ(catalogue_.extraCount(), 1);
    // Extra entries are numbered on from the catalogue's own, so the first stands at entryCount().
    const FileEntry& extra = catalogue_.entry(catalogue_.entryCount());
    EXPECT_STREQ(extra.baseName, "EXTRA");
    EXPECT_STREQ(extra.extension, "MDT");

    const FileEntry* byNumber[] = {two, &extra, song};
    // Play numbers count from 1 and the arrays from 0: number 2 is EXTRA, at where[1].
    for (int n = 1; n <= 3; ++n) {
        const FileEntry* e = byNumber[n - 1];
        SCOPED_TRACE(e->baseName);
        ASSERT_NE(e->flags & InBuffer, 0);
        EXPECT_EQ(e->slot->playNumber, n);
        EXPECT_EQ(e->slot->position, where[n - 1]);
        EXPECT_EQ((e->flags & Playing) != 0, n == playing);
    }
    EXPECT_EQ(extra.flags & BufferOnly, BufferOnly);
    EXPECT_EQ(catalogue_.findByName("THREE")->flags, 0);
    ASSERT_EQ(catalogue_.fileListCount(), 4);
    EXPECT_EQ(catalogue_.fileListEntry(3), &extra);

    // After a deletion the numbers are counted anew.
    player_.stopPlay();
    // The second sync must keep the entries in place, as the pointers are read again afterwards.
    // With TWO gone, EXTRA moves from 2 to 1 and SONG from 3 to 2.
    ASSERT_EQ(player_.deleteSong(two->slot->position), 0);
    ASSERT_TRUE(catalogue_.syncWithPlayer(player_));
    EXPECT_EQ(two->flags & InBuffer, 0);
    EXPECT_EQ(extra.slot->playNumber, 1);
    EXPECT_EQ(song->slot->playNumber, 2);
}

// The first sync proves that SONG gets marked; without it the final loop would also pass if
// nothing were ever marked.
TEST_F(PlayerSync, EmptyBufferLeavesNothingMarked) {
    ASSERT_EQ(player_.clearBuffer(), 0);
    add("SONG.MDT");
    ASSERT_TRUE(catalogue_.syncWithPlayer(player_));
    ASSERT_NE(catalogue_.findByName("SONG")->flags & InBuffer, 0);
    ASSERT_EQ(player_.clearBuffer(), 0);
    ASSERT_TRUE(catalogue_.syncWithPlayer(player_));
    for (const FileEntry& e : catalogue_.entries()) {
        EXPECT_EQ(e.flags & (InBuffer | Playing), 0) << e.baseName;
    }
}

} // namespace
} // namespace klc
