// Notification to screen: the player's hot key (next, then prev) makes the daemon call
// klc's notification slot; klc refreshes its song list and the moved playing mark reaches
// the pseudo-terminal. Timed from the moment the hot key is sent to the daemon (so the
// daemon's own handling counts too) to the last byte of the change on the terminal.
//
// The floor is the least that any program has to do for the same change, with bare host
// calls on the same path: a second daemon, started alike and holding the same songs,
// calls a bare client's slot on its socket; the client returns the call and asks what a
// refresh must ask (the play state and the buffer: the requests 10h, 04h and 05h and
// one read of the buffer, frames on a blocking socket), then writes the bytes klc sent
// for the same change to a pseudo-terminal of its own in one write. The two take turns,
// round by round; the figure is the median of klc's rounds over the median of the
// floor's. Goal: at most 2 times (--goal=X); --rounds=N. Exits 1 on a miss.
#include "bench/support/bench_measure.h"
#include "bench/terminal/klc_session.h"
#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using klc::bench::Clock;
namespace wire = pc98::wire;

constexpr int DefaultRounds = 100;
constexpr double Goal = 2.0;
constexpr auto Quiet = std::chrono::milliseconds(30);
constexpr auto Limit = std::chrono::seconds(2);
constexpr std::uint16_t ProcedureOffset = 0x0100;

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// A program on the player's socket made of bare calls: frames written and read on a
// blocking socket, no threads of a link between them.
class BareClient {
public:
    explicit BareClient(const std::string& runtimeDir)
        : fd_(pc98::connectLocal(pc98::playerSocketPath(runtimeDir))) {}

    bool send(wire::MessageType type, std::span<const std::uint8_t> payload) {
        return fd_.valid() && pc98::sendAll(fd_.get(), wire::encodeFrame(type, payload));
    }
    // The next frame of type `type` (calls meanwhile are dropped); nullopt when the
    // socket ends.
    std::optional<wire::Frame> await(wire::MessageType type) {
        for (;;) {
            wire::Frame frame;
            const auto status = frames_.next(frame);
            if (status == wire::FrameReader::Status::Malformed) {
                return std::nullopt;
            }
            if (status == wire::FrameReader::Status::Ready) {
                if (frame.type == type) {
                    return frame;
                }
                continue;
            }
            std::uint8_t chunk[4096];
            const ssize_t got = ::read(fd_.get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return std::nullopt;
            }
            frames_.feed(std::span(chunk, static_cast<std::size_t>(got)));
        }
    }
    std::optional<pc98::Registers> request(const pc98::Registers& regs,
                                           const std::string& dosName = {},
                                           const std::string& hostPath = {}) {
        if (!send(wire::MessageType::Request,
                  wire::encodeRequest(wire::Request{regs, dosName, hostPath}))) {
            return std::nullopt;
        }
        const auto reply = await(wire::MessageType::Reply);
        return reply ? wire::decodeRegisters(reply->payload) : std::nullopt;
    }
    // Greets the daemon, loads `songs` (DOS name and host path), plays the first and puts
    // its own procedure into the first notification slot.
    bool setUp(const std::vector<std::pair<std::string, std::string>>& songs) {
        if (!send(wire::MessageType::Hello, wire::encodeHello(wire::Role::Program))) {
            return false;
        }
        const auto greeting = await(wire::MessageType::Welcome);
        const auto welcome = greeting ? wire::decodeWelcome(greeting->payload) : std::nullopt;
        if (!welcome) {
            return false;
        }
        memorySegment_ = welcome->memorySegment;
        for (const auto& [name, path] : songs) {
            pc98::Registers add;
            add.setAh(0x07);
            const auto added = request(add, name, path);
            if (!added || added->carry) {
                return false;
            }
        }
        pc98::Registers play;
        play.setAh(0x0A);
        pc98::Registers slots;
        slots.setAh(0x01);
        const auto started = request(play);
        const auto found = request(slots);
        if (!started || !found) {
            return false;
        }
        wire::Writer slot;
        slot.put32(offsetOf(found->ds, found->bx));
        slot.put16(ProcedureOffset);
        slot.put16(welcome->codeSegment);
        if (!send(wire::MessageType::WriteMemory, slot.bytes())) {
            return false;
        }
        const auto written = await(wire::MessageType::WriteDone);
        return written && !written->payload.empty() && written->payload[0] == 1;
    }
    // Waits for the player's call and does what the least refresh does: returns the
    // call, asks the play state and the buffer, reads the buffer. False when the socket
    // ends or an answer is wrong.
    bool serveCall() {
        const auto frame = await(wire::MessageType::Call);
        if (!frame || !send(wire::MessageType::CallDone, frame->payload)) {
            return false;
        }
        pc98::Registers state;
        state.setAh(0x10);
        pc98::Registers query;
        query.setAh(0x04);
        const auto played = request(state);
        auto buffer = request(query);
        if (!played || !buffer) {
            return false;
        }
        const std::uint16_t start = buffer->dx;
        const std::uint16_t end = buffer->cx;
        buffer->setAh(0x05);
        if (!request(*buffer) || end <= start) {
            return false;
        }
        const auto bytes =
            wire::encodeReadMemory({offsetOf(buffer->es, start), std::uint32_t{end} - start});
        if (!send(wire::MessageType::ReadMemory, bytes)) {
            return false;
        }
        const auto read = await(wire::MessageType::MemoryData);
        return read && read->payload.size() == std::size_t{end} - start + 1u;
    }
    void close() {
        if (fd_.valid()) {
            ::shutdown(fd_.get(), SHUT_RDWR);
        }
    }

private:
    std::uint32_t offsetOf(std::uint16_t segment, std::uint16_t offset) const {
        return (std::uint32_t{segment} - memorySegment_) * 16u + offset;
    }

