// The player on the session bus as desktops and media keys know players:
// org.mpris.MediaPlayer2.klang with the root and Player interfaces. It runs on the
// daemon's own thread: the daemon polls fd() with its other descriptors and calls
// process() and publish() each turn, so the bus's callbacks see the player between
// requests, never in the middle of one, and no lock is needed.
#pragma once

#include "tools/klang/player_core.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <systemd/sd-bus.h>
#include <vector>

namespace klang {

// What the bus is shown of the player.
struct MprisView {
    PlayState state = PlayState::Stopped;
    std::size_t bufferNumber = 1;
    std::vector<std::uint64_t> songIds; // the current buffer's songs
    std::uint64_t songId = 0;           // the current song; 0: none
    std::size_t songNumber = 0;         // from 1
    std::string name;                   // "ONE.MDT", Shift JIS
    std::string hostPath;               // where it was loaded from; empty when unknown
    std::uint64_t lengthMs = 0;         // 0: unknown
    std::uint64_t positionMs = 0;
    std::uint64_t playSerial = 0; // counts the starts of songs from their beginning
};

// The Player interface's commands, as the daemon carries them out.
enum class MprisCommand { Play, Pause, PlayPause, Stop, Next, Previous };

// "file:///a%20b/ONE.MDT" for a host path: every byte but unreserved ones and '/' escaped.
std::string fileUrl(std::string_view hostPath);
// The song's name as the bus carries it (UTF-8): from Shift JIS, a character without a
// UTF-8 form (a lead byte alone, a code the set lacks) as its bytes in \xNN.
std::string busText(std::string_view shiftJis);

class MprisService {
public:
    struct Sinks {
        std::function<MprisView()> view;
        std::function<void(MprisCommand)> run;
        std::function<void(std::string_view)> journal;
    };
    explicit MprisService(Sinks sinks);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Connects to the session bus of DBUS_SESSION_BUS_ADDRESS and asks for the name
    // (the answer comes later, through process()). Without a bus: false, and one journal
    // line says why.
    bool open();
    bool connected() const { return bus_ != nullptr; }

    // For the daemon's poll: the bus's descriptor (-1 without a bus), the events it
    // waits for, and when it wants process() at the latest (the daemon's clock, ms).
    int fd() const;
    short events() const;
    std::optional<std::uint64_t> nextDeadline(std::uint64_t nowMs) const;
    // Serves what came from the bus: calls, property reads, the name's answer. A lost bus
    // is journaled and let go; the daemon runs on without it.
    void process();
    // Tells the bus's listeners what changed since the last time (PropertiesChanged, and
    // Seeked when the same song started again).
    void publish();

private:
    static int property(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int method(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int nameAnswer(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void requestName(const std::string& name);
    void close(std::string_view why);

    Sinks sinks_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* rootSlot_ = nullptr;
    sd_bus_slot* playerSlot_ = nullptr;
    std::string name_; // the name asked for
    MprisView told_;   // what the bus's listeners were last told
};

} // namespace klang
