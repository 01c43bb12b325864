/*
 * Checks how errors reach the user: in a framed window that waits for a key, as a line inside a
 * window that is already open, or as text on standard error. The calls under test block for a key,
 * so whileWaiting() photographs the rows from the keyboard's idle hook and then types the key that
 * lets the call return. The snapshot shows the screen during the wait, and the checks after the
 * call show what was put back. Expected rows are built as strings with join(), blanks() and
 * attributes(), using widths derived from the window's rectangle. The echo switch lives in
 * settings, which outlive a single test, so the fixture resets it.
 */
#include "keyboard_fixture.h"
#include "src/base/messages.h"
#include "src/base/settings.h"
#include "src/catalogue/song_loader.h"
#include "src/screen/error_window.h"
#include "tests/support/console/console_dump.h"
#include "tests/support/dos/dos_sandbox.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace klc::test {
namespace {

using pc98::attributeByte;
using pc98::testing::rowAttributes;
using pc98::testing::rowText;

// The attribute bytes of `count` cells in the form rowAttributes gives.
std::string attributes(std::initializer_list<std::pair<std::uint16_t, int>> runs) {
    // Each cell becomes two hex digits, with a space between cells, so n cells give 3n - 1
    // characters. Neighbouring runs are joined in the same way, which lets the result be compared
    // directly with a captured row.
    std::string out;
    for (const auto& [word, count] : runs) {
        // Two digits and the terminating zero need three of these bytes.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", attributeByte(word));
        for (int i = 0; i < count; ++i) {
            if (!out.empty()) {
                out.push_back(' ');
            }
            out += hex;
        }
    }
    return out;
}

// Concatenation by appending (GCC 12 at -O3 warns falsely on "literal" + string).
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        out.append(part);
    }
    return out;
}

// `n` must not be negative: the cast would turn it into a huge length and the string constructor
// would throw. The narrowest error window used here is 30 columns, so w - 16 is still 14.
std::string blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

class ErrorWindowTest : public KeyboardTest {
protected:
    // The base class has already made the console current and `windows` is constructed before this
    // body runs. Without initWindows() the layer would refuse to open a window.
    ErrorWindowTest() { windows.initWindows(); }
    // Tests that turn the echo on don't turn it off themselves; this keeps it from reaching the
    // next test.
    ~ErrorWindowTest() override { settings.echoToStderr = 0; }

    // Runs `call` with a key typed once it waits; `seen` gets rows top to bottom of
    // `rect`, from one column left of it to one right, as they were while it waited.
    struct Seen {
        // Index 0 is the top row of the rectangle; both vectors have one entry per row.
        std::vector<std::string> text, attributes;
    };
    template <class Call> Seen whileWaiting(Rect rect, Call call) {
        Seen seen;
        // The hook fires when the keyboard is asked for a key and has none, which is the moment
        // the call has finished drawing. No key may be queued beforehand, or the call would take
        // it and nothing would be recorded.
        keyboard.setIdleHook([&] {
            for (int row = rect.top; row <= rect.bottom; ++row) {
                seen.text.push_back(rowText(console, row, rect.left, rect.right));
                seen.attributes.push_back(rowAttributes(console, row, rect.left, rect.right));
            }
            keyboard.type("x");
            // Removing the hook keeps a later idle poll from adding a second set of rows and
            // typing another key.
            keyboard.setIdleHook(nullptr);
        });
        call();
        return seen;
    }

    pc98::test::DosSandbox sandbox;
    WindowLayer windows;
};

// Ties an error code to its window and its text. The message is held twice over: here in UTF-8 for
// comparison with rowText(), and in messageText() in Shift JIS, where a double-byte character
// takes two bytes and two columns.
struct ErrorCase {
    ErrorCode code;
    Rect rect;
    const char* message; // as shown, UTF-8
    int width;           // of the message in columns (its length in bytes)
};
const ErrorCase ErrorCases[] = {
    {ErrNoPackageFile, {18, 10, 63, 14}, "パッケージ・ファイル名を先に指定して下さい", 42},
    {ErrNoIndex, {18, 10, 63, 14}, "インデックス・ファイルを読み込んでいません", 42},
    {ErrBufferFull, {24, 10, 57, 14}, "バッファがいっぱいになりました", 30},
    {ErrNoMemory, {26, 10, 55, 14}, "メモリが足らないようです:-)", 27},
};

TEST(ErrorWindowRect, HalfTheMessageLengthOnEachSideOfTheMiddle) {
    // The left edge is 39 - n/2 and the right edge 42 + n/2: for 42 that is 39 - 21 = 18 and 42 +
    // 21 = 63.
    EXPECT_EQ(errorWindowRect(42), (Rect{18, 10, 63, 14}));
    EXPECT_EQ(errorWindowRect(30), (Rect{24, 10, 57, 14}));
    // An odd length is halved downwards: 27 gives 13, so the window is 30 columns wide and its 28
    // inner columns leave one blank after the message.
    EXPECT_EQ(errorWindowRect(27), (Rect{26, 10, 55, 14}));
    // Lengths 1 and 0 both halve to 0 and share the narrowest window, four columns.
    EXPECT_EQ(errorWindowRect(1), (Rect{39, 10, 42, 14}));
    EXPECT_EQ(errorWindowRect(0), (Rect{39, 10, 42, 14}));
}

