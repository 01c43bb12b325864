/*
 * Draws the rows of the file list page and brings the page up to date after the catalogue has been
 * matched with the player or the song buffer. Both refreshFileList forms note the list length,
 * synchronise, and leave the rest to finishRefresh. That hands the new length to the ListView,
 * corrects the caller's cursor and redraws the whole page. drawFileRow builds a single row from
 * the flags, slot and index record of its entry.
 */
#include "src/modes/file_list.h"

#include "platform/dos/dos.h"
#include "src/base/settings.h"
#include "src/library/index_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace klc {
namespace {

// "\r" keeps the row at column 1 whatever the cursor did before; the echo has no "\r"
// so that standard error gets the row text alone. Both forms are 30 columns: the title
// is at most 24 bytes, the name fields at most 8 and 3.
constexpr char IndexedRowFormat[] = "\r%c%s %-24.24s ";
// "\r%c%s 【%-8s %-3s】         "
constexpr char NamedRowFormat[] = "\r%c%s \x81y%-8.8s %-3.3s\x81z         ";

struct ColourRule {
    std::uint16_t flag;
    std::uint16_t colour;
};
// The first rule that fits wins, so an entry that is both Marked and BufferOnly gets the colour of
// Marked.
constexpr ColourRule ColourRules[] = {
    {Marked, FileRowMarked},
    {BufferOnly, FileRowBufferOnly},
};

// The number field has three columns; a wider number would push the row past the page.
constexpr int MaxShownPlayNumber = 999;
// Three characters and the terminator, the same size as the number field, because drawFileRow
// copies it whole with memcpy.
constexpr char PlayNumberTooWide[4] = "###";

constexpr char BlankRow[] = "                              ";
static_assert(sizeof(BlankRow) - 1 == FileRowWidth);

} // namespace

std::uint16_t fileRowColour(std::uint16_t flags) {
    for (const ColourRule& rule : ColourRules) {
        if ((flags & rule.flag) != 0) {
            return rule.colour;
        }
    }
    return FileRowOther;
}

// The entry is dereferenced at once, so item must be a position that the list has. The highlight
// is added to the row colour as a number, not put in its place.
void FileRows::drawFileRow(int row, int item, std::uint16_t highlight) {
    pc98::Console& console = pc98::console();
    console.locate(1, row);
    const FileEntry& entry = *catalogue_.fileListEntry(item);
    console.setAttribute(static_cast<std::uint16_t>(fileRowColour(entry.flags) + highlight));

    const char mark = (entry.flags & Playing) != 0 ? '*' : ' ';
    char number[4] = "   ";
    // The flags alone are not enough: without a slot there is no play number to read, and the
    // field stays blank.
    if ((entry.flags & (Playing | InBuffer)) != 0 && entry.slot != nullptr) {
        const int playNumber = entry.slot->playNumber;
        // 7 is shown as "  7" and 999 just fits; 1000 or a negative number becomes "###".
        if (playNumber >= 0 && playNumber <= MaxShownPlayNumber) {
            std::snprintf(number, sizeof number, "%3d", playNumber);
        } else {
            std::memcpy(number, PlayNumberTooWide, sizeof number);
        }
    }
    const bool indexed = (entry.flags & Indexed) != 0 && entry.indexRecord != nullptr;
    const bool echo = settings.echoToStderr != 0 && highlight != RowPlain;
    if (indexed) {
        const char* title = entry.indexRecord->title;
        if (echo) {
            // The + 1 steps over the leading "\r" of the format.
            pc98::standardError().print(IndexedRowFormat + 1, mark, number, title);
        }
        console.print(IndexedRowFormat, mark, number, title);
    } else {
        if (echo) {
            pc98::standardError().print(NamedRowFormat + 1, mark, number, entry.baseName,
                                        entry.extension);
        }
        console.print(NamedRowFormat, mark, number, entry.baseName, entry.extension);
    }
    console.setColour(FileRowOther);
}

namespace {

// The view learns the new count even when synchronised is false; then 0 is returned with the
// cursor and the screen untouched. A result of 1 means that the page was redrawn.
int finishRefresh(ListView& view, FileRows& rows, bool synchronised, int before,
                  ListCursor& cursor) {
    const int count = rows.catalogue().fileListCount();
    view.setList(count, FilePageHeight, &rows);
    if (!synchronised) {
        return 0;
    }
    pc98::Console& console = pc98::console();
    if (count <= 0) {
        // Nothing left to show: a blank page rather than a row of no entry.
        cursor = ListCursor{};
        for (int r = 1; r <= FilePageHeight; ++r) {
            console.locate(1, r);
            console.writeString(BlankRow);
        }
        return 1;
    }
    int index = cursor.index;
    // A list that became shorter sends the cursor to its last entry, even if the old index still
    // exists: from 40 entries to 38, index 5 becomes 37.
    if (count < before || index >= count) {
        index = count - 1;
    }
    int row = cursor.row;
    // A list that fits on the page starts at row 1, so the row follows from the index. Otherwise
    // index + FilePageHeight - row is the item on the bottom row; if that lies past the end, the
    // cursor row moves down until the last entry stands at the bottom. On a page of 20 rows with
    // 38 entries, index 37 gets row 20 - 1 + 1 = 20.
    if (count <= FilePageHeight) {
        row = index + 1;
    } else if (index + FilePageHeight - row >= count) {
        row = std::max(1, FilePageHeight - (count - index) + 1);
    }
    cursor.index = index;
    cursor.row = row;

    const int shown = std::min(FilePageHeight, count);
    for (int r = 1; r <= shown; ++r) {
        rows.drawRow(r, view.itemOnRow(cursor, r), RowPlain);
    }
    // Clears rows that a longer list may have left below the last entry.
    for (int r = shown + 1; r <= FilePageHeight; ++r) {
        console.locate(1, r);
        console.writeString(BlankRow);
    }
    rows.drawRow(cursor.row, cursor.index, RowHighlight);
    return 1;
}

} // namespace

int refreshFileList(ListView& view, FileRows& rows, Player& player, ListCursor& cursor) {
    // Must be read before the synchronisation, which can change the count; finishRefresh compares
    // the two to see whether the list shrank.
    const int before = rows.catalogue().fileListCount();
    const bool synchronised = rows.catalogue().syncWithPlayer(player);
    return finishRefresh(view, rows, synchronised, before, cursor);
}

int refreshFileList(ListView& view, FileRows& rows, SongBufferWalk& buffer, ListCursor& cursor) {
    const int before = rows.catalogue().fileListCount();
    const bool synchronised = rows.catalogue().syncWithBuffer(buffer);
    return finishRefresh(view, rows, synchronised, before, cursor);
}

} // namespace klc
