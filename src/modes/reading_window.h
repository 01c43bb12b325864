// The "Reading" window that the select modes hand to the player session's loading
// operations: it shows the song being loaded and takes song loading's reports (a refused
// song and a wait for another program inside the window, a failed step and the
// operation's own errors in the error window), and it tells the operation when ESC was
// typed.
#pragma once

#include "src/catalogue/song_loader.h"
#include "src/screen/window.h"
#include "src/session/player_session.h"

namespace klc {

inline constexpr Rect ReadingWindowRect{18, 5, 64, 7};

class ReadingWindow final : public LoadView {
public:
    explicit ReadingWindow(WindowLayer& windows) : windows_(windows) {}
    ~ReadingWindow() { close(); }
    ReadingWindow(const ReadingWindow&) = delete;
    ReadingWindow& operator=(const ReadingWindow&) = delete;

    // Opens the window, titled "Reading"; false when it cannot be opened.
    [[nodiscard]] bool open() override;
    void close() override;
    Window* window() const { return window_; }

    // The song's title and name (its name alone when the index lacks it) on the first
    // row: "TITLE(NAME.EXT) ...".
    void songBegun(const FileEntry& entry, const char* name) override;
    void songTaken(const char* /*name*/) override {}
    // The name and the message inside the window until a key is read.
    void songRefused(const char* name, ErrorCode code) override;
    // The error window over the Reading window.
    void stepFailed(ErrorCode code) override;
    // The error window, over the Reading window while it is open.
    void showError(ErrorCode code) override;
    // "NAME.EXT     : 他のプログラムが展開中です" on the first row, until the next song.
    void unpackWaiting(const char* name) override;
    // An ESC waiting at the keyboard is taken; any other key is left for later.
    bool escapeTyped() override;

private:
    WindowLayer& windows_;
    Window* window_ = nullptr;
};

} // namespace klc
