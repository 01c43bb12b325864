#include "src/modes/package_prompts.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"
#include "src/pc98/input_method.h"
#include "src/screen/line_input.h"
#include "src/screen/window.h"

namespace klc {
namespace {

constexpr Rect PackageFileRect{7, 8, 73, 10};
constexpr char PackageFileTitle[] = " package file ";
constexpr Rect PackageTitleRect{41, 5, 71, 7};
constexpr char PackageTitleTitle[] = " package title ";

// Opens a one-row prompt with its title and an empty drawing area, white, with the
// cursor shown; nullptr when there is no memory for it.
Window* openPrompt(WindowLayer& windows, Rect rect, const char* title) {
    Window* window = windows.openWindow(rect, AttrReverseBlue);
    if (window == nullptr) {
        return nullptr;
    }
    WindowLayer::titleWindow(window, title, AttrReverseWhite, 0);
    WindowLayer::clearWindow();
    pc98::Console& console = pc98::console();
    console.setAttribute(AttrWhite);
    console.setCursorShape(pc98::CursorShape::Solid);
    return window;
}

void closePrompt(WindowLayer& windows, Window* window) {
    pc98::console().setCursorShape(pc98::CursorShape::Hidden);
    windows.closeWindow(window);
}

// Writes an empty line, ":key:" and a line per Marked entry of the FileList ("NAME.EXT",
// and " title" for an indexed song); false when any write falls short. Text mode: each
// line feed reaches the file as CR LF.
bool appendMarked(pc98::DosFile& file, Catalogue& catalogue, const char* key) {
    if (file.print("\n:%s:\n", key) < 0) {
        return false;
    }
    for (int position = 0; position < catalogue.fileListCount(); ++position) {
        const FileEntry& entry = *catalogue.fileListEntry(position);
        if ((entry.flags & Marked) == 0) {
            continue;
        }
        if (file.print("%s.%s", entry.baseName, entry.extension) < 0) {
            return false;
        }
        if ((entry.flags & Indexed) != 0 && entry.indexRecord != nullptr &&
            file.print(" %s", entry.indexRecord->title) < 0) {
            return false;
        }
        if (file.write("\n") != 1) {
            return false;
        }
    }
    return true;
}

// Ends the file where it ended before the append (the file is closed or failing, so it
// is opened again for that).
void undoAppend(const char* name, std::int64_t start) {
    if (start < 0) {
        return;
    }
    pc98::DosFile file = pc98::openFile(name, pc98::OpenMode::ReadWrite, pc98::Translation::Binary);
    // Nothing more can be done for a file that will not even open now.
    static_cast<void>(file.truncateAt(start));
}

} // namespace

ErrorCode askPackageFile(WindowLayer& windows, PackageNameBuffer& buffer,
                         const char*& packageFile) {
    Window* window = openPrompt(windows, PackageFileRect, PackageFileTitle);
    if (window == nullptr) {
        return ErrNoMemory;
    }
    buffer.text[0] = '\0';
    const int result = editLine(buffer.text, PackageFileNameLimit, 1, 1);
    closePrompt(windows, window);
    if (result != EditLineAccepted || buffer.text[0] == '\0') {
        packageFile = nullptr;
    } else {
        packageFile = buffer.text;
    }
    return ErrNone;
}

ErrorCode writePackage(WindowLayer& windows, Catalogue& catalogue, const char* name,
                       int& markedCount) {
    pc98::DosFile file = pc98::openFile(name == nullptr ? "" : name, pc98::OpenMode::Append,
                                        pc98::Translation::Text);
    if (!file) {
        return ErrPackageOpen;
    }
    Window* window = openPrompt(windows, PackageTitleRect, PackageTitleTitle);
    if (window == nullptr) {
        return ErrNoMemory;
    }
    fepOn();
    char key[PackageTitleLimit + 1] = {};
    const int result = editLine(key, PackageTitleLimit, 1, 1);
    fepOff();
    closePrompt(windows, window);
    if (result != EditLineAccepted || key[0] == '\0') {
        return ErrNone; // nothing written; the marks stay
    }

    // The marks go only once the whole package is in the file: a write that fails (a
    // full disk) takes back what it wrote and keeps the marks for another try.
    const std::int64_t start = file.seek(0, pc98::SeekOrigin::End) ? file.tell() : -1;
    const bool appended = start >= 0 && appendMarked(file, catalogue, key);
    if (!file.close() || !appended) {
        undoAppend(name, start);
        return ErrPackageOpen;
    }
    for (int position = 0; position < catalogue.fileListCount(); ++position) {
        FileEntry& entry = *catalogue.fileListEntry(position);
        entry.flags = static_cast<std::uint16_t>(entry.flags & ~Marked);
    }
    markedCount = 0;
    return ErrNone;
}

} // namespace klc
