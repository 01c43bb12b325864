// The file select mode: the song list in the main window with one-key commands that mark
// songs, load them into the player's buffer (appending or replacing), delete them from
// it, play one, switch the player's external buffers, search and narrow the list, save
// the marked songs as a package and switch to the package select mode. Its commands are
// a table by key; what they do to the player is an operation of the player session. While
// it waits for a key it brings the list up to date when the player has signalled a
// change.
#pragma once

#include "src/modes/condition.h"
#include "src/modes/file_list.h"
#include "src/modes/mode_state.h"
#include "src/modes/package_prompts.h"
#include "src/modes/select_mode.h"
#include "src/screen/keys.h"
#include "src/screen/list_view.h"
#include "src/session/player_session.h"

#include <cstdint>
#include <functional>

namespace klc {

class Catalogue;
class Index;
class PackageList;
class Player;
class SongLoader;
class WindowLayer;
struct Window;

// " MDT file select mode ", at the top of the main window.
inline constexpr char FileModeTitle[] = " MDT file select mode ";
inline constexpr std::uint16_t FileModeTitleIdle = 0x20E;    // waiting for keys
inline constexpr std::uint16_t FileModeTitleCommand = 0x40E; // a command's window is up
inline constexpr ModeTitle FileModeTitleForms{FileModeTitle, FileModeTitleIdle,
                                              FileModeTitleCommand};
// What the mode keeps for the whole run, between its visits: the list view, the cursor,
// the shown flag and the saved page, MarkedCount, the selection condition and the name
// buffer of the package-file prompt (settings.packageFile may point into it).
struct FileSelectState {
    ListView view;
    FileListState list;
    int markedCount = 0; // FileEntries that carry Marked
    ConditionState condition;
    PackageNameBuffer packageName;
    // Run once, as soon as the first visit's page is on the terminal and before the
    // first key is read; then cleared. Main installs the player's notification handlers
    // here, so that the list does not wait for those requests.
    std::function<void()> whenFirstShown;
};

class FileSelectMode {
public:
    FileSelectMode(Player& player, Catalogue& catalogue, const Index& index, PackageList& packages,
                   SongLoader& songLoader, PlayerSession& session, WindowLayer& windows,
                   FileSelectState& state);
    FileSelectMode(const FileSelectMode&) = delete;
    FileSelectMode& operator=(const FileSelectMode&) = delete;

    // One visit: draws (or puts back) the page, runs commands until TAB, ESC or Q and
    // saves the page. Returns ModeQuit, or ModePackage (plus ModeRefresh when a package
    // was written during the visit). packageFile is settings.packageFile; the package-
    // file prompt may set it.
    ModeState run(ModeState state, Window* mainWindow, const char*& packageFile);

    // True when `key` runs a command of the mode (the table, or a play number 1 to 9).
    static bool takesKey(KeyCode key);

private:
    static const ModeCommand<FileSelectMode> Commands[];

    Step dispatch(KeyCode key);
    void drawPage();
    FileEntry* cursorEntry();
    void gotoFirst(bool (*matches)(const FileEntry& entry, int wanted), int wanted);

    Step idle();
    template <ListMove Move> Step move();
    template <ListMove Move> Step moveAndRefresh();
    Step mark();
    Step gotoPlaying();
    Step playCursor();
    Step append();
    Step exchange();
    Step remove();
    Step clear();
    Step previousBuffer();
    Step nextBuffer();
    Step timer();
    Step requestRefresh();
    Step modeChange();
    Step search();
    Step select();
    Step writeMarked();
    Step toPackageMode();
    Step help();
    Step deleteUnpacked();
    Step shell();
    Step quit();

    // Asks for the package file's name when none is named yet; true when one is named
    // now. A prompt that cannot open shows its error.
    bool askForPackageFile();
    // The marked songs (or the cursor song) into the player's buffer.
    void load(LoadHow how);

    Player& player_;
    Catalogue& catalogue_;
    const Index& index_;
    PackageList& packages_;
    SongLoader& songLoader_;
    PlayerSession& session_;
    WindowLayer& windows_;
    FileSelectState& state_;
    FileRows rows_;

    // For the visit in progress.
    Window* mainWindow_ = nullptr;
    const char** packageFile_ = nullptr;
    ModeState result_ = ModeQuit;
};

// The entry point that main's mode loop calls: ProgramParts is the program object, which
// holds the parts named below and the mode's FileSelectState as `fileSelect`; main wires
// fileSelectMode<Program> into SelectModes.
template <class ProgramParts>
ModeState fileSelectMode(ProgramParts& program, ModeState state, Window* mainWindow,
                         const char*& packageFile) {
    FileSelectMode mode(program.player, program.catalogue, program.index, program.packages,
                        program.songLoader, program.session, program.windows, program.fileSelect);
    return mode.run(state, mainWindow, packageFile);
}

} // namespace klc
