// The help text of each select mode against the mode's command table: every key that a
// help text names ("[A]", "[1]-[9]", "^E") runs a command of that mode. The texts stay
// byte-exact, so the tables follow them.
#include "platform/text/shift_jis.h"
#include "src/modes/file_select_mode.h"
#include "src/modes/help_windows.h"
#include "src/modes/package_select_mode.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace klc::test {
namespace {

struct NamedKey {
    std::string_view name; // between the brackets
    KeyCode key;
};

// Names of more than one character; 1Eh and 1Fh are the PC-98's up and down arrows.
constexpr NamedKey NamedKeys[] = {
    {"\x1E", KeyUp},       {"\x1F", KeyDown},   {"HOME", KeyHome}, {"CLR", KeyClr},
    {"RLDN", KeyRollDown}, {"RLUP", KeyRollUp}, {"space", ' '},    {"return", KeyReturn},
    {"TAB", KeyTab},       {"HELP", KeyHelp},   {"ESC", KeyEsc},
};

struct KeyMention {
    std::string text; // as the help writes it
    std::vector<KeyCode> keys;
};

void addBracketed(std::string_view name, KeyMention& mention) {
    for (const NamedKey& named : NamedKeys) {
        if (named.name == name) {
            mention.keys.push_back(named.key);
            return;
        }
    }
    if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7F) {
        const char c = name[0];
        mention.keys.push_back(static_cast<KeyCode>(c));
        // Letters are commands in both cases.
        if (c >= 'A' && c <= 'Z') {
            mention.keys.push_back(static_cast<KeyCode>(c + 0x20));
        }
    }
    // A name of neither kind keeps no key: the test reports it.
}

// Every "[NAME]", "[a]-[b]" and "^X" of the text, walked by character so that a trail
// byte 5Bh or 5Eh is never taken for a bracket or a caret.
std::vector<KeyMention> keysNamedIn(std::string_view text) {
    std::vector<KeyMention> mentions;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (pc98::characterLength(text, i) == 2) {
            i += 2;
            continue;
        }
        if (byte == '^' && i + 1 < text.size()) {
            const auto control = static_cast<unsigned char>(text[i + 1]);
            if (control >= '@' && control <= '_') {
                mentions.push_back(
                    {std::string(text.substr(i, 2)), {static_cast<KeyCode>(control & 0x1F)}});
                i += 2;
                continue;
            }
        }
        if (byte == '[') {
            const std::size_t close = text.find(']', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = text.substr(i + 1, close - i - 1);
                KeyMention mention{std::string(text.substr(i, close - i + 1)), {}};
                // "[1]-[9]": every key from the first to the last.
                if (text.substr(close + 1, 2) == "-[" && name.size() == 1 &&
                    close + 4 < text.size() && text[close + 4] == ']') {
                    mention.text = std::string(text.substr(i, close + 5 - i));
                    for (char c = name[0]; c <= text[close + 3]; ++c) {
                        mention.keys.push_back(static_cast<KeyCode>(c));
                    }
                    i = close + 5;
                } else {
                    addBracketed(name, mention);
                    i = close + 1;
                }
                mentions.push_back(mention);
                continue;
            }
        }
        ++i;
    }
    return mentions;
}

struct ModeHelpCase {
    const char* mode;
    HelpMode help;
    bool (*takesKey)(KeyCode key);
    std::size_t mentions; // how many keys the text names
};

const ModeHelpCase ModeHelpCases[] = {
    {"file select mode", HelpMode::File, &FileSelectMode::takesKey, 33},
    {"package select mode", HelpMode::Package, &PackageSelectMode::takesKey, 26},
};

TEST(HelpKeys, EveryKeyAModeHelpNamesRunsACommandOfThatMode) {
    for (const ModeHelpCase& c : ModeHelpCases) {
        SCOPED_TRACE(c.mode);
        const std::vector<KeyMention> mentions = keysNamedIn(modeHelpText(c.help));
        EXPECT_EQ(mentions.size(), c.mentions);
        for (const KeyMention& mention : mentions) {
            SCOPED_TRACE(mention.text);
            EXPECT_FALSE(mention.keys.empty()) << "a key name the test does not know";
            for (const KeyCode key : mention.keys) {
                EXPECT_TRUE(c.takesKey(key)) << "no command for key " << int{key};
            }
        }
    }
}

TEST(HelpKeys, KeysOutsideTheTablesRunNoCommand) {
    // What the help leaves out of a mode is not taken either.
    EXPECT_FALSE(FileSelectMode::takesKey('0'));
    EXPECT_FALSE(FileSelectMode::takesKey('Z'));
    EXPECT_FALSE(PackageSelectMode::takesKey(' '));
    EXPECT_FALSE(PackageSelectMode::takesKey('1'));
    EXPECT_FALSE(PackageSelectMode::takesKey('S'));
    EXPECT_FALSE(PackageSelectMode::takesKey('D'));
}

} // namespace
} // namespace klc::test
