// The selection condition (one singer, one lyricist, one song-data author chosen from the
// index's credit tables; the FileList is rebuilt from the songs that name all three) and
// the string search over base names and titles of the FileList.
#pragma once

#include <array>
#include <cstdint>

namespace klc {

class Catalogue;
class Index;
class WindowLayer;

inline constexpr int ConditionColumns = 3; // singer, lyricist, data author
inline constexpr std::int16_t ConditionAny = -1;
// The search field holds what its window shows: its 29 columns, one a byte. A 30th byte
// would be drawn over the first and stay on the screen after a backspace.
inline constexpr int SearchTextLimit = 29;

// Kept for the whole run: the dialog opens again on the condition last chosen.
struct ConditionState {
    std::int16_t conditionColumn = 0; // 0 singer, 1 lyricist, 2 data author
    // Per column the place in its credit table, or ConditionAny.
    std::array<std::int16_t, ConditionColumns> conditionChoice{ConditionAny, ConditionAny,
                                                               ConditionAny};
};

// The condition dialog over the current screen. Returns 1 when it rebuilt the FileList
// (at least one song matches), 0 when the user left with ESC (the choices of this dialog
// are put back) or the window could not be opened (ErrNoMemory shown). A condition that
// matches no song shows ErrNoMatch and keeps the dialog open with the FileList untouched.
[[nodiscard]] int selectCondition(ConditionState& state, WindowLayer& windows, Catalogue& catalogue,
                                  const Index& index);

// Asks for a text and returns the FileList position of the next entry after `start`
// (wrapping, `start` itself last) whose base name or index title holds it byte for
// byte; -1 for no match, an empty text, ESC, or no memory for the window.
[[nodiscard]] int searchList(WindowLayer& windows, Catalogue& catalogue, int start);

} // namespace klc
