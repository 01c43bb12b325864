/*
 * Opens the mode help and hot-key help windows on a test console with a scripted keyboard and
 * checks each cell of them against tables of expected lines. A help call blocks until it gets a
 * key, so each test installs an idle hook that copies the window's cells while the call waits and
 * then queues the key that lets it go on. The comparison runs after the call has returned, on the
 * copy. The tests also record the screen and the current window before the call, since closing a
 * help window has to give both back.
 */
#include "platform/machine/far_heap.h"
#include "src/modes/help_windows.h"
#include "src/screen/error_window.h"
#include "src/screen/window.h"
#include "tests/screen/keyboard_fixture.h"
#include "tests/support/console/console_dump.h"

#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace klc::test {
namespace {

using pc98::testing::rowAttributes;
using pc98::testing::rowText;

// The help texts as the user reads them (arrows are the PC-98's one-column glyphs).
const char* const FileModeLines[] = {
    "--【カーソル移動／選択コマンド】-+--【KLANG操作コマンド】-------------",
    " [↑],    ^E : 上へ               | [C]          : バッファのクリア",
    " [↓],    ^X : 下へ               | [A]          : 曲データの追加",
    " [HOME], ^T : 先頭へ             | [X]          : 曲データの入換",
    " [CLR],  ^B : 末尾へ             | [return], ^M : カーソル行の演奏",
    " [RLDN], ^W : スクロールアップ   | [1]-[9]      : 指定演奏番号の曲名へ",
    " [RLUP], ^Z : スクロールダウン   | [>]          : 次の外部バッファ",
    " [space]    : 選択状態設定／解除 | [<]          : 前の外部バッファ",
    " [*]        : 現在演奏中の曲名へ | [T]          : タイマの再設定",
    " [/]        : 文字列検索         | [S]          : 選択表示",
    "--【その他のコマンド】-----------+------------------------------------",
    " [P]        : パッケージの追加       [TAB],    ^I : パッケージモードへ",
    " [M]        : モード変更(klcust.exe) [HELP],   ^] : ヘルプ",
    " [ESC],  ^[ : klc.exe 終了",
};
const char* const PackageModeLines[] = {
    "--【カーソル移動コマンド】--------+-【PACKAGE/KLANG操作コマンド】-------",
    "  [↑],    ^E : 上へ               | [C]      : バッファのクリア",
    "  [↓],    ^X : 下へ               | [A]      : パッケージデータの追加",
    "  [HOME], ^T : 先頭へ             | [X]      : パッケージデータの入換",
    "  [CLR],  ^B : 末尾へ             | [return] : 詳細情報の表示",
    "  [RLDN], ^W : スクロールアップ   | [>]      : 次の外部バッファ",
    "  [RLUP], ^Z : スクロールダウン   | [<]      : 前の外部バッファ",
    "  [T]        : タイマの再設定     |",
    "--【その他のコマンド】------------+-------------------------------------",
    "  [TAB],  ^I : ファイルモードへ       [M]       : モード変更",
    "  [HELP], ^] : ヘルプ                 [ESC], ^[ : klc.exe 終了",
};
// Some lines begin with one full-width space and others with two ASCII spaces. Both take two
// columns, but the strings differ, so the two forms must not be swapped when a line is edited.
const char* const HotkeyLines[] = {
    "[SHIFT]と[CTRL]を押しながら以下のキーを押すこと",
    "で, KLANGをコントロールすることが可能となります",
    "  [ESC]  : 演奏中の曲を一時停止(ﾎﾟｰｽﾞ)します.",
    "  [TAB]  : 一時停止を解除します.",
    "　[↑]　　: １つ前の曲を演奏します.",
    "　[↓]　　: 次の曲を演奏します.",
    "　[→]　　: 演奏中の曲を早送り(ｷｭｰ)します.",
    "  [←]　　: 演奏中の曲を巻き戻し(ﾚﾋﾞｭｰ)します.",
    "  [INS]  : １オクターブ上げます.",
    "  [DEL]  : １オクターブ下げます.",
    "  [HOME] : 表示エンジケータの切り換えをします.",
    "　[RLUP] : テンポを上げます(Max 240).",
    "　[RLDN] : テンポを下げます(Min 35).",
    "[SHIFT]+[CTRL]+[GRPH]を押しながら以下のキーを押",
    "すことで, EMSバッファの切り替えができます",
    "　[↑]　　: バッファを１つ戻します.",
    "　[↓]　　: バッファを１つ進めます.",
};

// Display columns of UTF-8 text on the PC-98 screen: ASCII, half-width katakana and the
// arrow glyphs take one, everything else two.
int columnsOf(const std::string& text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length of the UTF-8 sequence, so `i` must always stand on
        // the start of a character. Continuation bytes are not checked.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string character = text.substr(i, length);
        // The last range is U+FF61 to U+FF9F. Comparing the strings byte by byte works because
        // UTF-8 sorts in code point order. For example, "(ｷｭｰ)" counts 5 columns although it has
        // 11 bytes.
        const bool narrow = length == 1 || character == "↑" || character == "↓" ||
                            character == "→" || character == "←" ||
                            (character >= "\xEF\xBD\xA1" && character <= "\xEF\xBE\x9F");
        columns += narrow ? 1 : 2;
        i += length;
    }
    return columns;
}

