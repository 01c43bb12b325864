/*
 * Runs the condition dialog over scripted keys and checks what it shows, what it returns and what
 * it leaves in the choices and the song list. When the dialog waits for a key the keyboard's idle
 * hook runs; it reads the drawn rows back from the console and then supplies the next key, so a
 * snapshot shows the screen that its key acted on. The shelf, the choice state and the window
 * layer belong to the fixture, so a second run in the same test opens with what the first one
 * left. A script has to finish with a key that closes the dialog, Return or ESC, because the
 * dialog otherwise goes on waiting.
 */
#include "platform/console/sjis.h"
#include "platform/fepctrl/fepctrl.h"
#include "src/base/messages.h"
#include "src/base/settings.h"
#include "src/modes/condition.h"
#include "src/screen/error_window.h"
#include "src/screen/window.h"
#include "tests/modes/song_shelf.h"
#include "tests/screen/keyboard_fixture.h"
#include "tests/support/console/console_dump.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc::test {
namespace {

using pc98::testing::rowAttributes;
using pc98::testing::rowText;

// Singers Anna, Bob, Carl; lyricists "" and Lee; one data author, Max. Carl's only song is
// not in the catalogue; DELTA has no index line.
const std::string ConditionIndex = indexLine("Summer", "Anna", "Lee", "Max", "ALPHA.MDT") +
                                   indexLine("Winter", "Bob", "", "Max", "BETA.MDC") +
                                   indexLine("Autumn", "Carl", "Lee", "Max", "OUTSIDE.MDT") +
                                   indexLine("Spring", "Anna", "", "Max", "GAMMA.MDT");

constexpr Rect DialogRect{19, 8, 62, 11};
// Three headings centred in 14 columns each, 42 in all. A double-byte character takes two columns,
// so 歌手 has five blanks on either side, 作詞家 four and 曲データ作者 one.
const char* const Headings = "     歌手         作詞家     曲データ作者 ";
// Shown in a column whose choice is -1. Three blanks, eight dashes and three blanks make the same
// 14 columns that name14 pads a name to, so the two can be joined freely into a row of values.
const std::string Any = "   --------   ";

// Writes the attribute byte of each word as two hex digits, `count` times, with a single space
// between entries, also where one run meets the next. The runs of 1, 18 and 25 used for the title
// row therefore give 44 entries, one for each column from 19 to 62.
std::string attributeRun(std::initializer_list<std::pair<std::uint16_t, int>> runs) {
    std::string out;
    for (const auto& [word, count] : runs) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", pc98::attributeByte(word));
        for (int i = 0; i < count; ++i) {
            out += std::string(out.empty() ? "" : " ") + hex;
        }
    }
    return out;
}

// The three columns' attributes with `column` being edited.
std::string columnAttributes(int column) {
    // A `column` other than 0, 1 or 2 matches none of the tests, so columnAttributes(-1) gives 42
    // plain cells. The echo test relies on that.
    return attributeRun({{column == 0 ? 0x20F : 0x00F, 14},
                         {column == 1 ? 0x20F : 0x00F, 14},
                         {column == 2 ? 0x20F : 0x00F, 14}});
}

// Takes at most 14 bytes. The subtraction is unsigned, so a longer name would wrap to a huge count
// instead of giving no padding. An empty name gives 14 blanks, which is how the empty lyricist
// looks.
std::string name14(const std::string& name) {
    return name + std::string(14 - name.size(), ' ');
}

class ConditionTest : public KeyboardTest {
protected:
    ConditionTest() { windows.initWindows(); }
    // The settings outlive the test object, so the switch is put back here for the next test, even
    // when an assertion ended this one early.
    ~ConditionTest() override { settings.echoToStderr = 0; }

