/*
 * Puts a music player on the D-Bus session bus through sd-bus, turning calls into player commands
 * and the player's state into properties and signals. open() connects, registers two interface
 * tables on one object and asks for a name; the rest happens when the caller's poll loop leads to
 * process(), where sd-bus calls back into property(), method() and nameAnswer(). State is pulled
 * through the view sink when it is needed, and the copy kept in told_ serves to work out what
 * publish() has to announce. A failed connection ends in close(), after which bus_ is null and the
 * polling methods do nothing or report nothing to wait for.
 */
#include "tools/klang/mpris_service.h"

#include "platform/text/charset_converter.h"
#include "platform/text/shift_jis.h"
#include "tools/klang/hex_text.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace klang {

namespace {

// Both interfaces hang on this one path, and publish() sends its signals from it, so the tables
// and the signals must keep using the same constant.
constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* RootInterface = "org.mpris.MediaPlayer2";
constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr std::string_view BusName = "org.mpris.MediaPlayer2.klang";
// Metadata needs a track id even when no song is current; this path fills that place.
constexpr const char* NoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A turn of the daemon's loop serves at most this many bus messages, so that a flood on
// the bus cannot keep the daemon from its programs; the rest wait for the next turn.
constexpr int MessagesPerTurn = 64;

// RequestName's answers.
constexpr std::uint32_t PrimaryOwner = 1;
constexpr std::uint32_t NameExists = 3;
constexpr std::uint32_t AlreadyOwner = 4;

// What the Player interface's calls do; the others (Raise, Quit, Seek, SetPosition) do
// nothing, as the interface has it for a player that says it cannot.
struct CommandEntry {
    // Compared with the member name of an incoming call, so the spelling must match the method's
    // row in the Player table exactly. A method without an entry here is still answered, but runs
    // nothing.
    std::string_view member;
    MprisCommand command;
};
constexpr CommandEntry Commands[] = {
    {"Play", MprisCommand::Play},           {"Pause", MprisCommand::Pause},
    {"PlayPause", MprisCommand::PlayPause}, {"Stop", MprisCommand::Stop},
    {"Next", MprisCommand::Next},           {"Previous", MprisCommand::Previous},
};

// Must read CLOCK_MONOTONIC, because nextDeadline() subtracts this from the absolute time sd-bus
// gives on that same clock. The seconds are widened before the multiplication, and the nanoseconds
// are cut down: 2 s and 5,000,999 ns give 2,005,000.
std::uint64_t monotonicUs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// The strings are the ones MPRIS clients compare against, so they are not free text. With no
// default case the compiler can warn about a state added later; until it is handled, such a state
// reads as "Stopped".
const char* playbackStatus(PlayState state) {
    switch (state) {
    case PlayState::Playing:
        return "Playing";
    case PlayState::Paused:
        return "Paused";
    case PlayState::Stopped:
        break;
    }
    return "Stopped";
}

// Writes one a{sv} dictionary. Each entry is appended only if the one before went well, so the
// first negative result is what returns, and the container is then left unclosed because the reply
// is given up. Entries with nothing known, such as an empty host path or a zero length, are left
// out instead of being sent empty.
int appendMetadata(sd_bus_message* reply, const MprisView& view) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    if (view.songId == 0) {
        r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", NoTrack);
    } else {
        // Each song id gets an object path of its own, so song 12 becomes /org/klang/song/12.
        // Digits are valid in a D-Bus path, which a song's name might not be.
        const std::string track = "/org/klang/song/" + std::to_string(view.songId);
        // D-Bus strings must be valid UTF-8, and the name is held in Shift JIS, so it cannot be
        // appended as it is.
        const std::string title = busText(view.name);
        r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", track.c_str());
        if (r >= 0) {
            r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s", title.c_str());
        }
        if (r >= 0) {
            // sd_bus_message_append() takes its values as variadic arguments and reads them by the
            // type letters, so the width must be right: "i" wants 32 bits, while songNumber is a
            // size_t. The casts to int64_t for "x" are there for the same reason.
            r = sd_bus_message_append(reply, "{sv}", "xesam:trackNumber", "i",
                                      static_cast<std::int32_t>(view.songNumber));
        }
        if (r >= 0 && !view.hostPath.empty()) {
            r = sd_bus_message_append(reply, "{sv}", "xesam:url", "s",
                                      fileUrl(view.hostPath).c_str());
        }
        // The view counts in milliseconds and MPRIS in microseconds: 225000 becomes 225000000.
        if (r >= 0 && view.lengthMs != 0) {
            r = sd_bus_message_append(reply, "{sv}", "mpris:length", "x",
                                      static_cast<std::int64_t>(view.lengthMs * 1000));
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// The "b" type is read from the variadic arguments as an int, not as a C++ bool.
int appendBool(sd_bus_message* reply, bool value) {
    return sd_bus_message_append(reply, "b", static_cast<int>(value));
}

// Decides whether publish() announces Metadata. It also compares the buffer and its list of songs,
// which the dictionary does not carry, so a change of buffer announces Metadata too. State,
// position and playSerial are left out: a moving position would otherwise cause an announcement at
// each publish().
bool sameSong(const MprisView& a, const MprisView& b) {
    return a.songId == b.songId && a.songNumber == b.songNumber && a.songIds == b.songIds &&
           a.bufferNumber == b.bufferNumber && a.hostPath == b.hostPath && a.lengthMs == b.lengthMs;
}

} // namespace

std::string fileUrl(std::string_view hostPath) {
    std::string out = "file://";
    for (const char c : hostPath) {
        // Plain char may be signed, so a byte above 0x7F could be negative; the cast gives hex2()
        // a value from 0 to 255. Escaping goes byte by byte, whatever the path's encoding: a space
        // becomes %20, and a literal '%' becomes %25, so it cannot be mistaken for an escape.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        out += plain ? std::string(1, c) : "%" + hex2(byte);
    }
    return out;
}

std::string busText(std::string_view shiftJis) {
    pc98::CharsetConverter toUtf8("UTF-8", pc98::DosCharset);
    // The usual case: the whole name converts in one go. The slower loop below runs only when some
    // part of it has no UTF-8 form.
    if (auto text = toUtf8.convert(shiftJis)) {
        return *text;
    }
    // Character by character: what has a form keeps it, the bytes of the rest show.
    std::string out;
    for (const std::string_view character : pc98::Characters(shiftJis)) {
        if (auto text = toUtf8.convert(character)) {
            out += *text;
            continue;
        }
        // A character may be one byte or two, and each of its bytes is written out. A lone lead
        // byte 0x81 shows as the four characters \x81, while its convertible neighbours stay
        // readable.
        for (const char c : character) {
            out += "\\x" + hex2(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

// The sinks are called without a test, and an empty std::function throws when called, so view, run
// and journal must all be set.
MprisService::MprisService(Sinks sinks) : sinks_(std::move(sinks)) {}

MprisService::~MprisService() {
    // Without flushing: a bus that does not read must not hold up the daemon's end. The
    // name goes with the connection.
    sd_bus_slot_unref(rootSlot_);
    sd_bus_slot_unref(playerSlot_);
    // After a failed open() or a lost bus the pointer is already null, and unreferencing null
    // slots does nothing, so this destructor is fine in any of those states.
    if (bus_ != nullptr) {
        sd_bus_close(bus_);
        sd_bus_unref(bus_);
    }
}

bool MprisService::open() {
    // Static because sd-bus keeps a pointer to the table instead of copying it, so it must outlive
    // the registration. Rows marked CONST promise that the value does not change while the service
    // is up, which is why property() answers them with fixed values.
    static const sd_bus_vtable Root[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Raise", "", "", &MprisService::method, 0),
        SD_BUS_METHOD("Quit", "", "", &MprisService::method, 0),
        SD_BUS_PROPERTY("Identity", "s", &MprisService::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("CanQuit", "b", &MprisService::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("CanRaise", "b", &MprisService::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("HasTrackList", "b", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("SupportedUriSchemes", "as", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("SupportedMimeTypes", "as", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    // The EMITS_CHANGE rows are the ones publish() may name in PropertiesChanged; a row that gains
    // that flag also needs a comparison there. The argument signatures, such as "ox" for
    // SetPosition, are checked by sd-bus before method() is called.
    static const sd_bus_vtable Player[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Next", "", "", &MprisService::method, 0),
        SD_BUS_METHOD("Previous", "", "", &MprisService::method, 0),
        SD_BUS_METHOD("Pause", "", "", &MprisService::method, 0),
        SD_BUS_METHOD("PlayPause", "", "", &MprisService::method, 0),
        SD_BUS_METHOD("Stop", "", "", &MprisService::method, 0),
        SD_BUS_METHOD("Play", "", "", &MprisService::method, 0),
        SD_BUS_METHOD("Seek", "x", "", &MprisService::method, 0),
        SD_BUS_METHOD("SetPosition", "ox", "", &MprisService::method, 0),
        SD_BUS_METHOD("OpenUri", "s", "", &MprisService::method, 0),
        SD_BUS_SIGNAL("Seeked", "x", 0),
        SD_BUS_PROPERTY("PlaybackStatus", "s", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("Metadata", "a{sv}", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        // Clients ask for the position; it is not announced as it moves.
        SD_BUS_PROPERTY("Position", "x", &MprisService::property, 0, 0),
        SD_BUS_PROPERTY("Rate", "d", &MprisService::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("MinimumRate", "d", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("MaximumRate", "d", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Volume", "d", &MprisService::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("CanGoNext", "b", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("CanGoPrevious", "b", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("CanPlay", "b", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("CanPause", "b", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("CanSeek", "b", &MprisService::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("CanControl", "b", &MprisService::property, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // sd_bus_open_user() can fall back to a bus in the user's runtime directory. This test comes
    // first, so without the variable that is not tried.
    if (address == nullptr || *address == '\0') {
        sinks_.journal("MPRIS off: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return false;
    }
    // Connecting does not wait for the bus: the greeting and the name's answer come
    // through process().
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        // Keeps connected(), fd() and the others reporting that there is no bus.
        bus_ = nullptr;
        sinks_.journal(std::string("MPRIS off: cannot connect to the session bus: ") +
                       std::strerror(-r));
        return false;
    }
    // The last argument comes back as userdata in property() and method(), so the service must
    // stay at its address while registered; copying is deleted.
    r = sd_bus_add_object_vtable(bus_, &rootSlot_, ObjectPath, RootInterface, Root, this);
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus_, &playerSlot_, ObjectPath, PlayerInterface, Player, this);
    }
    if (r < 0) {
        // close() also releases the root slot if only the second registration failed.
        close(std::string("cannot offer the player: ") + std::strerror(-r));
        return false;
    }
    sinks_.journal("MPRIS on the session bus");
    // The starting point for publish(): what holds now counts as told, since a client that joins
    // reads the properties itself. Later calls announce only differences from here.
    told_ = sinks_.view();
    requestName(std::string(BusName));
    return true;
}

void MprisService::requestName(const std::string& name) {
    // Stored before the request goes out, because nameAnswer() reads name_ to tell the first
    // attempt from the second.
    name_ = name;
    // A floating slot: the bus owns it until the answer has come.
    const int r =
        sd_bus_request_name_async(bus_, nullptr, name_.c_str(), 0, &MprisService::nameAnswer, this);
    if (r < 0) {
        // Said, not closed: this may run inside the bus's own callback.
        sinks_.journal("MPRIS cannot ask for " + name_ + ": " + std::strerror(-r));
    }
}

int MprisService::nameAnswer(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<MprisService*>(userdata);
    // A refusal by the bus itself arrives as an error message without a number to read. The
    // connection is kept, as the object can still be reached without the well-known name.
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        self.sinks_.journal(
            "MPRIS cannot have " + self.name_ + ": " +
            (error != nullptr && error->message != nullptr ? error->message : "refused"));
        return 0;
    }
    std::uint32_t answer = 0;
    if (sd_bus_message_read(message, "u", &answer) < 0) {
        answer = 0;
    }
    // The request was sent with flags 0, so it does not queue: a name held by another is answered
    // at once with NameExists. The retry happens at most once, because name_ then holds the longer
    // name and no longer equals BusName. For process 4321 that is
    // org.mpris.MediaPlayer2.klang.instance4321.
    if (answer == PrimaryOwner || answer == AlreadyOwner) {
        self.sinks_.journal("MPRIS offers " + self.name_);
    } else if (answer == NameExists && self.name_ == BusName) {
        // Another player of this user has it (a daemon of another runtime directory): the
        // name of a second instance, as such players take it.
        self.requestName(std::string(BusName) + ".instance" + std::to_string(::getpid()));
    } else {
        self.sinks_.journal("MPRIS cannot have " + self.name_ + ": taken");
    }
    return 0;
}

// Serves both tables, telling properties apart by name alone. Fixed answers come first and do not
// call the view sink. A name that matches no branch ends at the last line and gets a boolean, so a
// new property of another type needs its own branch before it.
int MprisService::property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<MprisService*>(userdata);
    const std::string_view name = property;
    if (name == "Identity") {
        return sd_bus_message_append(reply, "s", "klang");
    }
    if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList" || name == "CanSeek") {
        return appendBool(reply, false);
    }
    if (name == "CanControl") {
        return appendBool(reply, true);
    }
    if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") {
        // A null list is written as an empty array, which tells clients that no URIs are accepted,
        // in line with the refusal of OpenUri.
        return sd_bus_message_append_strv(reply, nullptr);
    }
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume") {
        return sd_bus_message_append(reply, "d", 1.0);
    }
    const MprisView view = self.sinks_.view();
    if (name == "PlaybackStatus") {
        return sd_bus_message_append(reply, "s", playbackStatus(view.state));
    }
    if (name == "Metadata") {
        return appendMetadata(reply, view);
    }
    if (name == "Position") {
        return sd_bus_message_append(reply, "x", static_cast<std::int64_t>(view.positionMs * 1000));
    }
    // CanPlay, CanPause, CanGoNext, CanGoPrevious: whenever the buffer holds a song (the
    // hot keys go round).
    return appendBool(reply, !view.songIds.empty());
}

// Handles the calls of both interfaces. The command runs before the reply is sent, so a client
// that has its answer can read the new state. Members without an entry in Commands, such as Seek,
// get the same empty reply, and their arguments are not read.
int MprisService::method(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& self = *static_cast<MprisService*>(userdata);
    const char* memberText = sd_bus_message_get_member(message);
    const std::string_view member = memberText != nullptr ? memberText : "";
    self.sinks_.journal("MPRIS " + std::string(member));
    if (member == "OpenUri") {
        // The negative result makes sd-bus send the error as the reply, so no method return may
        // follow.
        return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "klang opens no URIs");
    }
    for (const CommandEntry& entry : Commands) {
        if (entry.member == member) {
            self.sinks_.run(entry.command);
        }
    }
    return sd_bus_reply_method_return(message, "");
}

int MprisService::fd() const {
    // poll() skips negative descriptors, so the caller can keep the entry in its list without a
    // bus.
    return bus_ == nullptr ? -1 : sd_bus_get_fd(bus_);
}

short MprisService::events() const {
    // sd-bus may return a negative error here; passed on as a mask it would set nearly all bits,
    // so it becomes 0, no events.
    const int events = bus_ == nullptr ? 0 : sd_bus_get_events(bus_);
    return static_cast<short>(events < 0 ? 0 : events);
}

std::optional<std::uint64_t> MprisService::nextDeadline(std::uint64_t nowMs) const {
    std::uint64_t atUs = 0;
    // UINT64_MAX is how sd-bus says that it has no deadline, so the caller may wait on the
    // descriptor alone.
    if (bus_ == nullptr || sd_bus_get_timeout(bus_, &atUs) < 0 || atUs == UINT64_MAX) {
        return std::nullopt;
    }
    const std::uint64_t nowUs = monotonicUs();
    // Only the distance is carried over to the caller's clock, so the two clocks need not share a
    // zero. It is rounded up, since waking early would find nothing due: 300 µs left gives nowMs +
    // 1, 2500 µs gives nowMs + 3. A time already past gives nowMs itself, which also avoids an
    // unsigned underflow.
    return nowMs + (atUs > nowUs ? (atUs - nowUs + 999) / 1000 : 0);
}

void MprisService::process() {
    for (int turn = 0; bus_ != nullptr && turn < MessagesPerTurn; ++turn) {
        // One call does at most one step of work, such as dispatching a message. A positive result
        // means there may be more, and 0 that nothing is left for now.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            close(std::string("lost the session bus: ") + std::strerror(-r));
            return;
        }
        if (r == 0) {
            return;
        }
    }
}

// Compares a fresh view with told_ and sends what differs, so it costs no bus traffic when nothing
// has changed and may be called each turn.
void MprisService::publish() {
    if (bus_ == nullptr) {
        return;
    }
    MprisView now = sinks_.view();
    std::vector<const char*> changed;
    if (now.state != told_.state) {
        changed.push_back("PlaybackStatus");
    }
    if (!sameSong(now, told_)) {
        changed.push_back("Metadata");
    }
    // These four properties share one answer, whether the buffer holds songs, so they change
    // together. Going from three songs to two does not announce them; going from one to none does.
    if (now.songIds.empty() != told_.songIds.empty()) {
        changed.insert(changed.end(), {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"});
    }
    // Sent when the bus takes them; a bus that does not read loses them, not the player.
    if (!changed.empty()) {
        // The list must end in a null pointer. It carries names only: sd-bus fetches the values
        // through property(), which asks the view sink again.
        changed.push_back(nullptr);
        static_cast<void>(sd_bus_emit_properties_changed_strv(bus_, ObjectPath, PlayerInterface,
                                                              const_cast<char**>(changed.data())));
    }
    // A restart leaves the song the same, so the comparison above stays silent and clients would
    // go on counting from the old position. With song 7 in both views and playSerial going from 4
    // to 5, Seeked is sent; if the song changed to 8, Metadata tells them instead.
    if (now.songId != 0 && now.songId == told_.songId && now.playSerial != told_.playSerial) {
        // The same song started again from its beginning.
        static_cast<void>(sd_bus_emit_signal(bus_, ObjectPath, PlayerInterface, "Seeked", "x",
                                             static_cast<std::int64_t>(now.positionMs * 1000)));
    }
    // Done even when sending failed, so a change is announced once and not repeated on later
    // turns. It comes last because it empties now.
    told_ = std::move(now);
}

// Needs an open bus_. The slots go before the connection they belong to, and each unref returns
// null, so the members are cleared and the destructor finds nothing left to release.
void MprisService::close(std::string_view why) {
    sinks_.journal("MPRIS off: " + std::string(why));
    rootSlot_ = sd_bus_slot_unref(rootSlot_);
    playerSlot_ = sd_bus_slot_unref(playerSlot_);
    sd_bus_close(bus_);
    bus_ = sd_bus_unref(bus_);
}

} // namespace klang
