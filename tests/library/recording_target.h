// A PackageTarget for tests: a catalogue of SONG, KAZE, HELD (in the player's buffer) and
// FAILS (the loader fails it), all MDT, and a record of every call in order.
#pragma once

#include "src/catalogue/file_table.h"
#include "src/library/package_file.h"
#include "src/screen/window.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace klc::test {

// Records what applyPackage asks of the program, in order.
class RecordingTarget final : public PackageTarget {
public:
    RecordingTarget() {
        for (const char* base : {"SONG", "KAZE", "HELD", "FAILS"}) {
            FileEntry entry;
            std::strcpy(entry.baseName, base);
            std::strcpy(entry.extension, "MDT");
            entries.push_back(entry);
        }
        entries[2].flags = InBuffer;
    }
    FileEntry* findByName(const char* name) override {
        const std::string_view text(name);
        const std::string_view base = text.substr(0, text.find('.'));
        calls.push_back("find " + std::string(name));
        for (FileEntry& entry : entries) {
            if (base == entry.baseName) {
                return &entry;
            }
        }
        return nullptr;
    }
    Window* openReadingWindow() override {
        calls.push_back("open window");
        return windowOpens ? &window : nullptr;
    }
    void closeReadingWindow(Window* w) override {
        calls.push_back(w == &window ? "close window" : "close other window");
    }
    void showError(ErrorCode code) override { calls.push_back("error " + std::to_string(code)); }
    bool loadSong(const FileEntry& entry, Window* w) override {
        calls.push_back("load " + std::string(entry.baseName) +
                        (w == &window   ? " in window"
                         : w == nullptr ? " no window"
                                        : " ?"));
        return std::string_view(entry.baseName) != "FAILS";
    }

    std::vector<FileEntry> entries;
    Window window;
    bool windowOpens = true;
    std::vector<std::string> calls;
};

} // namespace klc::test
