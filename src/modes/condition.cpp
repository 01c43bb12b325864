/*
 * Runs two dialogs: one builds a filter from the three credit tables, the other takes a text and
 * looks for the next list entry that holds it. selectCondition repeats draw, key and action,
 * editing the caller's ConditionState in place, so drawCondition shows each change on the next
 * pass. A choice stays a table position until chosenName turns it into a pointer into the Index,
 * which songMatches compares with the pointers in the index records. applyCondition is called only
 * after anySongMatches has found a song. searchList passes its text to the catalogue and returns
 * the position it gets back.
 */
#include "src/modes/condition.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "src/pc98/input_method.h"
#include "src/screen/error_window.h"
#include "src/screen/keys.h"
#include "src/screen/line_input.h"
#include "src/screen/window.h"

#include <cstdio>

namespace klc {
namespace {

// The border takes one cell on each side, which leaves 62 - 19 - 1 = 42 columns, three of 14, and
// 11 - 8 - 1 = 2 rows, one for the headings and one for the values.
constexpr Rect ConditionRect{19, 8, 62, 11};
constexpr char ConditionTitle[] = " Select Condition ";
constexpr int ConditionColumnWidth = 14;

struct ConditionColumn {
    const char* heading; // 14 columns
    const AttributeTable& (Index::*table)() const;
};
// The order is fixed by use: selectCondition reads choices 0, 1 and 2 as singer, lyricist and data
// author. The third heading is split into two literals because the f after \x83 is a hex digit and
// would be taken into the escape; SearchRunning is split before its c for the same reason.
constexpr ConditionColumn Columns[ConditionColumns] = {
    {"     \x89\xCC\x8E\xE8     ", &Index::singerTable},         // 歌手
    {"    \x8D\xEC\x8E\x8C\x89\xC6    ", &Index::lyricistTable}, // 作詞家
    {" \x8B\xC8\x83"
     "f\x81[\x83^\x8D\xEC\x8E\xD2 ",
     &Index::dataAuthorTable}, // 曲データ作者
};
// Exactly one column wide, so that it covers every cell of a name shown there before.
constexpr char AnyValue[] = "   --------   ";
static_assert(sizeof(AnyValue) - 1 == ConditionColumnWidth);

enum class ConditionAction {
    Cancel,
    NextColumn,
    PreviousColumn,
    PreviousName,
    NextName,
    Any,
    Apply
};
struct ConditionKey {
    KeyCode key;
    ConditionAction action;
};
// Each key stands here once; the lookup runs through the whole table, so a second entry for a key
// would override the first.
constexpr ConditionKey ConditionKeys[] = {
    {KeyEsc, ConditionAction::Cancel},          {KeyRight, ConditionAction::NextColumn},
    {KeyLeft, ConditionAction::PreviousColumn}, {KeyUp, ConditionAction::PreviousName},
    {KeyDown, ConditionAction::NextName},       {KeyHome, ConditionAction::Any},
    {KeyReturn, ConditionAction::Apply},
};

constexpr Rect SearchRect{21, 5, 51, 7};
static_assert(SearchRect.right - SearchRect.left - 1 == SearchTextLimit);
constexpr char SearchTitle[] = " \x95\xB6\x8E\x9A\x97\xF1\x8C\x9F\x8D\xF5 "; // 文字列検索
constexpr char SearchRunning[] = " \x8C\x9F\x8D\xF5\x92\x86\x81"
                                 "c "; // 検索中…

// Polls until readKey gives something other than KeyIdle, so the dialog redraws once per key and
// not continuously.
KeyCode nextKey() {
    KeyCode key = readKey();
    while (key == KeyIdle) {
        key = readKey();
    }
    return key;
}

// Gives nullptr, which the callers take as "any", for ConditionAny, for a choice past the end of
// the table and for a table without entries. The range test is needed because the state outlives
// the dialog and is not tied to the index passed in.
const AttributeName* chosenName(const Index& index, int column, std::int16_t choice) {
    const AttributeTable& table = (index.*Columns[column].table)();
    if (choice < 0 || choice >= table.count || table.entries == nullptr) {
        return nullptr;
    }
    return &table.entries[choice];
}

void drawCondition(const ConditionState& state, const Index& index) {
    pc98::Console& console = pc98::console();
    for (int c = 0; c < ConditionColumns; ++c) {
        const bool editing = c == state.conditionColumn;
        console.setAttribute(editing ? AttrReverseWhite : AttrWhite);
        const AttributeName* name = chosenName(index, c, state.conditionChoice[c]);
        char value[ConditionColumnWidth + 1];
        if (name == nullptr) {
            std::snprintf(value, sizeof value, "%s", AnyValue);
        } else {
            // Pads a short name and cuts a long one to 14 bytes, so the text fills its column,
            // wipes what stood there and never runs into the next one.
            std::snprintf(value, sizeof value, "%-14.14s", name->text);
        }
        // The columns start at x = 1, 15 and 29; the last one ends at 42, the inner width of the
        // window.
        const int x = ConditionColumnWidth * c + 1;
        if (editing && settings.echoToStderr != 0) {
            pc98::standardError().write(Columns[c].heading);
            pc98::standardError().write(value);
            continue;
        }
        console.locate(x, 1);
        console.writeString(Columns[c].heading);
        console.locate(x, 2);
        console.writeString(value);
    }
}

// The choice one step before or after `choice` in a table of `count` names, with "any"
// (-1) between the last name and the first.
std::int16_t stepChoice(std::int16_t choice, int step, int count) {
    // With 5 names, a step back from -1 gives -2 and wraps to 4, and a step on from 4 gives 5 and
    // wraps to -1. A step back from 0 lands on -1 without wrapping. In an empty table both
    // directions end at -1.
    int next = choice + step;
    if (next < ConditionAny) {
        next = count - 1;
    } else if (next >= count) {
        next = ConditionAny;
    }
    return static_cast<std::int16_t>(next);
}

// A null name accepts every song. Names are compared by address, not by text, so they must be
// entries of the same tables that the index records point into.
bool songMatches(const FileEntry& entry, const AttributeName* singer, const AttributeName* lyricist,
                 const AttributeName* dataAuthor) {
    // Without any condition even a song that has no index record matches; as soon as one name is
    // set, such a song is refused below.
    if (singer == nullptr && lyricist == nullptr && dataAuthor == nullptr) {
        return true;
    }
    const IndexRecord* record = entry.indexRecord;
    return record != nullptr && (singer == nullptr || record->singer == singer) &&
           (lyricist == nullptr || record->lyricist == lyricist) &&
           (dataAuthor == nullptr || record->dataAuthor == dataAuthor);
}

// Counted over the catalogue without touching the FileList, so that a refused condition
// leaves the list and the page that shows it as they were.
bool anySongMatches(Catalogue& catalogue, const AttributeName* singer,
                    const AttributeName* lyricist, const AttributeName* dataAuthor) {
    // Stops at the first match. An empty catalogue matches nothing, even when all three columns
    // stand on "any".
    for (const FileEntry& entry : catalogue.entries()) {
        if (songMatches(entry, singer, lyricist, dataAuthor)) {
            return true;
        }
    }
    return false;
}

} // namespace

int selectCondition(ConditionState& state, WindowLayer& windows, Catalogue& catalogue,
                    const Index& index) {
    Window* window = windows.openWindow(ConditionRect, AttrReverseGreen);
    if (window == nullptr) {
        showError(windows, ErrNoMemory);
        return 0;
    }
    WindowLayer::titleWindow(window, ConditionTitle, AttrReverseYellow, 0);
    // Copy for ESC, since the loop writes straight into the state. Only the choices are put back;
    // the column last edited stays selected for the next opening.
    const auto opened = state.conditionChoice;
    for (;;) {
        drawCondition(state, index);
        const KeyCode key = nextKey();
        const ConditionKey* found = nullptr;
        for (const ConditionKey& entry : ConditionKeys) {
            if (entry.key == key) {
                found = &entry;
            }
        }
        if (found == nullptr) {
            continue;
        }
        const int column = state.conditionColumn;
        std::int16_t& choice = state.conditionChoice[column];
        const int count = (index.*Columns[column].table)().count;
        switch (found->action) {
        case ConditionAction::Cancel:
            state.conditionChoice = opened;
            windows.closeWindow(window);
            return 0;
        case ConditionAction::NextColumn:
            state.conditionColumn = static_cast<std::int16_t>((column + 1) % ConditionColumns);
            break;
        case ConditionAction::PreviousColumn:
            // Adding ConditionColumns - 1 steps back without a negative remainder: from column 0,
            // (0 + 3 - 1) % 3 = 2.
            state.conditionColumn =
                static_cast<std::int16_t>((column + ConditionColumns - 1) % ConditionColumns);
            break;
        case ConditionAction::PreviousName:
            choice = stepChoice(choice, -1, count);
            break;
        case ConditionAction::NextName:
            choice = stepChoice(choice, 1, count);
            break;
        case ConditionAction::Any:
            choice = ConditionAny;
            break;
        case ConditionAction::Apply: {
            const AttributeName* singer = chosenName(index, 0, state.conditionChoice[0]);
            const AttributeName* lyricist = chosenName(index, 1, state.conditionChoice[1]);
            const AttributeName* dataAuthor = chosenName(index, 2, state.conditionChoice[2]);
            // Tested before applyCondition, which rebuilds the list. The break leaves only the
            // switch, so after the error the loop goes on with the choices as they are and the
            // user can change them.
            if (!anySongMatches(catalogue, singer, lyricist, dataAuthor)) {
                showError(windows, ErrNoMatch);
                break;
            }
            catalogue.applyCondition(singer, lyricist, dataAuthor);
            windows.closeWindow(window);
            return 1;
        }
        }
    }
}

int searchList(WindowLayer& windows, Catalogue& catalogue, int start) {
    Window* window = windows.openWindow(SearchRect, AttrReverseBlue);
    if (window == nullptr) {
        return -1;
    }
    WindowLayer::titleWindow(window, SearchTitle, AttrReverseWhite, 0);
    WindowLayer::clearWindow();
    pc98::Console& console = pc98::console();
    console.setAttribute(AttrWhite);
    console.setCursorShape(pc98::CursorShape::Solid);
    fepOn();
    // One byte more than the limit for the terminator, and zero-filled so that it starts as the
    // empty string, which the test after the input takes as nothing to search for.
    char text[SearchTextLimit + 1] = {};
    editLine(text, SearchTextLimit, 1, 1);
    fepOff();
    console.setCursorShape(pc98::CursorShape::Hidden);
    if (text[0] == '\0') {
        windows.closeWindow(window);
        return -1;
    }
    // The new title goes up before the search starts, so the user sees it while searchFileList
    // works; the window closes only afterwards.
    WindowLayer::titleWindow(window, SearchRunning, AttrBlinkReverseWhite, 1);
    // What findString finds in each base name and title, looked for in all of them at once.
    const int position = catalogue.searchFileList(text, start);
    windows.closeWindow(window);
    return position;
}

} // namespace klc
