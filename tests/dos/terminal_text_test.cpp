/*
 * Checks how Shift JIS text from DOS programs is turned into the character set of the terminal.
 * The converter keeps a lead byte at the end of one write until the next, so a test of a single
 * text uses a new TerminalText, while a test of split writes keeps one across calls. Asking
 * whether a text can be shown must not disturb that waiting byte, and the name of the character
 * set comes from the locale variables of a given environment.
 */
#include "platform/dos/terminal_text.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {
namespace {

// Takes the converter by reference because a cut character stays in it from one call to the next.
std::string shown(TerminalText& text, std::string_view dos) {
    return text.convert(std::span(reinterpret_cast<const std::uint8_t*>(dos.data()), dos.size()));
}

struct ConvertCase {
    const char* what;
    const char* charset;
    std::string_view dos;
    const char* shown;
};

// A question mark stands for a character, not a byte: in ASCII 83 65 B6 gives two, one for the
// pair and one for the half-width letter. A blank can't be a trail byte, so "\x83 x" keeps it,
// while the 40 in 85 40 can and vanishes with its lead.
TEST(TerminalText, ShowsShiftJisInTheTerminalsCharacterSet) {
    static const ConvertCase cases[] = {
        {"a message", "UTF-8", "klc: \x83\x65\x83\x4c\x83\x58\x83\x67.\r\n", "klc: テキスト.\n"},
        {"CR LF is a line end, CR and LF alone stay", "UTF-8", "a\r\nb\rc\nd", "a\nb\rc\nd"},
        {"half-width katakana", "UTF-8", "\xB6\xC0\xB6\xC5", "ｶﾀｶﾅ"},
        {"a PC-98 symbol", "UTF-8", "\x87\x40", "①"},
        {"a lead byte without its trail", "UTF-8", "\x83 x", "? x"},
        {"bytes that are no character", "UTF-8", "\x80\xA0\xFD", "???"},
        {"a pair with no character", "UTF-8", "\x85\x40!", "?!"},
        {"a set without Japanese", "ANSI_X3.4-1968", "ok \x83\x65\xB6.\r\n", "ok ??.\n"},
        {"Shift JIS itself", "CP932", "\x83\x65\xB6\r\n", "\x83\x65\xB6\n"},
        {"an unknown set shows ASCII", "NO-SUCH-CHARSET", "a\x83\x65", "a?"},
    };
    for (const ConvertCase& c : cases) {
        TerminalText text(c.charset);
        EXPECT_EQ(shown(text, c.dos), c.shown) << c.what;
    }
}

TEST(TerminalText, ACharacterCutBetweenTwoWritesIsJoined) {
    TerminalText text("UTF-8");
    // The last 83 is held back; the 4C that opens the next write completes it to キ.
    EXPECT_EQ(shown(text, "\x83\x65\x83"), "テ");
    EXPECT_EQ(shown(text, "\x4c!"), "キ!");
    EXPECT_EQ(shown(text, "\x83"), "");
    EXPECT_EQ(shown(text, "\n"), "?\n"); // no trail came
}

struct ShowsCase {
    const char* charset;
    std::string_view dos;
    bool shows;
};

// Stricter than converting: a lone 83 at the end makes the answer false, where convert would wait
// for its trail.
TEST(TerminalText, TellsWhetherItsCharacterSetHasEveryCharacterOfAText) {
    // "klc: テキスト." and "カナ" in half-width katakana.
    constexpr std::string_view Japanese = "klc: \x83\x65\x83\x4c\x83\x58\x83\x67.\n";
    constexpr std::string_view HalfWidth = "\xB6\xC5";
    static const ShowsCase cases[] = {
        {"UTF-8", Japanese, true},
        {"EUC-JP", Japanese, true},
        {"CP932", Japanese, true},
        {"SHIFT_JIS", "C:\\SONGS ~\x83\x65", true}, // ASCII is shown as it is
        {"UTF-8", HalfWidth, true},
        {"ANSI_X3.4-1968", Japanese, false},
        {"ISO-8859-1", Japanese, false},
        {"ISO-8859-1", HalfWidth, false},
        {"NO-SUCH-CHARSET", Japanese, false},
        {"ANSI_X3.4-1968", "plain text.\n", true},
        {"NO-SUCH-CHARSET", "plain text.\n", true},
        {"UTF-8", "a lead byte alone \x83", false},
        {"UTF-8", "a byte that is no character \x80", false},
        {"UTF-8", "a pair with no character \x85\x40", false},
    };
    for (const ShowsCase& c : cases) {
        TerminalText text(c.charset);
        EXPECT_EQ(text.shows(c.dos), c.shows) << c.charset << " " << c.dos;
    }
}

TEST(TerminalText, AskingLeavesACutCharacterWaiting) {
    TerminalText text("UTF-8");
    EXPECT_EQ(shown(text, "\x83"), "");
    // If the question used the waiting 83 or dropped it, the 4C that follows would come out as the
    // letter L or be joined wrongly.
    EXPECT_TRUE(text.shows("\x83\x65"));
    EXPECT_EQ(shown(text, "\x4c"), "キ");
}

struct LocaleCase {
    std::vector<std::string> environment;
    const char* charset;
};

// LC_ALL wins over LC_CTYPE and that over LANG, and an empty value counts as unset. For a locale
// that is not installed, the part after the dot decides: eucJP gives EUC-JP, and without such a
// part the result is ASCII.
TEST(TerminalText, TheLocaleOfTheEnvironmentChoosesTheCharacterSet) {
    const LocaleCase cases[] = {
        {{}, "ANSI_X3.4-1968"},
        {{"LANG=C.UTF-8"}, "UTF-8"},
        {{"LANG=C.UTF-8", "LC_ALL=C"}, "ANSI_X3.4-1968"},
        {{"LC_CTYPE=C.UTF-8", "LANG=C"}, "UTF-8"},
        {{"LC_ALL=", "LANG=C.UTF-8"}, "UTF-8"},
        // Not installed here: a name that says UTF-8 is believed, any other is ASCII.
        {{"LANG=xx_YY.utf8"}, "UTF-8"},
        {{"LANG=xx_YY.eucJP"}, "EUC-JP"},
        {{"LANG=xx_YY.SJIS"}, "SHIFT_JIS"},
        {{"LC_ALL=xx_YY.Shift_JIS"}, "SHIFT_JIS"},
        {{"LANG=xx_YY"}, "ANSI_X3.4-1968"},
        {{"PATH=/bin"}, "ANSI_X3.4-1968"},
    };
    for (const LocaleCase& c : cases) {
        EXPECT_EQ(TerminalText::localeCharset(c.environment), c.charset)
            << (c.environment.empty() ? "" : c.environment.front());
    }
}

} // namespace
} // namespace pc98