TEST_F(ErrorWindowTest, ShowErrorDrawsTheWindowWaitsForAKeyAndRestoresTheScreen) {
    for (const ErrorCase& c : ErrorCases) {
        SCOPED_TRACE(c.message);
        // The expected rows below are computed from the table's width, so a message of another
        // length must stop the test here.
        ASSERT_EQ(static_cast<int>(std::strlen(messageText(c.code))), c.width);
        fillScreen();
        // A drawing area, attribute and cursor unlike those the error window uses make a forgotten
        // restore visible in the state comparison.
        console.selectWindow(50, 4, 79, 23);
        console.setAttribute(AttrWhite);
        console.locate(3, 7);
        const auto before = screen();
        const pc98::ConsoleState state = console.state();
        Window* const current = windows.currentWindow();
        const std::size_t blocks = pc98::farHeap().blocksInUse();
        const std::uint16_t normal = state.normalAttribute;

        ErrorCode result = ErrNone;
        const Rect r = c.rect;
        const Seen seen = whileWaiting(r, [&] { result = showError(windows, c.code); });
        EXPECT_EQ(result, c.code);
        ASSERT_EQ(seen.text.size(), 5u);
        // For the 42-column message w is 63 - 18 + 1 = 46.
        const int w = r.right - r.left + 1;
        // One frame cell, the 14 characters of the title, then the rest of the frame: 1 + 14 + 31
        // = 46.
        EXPECT_EQ(seen.text[0], join({" ", " Error Window ", blanks(w - 15)}));
        EXPECT_EQ(
            seen.attributes[0],
            attributes({{AttrReverseRed, 1}, {AttrReverseWhite, 14}, {AttrReverseRed, w - 15}}));
        EXPECT_EQ(seen.text[1], blanks(w));
        // Two cells belong to the frame and the message takes its width; for 42 columns that
        // leaves 46 - 2 - 42 = 2 blanks.
        EXPECT_EQ(seen.text[2], join({" ", c.message, blanks(w - 2 - c.width), " "}));
        // The message is written in white, while the cells after it keep the normal attribute the
        // drawing area was cleared with.
        EXPECT_EQ(seen.attributes[2], attributes({{AttrReverseRed, 1},
                                                  {AttrWhite, c.width},
                                                  {normal, w - 2 - c.width},
                                                  {AttrReverseRed, 1}}));
        EXPECT_EQ(seen.text[3], blanks(w));
        EXPECT_EQ(seen.attributes[3],
                  attributes({{AttrReverseRed, 1}, {normal, w - 2}, {AttrReverseRed, 1}}));
        // The 15-character prompt ends one cell before the right corner: 30 + 15 + 1 = 46.
        EXPECT_EQ(seen.text[4], join({blanks(w - 16), " press any key ", " "}));
        EXPECT_EQ(
            seen.attributes[4],
            attributes({{AttrReverseRed, w - 16}, {AttrBlinkReverseRed, 15}, {AttrReverseRed, 1}}));

        EXPECT_TRUE(screen() == before);
        EXPECT_EQ(console.state(), state);
        EXPECT_EQ(windows.currentWindow(), current);
        // The same block count as before means the window's memory was given back.
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocks);
        EXPECT_EQ(keyboard.exhaustedReads(), 0u);
        EXPECT_EQ(keyboard.pendingKeys(), 0u); // exactly one key was read
    }
}

TEST_F(ErrorWindowTest, ShowErrorWithoutMemoryShowsNothingAndReportsNoMemory) {
    fillScreen();
    const auto before = screen();
    // The key is queued first so that a mistaken wait would consume it and show in the pending
    // count.
    keyboard.type("x");
    // The next heap request fails, so the window can't be opened. The result is then ErrNoMemory
    // and not the code that was passed in.
    pc98::farHeap().failRequest(1);
    EXPECT_EQ(showError(windows, ErrBufferFull), ErrNoMemory);
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(keyboard.pendingKeys(), 1u); // no key was waited for
}

TEST_F(ErrorWindowTest, ShowErrorWithEchoWritesTheMessageToStandardErrorOnly) {
    settings.echoToStderr = 1;
    // 30 is the length of the ErrBufferFull message, so this is the rectangle showError() will
    // use.
    const Rect r = errorWindowRect(30);
    ::testing::internal::CaptureStderr();
    const Seen seen =
        whileWaiting(r, [&] { EXPECT_EQ(showError(windows, ErrBufferFull), ErrBufferFull); });
    // The echoed text is the bare Shift JIS message, with no line ending added.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), messageText(ErrBufferFull));
    ASSERT_EQ(seen.text.size(), 5u);
    EXPECT_EQ(seen.text[0].substr(0, 15), "  Error Window ");
    // The window still opens and waits, but its message row stays blank.
    EXPECT_EQ(seen.text[2], blanks(r.right - r.left + 1));
}