// `n` must not be negative: the cast would turn it into an enormous length. expectWindow checks
// the line width before it asks for padding.
std::string blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// Builds the expected attribute row as two-digit hex bytes with one space between cells, the form
// compared with rowAttributes. Each pair is an attribute word and the number of cells that carry
// it; a count of 0 adds nothing, which happens when a line fills its window to the last column.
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

// `rect` is left, top, right, bottom in screen cells, with the frame included and both ends
// inclusive. `frame` and `prompt` are attribute words. `lines` only refers to one of the tables
// above and copies nothing.
struct HelpCase {
    const char* what;
    HelpMode mode;
    Rect rect;
    std::uint16_t frame;
    const char* title;
    std::uint16_t prompt;
    std::span<const char* const> lines;
};

// `mode` is a filler here, because showHotkeyHelp takes no mode. The rectangle is 50 columns by 19
// rows, which leaves 48 columns and 17 rows inside the frame.
const HelpCase HotkeyCase{
    "hot keys", HelpMode::File, {16, 4, 65, 22}, 0x201, " Klang's Hotkey Help Window ",
    0x301,      HotkeyLines};
const HelpCase ModeCases[] = {
    {"file mode",
     HelpMode::File,
     {5, 5, 76, 20},
     0x20F,
     " MDT file select mode Help Window ",
     0x30F,
     FileModeLines},
    {"package mode",
     HelpMode::Package,
     {2, 8, 75, 20},
     0x20F,
     " PACKAGE select mode Help Window ",
     0x30F,
     PackageModeLines},
};

class HelpWindowTest : public KeyboardTest {
protected:
    HelpWindowTest() {
        windows.initWindows();
        fillScreen();
    }

    // One string per window row: index 0 is the top frame row, so help line i stands at i + 1, and
    // the last entry is the bottom frame row.
    struct Seen {
        std::vector<std::string> text, attributes;
    };
    // Returns a copy, because the window is gone from the screen by the time a test compares it.
    Seen look(Rect rect) const {
        Seen seen;
        for (int row = rect.top; row <= rect.bottom; ++row) {
            seen.text.push_back(rowText(console, row, rect.left, rect.right));
            seen.attributes.push_back(rowAttributes(console, row, rect.left, rect.right));
        }
        return seen;
    }