    // What the dialog shows while it waits for a key.
    struct Seen {
        // look() fills these by position and they are all strings, so a change of order here would
        // still compile and quietly swap what the tests compare.
        std::string title, titleAttributes, headings, values, headingAttributes, valueAttributes;
    };
    // Row 8 is read with its corners, columns 19 to 62. Rows 9 and 10 are read from 20 to 61, the
    // 42 columns that the three fields of 14 fill.
    Seen look() const {
        return {rowText(console, 8, 19, 62),       rowAttributes(console, 8, 19, 62),
                rowText(console, 9, 20, 61),       rowText(console, 10, 20, 61),
                rowAttributes(console, 9, 20, 61), rowAttributes(console, 10, 20, 61)};
    }

    // Runs the dialog over `keys`, one key for each time it waits; `seen` holds what was
    // shown before each key.
    int run(const std::vector<pc98::BiosKey>& keys, std::vector<Seen>& seen) {
        std::size_t next = 0;
        // The picture is taken before the key is pressed, so seen[i] is the dialog that keys[i]
        // acted on. Once the keys are used up the hook still records but presses nothing.
        keyboard.setIdleHook([&] {
            seen.push_back(look());
            if (next < keys.size()) {
                keyboard.press(keys[next++]);
            }
        });
        const int result = selectCondition(state, windows, shelf.catalogue, shelf.index);
        // The hook refers to the local `next`, so it is taken out before run returns.
        keyboard.setIdleHook(nullptr);
        // A dialog that closed too early would leave keys unpressed, and the snapshots alone would
        // not say why some are missing.
        EXPECT_EQ(next, keys.size());
        return result;
    }

    SongShelf shelf{{"ALPHA.MDT", "BETA.MDC", "DELTA.MDT", "GAMMA.MDT"},
                    pc98::utf8ToSjis(ConditionIndex)};
    // A choice is a position in the column's sorted names, or -1 for any. Anna with the empty
    // lyricist and any data author is {0, 0, -1}.
    ConditionState state;
    WindowLayer windows;
};

const pc98::BiosKey Up{pc98::scan::Up, 0x0B};
const pc98::BiosKey Down{pc98::scan::Down, 0x0A};
const pc98::BiosKey Left{pc98::scan::Left, 0x08};
const pc98::BiosKey Right{pc98::scan::Right, 0x0C};
const pc98::BiosKey Home{pc98::scan::HomeClr, 0x1A};
const pc98::BiosKey Return{pc98::scan::Return, 0x0D};
const pc98::BiosKey Esc{pc98::scan::Esc, 0x1B};
// Control characters 0x05 and 0x18, for the fifth and the twenty-fourth letter. The dialog takes
// them as cursor up and cursor down, and the steps mix them with the cursor keys to show that.
const pc98::BiosKey CtrlE{0x12, 0x05};
const pc98::BiosKey CtrlX{0x2A, 0x18};
const pc98::BiosKey LetterZ{0x29, 'z'};

struct Step {
    const char* what;
    pc98::BiosKey key; // pressed after the shown state was checked
    int column;        // shown before the key
    const char* values[3];
};

// Each step: the dialog as shown, then the key. Singers sort Anna, Bob, Carl; lyricists
// "" then Lee.
const Step Steps[] = {
    {"first opening: any everywhere, singer edited", Up, 0, {"", "", ""}},
    {"up from any: the last singer", Down, 0, {"Carl", "", ""}},
    {"down from the last: any", CtrlX, 0, {"", "", ""}},
    {"down from any: the first singer", Right, 0, {"Anna", "", ""}},
    {"right: lyricist", CtrlE, 1, {"Anna", "", ""}},
    {"up from any: the last lyricist", Up, 1, {"Anna", "Lee", ""}},
    {"up: the first lyricist, the empty name", Up, 1, {"Anna", "-", ""}},
    {"up from the first: any", Left, 1, {"Anna", "", ""}},
    {"left: singer", Left, 0, {"Anna", "", ""}},
    {"left of the singer: data author", Down, 2, {"Anna", "", ""}},
    {"data author chosen", Right, 2, {"Anna", "", "Max"}},
    {"right of the data author: singer", Home, 0, {"Anna", "", "Max"}},
    {"home: any singer", LetterZ, 0, {"", "", "Max"}},
    {"another key changes nothing", Esc, 0, {"", "", "Max"}},
};

