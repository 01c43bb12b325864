/*
 * These tests pin how syncWithBuffer carries the songs held in a playback buffer over into a
 * catalogue's FileList. A scripted buffer supplies the names and the number being played, and the
 * outcome is mostly compared as one string of names, flags and play numbers. Songs matched by base
 * name are marked in place, while the others are appended after the catalogue's own entries.
 * Several tests synchronise twice, because marks, appended entries and slots from the first call
 * are still there when the second begins.
 */
#include "platform/machine/far_heap.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "tests/catalogue/catalogue_sandbox.h"
#include "tests/catalogue/scripted_buffer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

using test::CatalogueSandbox;
using test::ScriptedBuffer;

// A catalogue of SONG.MDT, TWO.MDT, THREE.MDC and FOUR.MDT in A:\S.
struct SyncFixture {
    // Declared before the catalogue, so the files' DOS is in place when the catalogue is built and
    // outlives it.
    CatalogueSandbox sandbox;
    Catalogue catalogue;
    ScriptedBuffer buffer;

    SyncFixture() {
        for (const char* name : {"SONG.MDT", "TWO.MDT", "THREE.MDC", "FOUR.MDT"}) {
            sandbox.write(std::string("S/") + name, std::string("x"));
        }
        EXPECT_TRUE(catalogue.splitSearchDirs("A:\\S"));
        EXPECT_TRUE(catalogue.buildCatalogue());
    }
    // For names in the catalogue proper; an extra entry has to be reached through its index, as
    // findByName does not see it.
    FileEntry& find(const char* name) {
        FileEntry* e = catalogue.findByName(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    // The FileList as "NAME:flags:playNumber" words, for exact comparisons.
    std::string fileList() {
        // The flags are printed as a sum: InBuffer is 1, Playing 2 and BufferOnly 4, so 7 is a
        // playing song listed just because the buffer holds it.
        std::string text;
        for (int i = 0; i < catalogue.fileListCount(); ++i) {
            const FileEntry* e = catalogue.fileListEntry(i);
            text += (text.empty() ? "" : " ") + std::string(e->baseName) + ":" +
                    std::to_string(e->flags);
            // The slot is read under InBuffer alone. A list printed after a failed first
            // synchronisation has no slots to look at.
            if ((e->flags & InBuffer) != 0) {
                text += ":" + std::to_string(e->slot->playNumber);
            }
        }
        return text;
    }
};

TEST(BufferSync, EmptyBufferClearsTheMarks) {
    SyncFixture t;
    const AttributeName nobody{"NOBODY"};
    // No song has this attribute, so the FileList starts empty and both songs below are appended:
    // SONG from the catalogue, EXTRA from an extra place.
    ASSERT_EQ(t.catalogue.applyCondition(&nobody, nullptr, nullptr), 0);
    t.buffer.songs = {"SONG    MDT", "EXTRA   MDT"};
    t.buffer.playing = 1;
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    ASSERT_EQ(t.fileList(), "SONG:7:1 EXTRA:5:2");
    t.buffer.songs.clear();
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    // No entry keeps InBuffer or Playing; BufferOnly entries stay in the FileList.
    EXPECT_EQ(t.fileList(), "SONG:4 EXTRA:4");
    EXPECT_EQ(t.catalogue.extraCount(), 0);
}

TEST(BufferSync, BaseNamesAloneAreCompared) {
    SyncFixture t;
    // The extensions are swapped against the catalogue's SONG.MDT and THREE.MDC, yet both songs
    // must match.
    t.buffer.songs = {"SONG    MDC", "THREE   MDT"};
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.fileList(), "FOUR:0 SONG:1:1 THREE:1:2 TWO:0");
    EXPECT_EQ(t.catalogue.extraCount(), 0);
    EXPECT_EQ(t.find("SONG").slot->position, ScriptedBuffer::positionOf(0));
    EXPECT_EQ(t.find("THREE").slot->position, ScriptedBuffer::positionOf(1));
}

TEST(BufferSync, SongTheCatalogueLacksGetsAnExtraEntry) {
    SyncFixture t;
    // Buffer names are 8 + 3 bytes padded with spaces and without a dot, so LONGNAME fills its
    // base name and MDT follows directly.
    t.buffer.songs = {"TWO     MDT", "NEW     MDC", "LONGNAMEMDT"};
    t.buffer.playing = 2;
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.fileList(), "FOUR:0 SONG:0 THREE:0 TWO:1:1 NEW:7:2 LONGNAME:5:3");
    ASSERT_EQ(t.catalogue.extraCount(), 2);
    // Extra entries lie straight after the catalogue's own and are not in entryCount, so this
    // index is the first extra place.
    const FileEntry& extra = t.catalogue.entry(t.catalogue.entryCount());
    EXPECT_STREQ(extra.baseName, "NEW");
    EXPECT_STREQ(extra.extension, "MDC");
    EXPECT_EQ(extra.dirIndex, -1);
    EXPECT_EQ(extra.archiveIndex, -1);
    EXPECT_EQ(extra.indexRecord, nullptr);
    EXPECT_EQ(extra.slot->position, ScriptedBuffer::positionOf(1));
    // findByName never looks at the extra places.
    EXPECT_EQ(t.catalogue.findByName("NEW.MDC"), nullptr);
}