    pc98::UniqueFd fd_;
    wire::FrameReader frames_;
    std::uint16_t memorySegment_ = 0;
};

// The floor's program: on each call it serves, it writes `screen` (klc's bytes of the
// same change) to its pseudo-terminal.
class FloorProgram {
public:
    FloorProgram(const std::string& runtimeDir,
                 const std::vector<std::pair<std::string, std::string>>& songs)
        : client_(runtimeDir) {
        termios raw{};
        cfmakeraw(&raw);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) {
            return;
        }
        master_.reset(master);
        slave_.reset(slave);
        if (client_.setUp(songs)) {
            ready_ = true;
            thread_ = std::thread([this] { run(); });
        }
    }
    ~FloorProgram() {
        client_.close();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool ready() const { return ready_; }
    void setScreen(std::string bytes) {
        std::lock_guard guard(lock_);
        screen_ = std::move(bytes);
    }
    // Reads `count` bytes from the terminal; when the last came, nullopt if not in time.
    std::optional<Clock::time_point> receive(std::size_t count) {
        std::size_t got = 0;
        while (got < count) {
            pollfd fd{master_.get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(Limit.count() * 1000)) != 1) {
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt;
            }
            got += static_cast<std::size_t>(n);
        }
        return Clock::now();
    }

private:
    void run() {
        while (client_.serveCall()) {
            std::string bytes;
            {
                std::lock_guard guard(lock_);
                bytes = screen_;
            }
            if (::write(slave_.get(), bytes.data(), bytes.size()) !=
                static_cast<ssize_t>(bytes.size())) {
                return;
            }
        }
    }

    BareClient client_;
    pc98::UniqueFd master_, slave_;
    bool ready_ = false;
    std::mutex lock_;
    std::string screen_;
    std::thread thread_;
};

int fail(const char* why) {
    std::fprintf(stderr, "bench_notify: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    double goal = Goal;
    double rounds = DefaultRounds;
    for (int i = 1; i < argc; ++i) {
        if (!klc::bench::goalOption(argv[i], "--goal=", goal) &&
            !klc::bench::goalOption(argv[i], "--rounds=", rounds)) {
            std::fprintf(stderr, "usage: bench_notify [--goal=X] [--rounds=N]\n");
            return 2;
        }
    }
    const std::vector<std::string> options = {"--song-ms", "600000", "--tick-ms", "0"};
    klc::bench::KlcSession session(options, 2);
    if (!session.error().empty()) {
        std::fprintf(stderr, "bench_notify: %s\n", session.error().c_str());
        return 1;
    }
    klc::testing::KlangDaemon floorDaemon(options);
    if (!floorDaemon.running()) {
        return fail("no second daemon for the floor");
    }
    std::vector<std::pair<std::string, std::string>> songs;
    for (const char* name : {"S1.MDT", "S2.MDT"}) {
        songs.emplace_back(name, floorDaemon.writeSong(name, std::string("song data ") + name));
    }
    FloorProgram floor(floorDaemon.runtimeDir(), songs);
    klc::bench::PlayerControl control(session.daemon().runtimeDir());
    klc::bench::PlayerControl floorControl(floorDaemon.runtimeDir());
    if (!floor.ready() || !control.connected() || !floorControl.connected()) {
        return fail("no bare client or no control connection");
    }

    std::vector<double> klcMs, floorMs;
    for (int i = 0; i < static_cast<int>(rounds); ++i) {
        const char* key = i % 2 == 0 ? "next" : "prev";
        const auto start = Clock::now();
        if (!control.command(key)) {
            return fail("the player refused its hot key");
        }
        const auto got = session.receive(Quiet, Limit);
        // The mark moves: its row is drawn again with the '*'.
        if (got.bytes.find('*') == std::string::npos) {
            std::fprintf(stderr, "bench_notify: round %d: the playing mark did not move\n", i);
            return 1;
        }
        klcMs.push_back(msSince(start, got.last));

        floor.setScreen(got.bytes);
        const auto floorStart = Clock::now();
        if (!floorControl.command(key)) {
            return fail("the floor's player refused its hot key");
        }
        const auto floorEnd = floor.receive(got.bytes.size());
        if (!floorEnd) {
            return fail("the bare client's screen did not come");
        }
        floorMs.push_back(msSince(floorStart, *floorEnd));
    }
    const double figure = klc::bench::median(klcMs);
    const double least = klc::bench::median(floorMs);
    char what[64];
    std::snprintf(what, sizeof what, "notification to screen (median of %d)",
                  static_cast<int>(rounds));
    const bool met = klc::bench::reportRatio(
        what, figure * 1e-3, "bare client on the same path (the least refresh, one write)",
        least * 1e-3, goal);
    return met ? 0 : 1;
}
