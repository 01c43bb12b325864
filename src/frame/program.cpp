#include "src/frame/program.h"

#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "src/base/messages.h"
#include "src/base/settings.h"
#include "src/pc98/input_method.h"

#include <utility>

namespace klc {

Program::Program()
    : songLoader(catalogue, player), session(player, catalogue, songLoader, startDirectory) {}

int Program::run(const SelectModes& modes) {
    // The input method, the window layer and the main window. A failure to open the main window
    // leaves the function keys and the input method as start-up set them.
    fepInit();
    windows.initWindows();
    mainWindow = windows.openWindow(MainWindowRect, MainWindowAttribute);
    if (mainWindow == nullptr) {
        // Reported by main once the terminal is given back: written now, it would land
        // on the emulated screen and vanish with it.
        return ErrWindowOpen;
    }
    windows.titleWindow(mainWindow, MainWindowHint, MainWindowAttribute, 1);

    // The handlers go in only now that the modes can act on what they report: once the
    // file select mode's first page is on the terminal, before its first key, so that the
    // list shows without waiting for these requests. What the player reported since the
    // catalogue's synchronisation went to no handler: the first idle turn resynchronises.
    pc98::Machine& machine = pc98::machine();
    const pc98::FarPtr notifyHandler = machine.addFarProcedure(onPlayerNotify);
    const pc98::FarPtr eventHandler = machine.addFarProcedure(onPlayerEvent);
    fileSelect.whenFirstShown = [&] {
        replacedNotify1_ = player.setNotifyHandler1(notifyHandler);
        replacedNotify2_ = player.setNotifyHandler2(eventHandler);
        redrawPending.store(1, std::memory_order_release);
    };

    // The two select modes, until one of them quits.
    if (modes.complete()) {
        runModeLoop(
            [&](ModeState state) {
                return modes.fileSelectMode(*this, state, mainWindow, settings.packageFile);
            },
            [&](ModeState state) {
                return modes.packageSelectMode(*this, state, mainWindow, settings.packageFile);
            });
    }

    // A run whose list never came up has its handlers in all the same.
    if (fileSelect.whenFirstShown) {
        std::exchange(fileSelect.whenFirstShown, nullptr)();
    }

    // The exit sequence, in this order. A slot that another program has taken over since
    // stays as that program set it.
    player.restoreNotifyHandler2(eventHandler, replacedNotify2_);
    player.restoreNotifyHandler1(notifyHandler, replacedNotify1_);
    machine.removeFarProcedure(eventHandler);
    machine.removeFarProcedure(notifyHandler);
    windows.closeWindow(mainWindow);
    mainWindow = nullptr;
    pc98::standardError().write(" \b");
    pc98::console().setCursorShape(pc98::CursorShape::Solid);
    // Best effort: the program ends whether or not the directory is still there.
    static_cast<void>(startDirectory.restoreStartDirectory());
    if (settings.keepExtracted == 0) {
        songLoader.deleteUnpackedFiles();
    }
    fepRestore();
    functionKeys.restore();
    return 0;
}

} // namespace klc