TEST(BufferSync, SongOutsideTheConditionIsAppendedAsBufferOnly) {
    SyncFixture t;
    const AttributeName alice{"ALICE"};
    IndexRecord record{"SONG.MDT", "s", &alice, nullptr, nullptr};
    // The record is attached by hand, which lets the condition match SONG without an index file.
    t.find("SONG").indexRecord = &record;
    ASSERT_EQ(t.catalogue.applyCondition(&alice, nullptr, nullptr), 1);
    t.buffer.songs = {"FOUR    MDT", "SONG    MDT"};
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    // SONG keeps its place from the condition although it is second in the buffer; FOUR comes
    // after it with 1 + 4.
    EXPECT_EQ(t.fileList(), "SONG:1:2 FOUR:5:1");
    // Appended once, whatever the number of synchronisations.
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.fileList(), "SONG:1:2 FOUR:5:1");
}

TEST(BufferSync, PlayingMarksOnlyTheSongWithThePlayNumber) {
    struct Case {
        std::uint8_t playing;
        const char* list;
    };
    // Play numbers start at 1: 0 marks nothing, and neither do 3 and 255, which lie past the two
    // songs held.
    const Case cases[] = {
        {0, "FOUR:0 SONG:1:1 THREE:0 TWO:1:2"},   {1, "FOUR:0 SONG:3:1 THREE:0 TWO:1:2"},
        {2, "FOUR:0 SONG:1:1 THREE:0 TWO:3:2"},   {3, "FOUR:0 SONG:1:1 THREE:0 TWO:1:2"},
        {255, "FOUR:0 SONG:1:1 THREE:0 TWO:1:2"},
    };
    for (const Case& c : cases) {
        SyncFixture t;
        t.buffer.songs = {"SONG    MDT", "TWO     MDT"};
        t.buffer.playing = c.playing;
        ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
        EXPECT_EQ(t.fileList(), c.list) << int(c.playing);
    }
}

TEST(BufferSync, PlayNumbersAreCountedAnew) {
    SyncFixture t;
    t.buffer.songs = {"SONG    MDT", "TWO     MDT", "THREE   MDC", "X       MDT", "FOUR    MDT"};
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.find("FOUR").slot->playNumber, 5);
    // Two songs deleted in front of it: the fifth becomes the third.
    t.buffer.songs = {"THREE   MDC", "X       MDT", "FOUR    MDT"};
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.find("FOUR").slot->playNumber, 3);
    EXPECT_EQ(t.find("FOUR").slot->position, ScriptedBuffer::positionOf(2));
    // X was appended by the first call and keeps its place at the end of the list, now with play
    // number 2.
    EXPECT_EQ(t.fileList(), "FOUR:1:3 SONG:0 THREE:1:1 TWO:0 X:5:2");
}