    // The window of `c` as it must stand: titles in the frame, the text from the first
    // inner row, white where written and the screen's normal attribute after.
    void expectWindow(const Seen& seen, const HelpCase& c, std::uint16_t titleAttribute) {
        // For the file mode, columns 5 to 76 give a width of 72 and an inner width of 70. Its
        // title has 34 characters, so the top row is 1 blank, 34 title cells and 37 blanks.
        const int width = c.rect.right - c.rect.left + 1;
        const int inner = width - 2;
        const std::string title = c.title;
        const int titleColumns = static_cast<int>(title.size());
        const std::uint16_t normal = console.state().normalAttribute;
        // Stops here if the hook never ran and `seen` is still empty, before front() and the row
        // indexes below are used. The assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(seen.text.size(), c.lines.size() + 2);
        EXPECT_EQ(seen.text.front(), " " + title + blanks(width - 1 - titleColumns));
        EXPECT_EQ(seen.attributes.front(), attributeRun({{c.frame, 1},
                                                         {titleAttribute, titleColumns},
                                                         {c.frame, width - 1 - titleColumns}}));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            SCOPED_TRACE(c.lines[i]);
            const int columns = columnsOf(c.lines[i]);
            // Has to come before the padding is built, since a line that is too wide would make
            // inner - columns negative.
            ASSERT_LE(columns, inner);
            EXPECT_EQ(seen.text[i + 1],
                      std::string(" ") + c.lines[i] + blanks(inner - columns) + " ");
            // The [T] line of the package help has 35 columns, so 35 cells carry the text
            // attribute and the other 37 of the 72 inner cells carry the normal one.
            EXPECT_EQ(
                seen.attributes[i + 1],
                attributeRun(
                    {{c.frame, 1}, {0x00F, columns}, {normal, inner - columns}, {c.frame, 1}}));
        }
        // The prompt with its two spaces has 15 characters and ends one cell before the right
        // corner: width - 16 blanks, 15 prompt cells, 1 blank.
        EXPECT_EQ(seen.text.back(), blanks(width - 16) + " press any key " + " ");
        EXPECT_EQ(seen.attributes.back(),
                  attributeRun({{c.frame, width - 16}, {c.prompt, 15}, {c.frame, 1}}));
    }

    WindowLayer windows;
};

TEST_F(HelpWindowTest, ModeHelpShowsItsTextUntilAKeyOtherThanHelp) {
    for (const HelpCase& c : ModeCases) {
        SCOPED_TRACE(c.what);
        const auto before = screen();
        Window* const current = windows.currentWindow();
        const pc98::ConsoleState state = console.state();
        const std::size_t blocks = pc98::farHeap().blocksInUse();
        Seen seen;
        // The hook holds references to locals of this loop pass, so it is removed again before the
        // pass ends.
        keyboard.setIdleHook([&] {
            seen = look(c.rect);
            keyboard.type("q");
            keyboard.setIdleHook(nullptr);
        });
        showModeHelp(windows, c.mode);
        expectWindow(seen, c, 0x20F);
        EXPECT_TRUE(screen() == before);
        EXPECT_EQ(console.state(), state);
        EXPECT_EQ(windows.currentWindow(), current);
        // The same number of far heap blocks as before the call shows that the window's memory was
        // given back.
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
        EXPECT_EQ(keyboard.pendingKeys(), 0u);
        EXPECT_EQ(keyboard.exhaustedReads(), 0u);
    }
}

// The widest lines of the mode texts fill the drawing area exactly; the texts have as
// many lines as the area has rows.
TEST(HelpTexts, FitTheirWindows) {
    for (const HelpCase& c : ModeCases) {
        SCOPED_TRACE(c.what);
        int widest = 0;
        for (const char* line : c.lines) {
            widest = std::max(widest, columnsOf(line));
        }
        // Right minus left minus 1 is the width inside the frame: 76 - 5 - 1 = 70 for the file
        // mode and 75 - 2 - 1 = 72 for the package mode. Asking for equality also catches a window
        // that is wider than its text.
        EXPECT_EQ(widest, c.rect.right - c.rect.left - 1);
        EXPECT_EQ(static_cast<int>(c.lines.size()), c.rect.bottom - c.rect.top - 1);
    }
    // The hot-key window has 22 - 4 - 1 = 17 inner rows. Its widest line has 47 of 48 columns, so
    // it cannot be checked for an exact fit as the mode texts are.
    EXPECT_EQ(std::size(HotkeyLines), 17u);
}

