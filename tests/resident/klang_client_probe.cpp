// A program that links to the daemon, installs the notification handlers, adds the songs
// named on its command line (found in the directory given first; ">" and "<" step to the
// next and the previous external buffer), says "ready" with its code segment, and then
// waits to be killed.
#include "platform/resident/resident_link.h"
#include "platform/service.h"
#include "src/player/player.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: klang_client_probe SONGDIR [NAME...]\n");
        return 2;
    }
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    pc98::ResidentLinkOptions options;
    const std::string dir = argv[1];
    options.hostPath = [dir](std::string_view name) -> std::optional<std::string> {
        return dir + "/" + std::string(name);
    };
    pc98::ResidentLink link(machine, options);
    if (!link.connected()) {
        std::fprintf(stderr, "not linked: %s\n", link.error().c_str());
        return 1;
    }
    klc::Player player;
    static_cast<void>(player.setNotifyHandler1(machine.addFarProcedure(klc::onPlayerNotify)));
    static_cast<void>(player.setNotifyHandler2(machine.addFarProcedure(klc::onPlayerEvent)));
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == ">" || arg == "<") {
            if (player.stepExternalBuffer(arg == ">") != 0) {
                std::fprintf(stderr, "step %s: error %u\n", argv[i], player.lastPlayerError());
                return 1;
            }
            continue;
        }
        if (player.addSong(argv[i]) != 0) {
            std::fprintf(stderr, "addSong %s: error %u\n", argv[i], player.lastPlayerError());
            return 1;
        }
    }
    std::printf("ready %04X\n", link.codeSegment());
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
