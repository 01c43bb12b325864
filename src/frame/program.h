// The program object that main builds: it owns every state object of the run (the
// player link, the catalogue, the index, the package list, the song loader, the player
// session, the window layer, the function keys and the input method) and what start-up
// remembers for the exit. Nothing else of the program is global but `settings` and `redrawPending`.
#pragma once

#include "src/base/start_directory.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/frame/mode_loop.h"
#include "src/frame/option_words.h"
#include "src/library/index_file.h"
#include "src/library/package_file.h"
#include "src/modes/file_select_mode.h"
#include "src/modes/package_select_mode.h"
#include "src/pc98/function_keys.h"
#include "src/player/player.h"
#include "src/screen/window.h"
#include "src/session/player_session.h"

#include <cstdint>
#include <optional>

namespace klc {

class Program;

// The two select modes as main calls them: the file select mode gets a reference to
// settings.packageFile because its package-file prompt may set it. A mode that this
// build lacks is null.
struct SelectModes {
    ModeState (*fileSelectMode)(Program& program, ModeState state, Window* mainWindow,
                                const char*& packageFile) = nullptr;
    ModeState (*packageSelectMode)(Program& program, ModeState state, Window* mainWindow,
                                   const char* packageFile) = nullptr;

    bool complete() const { return fileSelectMode != nullptr && packageSelectMode != nullptr; }
};

// The main window and its hint.
inline constexpr Rect MainWindowRect{49, 3, 80, 24};
inline constexpr std::uint16_t MainWindowAttribute = 0x203;
// " [HELP]でヘルプ "
inline constexpr char MainWindowHint[] = " [HELP]\x82\xC5\x83w\x83\x8B\x83v ";

class Program {
public:
    Program();
    ~Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Main after a successful start-up: window set-up, the mode loop and the exit
    // sequence. Returns the exit code: 0, or ErrWindowOpen when the main window cannot
    // be opened.
    int run(const SelectModes& modes);

    Player player;
    Catalogue catalogue;
    Index index;
    PackageList packages;
    PackageReader packageReader;
    SongLoader songLoader;
    WindowLayer windows;
    FunctionKeys functionKeys;
    StartDirectory startDirectory;
    // Every operation on the player's buffer, for the modes and the one-shot commands.
    PlayerSession session;
    OptionWords klcWords;
    // What each select mode keeps between its visits.
    FileSelectState fileSelect;
    PackageSelectState packageSelect;

    // The external buffer that was current at start-up, when the player said.
    std::optional<std::uint8_t> startBuffer;
    bool cataloguePrepared = false;
    Window* mainWindow = nullptr;

private:
    // What the player's notification slots held before the program's handlers went in.
    pc98::FarPtr replacedNotify1_;
    pc98::FarPtr replacedNotify2_;
};

} // namespace klc
