/*
 * Runs one visit to the song list: it puts the page on the screen, turns keys into commands
 * through one table, and tells the caller which mode comes next. Each command returns Stay or
 * Leave, and the answer gathers in result_ until the key loop ends. What must outlast the visit
 * lives in state_; run sets the window, the package file pointer and result_ afresh, so commands
 * depend on run having started. Commands that need the page brought up to date only set the shared
 * atomic redrawPending, and the idle command takes that flag and does the refresh.
 */
#include "src/modes/file_select_mode.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "src/base/settings.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/library/index_file.h"
#include "src/library/package_file.h"
#include "src/modes/help_windows.h"
#include "src/modes/reading_window.h"
#include "src/player/player.h"
#include "src/screen/error_window.h"
#include "src/screen/window.h"

#include <span>
#include <utility>

namespace klc {
namespace {

// The unnamed parameter is there so that the function fits the matches pointer of gotoFirst;
// gotoPlaying passes 0 for it.
bool isPlaying(const FileEntry& entry, int) {
    return (entry.flags & Playing) != 0;
}

// The null test has to come before the slot is read, because the InBuffer bit alone does not prove
// that the pointer is set.
bool hasPlayNumber(const FileEntry& entry, int number) {
    return (entry.flags & InBuffer) != 0 && entry.slot != nullptr &&
           entry.slot->playNumber == number;
}

// 1 to 9 go to the first song of that play number, beside the table.
bool isPlayNumberKey(KeyCode key) {
    return key >= '1' && key <= '9';
}

// One test guards both saving and restoring, so the two agree on the page size: savedPage has room
// for exactly 30 x 20 = 600 cells.
bool filePageFits(const Window* window) {
    return pageFits(window, FileRowWidth, FilePageHeight);
}

} // namespace

// The list movement is a template argument, so each instance is a plain member function that fits
// the command table, which has no room for an extra parameter.
template <ListMove Move> Step FileSelectMode::move() {
    (state_.view.*Move)(state_.list.cursor);
    return Step::Stay;
}

// At the first and the last song the play numbers are looked at again.
template <ListMove Move> Step FileSelectMode::moveAndRefresh() {
    (state_.view.*Move)(state_.list.cursor);
    // Nothing is redrawn here; the next idle turn does it. The release store pairs with the
    // exchange in idle.
    redrawPending.store(1, std::memory_order_release);
    return Step::Stay;
}

// Both dispatch and takesKey read this table, so a new row reaches both. A row for '1' to '9'
// would never run, since dispatch handles those keys first.
const ModeCommand<FileSelectMode> FileSelectMode::Commands[] = {
    {KeyIdle, &FileSelectMode::idle},
    {KeyUp, &FileSelectMode::move<&ListView::listUp>},
    {KeyDown, &FileSelectMode::move<&ListView::listDown>},
    {KeyRollUp, &FileSelectMode::move<&ListView::listPageForward>},
    {KeyRollDown, &FileSelectMode::move<&ListView::listPageBack>},
    {KeyHome, &FileSelectMode::moveAndRefresh<&ListView::listTop>},
    {KeyClr, &FileSelectMode::moveAndRefresh<&ListView::listEnd>},
    {' ', &FileSelectMode::mark},
    {'*', &FileSelectMode::gotoPlaying},
    {':', &FileSelectMode::gotoPlaying},
    {KeyReturn, &FileSelectMode::playCursor},
    {'A', &FileSelectMode::append},
    {'a', &FileSelectMode::append},
    {'X', &FileSelectMode::exchange},
    {'x', &FileSelectMode::exchange},
    {'D', &FileSelectMode::remove},
    {'d', &FileSelectMode::remove},
    {'C', &FileSelectMode::clear},
    {'c', &FileSelectMode::clear},
    {'<', &FileSelectMode::previousBuffer},
    {',', &FileSelectMode::previousBuffer},
    {'>', &FileSelectMode::nextBuffer},
    {'.', &FileSelectMode::nextBuffer},
    {'T', &FileSelectMode::timer},
    {'t', &FileSelectMode::timer},
    {'N', &FileSelectMode::requestRefresh},
    {'n', &FileSelectMode::requestRefresh},
    {'M', &FileSelectMode::modeChange},
    {'m', &FileSelectMode::modeChange},
    {'/', &FileSelectMode::search},
    {'S', &FileSelectMode::select},
    {'s', &FileSelectMode::select},
    {'P', &FileSelectMode::writeMarked},
    {'p', &FileSelectMode::writeMarked},
    {KeyTab, &FileSelectMode::toPackageMode},
    {KeyHelp, &FileSelectMode::help},
    {'R', &FileSelectMode::deleteUnpacked},
    {'r', &FileSelectMode::deleteUnpacked},
    {'!', &FileSelectMode::shell},
    {KeyEsc, &FileSelectMode::quit},
    {'Q', &FileSelectMode::quit},
    {'q', &FileSelectMode::quit},
};

FileSelectMode::FileSelectMode(Player& player, Catalogue& catalogue, const Index& index,
                               PackageList& packages, SongLoader& songLoader,
                               PlayerSession& session, WindowLayer& windows, FileSelectState& state)
    : player_(player), catalogue_(catalogue), index_(index), packages_(packages),
      songLoader_(songLoader), session_(session), windows_(windows), state_(state),
      rows_(catalogue) {}

// Must accept the same keys as dispatch, hence the same two tests in the same order.
bool FileSelectMode::takesKey(KeyCode key) {
    return isPlayNumberKey(key) || hasCommand(Commands, key);
}

ModeState FileSelectMode::run(ModeState state, Window* mainWindow, const char*& packageFile) {
    if (mainWindow == nullptr) {
        return ModeQuit; // nothing to show the list in
    }
    mainWindow_ = mainWindow;
    packageFile_ = &packageFile;
    // ModeQuit is 0, so commands can add their bits with |= without clearing anything first.
    result_ = ModeQuit;
    // rows_ belongs to this object, which fileSelectMode makes anew for each visit, while the view
    // outlives it. The view therefore needs the current address before anything draws through it.
    state_.view.setList(catalogue_.fileListCount(), FilePageHeight, &rows_);
    FileModeTitleForms.show(mainWindow_, FileModeTitleIdle);
    drawPage();
    if (state_.whenFirstShown) {
        // The page goes out now, as the key loop would show it (without a cursor).
        pc98::Console& console = pc98::console();
        console.setCursorShape(pc98::CursorShape::Hidden);
        console.present();
        // The exchange empties the stored function before the old one is called, so it cannot run
        // a second time, even if the call itself comes back to this state.
        std::exchange(state_.whenFirstShown, nullptr)();
    }
    if ((state & ModeRefresh) != 0) {
        redrawPending.store(1, std::memory_order_release);
    }

    runKeyLoop([this](KeyCode key) { return dispatch(key); });
    if (filePageFits(mainWindow_)) {
        savePage(mainWindow_, state_.list.savedPage);
    }
    return result_;
}

Step FileSelectMode::dispatch(KeyCode key) {
    if (isPlayNumberKey(key)) {
        // The digit's character code becomes its value: '7' - '0' is 7.
        gotoFirst(hasPlayNumber, key - '0');
        return Step::Stay;
    }
    return dispatchCommand(*this, Commands, key);
}

void FileSelectMode::drawPage() {
    pc98::Console& console = pc98::console();
    FileListState& list = state_.list;
    // On the first visit shown is 0 and savedPage holds nothing useful, so the rows are drawn from
    // the list instead.
    if (list.shown != 0 && filePageFits(mainWindow_)) {
        restorePage(mainWindow_, list.savedPage);
        // Drawing a row ends in white; the restored page skips that drawing, so the colour is set
        // here to leave the console the same way.
        console.setColour(FileRowOther);
        return;
    }
    WindowLayer::clearWindow();
    state_.view.listGoto(list.cursor.index, list.cursor);
    list.shown = 1;
}

// nullptr only if the cursor has left the list, which the list view does not allow.
FileEntry* FileSelectMode::cursorEntry() {
    const int index = state_.list.cursor.index;
    // In an empty list the count is 0, so even index 0 yields nullptr and mark and playCursor do
    // nothing.
    if (index < 0 || index >= catalogue_.fileListCount()) {
        return nullptr;
    }
    return catalogue_.fileListEntry(index);
}

// Searches from the top, not from the cursor, so repeating the key stays on the same first match.
// Without a match the cursor does not move.
void FileSelectMode::gotoFirst(bool (*matches)(const FileEntry& entry, int wanted), int wanted) {
    for (int position = 0; position < catalogue_.fileListCount(); ++position) {
        if (matches(*catalogue_.fileListEntry(position), wanted)) {
            state_.view.listGoto(position, state_.list.cursor);
            return;
        }
    }
}

// Several requests made before this turn collapse into one refresh, because the flag is 1 however
// often it was set.
Step FileSelectMode::idle() {
    // The flag is taken before the refresh: a notification that lands while the walk
    // runs sets it again and brings one more refresh on the next idle turn.
    if (redrawPending.exchange(0, std::memory_order_acq_rel) != 0) {
        // A refresh that fails leaves the page as it was until the next notification.
        refreshFileList(state_.view, rows_, player_, state_.list.cursor);
    }
    return Step::Stay;
}

Step FileSelectMode::mark() {
    FileEntry* entry = cursorEntry();
    if (entry == nullptr || (entry->flags & BufferOnly) != 0) {
        return Step::Stay;
    }
    entry->flags ^= Marked;
    // The count follows the toggle: with 2 marked, marking a third gives 3 and unmarking it gives
    // 2 again. writeMarked relies on it to know whether there is anything to write.
    state_.markedCount += (entry->flags & Marked) != 0 ? 1 : -1;
    // The flag changes before the cursor moves, so a row redrawn by the move already takes its new
    // colour.
    state_.view.listDown(state_.list.cursor);
    return Step::Stay;
}

Step FileSelectMode::gotoPlaying() {
    gotoFirst(isPlaying, 0);
    return Step::Stay;
}

Step FileSelectMode::playCursor() {
    if (const FileEntry* entry = cursorEntry()) {
        session_.playSong(*entry);
    }
    return Step::Stay;
}

// The reading window lives until this function returns, so it spans the whole load. The count is
// zeroed only when the session reports success.
void FileSelectMode::load(LoadHow how) {
    ReadingWindow reading(windows_);
    if (session_.loadMarkedSongs(how, state_.list.cursor.index, reading)) {
        state_.markedCount = 0;
    }
}

Step FileSelectMode::append() {
    load(LoadHow::Append);
    return Step::Stay;
}

Step FileSelectMode::exchange() {
    load(LoadHow::Exchange);
    return Step::Stay;
}

Step FileSelectMode::remove() {
    session_.deleteMarkedSongs(state_.list.cursor.index);
    // Unlike load, this resets the count whatever the outcome, so it relies on deleteMarkedSongs
    // leaving no entry Marked.
    state_.markedCount = 0;
    return Step::Stay;
}

Step FileSelectMode::clear() {
    session_.emptyBuffer();
    return Step::Stay;
}

Step FileSelectMode::previousBuffer() {
    session_.stepBuffer(false);
    return Step::Stay;
}

Step FileSelectMode::nextBuffer() {
    session_.stepBuffer(true);
    return Step::Stay;
}

Step FileSelectMode::timer() {
    player_.resetTimer();
    return Step::Stay;
}

Step FileSelectMode::requestRefresh() {
    redrawPending.store(1, std::memory_order_release);
    return Step::Stay;
}

Step FileSelectMode::modeChange() {
    const CommandTitle title(FileModeTitleForms, mainWindow_);
    runModeProgram();
    return Step::Stay;
}

Step FileSelectMode::search() {
    const CommandTitle title(FileModeTitleForms, mainWindow_);
    const int found = searchList(windows_, catalogue_, state_.list.cursor.index);
    // A negative result means there is no position to go to, and the cursor stays.
    if (found >= 0) {
        state_.view.listGoto(found, state_.list.cursor);
    }
    return Step::Stay;
}

Step FileSelectMode::select() {
    // One non-empty table is enough to offer the selection; the error shows only when all three
    // are empty.
    if (index_.singerTable().count == 0 && index_.lyricistTable().count == 0 &&
        index_.dataAuthorTable().count == 0) {
        showError(windows_, ErrNoIndex);
        return Step::Stay;
    }
    const CommandTitle title(FileModeTitleForms, mainWindow_);
    if (selectCondition(state_.condition, windows_, catalogue_, index_) == 1) {
        state_.view.setList(catalogue_.fileListCount(), FilePageHeight, &rows_);
        // The old cursor refers to positions in the previous list: index 50 would lie outside a
        // list narrowed to 10 songs. The page is cleared too, since a shorter list may not cover
        // the old rows.
        state_.list.cursor = ListCursor{};
        WindowLayer::clearWindow();
        state_.view.listGoto(0, state_.list.cursor);
    }
    return Step::Stay;
}

bool FileSelectMode::askForPackageFile() {
    ErrorCode asked = ErrNone;
    {
        const CommandTitle title(FileModeTitleForms, mainWindow_);
        asked = askPackageFile(windows_, state_.packageName, *packageFile_);
    }
    // The inner block has ended the command title before the error window opens. ESC or an empty
    // name is no error: it gives ErrNone with a null pointer, hence false without a message.
    if (asked != ErrNone) {
        showError(windows_, asked);
        return false;
    }
    return *packageFile_ != nullptr;
}

Step FileSelectMode::writeMarked() {
    if (state_.markedCount == 0) {
        return Step::Stay;
    }
    // A reference to the caller's pointer, so a name set by askForPackageFile is visible here
    // without reading it again.
    const char*& packageFile = *packageFile_;
    if (packageFile == nullptr) {
        if (!askForPackageFile()) {
            return Step::Stay;
        }
        // The package mode has not read this file yet, also when no package gets
        // written now: it reads its list on the next visit.
        result_ |= ModeRefresh;
    }
    ErrorCode written = ErrNone;
    {
        const CommandTitle title(FileModeTitleForms, mainWindow_);
        written = writePackage(windows_, catalogue_, packageFile, state_.markedCount);
    }
    // ErrNone also comes back when the key prompt is abandoned; the marks and their count then
    // stay, and the refresh merely redraws them.
    if (written != ErrNone) {
        showError(windows_, written);
        return Step::Stay;
    }
    // The written marks are cleared: the page shows them again in their plain colour.
    redrawPending.store(1, std::memory_order_release);
    result_ |= ModeRefresh;
    return Step::Stay;
}

Step FileSelectMode::toPackageMode() {
    const char*& packageFile = *packageFile_;
    // A file named earlier in the visit by writeMarked skips the load here; the ModeRefresh bit
    // set there has the package mode read it.
    if (packageFile == nullptr) {
        if (!askForPackageFile()) {
            return Step::Stay;
        }
        const ErrorCode loaded = packages_.loadPackageList(packageFile);
        if (loaded != ErrNone) {
            showError(windows_, loaded);
            return Step::Stay;
        }
    }
    // Added with |= to keep a ModeRefresh from writeMarked: 4 | 1 gives 5, both bits at once.
    result_ |= ModePackage;
    return Step::Leave;
}

Step FileSelectMode::help() {
    const CommandTitle title(FileModeTitleForms, mainWindow_);
    showModeHelp(windows_, HelpMode::File);
    return Step::Stay;
}

Step FileSelectMode::deleteUnpacked() {
    // A nonzero keepExtracted turns this command into a no-op.
    if (settings.keepExtracted == 0) {
        songLoader_.deleteUnpackedFiles();
    }
    return Step::Stay;
}

Step FileSelectMode::shell() {
    pc98::Console& console = pc98::console();
    console.setCursorShape(pc98::CursorShape::Solid);
    const char* comspec = pc98::dos().getEnv("COMSPEC");
    // The null test must precede the look at the first character; an unset or empty COMSPEC starts
    // no shell, and the cursor is hidden again either way.
    if (comspec != nullptr && comspec[0] != '\0') {
        // An interactive shell: the user comes back with its exit command.
        static_cast<void>(pc98::dos().spawn(comspec, {}));
    }
    console.setCursorShape(pc98::CursorShape::Hidden);
    return Step::Stay;
}

Step FileSelectMode::quit() {
    // The program ends, also after a package was written.
    result_ = ModeQuit;
    return Step::Leave;
}

} // namespace klc
