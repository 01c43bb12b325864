// Songs for the view and dialog tests: a catalogue built by the real catalogue code from
// files in a private drive A:, an index loaded from a real index file, and a player's
// buffer given as a list of names.
#pragma once

#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "tests/catalogue/catalogue_sandbox.h"
#include "tests/catalogue/scripted_buffer.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc::test {

// One quoted index line: title, singer, lyricist, data author, an unread field, file.
inline std::string indexLine(const std::string& title, const std::string& singer,
                             const std::string& lyricist, const std::string& author,
                             const std::string& file) {
    return "\"" + title + "\",\"" + singer + "\",\"" + lyricist + "\",\"" + author + "\",0,\"" +
           file + "\"\n";
}

// "S00.MDT" to "S<n-1>.MDT".
inline std::vector<std::string> numberedSongs(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%02d.MDT", i);
        names.push_back(name);
    }
    return names;
}

struct SongShelf {
    CatalogueSandbox sandbox;
    Catalogue catalogue;
    Index index;
    ScriptedBuffer buffer;

    // Song files in A:\S (host names as given, Shift JIS bytes); with index text, the
    // index file A:\INDEX.TXT loaded over them.
    explicit SongShelf(const std::vector<std::string>& files, const std::string& indexText = "") {
        for (const std::string& name : files) {
            sandbox.write("S/" + name, std::string("x"));
        }
        EXPECT_TRUE(catalogue.splitSearchDirs("A:\\S"));
        EXPECT_TRUE(catalogue.buildCatalogue());
        if (!indexText.empty()) {
            sandbox.write("INDEX.TXT", indexText);
            EXPECT_TRUE(index.loadIndex("A:\\INDEX.TXT", catalogue));
        }
    }
    FileEntry& find(const char* name) {
        FileEntry* e = catalogue.findByName(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    // The base names of the FileList, separated by blanks.
    std::string fileList() {
        std::string text;
        for (int i = 0; i < catalogue.fileListCount(); ++i) {
            text += std::string(i == 0 ? "" : " ") + catalogue.fileListEntry(i)->baseName;
        }
        return text;
    }
};

} // namespace klc::test
