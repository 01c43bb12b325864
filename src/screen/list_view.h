// The one scrolling-list engine of the select modes: a page of rows in the current
// console window, a cursor that wraps from the last item to the first and back, and one-
// step moves that redraw at most two rows and scroll with the console's insert-line and
// delete-line operations. The rows themselves are drawn by the list's RowDrawer.
#pragma once

#include <cstdint>

namespace klc {

inline constexpr std::uint16_t RowPlain = 0x000;
inline constexpr std::uint16_t RowHighlight = 0x200; // reverse video

// Draws item `item` (0-based, always 0 .. count - 1) on page row `row` (1-based) of the
// current console window; highlight is RowPlain or RowHighlight.
class RowDrawer {
public:
    virtual void drawRow(int row, int item, std::uint16_t highlight) = 0;

protected:
    ~RowDrawer() = default;
};

// The cursor of one list, kept by its owner between calls: the page row (1-based) on
// which the cursor item is shown and the item (0-based) under it. Row r of the page shows
// item index - row + r, taken modulo the count: after a wrap with more items than rows the
// page shows the list as a ring (the last item directly above the first), and a redraw
// keeps that ring rather than jumping.
struct ListCursor {
    int row = 1;
    int index = 0;
    friend bool operator==(const ListCursor&, const ListCursor&) = default;
};

class ListView {
public:
    ListView() = default;
    ListView(const ListView&) = delete;
    ListView& operator=(const ListView&) = delete;

    // Sets the list; draws nothing. The operations below expect count >= 1, a drawer, and
    // a cursor that belongs to the page (1 <= row <= min(count, pageHeight),
    // 0 <= index < count).
    void setList(int count, int pageHeight, RowDrawer* drawRow);

    // One step, wrapping at both ends; no page redraw.
    void listUp(ListCursor& cursor);
    void listDown(ListCursor& cursor);
    // A page forward or back, stopping at the last or the first item; page redraw.
    void listPageForward(ListCursor& cursor);
    void listPageBack(ListCursor& cursor);
    // The first item on row 1 / the last item on the last used row; page redraw.
    void listTop(ListCursor& cursor);
    void listEnd(ListCursor& cursor);
    // Shows `item` with the cursor on it (the last page ends on the last row); nothing
    // changes when item is outside 0 .. count - 1.
    void listGoto(int item, ListCursor& cursor);

    // Draws rows 1 to min(pageHeight, count) plainly, then the cursor row highlighted.
    void redrawPage(const ListCursor& cursor);

    int count() const { return count_; }
    int pageHeight() const { return pageHeight_; }
    RowDrawer* drawer() const { return drawRow_; }
    // The item that page row `row` shows for `cursor` (modulo the count).
    int itemOnRow(const ListCursor& cursor, int row) const;

private:
    void draw(int row, int item, std::uint16_t highlight);

    int count_ = 0;
    int pageHeight_ = 0;
    RowDrawer* drawRow_ = nullptr;
};

} // namespace klc
