// The package select mode: the keys of the package file in the main window, a detail
// view of the songs of one package, and the commands that add a package to the player's
// buffer or put it in the buffer's place, clear the buffer, switch external buffers,
// reset the timer and run the mode-change program. Its commands are a table by key; what
// they do to the player is an operation of the player session.
#pragma once

#include "platform/console/console.h"
#include "src/base/error_code.h"
#include "src/modes/mode_state.h"
#include "src/modes/select_mode.h"
#include "src/screen/keys.h"
#include "src/screen/list_view.h"
#include "src/screen/window.h"
#include "src/session/player_session.h"

#include <array>
#include <cstdint>
#include <span>

namespace klc {

class Catalogue;
class PackageList;
class PackageReader;
class Player;
class PlayerSession;
struct FileEntry;

// "  PACKAGE select mode ", at the top of the main window.
inline constexpr char PackageModeTitle[] = "  PACKAGE select mode ";
inline constexpr std::uint16_t PackageModeTitleIdle = 0x202;    // waiting for keys
inline constexpr std::uint16_t PackageModeTitleCommand = 0x402; // a command's window is up
inline constexpr ModeTitle PackageModeTitleForms{PackageModeTitle, PackageModeTitleIdle,
                                                 PackageModeTitleCommand};

inline constexpr int PackageRowWidth = 30;
inline constexpr int PackagePageHeight = 20;
inline constexpr std::uint16_t PackageRowColour = 15;

// The detail view: at most this many songs of one package, 16 rows of them in view.
inline constexpr int DetailSongLimit = 128;
inline constexpr int DetailPageHeight = 16;
inline constexpr int DetailTitleLimit = 26; // bytes of the key in the window's title
inline constexpr std::uint16_t DetailFrameAttribute = 0x203;
inline constexpr std::uint16_t DetailTitleAttribute = 0x202;

// The detail window for n songs: one row per song up to a page. A package without a
// song of the catalogue gets its frame and title only.
constexpr Rect detailWindowRect(int songs) {
    const int rows = songs < 0 ? 0 : songs;
    const int bottom = rows < DetailPageHeight ? rows + 6 : 22;
    return Rect{29, 5, 55, static_cast<std::int16_t>(bottom)};
}

// What the mode keeps for the whole run, between its visits.
struct PackageSelectState {
    ListView view;
    ListCursor cursor;
    std::uint16_t shown = 0;
    std::array<pc98::SavedCell, PackageRowWidth * PackagePageHeight> savedPage{};
};

// drawPackageRow: the key of PackageList place `item` on `row`, 30 columns, white plus
// `highlight`; with settings.echoToStderr a highlighted key goes to standard error first.
void drawPackageRow(const PackageList& packages, int row, int item, std::uint16_t highlight);

// drawPackageSongRow: one song of the detail view on `row`, 25 columns: its title when
// it is indexed, else its name in brackets; coloured as in the file list.
void drawPackageSongRow(const FileEntry& entry, int row, std::uint16_t highlight);

class PackageRows final : public RowDrawer {
public:
    explicit PackageRows(const PackageList& packages) : packages_(packages) {}
    void drawRow(int row, int item, std::uint16_t highlight) override {
        drawPackageRow(packages_, row, item, highlight);
    }

private:
    const PackageList& packages_;
};

class PackageSongRows final : public RowDrawer {
public:
    explicit PackageSongRows(std::span<FileEntry* const> songs) : songs_(songs) {}
    void drawRow(int row, int item, std::uint16_t highlight) override {
        drawPackageSongRow(*songs_[static_cast<std::size_t>(item)], row, highlight);
    }

private:
    std::span<FileEntry* const> songs_;
};

class PackageSelectMode {
public:
    PackageSelectMode(Player& player, Catalogue& catalogue, PackageList& packages,
                      PackageReader& reader, PlayerSession& session, WindowLayer& windows,
                      PackageSelectState& state);
    PackageSelectMode(const PackageSelectMode&) = delete;
    PackageSelectMode& operator=(const PackageSelectMode&) = delete;

    // One visit. ModeRefresh in `state` re-reads the package list and puts the cursor on
    // the first package; otherwise a page drawn before is put back as it was left.
    // Returns ModeQuit, or ModeFile + ModePackage, plus ModeRefresh when a command of
    // this visit changed the player's buffer.
    ModeState run(ModeState state, Window* mainWindow, const char* packageFile);

    // The songs of package `key` that the catalogue holds, in a window over the list.
    // `result` is KeyIdle when the view was left without a command, else the letter
    // ("A", "a", "X", "x") pressed. Returns ErrNone, or ErrKeyNotFound, ErrPackageOpen or
    // ErrNoMemory after reporting it on standard error.
    ErrorCode showPackageDetail(const char* packageFile, const char* key, KeyCode& result);

    // True when `key` runs a command of the mode's list.
    static bool takesKey(KeyCode key);

private:
    static const ModeCommand<PackageSelectMode> Commands[];

    Step dispatch(KeyCode key);
    void setPackageList();
    bool pageFits() const;
    const char* cursorKey() const;

    Step nothing();
    template <ListMove Move> Step move();
    Step detail();
    Step append();
    Step exchange();
    Step clear();
    Step previousBuffer();
    Step nextBuffer();
    Step timer();
    Step modeChange();
    Step help();
    Step toFileMode();
    Step quit();

    void applyAtCursor(LoadHow how);

    Player& player_;
    Catalogue& catalogue_;
    PackageList& packages_;
    PackageReader& reader_;
    PlayerSession& session_;
    WindowLayer& windows_;
    PackageSelectState& state_;
    PackageRows rows_;

    // For the visit in progress.
    Window* mainWindow_ = nullptr;
    const char* packageFile_ = nullptr;
    ModeState result_ = ModePackage;
};

// The entry point that main's mode loop calls: ProgramParts is the program object, which
// holds the parts named below and the mode's PackageSelectState as `packageSelect`; main
// wires packageSelectMode<Program> into SelectModes.
template <class ProgramParts>
ModeState packageSelectMode(ProgramParts& program, ModeState state, Window* mainWindow,
                            const char* packageFile) {
    PackageSelectMode mode(program.player, program.catalogue, program.packages,
                           program.packageReader, program.session, program.windows,
                           program.packageSelect);
    return mode.run(state, mainWindow, packageFile);
}

} // namespace klc
