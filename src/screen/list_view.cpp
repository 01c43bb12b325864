#include "src/screen/list_view.h"

#include "platform/console/console.h"

#include <algorithm>

namespace klc {
namespace {

// Scrolls the page down one line: the bottom page row goes, a blank row comes in at
// row 1. Rows below the page keep their place.
void scrollPageDown(int pageHeight) {
    // Deleting first pulls the rows below the page up by one, and the insertion pushes them back
    // to their places.
    pc98::Console& console = pc98::console();
    console.locate(1, pageHeight);
    console.deleteLine();
    console.locate(1, 1);
    console.insertLine();
}

// Scrolls the page up one line: row 1 goes, a blank row comes in at the bottom page row.
// Rows below the page keep their place.
void scrollPageUp(int pageHeight) {
    pc98::Console& console = pc98::console();
    console.locate(1, 1);
    console.deleteLine();
    console.locate(1, pageHeight);
    console.insertLine();
}

} // namespace

void ListView::setList(int count, int pageHeight, RowDrawer* drawRow) {
    count_ = count;
    pageHeight_ = pageHeight;
    drawRow_ = drawRow;
}

int ListView::itemOnRow(const ListCursor& cursor, int row) const {
    if (count_ <= 0) {
        return 0;
    }
    // The remainder of a negative number is not positive, hence the correction below. With 10
    // items, index 0 and row 3, row 1 gives -2, which becomes item 8.
    const int item = (cursor.index - cursor.row + row) % count_;
    return item < 0 ? item + count_ : item;
}

void ListView::draw(int row, int item, std::uint16_t highlight) {
    if (drawRow_ != nullptr && item >= 0 && item < count_) {
        drawRow_->drawRow(row, item, highlight);
    }
}

void ListView::redrawPage(const ListCursor& cursor) {
    const int rows = std::min<int>(pageHeight_, count_);
    for (int r = 1; r <= rows; ++r) {
        draw(r, itemOnRow(cursor, r), RowPlain);
    }
    // The loop has already drawn this row plainly, so the highlight has to come last.
    draw(cursor.row, cursor.index, RowHighlight);
}

void ListView::listUp(ListCursor& cursor) {
    int index = cursor.index - 1;
    if (index >= 0) {
        draw(cursor.row, cursor.index, RowPlain);
    } else {
        index = count_ - 1;
        draw(cursor.row, 0, RowPlain);
    }
    int row = cursor.row - 1;
    if (row < 1) {
        if (count_ <= pageHeight_) {
            row = count_;
        } else {
            row = 1;
            scrollPageDown(pageHeight_);
        }
    }
    cursor.index = index;
    cursor.row = row;
    draw(row, index, RowHighlight);
}

void ListView::listDown(ListCursor& cursor) {
    int index = cursor.index + 1;
    if (index < count_) {
        draw(cursor.row, cursor.index, RowPlain);
    } else {
        index = 0;
        draw(cursor.row, count_ - 1, RowPlain);
    }
    int row = cursor.row + 1;
    if (row > pageHeight_ && count_ > pageHeight_) {
        row = pageHeight_;
        scrollPageUp(pageHeight_);
    } else if (row > count_ && count_ <= pageHeight_) {
        row = 1;
    }
    cursor.index = index;
    cursor.row = row;
    draw(row, index, RowHighlight);
}

void ListView::listPageForward(ListCursor& cursor) {
    int index = cursor.index + pageHeight_;
    int row = cursor.row;
    // The page after the move would reach past the last item.
    if (index + pageHeight_ - row >= count_) {
        index = count_ - 1;
        row = std::min<int>(count_, pageHeight_);
    }
    cursor.index = index;
    cursor.row = row;
    redrawPage(cursor);
}

void ListView::listPageBack(ListCursor& cursor) {
    int index = cursor.index - pageHeight_;
    int row = cursor.row;
    // The page after the move would begin at or before the first item.
    if (index < row) {
        index = 0;
        row = 1;
    }
    cursor.index = index;
    cursor.row = row;
    redrawPage(cursor);
}

void ListView::listTop(ListCursor& cursor) {
    cursor.row = 1;
    cursor.index = 0;
    redrawPage(cursor);
}

void ListView::listEnd(ListCursor& cursor) {
    cursor.index = count_ - 1;
    cursor.row = count_ < pageHeight_ ? count_ : pageHeight_;
    redrawPage(cursor);
}

void ListView::listGoto(int item, ListCursor& cursor) {
    if (item < 0 || item >= count_) {
        return;
    }
    int row = 1;
    if (count_ <= pageHeight_) {
        row = item + 1;
    } else if (count_ - item < pageHeight_) {
        row = pageHeight_ - (count_ - item) + 1;
    }
    cursor.index = item;
    cursor.row = row;
    redrawPage(cursor);
}

} // namespace klc
