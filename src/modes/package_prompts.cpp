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
                       std::int16_t& markedCount) {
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

    // Text mode: each line feed reaches the file as CR LF.
    file.print("\n:%s:\n", key);
    for (int position = 0; position < catalogue.fileListCount(); ++position) {
        FileEntry& entry = *catalogue.fileListEntry(position);
        if ((entry.flags & Marked) == 0) {
            continue;
        }
        file.print("%s.%s", entry.baseName, entry.extension);
        if ((entry.flags & Indexed) != 0 && entry.indexRecord != nullptr) {
            file.print(" %s", entry.indexRecord->title);
        }
        file.write("\n");
        entry.flags = static_cast<std::uint16_t>(entry.flags & ~Marked);
    }
    markedCount = 0;
    file.close();
    return ErrNone;
}

} // namespace klc