// Each column is a ring made of any and its sorted names. With three singers Up goes from -1 to 2,
// Down from 2 back to -1 and then to 0. Left and Right go round the three columns in the same way,
// and Home resets only the edited column, so Max stays when the singer goes back to any.
TEST_F(ConditionTest, KeysMoveBetweenColumnsAndNamesAndEscPutsTheChoicesBack) {
    const auto before = screen();
    const std::string list = shelf.fileList();
    std::vector<pc98::BiosKey> keys;
    for (const Step& s : Steps) {
        keys.push_back(s.key);
    }
    std::vector<Seen> seen;
    EXPECT_EQ(run(keys, seen), 0);
    // Has to stop the test, because the loop below uses the same position in Steps.
    ASSERT_EQ(seen.size(), std::size(Steps));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Step& s = Steps[i];
        SCOPED_TRACE(s.what);
        std::string values;
        for (const char* v : s.values) {
            // "" is any, "-" the empty name (fourteen blanks).
            values += std::string(v).empty() ? Any : std::string(v) == "-" ? name14("") : name14(v);
        }
        EXPECT_EQ(seen[i].headings, Headings);
        EXPECT_EQ(seen[i].values, values);
        EXPECT_EQ(seen[i].headingAttributes, columnAttributes(s.column));
        EXPECT_EQ(seen[i].valueAttributes, columnAttributes(s.column));
        EXPECT_EQ(seen[i].title.substr(0, 20), "  Select Condition  ");
        // Column 19 is frame, columns 20 to 37 hold the 18 characters of the title with its
        // blanks, and the remaining 25 columns are frame again.
        EXPECT_EQ(seen[i].titleAttributes, attributeRun({{0x202, 1}, {0x20E, 18}, {0x202, 25}}));
    }
    // ESC put back the choices the dialog opened with; the column stays where it was.
    EXPECT_EQ(state.conditionChoice, (std::array<std::int16_t, 3>{-1, -1, -1}));
    EXPECT_EQ(state.conditionColumn, 0);
    EXPECT_EQ(shelf.fileList(), list);
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(keyboard.exhaustedReads(), 0u);
}

TEST_F(ConditionTest, ReturnWithAnyEverywhereListsEverySong) {
    const AttributeName* anna = &shelf.index.singerTable().entries[0];
    // Narrows the list to Anna's two songs beforehand. With a full list at the start, a dialog
    // that did nothing on Return would pass as well.
    ASSERT_EQ(shelf.catalogue.applyCondition(anna, nullptr, nullptr), 2);
    ASSERT_EQ(shelf.fileList(), "ALPHA GAMMA");
    std::vector<Seen> seen;
    EXPECT_EQ(run({Return}, seen), 1);
    // DELTA has no index line and so matches no name, yet it is listed again: any in all three
    // columns must not depend on the index.
    EXPECT_EQ(shelf.fileList(), "ALPHA BETA DELTA GAMMA");
    EXPECT_EQ(windows.currentWindow()->previous, nullptr); // the dialog is closed
}

// Down from any gives position 0 in both columns, Anna and the empty lyricist. ALPHA is Anna's too
// but has Lee, so it drops out. The second run shows that ESC goes back to the choices the dialog
// opened with, here {0, 0, -1}, and not to any.
TEST_F(ConditionTest, AChosenConditionNarrowsTheListAndIsShownNextTime) {
    std::vector<Seen> seen;
    // Anna and the empty lyricist: GAMMA alone.
    EXPECT_EQ(run({Down, Right, Down, Return}, seen), 1);
    EXPECT_EQ(shelf.fileList(), "GAMMA");
    EXPECT_EQ(state.conditionChoice, (std::array<std::int16_t, 3>{0, 0, -1}));
    EXPECT_EQ(state.conditionColumn, 1);

    seen.clear();
    EXPECT_EQ(run({Esc}, seen), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].values, name14("Anna") + name14("") + Any);
    EXPECT_EQ(seen[0].valueAttributes, columnAttributes(1));
    EXPECT_EQ(state.conditionChoice, (std::array<std::int16_t, 3>{0, 0, -1}));
}

