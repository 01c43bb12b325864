// applyPackage over the program's own catalogue, song loader and windows; kept apart so
// that the package file can be built and tested without them.
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/library/package_file.h"
#include "src/screen/error_window.h"
#include "src/screen/window.h"

namespace klc {
namespace {

// Lets the package code work on the real catalogue, loader and windows through the PackageTarget
// interface. It only borrows them, so they must outlive it. A null windows_ means there is no
// screen: no reading window is opened, and closing one or showing an error does nothing.
class ProgramTarget final : public PackageTarget {
public:
    ProgramTarget(Catalogue& catalogue, SongLoader& loader, WindowLayer* windows)
        : catalogue_(catalogue), loader_(loader), windows_(windows) {}

    FileEntry* findByName(const char* name) override { return catalogue_.findByName(name); }
    Window* openReadingWindow() override {
        return windows_ != nullptr ? loader_.openReadingWindow() : nullptr;
    }
    void closeReadingWindow(Window* window) override {
        if (windows_ != nullptr) {
            windows_->closeWindow(window);
        }
    }
    void showError(ErrorCode code) override {
        if (windows_ != nullptr) {
            // The klc:: is needed, since the member of the same name hides the free function here.
            klc::showError(*windows_, code);
        }
    }
    bool loadSong(const FileEntry& entry, Window* window) override {
        return loader_.loadSong(entry, window);
    }

private:
    Catalogue& catalogue_;
    SongLoader& loader_;
    WindowLayer* windows_;
};

} // namespace

ErrorCode applyPackage(PackageReader& reader, const char* name, const char* key, int mode,
                       Catalogue& catalogue, SongLoader& loader, WindowLayer* windows) {
    // Lives for this one call only; the overload taking a target opens the package and loads its
    // songs.
    ProgramTarget target(catalogue, loader, windows);
    return applyPackage(reader, name, key, mode, target);
}

} // namespace klc
