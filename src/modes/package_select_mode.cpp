/*
 * Shows the packages as a list in the main window and turns keys into calls on the player session.
 * A visit begins in run, which points the list view at the packages and draws the page or puts the
 * saved one back; then each key is looked up in Commands and its method says whether to stay or
 * leave. Methods gather the visit's outcome in result_. The detail view borrows the same ListView
 * for its songs, so detail must hand it back to the package list afterwards. View, cursor and page
 * live in PackageSelectState and outlast the mode object.
 */
#include "src/modes/package_select_mode.h"

#include "platform/dos/dos.h"
#include "platform/machine/far_heap.h"
#include "platform/text/shift_jis.h"
#include "src/base/messages.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "src/library/package_file.h"
#include "src/modes/file_list.h"
#include "src/modes/help_windows.h"
#include "src/modes/reading_window.h"
#include "src/player/player.h"

#include <string_view>

namespace klc {
namespace {

// "\r" keeps each row at column 1; the echo leaves it out so that standard error gets
// the row text alone. Keys are at most 29 bytes, titles 24, names 8 and 3.
constexpr char PackageRowFormat[] = "\r%-29.29s ";
// 24 columns and a blank fill the 25 columns of the detail window; the padding also wipes a longer
// title drawn on the row before.
constexpr char IndexedSongFormat[] = "\r%-24.24s ";
// "\r【%-8s %-3s】         "
constexpr char NamedSongFormat[] = "\r\x81y%-8.8s %-3.3s\x81z         ";

// The table of songs of one detail view, from the far heap for the view's lifetime.
class DetailSongs {
public:
    DetailSongs() : songs_(pc98::farNewArray<FileEntry*>(DetailSongLimit)) {}
    ~DetailSongs() { pc98::farDeleteArray(songs_); }
    DetailSongs(const DetailSongs&) = delete;
    DetailSongs& operator=(const DetailSongs&) = delete;