TEST(BufferSync, SongHeldTwiceKeepsTheLastSlot) {
    SyncFixture t;
    // The third name differs in its extension alone, so it matches SONG again.
    t.buffer.songs = {"SONG    MDT", "TWO     MDT", "SONG    MDC"};
    t.buffer.playing = 1;
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    // Playing was set at play number 1 and survives the second match, which moves the slot to 3:
    // hence flags 1 + 2 beside number 3.
    EXPECT_EQ(t.fileList(), "FOUR:0 SONG:3:3 THREE:0 TWO:1:2");
}

TEST(BufferSync, ExtraPlacesNoLongerFilledLoseTheirMarks) {
    SyncFixture t;
    t.buffer.songs = {"X       MDT", "Y       MDT"};
    t.buffer.playing = 2;
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.fileList(), "FOUR:0 SONG:0 THREE:0 TWO:0 X:5:1 Y:7:2");
    t.buffer.songs = {"Z       MDT"};
    t.buffer.playing = 0;
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    // Z takes X's place (already listed); Y's place is left, unmarked.
    EXPECT_EQ(t.fileList(), "FOUR:0 SONG:0 THREE:0 TWO:0 Z:5:1 Y:4");
    EXPECT_EQ(t.catalogue.extraCount(), 1);
}

TEST(BufferSync, FullTableGivesNoExtraEntryButCountsTheSong) {
    CatalogueSandbox sandbox;
    // With 1023 songs one of the 1024 places is left: NEW1 takes it, NEW2 gets none, and S5 is
    // still counted as third.
    for (int i = 0; i < 1023; ++i) {
        sandbox.write("S/S" + std::to_string(i) + ".MDT", std::string("x"));
    }
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("A:\\S"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    ASSERT_EQ(catalogue.entryCount(), 1023);
    ScriptedBuffer buffer;
    buffer.songs = {"NEW1    MDT", "NEW2    MDT", "S5      MDT"};
    ASSERT_TRUE(catalogue.syncWithBuffer(buffer));
    EXPECT_EQ(catalogue.extraCount(), 1);
    EXPECT_STREQ(catalogue.entry(1023).baseName, "NEW1");
    EXPECT_EQ(catalogue.fileListCount(), 1024);
    EXPECT_EQ(catalogue.findByName("S5")->slot->playNumber, 3);
}

TEST(BufferSync, StopsAtPlayNumber1023) {
    SyncFixture t;
    t.buffer.songs.assign(1100, "X       MDT");
    // Index i has play number i + 1, so these two songs sit on either side of the limit.
    t.buffer.songs[1022] = "SONG    MDT"; // play number 1023
    t.buffer.songs[1023] = "TWO     MDT"; // beyond
    ASSERT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.find("SONG").flags & InBuffer, InBuffer);
    EXPECT_EQ(t.find("SONG").slot->playNumber, 1023);
    EXPECT_EQ(t.find("TWO").flags & InBuffer, 0);
}

TEST(BufferSync, FailsOnlyWithoutMemoryForTheSlots) {
    SyncFixture t;
    t.buffer.songs = {"SONG    MDT"};
    // The slots are the first memory asked for, and the buffer must not be walked when they are
    // refused.
    pc98::farHeap().failRequest(1);
    EXPECT_FALSE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(t.buffer.walks, 0);
    EXPECT_EQ(t.fileList(), "FOUR:0 SONG:0 THREE:0 TWO:0");
    pc98::farHeap().clearFailures();
    // Counted after the failed attempt, so the difference covers the two successful calls: the
    // first allocates the slots and the second reuses them.
    const std::size_t requests = pc98::farHeap().requestCount();
    EXPECT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_TRUE(t.catalogue.syncWithBuffer(t.buffer));
    EXPECT_EQ(pc98::farHeap().requestCount(), requests + 1); // allocated once
    EXPECT_EQ(t.fileList(), "FOUR:0 SONG:1:1 THREE:0 TWO:0");
}

} // namespace
} // namespace klc
