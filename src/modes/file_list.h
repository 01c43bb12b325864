// The song list of the file select mode on the ListView: the 30-column row of one
// FileList entry (playing mark, play number, title or file name, colour from the status
// bits) and the refresh that brings the page up to date after the player's buffer
// changed.
#pragma once

#include "platform/console/console.h"
#include "src/catalogue/catalogue.h"
#include "src/screen/list_view.h"

#include <array>
#include <cstdint>

namespace klc {

class Player;
class SongBufferWalk;

inline constexpr int FileRowWidth = 30;
inline constexpr int FilePageHeight = 20;

// Row colours by status: Marked before BufferOnly before the rest.
inline constexpr std::uint16_t FileRowMarked = 14;    // yellow
inline constexpr std::uint16_t FileRowBufferOnly = 2; // green
inline constexpr std::uint16_t FileRowOther = 15;     // white
std::uint16_t fileRowColour(std::uint16_t flags);

// What the file select mode keeps between its visits: the cursor, whether the page has
// been drawn once, and the cells of the page (the main window's drawing area) as it was
// left.
struct FileListState {
    ListCursor cursor;
    std::uint16_t shown = 0;
    std::array<pc98::SavedCell, FileRowWidth * FilePageHeight> savedPage{};
};

// The drawRow of the file list over the catalogue's FileList.
class FileRows final : public RowDrawer {
public:
    explicit FileRows(Catalogue& catalogue) : catalogue_(catalogue) {}

    // The row of FileList position `item` at column 1 of `row`, in its colour plus
    // `highlight`; with settings.echoToStderr a highlighted row also goes to standard
    // error first, without a line break. The colour is white again afterwards, the
    // effect bits kept.
    void drawFileRow(int row, int item, std::uint16_t highlight);
    void drawRow(int row, int item, std::uint16_t highlight) override {
        drawFileRow(row, item, highlight);
    }

    Catalogue& catalogue() const { return catalogue_; }

private:
    Catalogue& catalogue_;
};

// Synchronises the catalogue with the player's buffer, sets the list (FileList length,
// FilePageHeight, rows), keeps the cursor on the list (the last entry when the list got
// shorter; the last entry on the last row when the page would reach past it) and draws
// the whole page, blanking the rows below a short list. Returns 1, or 0 when the
// synchronisation failed (the list is set, nothing is drawn).
int refreshFileList(ListView& view, FileRows& rows, Player& player, ListCursor& cursor);
int refreshFileList(ListView& view, FileRows& rows, SongBufferWalk& buffer, ListCursor& cursor);

} // namespace klc