// Carl is offered because the index names him, but his one song is not in the catalogue, so the
// condition matches nothing.
TEST_F(ConditionTest, AConditionNoSongMatchesIsRefusedAndTheDialogStays) {
    const std::string list = shelf.fileList();
    std::string errorRow;
    std::vector<Seen> seen;
    std::size_t turn = 0;
    // The window's width follows from the message length in bytes. The 14 double-byte characters
    // make 28, which the strlen check below confirms, so the row is read where the window really
    // was.
    const Rect errorRect = errorWindowRect(28);
    keyboard.setIdleHook([&] {
        switch (turn++) {
        case 0:
            keyboard.press(Up);
            break; // Carl
        case 1:
            keyboard.press(Return);
            break;
        case 2: // the error window waits for its key
            errorRow = rowText(console, 12, errorRect.left + 1, errorRect.right - 1);
            keyboard.type("x");
            break;
        case 3: // the dialog again, choices unchanged
            seen.push_back(look());
            keyboard.press(Esc);
            break;
        }
    });
    EXPECT_EQ(selectCondition(state, windows, shelf.catalogue, shelf.index), 0);
    keyboard.setIdleHook(nullptr);
    // Four waits are two for the dialog, one for the error window and one for the dialog again. A
    // dialog that closed on the refusal would not reach the fourth.
    ASSERT_EQ(turn, 4u);
    ASSERT_EQ(std::strlen(messageText(ErrNoMatch)), 28u);
    EXPECT_EQ(errorRow, "条件にあうデータがありません  ");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].values, name14("Carl") + Any + Any);
    // Refused, then ESC: the list and the choices are as before the dialog.
    EXPECT_EQ(shelf.fileList(), list);
    EXPECT_EQ(shelf.catalogue.fileListCount(), 4);
    EXPECT_EQ(state.conditionChoice, (std::array<std::int16_t, 3>{-1, -1, -1}));
}

TEST_F(ConditionTest, EchoSendsTheEditedColumnToStandardErrorInstead) {
    settings.echoToStderr = 1;
    std::vector<Seen> seen;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({Down, Right, Esc}, seen), 0);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    const std::string singer = pc98::utf8ToSjis("     歌手     ");
    const std::string lyricist = pc98::utf8ToSjis("    作詞家    ");
    // The dialog is drawn three times, once before each key, and each drawing sends the heading
    // and value of the column being edited: the singer with any, the singer with Anna, then the
    // lyricist with any.
    EXPECT_EQ(echoed, singer + Any + singer + name14("Anna") + lyricist + Any);
    ASSERT_EQ(seen.size(), 3u);
    // The first drawing leaves the edited singer column empty on the screen.
    EXPECT_EQ(seen[0].headings, std::string(14, ' ') + "    作詞家     曲データ作者 ");
    EXPECT_EQ(seen[0].values, std::string(14, ' ') + Any + Any);
    // With the lyricist edited, the singer column is drawn plainly; the lyricist column
    // keeps what the earlier drawing put there.
    EXPECT_EQ(seen[2].values, name14("Anna") + Any + Any);
    EXPECT_EQ(seen[2].valueAttributes, columnAttributes(-1)); // none reversed
}

TEST_F(ConditionTest, NoMemoryForTheDialogShowsTheErrorWindow) {
    const auto before = screen();
    std::string errorRow;
    keyboard.setIdleHook([&] {
        // Twelve double-byte characters and three single ones are 27 columns, 27 to 53.
        errorRow = rowText(console, 12, 27, 53);
        keyboard.type("x");
        keyboard.setIdleHook(nullptr);
    });
    // Makes the first request to the far heap fail, which is the dialog's own. The error window
    // must still come up after it.
    pc98::farHeap().failRequest(1);
    EXPECT_EQ(selectCondition(state, windows, shelf.catalogue, shelf.index), 0);
    EXPECT_EQ(errorRow, "メモリが足らないようです:-)");
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(shelf.catalogue.fileListCount(), 4);
}

} // namespace
} // namespace klc::test
