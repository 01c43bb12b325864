// The help windows: one per select mode, from which HELP opens the window of the player's
// own hot keys over it. The mode texts name keys of the modes' command tables, which a
// test holds against them.
#pragma once

namespace klc {

class WindowLayer;

enum class HelpMode { File, Package };

// The player's hot keys; waits for one key through DOS console input. No memory for the
// window: the error window shows ErrNoMemory instead.
void showHotkeyHelp(WindowLayer& windows);

// The help of one select mode; HELP shows the hot-key help over it (the mode help title
// underlined meanwhile), any other key closes it. No memory: ErrNoMemory in the error
// window.
void showModeHelp(WindowLayer& windows, HelpMode which);

// The text of one select mode's help: Shift JIS lines separated by "\n\r".
const char* modeHelpText(HelpMode which);

} // namespace klc