    // To be asked before add, which writes into the table without testing the pointer.
    bool allocated() const { return songs_ != nullptr; }
    bool add(FileEntry* entry) {
        if (count_ >= DetailSongLimit) {
            return false;
        }
        songs_[count_++] = entry;
        return true;
    }
    int count() const { return count_; }
    std::span<FileEntry* const> songs() const { return {songs_, static_cast<std::size_t>(count_)}; }

private:
    // The table is owned here, the entries it points to are not: the destructor gives back the
    // pointers' storage alone.
    FileEntry** songs_;
    int count_ = 0;
};

// What a key does in the detail view. `move` is set for Move entries and null for the others, so
// `action` has to be tested before it is called.
struct DetailKey {
    KeyCode key;
    enum Action { Move, Leave, Command } action;
    ListMove move;
};

constexpr DetailKey DetailKeys[] = {
    {KeyUp, DetailKey::Move, &ListView::listUp},
    {KeyDown, DetailKey::Move, &ListView::listDown},
    {KeyRollUp, DetailKey::Move, &ListView::listPageForward},
    {KeyRollDown, DetailKey::Move, &ListView::listPageBack},
    {KeyHome, DetailKey::Move, &ListView::listTop},
    {KeyClr, DetailKey::Move, &ListView::listEnd},
    {KeyReturn, DetailKey::Leave, nullptr},
    {KeyEsc, DetailKey::Leave, nullptr},
    {'Q', DetailKey::Leave, nullptr},
    {'q', DetailKey::Leave, nullptr},
    {'A', DetailKey::Command, nullptr},
    {'a', DetailKey::Command, nullptr},
    {'X', DetailKey::Command, nullptr},
    {'x', DetailKey::Command, nullptr},
};

// Returns the entry in the constant table, or nullptr for a key that the detail view ignores.
const DetailKey* detailKey(KeyCode key) {
    for (const DetailKey& entry : DetailKeys) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

void drawPackageRow(const PackageList& packages, int row, int item, std::uint16_t highlight) {
    pc98::Console& console = pc98::console();
    console.locate(1, row);
    console.setAttribute(static_cast<std::uint16_t>(PackageRowColour + highlight));
    const char* key = packages.key(item);
    // A place without a key is drawn as a blank row, which wipes what stood there.
    if (key == nullptr) {
        key = "";
    }
    if (settings.echoToStderr != 0 && highlight != RowPlain) {
        pc98::standardError().print(PackageRowFormat + 1, key);
    }
    console.print(PackageRowFormat, key);
    // Back to the plain colour, so that the highlight does not carry over into later output.
    console.setColour(PackageRowColour);
}

void drawPackageSongRow(const FileEntry& entry, int row, std::uint16_t highlight) {
    pc98::Console& console = pc98::console();
    console.locate(1, row);
    console.setAttribute(static_cast<std::uint16_t>(fileRowColour(entry.flags) + highlight));
    const bool echo = settings.echoToStderr != 0 && highlight != RowPlain;
    // Both tests are needed: the title is read through indexRecord, and an entry marked Indexed
    // without a record falls back to its file name.
    if ((entry.flags & Indexed) != 0 && entry.indexRecord != nullptr) {
        const char* title = entry.indexRecord->title;
        if (echo) {
            pc98::standardError().print(IndexedSongFormat + 1, title);
        }
        console.print(IndexedSongFormat, title);
    } else {
        if (echo) {
            pc98::standardError().print(NamedSongFormat + 1, entry.baseName, entry.extension);
        }
        console.print(NamedSongFormat, entry.baseName, entry.extension);
    }
    console.setColour(FileRowOther);
}

// The list moves assume at least one item.
template <ListMove Move> Step PackageSelectMode::move() {
    if (packages_.packageCount() > 0) {
        (state_.view.*Move)(state_.cursor);
    }
    return Step::Stay;
}

// Searched from the top by dispatchCommand and takesKey; a key that is not listed does nothing.
// Letters stand in both cases because the comparison is exact. KeyIdle is listed too, so takesKey
// answers true for it.
const ModeCommand<PackageSelectMode> PackageSelectMode::Commands[] = {
    {KeyIdle, &PackageSelectMode::nothing},
    {KeyUp, &PackageSelectMode::move<&ListView::listUp>},
    {KeyDown, &PackageSelectMode::move<&ListView::listDown>},
    {KeyRollUp, &PackageSelectMode::move<&ListView::listPageForward>},
    {KeyRollDown, &PackageSelectMode::move<&ListView::listPageBack>},
    {KeyHome, &PackageSelectMode::move<&ListView::listTop>},
    {KeyClr, &PackageSelectMode::move<&ListView::listEnd>},
    {KeyReturn, &PackageSelectMode::detail},
    {'A', &PackageSelectMode::append},
    {'a', &PackageSelectMode::append},
    {'X', &PackageSelectMode::exchange},
    {'x', &PackageSelectMode::exchange},
    {'C', &PackageSelectMode::clear},
    {'c', &PackageSelectMode::clear},
    {'<', &PackageSelectMode::previousBuffer},
    {',', &PackageSelectMode::previousBuffer},
    {'>', &PackageSelectMode::nextBuffer},
    {'.', &PackageSelectMode::nextBuffer},
    {'T', &PackageSelectMode::timer},
    {'t', &PackageSelectMode::timer},
    {'M', &PackageSelectMode::modeChange},
    {'m', &PackageSelectMode::modeChange},
    {KeyHelp, &PackageSelectMode::help},
    {KeyTab, &PackageSelectMode::toFileMode},
    {KeyEsc, &PackageSelectMode::quit},
    {'Q', &PackageSelectMode::quit},
    {'q', &PackageSelectMode::quit},
};

// The parts are held by reference and must outlive the mode. rows_ belongs to this object, so the
// view's link to it is good for one visit and is renewed by run.
PackageSelectMode::PackageSelectMode(Player& player, Catalogue& catalogue, PackageList& packages,
                                     PackageReader& reader, PlayerSession& session,
                                     WindowLayer& windows, PackageSelectState& state)
    : player_(player), catalogue_(catalogue), packages_(packages), reader_(reader),
      session_(session), windows_(windows), state_(state), rows_(packages) {}

bool PackageSelectMode::takesKey(KeyCode key) {
    return hasCommand(Commands, key);
}

ModeState PackageSelectMode::run(ModeState state, Window* mainWindow, const char* packageFile) {
    if (mainWindow == nullptr) {
        return ModeQuit; // nothing to show the list in
    }
    // The members are set before anything else because setPackageList, pageFits and cursorKey work
    // from them.
    mainWindow_ = mainWindow;
    packageFile_ = packageFile;
    result_ = ModePackage;
    const bool fresh = (state & ModeRefresh) != 0;
    if (fresh && packageFile != nullptr) {
        // Its result does not matter here: a list that cannot be read is empty.
        static_cast<void>(packages_.loadPackageList(packageFile));
        // The old cursor may point past the end of the list just read, so it starts again at the
        // first package.
        state_.cursor = ListCursor{};
    }
    // Needed on every visit, even when the list is unchanged: the view outlives the mode object
    // and would otherwise still refer to the rows_ of an earlier visit.
    setPackageList();
    PackageModeTitleForms.show(mainWindow_, PackageModeTitleIdle);

    // `shown` keeps a first visit from restoring a page that was never saved, and a refresh must
    // redraw because the saved page shows the old list.
    if (state_.shown != 0 && !fresh && pageFits()) {
        restorePage(mainWindow_, state_.savedPage);
        // Restoring cells bypasses drawPackageRow, so the colour that it leaves behind is set
        // here.
        pc98::console().setColour(PackageRowColour);
    } else {
        WindowLayer::clearWindow();
        state_.view.listGoto(state_.cursor.index, state_.cursor);
        state_.shown = 1;
    }

    // The player's notifications are left for the file select mode: this list does not
    // show the player's buffer.
    runKeyLoop([this](KeyCode key) { return dispatch(key); });
    // Runs however the loop was left. A fitting page is 30 * 20 = 600 cells, exactly the size of
    // savedPage.
    if (pageFits()) {
        savePage(mainWindow_, state_.savedPage);
    }
    return result_;
}

Step PackageSelectMode::dispatch(KeyCode key) {
    return dispatchCommand(*this, Commands, key);
}

void PackageSelectMode::setPackageList() {
    state_.view.setList(packages_.packageCount(), PackagePageHeight, &rows_);
}

bool PackageSelectMode::pageFits() const {
    // The qualifier is required: the member of the same name hides the free function. mainWindow_
    // is not null here, since run returns early without a window.
    return klc::pageFits(mainWindow_, PackageRowWidth, PackagePageHeight);
}

// nullptr while the package list is empty (or no package file is named): then no
// command names a package.
const char* PackageSelectMode::cursorKey() const {
    return packageFile_ == nullptr ? nullptr : packages_.key(state_.cursor.index);
}

Step PackageSelectMode::nothing() {
    return Step::Stay;
}

Step PackageSelectMode::detail() {
    const char* key = cursorKey();
    if (key == nullptr) {
        return Step::Stay;
    }
    KeyCode command = KeyIdle;
    {
        // The inner block ends the title's command form as soon as the detail window is gone,
        // before a chosen command opens its own window.
        const CommandTitle title(PackageModeTitleForms, mainWindow_);
        // A package that cannot be shown has been reported on standard error.
        static_cast<void>(showPackageDetail(packageFile_, key, command));
    }
    // showPackageDetail left the view with its own song count and a drawer that no longer exists;
    // without this the next cursor move would use them.
    setPackageList();
    // The detail view moved a cursor of its own, so state_.cursor still names the package that was
    // looked at.
    if (command == 'A' || command == 'a') {
        applyAtCursor(LoadHow::Append);
    } else if (command == 'X' || command == 'x') {
        applyAtCursor(LoadHow::Exchange);
    }
    return Step::Stay;
}

// Shared by the append and exchange keys and by the detail view's commands. The Reading window is
// closed by its destructor on return, and ModeRefresh is set whatever the load came to.
void PackageSelectMode::applyAtCursor(LoadHow how) {
    const char* key = cursorKey();
    if (key == nullptr) {
        return;
    }
    ReadingWindow reading(windows_);
    session_.applyPackage(reader_, packageFile_, key, how, reading);
    result_ |= ModeRefresh;
}

Step PackageSelectMode::append() {
    applyAtCursor(LoadHow::Append);
    return Step::Stay;
}

Step PackageSelectMode::exchange() {
    applyAtCursor(LoadHow::Exchange);
    return Step::Stay;
}

Step PackageSelectMode::clear() {
    session_.emptyBufferStopped();
    result_ |= ModeRefresh;
    return Step::Stay;
}

Step PackageSelectMode::previousBuffer() {
    // false steps to the previous buffer, true to the next.
    session_.stepBufferFollowed(false);
    result_ |= ModeRefresh;
    return Step::Stay;
}

Step PackageSelectMode::nextBuffer() {
    session_.stepBufferFollowed(true);
    result_ |= ModeRefresh;
    return Step::Stay;
}

Step PackageSelectMode::timer() {
    // Goes to the player directly, not through the session, and asks for no ModeRefresh.
    player_.resetTimer();
    return Step::Stay;
}

Step PackageSelectMode::modeChange() {
    const CommandTitle title(PackageModeTitleForms, mainWindow_);
    runModeProgram();
    return Step::Stay;
}

Step PackageSelectMode::help() {
    const CommandTitle title(PackageModeTitleForms, mainWindow_);
    showModeHelp(windows_, HelpMode::Package);
    return Step::Stay;
}

Step PackageSelectMode::toFileMode() {
    // Added to the bits already there, so a ModeRefresh from an earlier command of this visit
    // reaches the caller.
    result_ |= ModeFile;
    return Step::Leave;
}

Step PackageSelectMode::quit() {
    // Assigned, not added: quitting drops ModePackage and any ModeRefresh gathered so far.
    result_ = ModeQuit;
    return Step::Leave;
}

ErrorCode PackageSelectMode::showPackageDetail(const char* packageFile, const char* key,
                                               KeyCode& result) {
    // Set before the first early return, so that a failure reads as no command in detail().
    result = KeyIdle;
    const ErrorCode opened = reader_.openPackage(packageFile, key, KeyMatch::Listed);
    if (opened != ErrNone) {
        return reportError(opened);
    }
    DetailSongs songs;
    if (!songs.allocated()) {
        // The package is open by now, so this way out has to close it as well.
        reader_.closePackage();
        return reportError(ErrNoMemory);
    }
    // A song that the catalogue lacks is passed over without a word.
    std::array<char, PackageEntryNameSize> name{};
    // Stops at 128 songs found, not 128 names read: names that the catalogue lacks take no place
    // in the table. Whatever follows the 128th song is left unread.
    while (songs.count() < DetailSongLimit) {
        const char* entryName = reader_.nextPackageEntry(name);
        if (entryName == nullptr) {
            break;
        }
        if (FileEntry* entry = catalogue_.findByName(entryName)) {
            // The loop ends at the limit, so the table always has room.
            static_cast<void>(songs.add(entry));
        }
    }
    // Closed before the window waits for keys, so the reader is not kept busy while the user
    // looks.
    reader_.closePackage();

    // With 3 songs the window spans rows 5 to 9, leaving rows 6 to 8 inside the frame; from 16
    // songs on the bottom stays at 22, leaving 16 rows. With none the bottom is 6 and no row is
    // left, hence the bare frame.
    const int count = songs.count();
    Window* window = count > 0 ? windows_.openWindow(detailWindowRect(count), DetailFrameAttribute)
                               : windows_.openFrame(detailWindowRect(count), DetailFrameAttribute);
    if (window == nullptr) {
        return reportError(ErrNoMemory);
    }
    // Listed keys run to 29 bytes, so the key is cut to 26, with one more byte for the terminator.
    char title[DetailTitleLimit + 1];
    pc98::copyCut(key, title);
    WindowLayer::titleWindow(window, title, DetailTitleAttribute, 0);

    PackageSongRows rows(songs.songs());
    ListCursor cursor;
    if (count > 0) {
        // Takes the shared view away from the package list and ties it to the local `rows`; the
        // caller has to set the package list again before using the view.
        state_.view.setList(count, DetailPageHeight, &rows);
        state_.view.listGoto(0, cursor);
    }
    // With every song in view there is nothing to move to: no row is highlighted.
    const bool movable = count > DetailPageHeight;
    // listGoto has drawn the first row highlighted, so it is drawn once more in plain. 16 songs
    // still fit the page; 17 make the list movable.
    if (!movable && count > 0) {
        rows.drawRow(cursor.row, cursor.index, RowPlain);
    }

    pc98::Console& console = pc98::console();
    for (;;) {
        console.setCursorShape(pc98::CursorShape::Hidden);
        const DetailKey* entry = detailKey(readKey());
        if (entry == nullptr) {
            continue;
        }
        // Moves keep the loop going, even when there is nothing to scroll. Leave and Command both
        // end it, but Command alone writes `result`.
        if (entry->action == DetailKey::Move) {
            if (movable) {
                (state_.view.*(entry->move))(cursor);
            }
            continue;
        }
        if (entry->action == DetailKey::Command) {
            // The letter is passed on in the case it was typed, which is why detail() tests both.
            result = entry->key;
        }
        break;
    }
    windows_.closeWindow(window);
    return ErrNone;
}

} // namespace klc