TEST_F(HelpWindowTest, HelpInModeHelpShowsTheHotKeysOverIt) {
    for (const HelpCase& c : ModeCases) {
        SCOPED_TRACE(c.what);
        const auto before = screen();
        Window* const current = windows.currentWindow();
        std::vector<Seen> mode;
        Seen hotkeys;
        std::vector<std::string> titleWhileHotkeys;
        int turn = 0;
        // Each wait for a key is one step of the script, and `turn` selects it. Looking at the
        // screen always comes before queueing the key, because that key changes what is shown.
        keyboard.setIdleHook([&] {
            switch (turn++) {
            case 0: // the mode help waits: HELP
                mode.push_back(look(c.rect));
                keyboard.press(pc98::scan::Help, 0x00);
                break;
            case 1: // the hot-key help waits on DOS input: any key closes it
                // The hot-key window covers rows 4 to 22, more than either mode help, so it also
                // hides cells outside the window below it.
                hotkeys = look(HotkeyCase.rect);
                // Reads from the first title cell up to two columns left of the hot-key window:
                // columns 6 to 14 for the file mode, 9 cells, and 3 to 14 for the package mode, 12
                // cells. `visible` below is the same count.
                titleWhileHotkeys.push_back(
                    rowAttributes(console, c.rect.top, c.rect.left + 1, HotkeyCase.rect.left - 2));
                keyboard.type("x");
                break;
            case 2: // the mode help again: a key other than HELP closes it
                mode.push_back(look(c.rect));
                keyboard.press(pc98::scan::Return, 0x0D);
                keyboard.setIdleHook(nullptr);
                break;
            }
        });
        showModeHelp(windows, c.mode);
        // Both assertions must hold before mode[0] and mode[1] are read; a call that returned
        // early would have left fewer entries.
        ASSERT_EQ(turn, 3);
        ASSERT_EQ(mode.size(), 2u);
        expectWindow(mode[0], c, 0x20F);
        // The hot-key window has its own frame and prompt attributes, but its title is expected in
        // the same 0x20F as the mode titles.
        expectWindow(hotkeys, HotkeyCase, 0x20F);
        // The part of the mode help title left of the hot-key window, underlined.
        const int visible = HotkeyCase.rect.left - 2 - c.rect.left;
        EXPECT_EQ(titleWhileHotkeys.at(0), attributeRun({{0x40F, visible}}));
        // Closing the hot-key window gives the mode help back exactly, title plain again.
        EXPECT_EQ(mode[1].text, mode[0].text);
        EXPECT_EQ(mode[1].attributes, mode[0].attributes);
        EXPECT_TRUE(screen() == before);
        EXPECT_EQ(windows.currentWindow(), current);
        EXPECT_EQ(keyboard.exhaustedReads(), 0u);
    }
}

TEST_F(HelpWindowTest, HotkeyHelpWaitsForOneKey) {
    const auto before = screen();
    Window* const current = windows.currentWindow();
    Seen seen;
    keyboard.setIdleHook([&] {
        seen = look(HotkeyCase.rect);
        keyboard.type("a");
        keyboard.setIdleHook(nullptr);
    });
    showHotkeyHelp(windows);
    expectWindow(seen, HotkeyCase, 0x20F);
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(windows.currentWindow(), current);
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
}

// Without memory for the help window the error window says so, and waits for its key.
TEST_F(HelpWindowTest, NoMemoryForAHelpWindowShowsTheErrorWindow) {
    // 27 is the width of the message in columns: 12 full-width characters and the 3 of ":-)". The
    // hook reads just as many cells, from left + 1 to left + 27.
    const Rect errorRect = errorWindowRect(27);
    // 0 is the file mode help, 1 the package mode help and 2 the hot-key help.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        const auto before = screen();
        Window* const current = windows.currentWindow();
        std::string message;
        keyboard.setIdleHook([&] {
            message = rowText(console, errorRect.top + 2, errorRect.left + 1, errorRect.left + 27);
            keyboard.type("x");
            keyboard.setIdleHook(nullptr);
        });
        // Set in each pass and before the call, so that the request refused is the one for the
        // help window under test.
        pc98::farHeap().failRequest(1); // the help window only
        if (which == 2) {
            showHotkeyHelp(windows);
        } else {
            showModeHelp(windows, which == 0 ? HelpMode::File : HelpMode::Package);
        }
        EXPECT_EQ(message, "メモリが足らないようです:-)");
        EXPECT_TRUE(screen() == before);
        EXPECT_EQ(windows.currentWindow(), current);
        EXPECT_EQ(keyboard.pendingKeys(), 0u);
        EXPECT_EQ(keyboard.exhaustedReads(), 0u);
    }
}

} // namespace
} // namespace klc::test
