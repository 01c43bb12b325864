/*
 * Lets the package reader work on the program's own catalogue and song loader through the
 * PackageTarget interface. Each entry function builds a ProgramTarget for that one call, and its
 * windows pointer decides between screen and standard streams.
 */
#include "src/modes/package_apply.h"

#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/modes/reading_window.h"
#include "src/screen/error_window.h"

#include <optional>

namespace klc {
namespace {

class ProgramTarget final : public PackageTarget {
public:
    ProgramTarget(Catalogue& catalogue, SongLoader& loader, WindowLayer* windows)
        : catalogue_(catalogue), loader_(loader), windows_(windows) {}

    FileEntry* findByName(const char* name) override { return catalogue_.findByName(name); }
    bool openReading() override {
        // Without a screen there is no window to open, and loadSong() reports through streams_.
        if (windows_ == nullptr) {
            return false;
        }
        reading_.emplace(*windows_);
        return reading_->open();
    }
    void closeReading() override { reading_.reset(); }
    void showError(ErrorCode code) override {
        if (windows_ != nullptr) {
            // Qualified because the member of the same name hides the free function.
            klc::showError(*windows_, code);
        }
    }
    bool loadSong(const FileEntry& entry) override {
        // Both tests are needed: reading_ may be empty, or hold an object that has no window.
        if (reading_ && reading_->window() != nullptr) {
            return loader_.loadSong(entry, *reading_);
        }
        return loader_.loadSong(entry, streams_);
    }

private:
    Catalogue& catalogue_;
    SongLoader& loader_;
    WindowLayer* windows_;
    std::optional<ReadingWindow> reading_;
    StreamLoadReporter streams_;
};

} // namespace

ErrorCode applyPackage(PackageReader& reader, const char* name, const char* key, int mode,
                       Catalogue& catalogue, SongLoader& loader, WindowLayer* windows) {
    ProgramTarget target(catalogue, loader, windows);
    // The five arguments pick the overload that takes a PackageTarget, so this is no recursion.
    return applyPackage(reader, name, key, mode, target);
}

ErrorCode applyOpenedPackage(PackageReader& reader, int mode, Catalogue& catalogue,
                             SongLoader& loader, WindowLayer* windows) {
    ProgramTarget target(catalogue, loader, windows);
    return applyOpenedPackage(reader, mode, target);
}

} // namespace klc
