// A PackageTarget for tests: a catalogue of SONG, KAZE, HELD (in the player's buffer) and
// FAILS (the loader fails it), all MDT, and a record of every call in order.
#pragma once

#include "src/catalogue/file_table.h"
#include "src/library/package_file.h"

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
    bool openReading() override {
        calls.push_back("open window");
        readingOpen = windowOpens;
        return windowOpens;
    }
    void closeReading() override {
        calls.push_back(readingOpen ? "close window" : "close other window");
        readingOpen = false;
    }
    void showError(ErrorCode code) override { calls.push_back("error " + std::to_string(code)); }
    bool loadSong(const FileEntry& entry) override {
        calls.push_back("load " + std::string(entry.baseName) +
                        (readingOpen ? " in window" : " no window"));
        return std::string_view(entry.baseName) != "FAILS";
    }

    std::vector<FileEntry> entries;
    bool windowOpens = true;
    bool readingOpen = false;
    std::vector<std::string> calls;
};

} // namespace klc::test