// 47 columns by 3 rows, which leaves a single text row: row 6, columns 19 to 63.
constexpr Rect ReadingRect{18, 5, 64, 7};

TEST_F(ErrorWindowTest, ReportInWindowShowsTheLineAndPromptsInTheBottomFrame) {
    Window* reading = windows.openWindow(ReadingRect, AttrReverseGreen);
    ASSERT_NE(reading, nullptr);
    WindowLayer::titleWindow(reading, " Reading ", AttrReverseGreen, 0);
    // titleWindow() leaves its own attribute selected, so white has to be set before text is
    // written.
    console.setAttribute(AttrWhite);
    console.writeString("FIRST.MDT");
    // The bottom frame is recorded before the prompt overwrites part of it.
    const std::string frameRow = rowText(console, 7, 18, 64);
    const std::string frameAttributes = rowAttributes(console, 7, 18, 64);

    ErrorCode result = ErrNone;
    const Seen seen = whileWaiting(
        ReadingRect, [&] { result = reportInWindow("SONG.MDT", ErrFileNotFound, reading); });
    EXPECT_EQ(result, ErrFileNotFound);
    ASSERT_EQ(seen.text.size(), 3u);
    // The name is padded to 12 characters and followed by " : ", 15 columns in total; the message
    // adds 27.
    const std::string line = "SONG.MDT     : MDTファイルが見つかりません"; // 42 columns
    EXPECT_EQ(seen.text[1], join({" ", line, blanks(3), " "}));
    // 43 cells take 3 * 43 - 1 = 128 characters, so the comparison ends with the last cell of the
    // line.
    EXPECT_EQ(seen.attributes[1].substr(0, 3 * 43 - 1),
              attributes({{AttrReverseGreen, 1}, {AttrWhite, 42}}));
    // This prompt has no blanks around it: 33 + 13 + 1 = 47 columns.
    EXPECT_EQ(seen.text[2], join({blanks(33), "press any key", " "}));
    EXPECT_EQ(
        seen.attributes[2],
        attributes({{AttrReverseGreen, 33}, {AttrBlinkReverseRed, 13}, {AttrReverseGreen, 1}}));

    // After the key the bottom frame is plain again and the line stays.
    EXPECT_EQ(rowText(console, 7, 18, 64), frameRow);
    EXPECT_EQ(rowAttributes(console, 7, 18, 64), frameAttributes);
    EXPECT_EQ(rowText(console, 6, 19, 60), line);
    EXPECT_EQ(windows.currentWindow(), reading);
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
    windows.closeWindow(reading);
}

TEST_F(ErrorWindowTest, ReportInWindowWithEchoSendsTheLineToStandardError) {
    settings.echoToStderr = 1;
    Window* reading = windows.openWindow(ReadingRect, AttrReverseGreen);
    ASSERT_NE(reading, nullptr);
    console.setAttribute(AttrWhite);
    console.writeString("FIRST.MDT");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(whileWaiting(ReadingRect,
                           [&] { reportInWindow("A:\\TMP\\LONGNAME.MDC", ErrBufferFull, reading); })
                  .text[2],
              join({blanks(33), "press any key", " "}));
    // A name longer than 12 characters is neither cut nor padded, and no line ending follows the
    // message.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              join({"A:\\TMP\\LONGNAME.MDC : ", messageText(ErrBufferFull)}));
    EXPECT_EQ(rowText(console, 6, 19, 27), "FIRST.MDT"); // the window keeps its row
    // Writing nine characters had left the cursor in column 10, so column 1 shows that the call
    // moved it back to the start of the row.
    EXPECT_EQ(console.state().cursorColumn, 1);
    windows.closeWindow(reading);
}

TEST_F(ErrorWindowTest, ReportToStderrIsOneLineFromCarriageReturnToLineFeed) {
    const auto before = screen();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reportToStderr("SONG.MDT", ErrFileNotFound), ErrFileNotFound);
    // A 13-character name overruns the padding and is written whole, pushing the colon one column
    // to the right.
    EXPECT_EQ(reportToStderr("A12345678.MDC", ErrBufferFull), ErrBufferFull);
    // Standard error is a DOS text-mode handle: the line feed goes out as CR LF.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              join({"\rSONG.MDT     : ", messageText(ErrFileNotFound), "\r\n",
                    "\rA12345678.MDC : ", messageText(ErrBufferFull), "\r\n"}));
    EXPECT_TRUE(screen() == before);
    EXPECT_EQ(keyboard.pendingKeys(), 0u);
    EXPECT_EQ(keyboard.exhaustedReads(), 0u);
}

} // namespace
} // namespace klc::test
