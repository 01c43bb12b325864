#include "tools/klang/daemon.h"

#include "tools/klang/command_words.h"
#include "tools/klang/state_file.h"
#include "tools/klang/watch_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klang {

namespace {

using pc98::wire::Frame;
using pc98::wire::FrameReader;
using pc98::wire::MessageType;

// The per-connection code segments: below the player's memory, away from the machine's
// default code segment 0800h.
constexpr std::uint16_t FirstCodeSegment = 0x0400;
constexpr std::uint16_t CodeSegmentCount = 0x0400;
// Programs and control peers (watchers, status readers) have rooms of their own, so that
// idle watchers never lock a program out. Past its room a peer is told why and closed; the
// accept limit covers both rooms and the peers yet to greet.
constexpr std::size_t MaxPrograms = 64;
constexpr std::size_t MaxControls = 64;
constexpr std::size_t MaxConnections = MaxPrograms + MaxControls + 16;
// A client that does not read its notifications is dropped rather than buffered forever.
constexpr std::size_t MaxPendingOutput = 1 << 20;
constexpr std::size_t ReadChunk = 0x10000;
// A peer must say who it is this soon after connecting, and is dropped after this many
// malformed messages in a row, so that idle or broken peers cannot hold connections.
constexpr std::uint64_t GreetingTimeoutMs = 2000;
constexpr unsigned MaxMalformedInARow = 8;
// The journal is kept to about its last mebibyte: past the cap, the newest half stays.
constexpr std::size_t JournalCap = 1 << 20;
constexpr std::size_t JournalKeep = JournalCap / 2;
// The state file is written this long after the first of a burst of changes (and at stop).
constexpr std::uint64_t StateDelayMs = 200;

} // namespace

struct Daemon::Connection {
    pc98::UniqueFd fd;
    FrameReader reader;
    std::vector<std::uint8_t> out;
    unsigned id = 0;
    std::uint64_t acceptedMs = 0;
    unsigned malformedInARow = 0;
    bool greeted = false;
    pc98::wire::Role role = pc98::wire::Role::Control;
    std::uint16_t codeSegment = 0;
    bool watching = false; // a `klang watch`: told of every call the player makes
    bool closing = false;
};

LoadResult loadSongFile(const std::string& hostPath, std::size_t limit,
                        std::vector<std::uint8_t>& data) {
    // Non-blocking so that a FIFO named by a client cannot hold the daemon up.
    pc98::UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return LoadResult::NotFound;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return LoadResult::NotFound;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return LoadResult::TooLarge;
    }
    data.clear();
    std::uint8_t chunk[0x4000];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return LoadResult::NotFound;
        }
        if (got == 0) {
            break;
        }
        data.insert(data.end(), chunk, chunk + got);
        if (data.size() > limit) {
            return LoadResult::TooLarge;
        }
    }
    return LoadResult::Loaded;
}

namespace {

PlayerConfig withPlayerCommand(PlayerConfig config, bool command) {
    config.externalEnd = command;
    return config;
}

} // namespace

Daemon::Daemon(const PlayerConfig& config, std::string runtimeDir, PlayerCommand playerCommand,
               std::string statePath)
    : core_(withPlayerCommand(config, !playerCommand.words.empty()), loadSongFile),
      runtimeDir_(std::move(runtimeDir)), socketPath_(pc98::playerSocketPath(runtimeDir_)),
      journalPath_(runtimeDir_ + "/klang.journal"), playerCommand_(std::move(playerCommand)),
      statePath_(std::move(statePath)), segmentHandedOut_(CodeSegmentCount) {}

Daemon::~Daemon() {
    if (bound_) {
        ::unlink(socketPath_.c_str());
    }
}

std::uint64_t Daemon::nowMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool Daemon::listen(std::string& why) {
    if (!pc98::makePrivateDirectory(runtimeDir_, &why)) {
        return false;
    }
    if (pc98::connectLocal(socketPath_).valid()) {
        why = "already running at " + socketPath_;
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof(address.sun_path)) {
        why = socketPath_ + ": socket path too long";
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // A socket left by a daemon that died; anything else of that name is not ours to remove.
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = socketPath_ + ": exists and is not a socket";
            return false;
        }
        ::unlink(socketPath_.c_str());
    }
    listenFd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listenFd_.valid() ||
        ::bind(listenFd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listenFd_.get(), 16) != 0) {
        why = socketPath_ + ": " + std::strerror(errno);
        return false;
    }
    bound_ = true;
    ::chmod(socketPath_.c_str(), 0600);
    journalFd_.reset(::open(journalPath_.c_str(),
                            O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    journalBytes_ = 0;
    if (!journalFd_.valid()) {
        why = journalPath_ + ": " + std::strerror(errno);
        return false;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    signalFd_.reset(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    ::signal(SIGPIPE, SIG_IGN);
    if (!playerCommand_.words.empty()) {
        // Only now: a daemon that refused to start must not touch the files of the one
        // that runs.
        player_.emplace(playerCommand_, runtimeDir_,
                        CommandPlayer::Sinks{
                            [this](std::string_view line) { journal(line); },
                            [this](const std::vector<Notification>& calls) { dispatch(calls); }});
    }
    restoreState();
    return true;
}

void Daemon::restoreState() {
    if (statePath_.empty()) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    switch (readStateFile(statePath_, bytes, why)) {
    case StateRead::Missing:
        break;
    case StateRead::Failed:
        journal("STATE ignored: " + why);
        break;
    case StateRead::Read:
        if (auto saved = decodeState(bytes, why)) {
            std::size_t songs = 0;
            for (const auto& buffer : saved->buffers) {
                songs += buffer.songs.size();
            }
            const std::size_t leftOut = core_.restore(std::move(saved->buffers),
                                                      saved->currentBuffer, saved->state, nowMs());
            journal("STATE restored " + std::to_string(songs - leftOut) + " songs from " +
                    statePath_ +
                    (leftOut == 0 ? ""
                                  : ", " + std::to_string(leftOut) +
                                        " left out that these buffers do not hold"));
        } else {
            journal("STATE ignored " + statePath_ + ": " + why);
        }
        break;
    }
    // Written again only once something changes: a file that was ignored stays as it is
    // until then.
    savedFingerprint_ = stateFingerprint();
}

std::vector<std::uint64_t> Daemon::stateFingerprint() const {
    std::vector<std::uint64_t> out{core_.bufferNumber(), static_cast<std::uint64_t>(core_.state())};
    for (const ExternalBuffer& buffer : core_.buffers()) {
        out.push_back(static_cast<std::uint64_t>(buffer.current + 1));
        out.push_back(buffer.songs.size());
        for (const Song& song : buffer.songs) {
            out.push_back(song.id);
        }
    }
    return out;
}

void Daemon::saveStateIfChanged(std::uint64_t nowMs, bool now) {
    if (statePath_.empty()) {
        return;
    }
    auto fingerprint = stateFingerprint();
    if (fingerprint == savedFingerprint_) {
        stateDueMs_.reset();
        return;
    }
    // A burst of changes (a program loading many songs) is one write.
    if (!stateDueMs_) {
        stateDueMs_ = nowMs + StateDelayMs;
    }
    if (!now && nowMs < *stateDueMs_) {
        return;
    }
    stateDueMs_.reset();
    std::string why;
    if (!writeStateFile(statePath_, encodeState(core_), why)) {
        // Tried again at the next change; said once.
        if (why != stateError_) {
            journal("STATE cannot write " + why);
            stateError_ = why;
        }
        return;
    }
    stateError_.clear();
    savedFingerprint_ = std::move(fingerprint);
}

void Daemon::reapChildren() {
    const std::uint64_t now = nowMs();
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
            return;
        }
        if (!player_ || !player_->childExited(core_, info.si_pid, now)) {
            ::waitpid(info.si_pid, nullptr, 0);
        }
    }
}

void Daemon::journal(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (journalBytes_ + text.size() > JournalCap) {
        trimJournal();
    }
    // The journal is for tests and users; a full disk must not stop the player.
    const ssize_t written = ::write(journalFd_.get(), text.data(), text.size());
    journalBytes_ += written > 0 ? static_cast<std::size_t>(written) : 0;
}

void Daemon::trimJournal() {
    // The newest lines go into a fresh file that replaces the journal in one rename, so
    // that a reader sees either journal whole.
    std::string tail(std::min(journalBytes_, JournalKeep), '\0');
    const auto from = static_cast<off_t>(journalBytes_ - tail.size());
    const ssize_t got = ::pread(journalFd_.get(), tail.data(), tail.size(), from);
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // From the first whole line on.
    const std::size_t cut = from == 0 ? 0 : tail.find('\n');
    tail.erase(0, cut == std::string::npos ? tail.size() : cut + (from == 0 ? 0 : 1));
    const std::string fresh = journalPath_ + ".new";
    ::unlink(fresh.c_str()); // one a crash left behind; the directory is the daemon's own
    pc98::UniqueFd fd(
        ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid() &&
        ::write(fd.get(), tail.data(), tail.size()) == static_cast<ssize_t>(tail.size()) &&
        ::rename(fresh.c_str(), journalPath_.c_str()) == 0) {
        journalFd_ = std::move(fd);
        journalBytes_ = tail.size();
        return;
    }
    ::unlink(fresh.c_str());
    // Without room for a copy, the cap still holds: the journal starts over.
    if (::ftruncate(journalFd_.get(), 0) == 0) {
        journalBytes_ = 0;
    }
}

std::uint16_t Daemon::assignCodeSegment() {
    // A segment that a slot still names (a program that died with its handlers installed)
    // is never handed out again, so a stale address can never reach a new program.
    for (std::uint16_t tries = 0; tries < CodeSegmentCount; ++tries) {
        const auto segment = static_cast<std::uint16_t>(FirstCodeSegment + nextCodeSegment_);
        nextCodeSegment_ = static_cast<std::uint16_t>((nextCodeSegment_ + 1) % CodeSegmentCount);
        const bool live = std::any_of(connections_.begin(), connections_.end(),
                                      [&](const auto& c) { return c->codeSegment == segment; });
        if (!live && core_.slot(1).segment != segment && core_.slot(2).segment != segment) {
            segmentHandedOut_[segment - FirstCodeSegment] = true;
            return segment;
        }
    }
    return 0;
}

void Daemon::accept() {
    for (;;) {
        pc98::UniqueFd fd(
            ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            return;
        }
        const auto uid = pc98::peerUserId(fd.get());
        if (!uid || *uid != ::geteuid()) {
            journal("LINK refused a peer of another user");
            continue;
        }
        if (connections_.size() >= MaxConnections) {
            journal("LINK refused a peer: too many connections");
            refuseCrowded(fd.get(), MaxConnections);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        connection->id = nextClientId_++;
        connection->acceptedMs = nowMs();
        connections_.push_back(std::move(connection));
    }
}

void Daemon::refuseCrowded(int fd, std::size_t room) {
    // Told why, as a control command's failure, in the one write the socket takes.
    const std::string reason = "too many connections (" + std::to_string(room) + ")\n";
    std::vector<std::uint8_t> payload{0};
    payload.insert(payload.end(), reason.begin(), reason.end());
    const auto frame = pc98::wire::encodeFrame(MessageType::ControlReply, payload);
    // Whether the peer takes it or not, the connection closes.
    static_cast<void>(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

void Daemon::send(Connection& connection, MessageType type, std::span<const std::uint8_t> payload) {
    if (connection.closing) {
        return;
    }
    auto frame = pc98::wire::encodeFrame(type, payload);
    connection.out.insert(connection.out.end(), frame.begin(), frame.end());
    if (connection.out.size() > MaxPendingOutput) {
        journal("LINK client " + std::to_string(connection.id) + " dropped: not reading");
        connection.closing = true;
        return;
    }
    flush(connection);
}

void Daemon::flush(Connection& connection) {
    while (!connection.out.empty()) {
        const ssize_t sent = ::send(connection.fd.get(), connection.out.data(),
                                    connection.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                connection.closing = true;
            }
            return;
        }
        connection.out.erase(connection.out.begin(), connection.out.begin() + sent);
    }
}

bool Daemon::readFrom(Connection& connection) {
    std::vector<std::uint8_t>& chunk = readBuffer_;
    chunk.resize(ReadChunk);
    for (;;) {
        const ssize_t got = ::recv(connection.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (got == 0) {
            return false;
        }
        connection.reader.feed(std::span(chunk.data(), static_cast<std::size_t>(got)));
        Frame frame;
        for (;;) {
            const auto status = connection.reader.next(frame);
            if (status == FrameReader::Status::Incomplete) {
                break;
            }
            if (status == FrameReader::Status::Malformed) {
                journal("BAD client " + std::to_string(connection.id) + ": frame too long");
                return false;
            }
            handle(connection, frame);
            if (connection.closing) {
                return false;
            }
        }
    }
}

constexpr Daemon::MessageEntry Daemon::Messages[] = {
    {MessageType::Request, true, &Daemon::serveRequest},
    {MessageType::Timer, true, &Daemon::serveTimer},
    {MessageType::ReadMemory, true, &Daemon::readMemory},
    {MessageType::WriteMemory, true, &Daemon::writeMemory},
    {MessageType::CallDone, false, &Daemon::callDone},
    {MessageType::Ping, false, &Daemon::ping},
    {MessageType::Control, false, &Daemon::handleControl},
};

void Daemon::handle(Connection& connection, Frame& frame) {
    if (!connection.greeted) {
        greet(connection, frame);
        return;
    }
    const bool program = connection.role == pc98::wire::Role::Program;
    for (const MessageEntry& entry : Messages) {
        if (entry.type == frame.type && (program || !entry.programOnly)) {
            const unsigned before = connection.malformedInARow;
            (this->*entry.run)(connection, frame);
            if (connection.malformedInARow == before) {
                connection.malformedInARow = 0;
            } else if (connection.malformedInARow >= MaxMalformedInARow) {
                journal("BAD client " + std::to_string(connection.id) +
                        " dropped: " + std::to_string(connection.malformedInARow) +
                        " malformed messages in a row");
                flush(connection);
                connection.closing = true;
            }
            return;
        }
    }
    journal("BAD client " + std::to_string(connection.id) + ": unexpected message " +
            std::to_string(static_cast<int>(frame.type)));
    connection.closing = true;
}

void Daemon::greet(Connection& connection, const Frame& frame) {
    namespace wire = pc98::wire;
    const std::string who = "client " + std::to_string(connection.id);
    const auto role =
        frame.type == MessageType::Hello ? wire::decodeHello(frame.payload) : std::nullopt;
    if (!role) {
        journal("BAD " + who + ": no greeting");
        connection.closing = true;
        return;
    }
    const std::size_t room = *role == wire::Role::Program ? MaxPrograms : MaxControls;
    const auto taken = std::count_if(connections_.begin(), connections_.end(), [&](const auto& c) {
        return c->greeted && !c->closing && c->role == *role;
    });
    if (static_cast<std::size_t>(taken) >= room) {
        journal("LINK refused " + who + ": too many " +
                (*role == wire::Role::Program ? "programs" : "control connections"));
        refuseCrowded(connection.fd.get(), room);
        connection.closing = true;
        return;
    }
    connection.greeted = true;
    connection.role = *role;
    wire::Welcome welcome;
    welcome.memorySegment = layout::Segment;
    welcome.memorySize = core_.memorySize();
    welcome.entryOffset = layout::Entry;
    welcome.timerOffset = layout::TimerEntry;
    if (*role == wire::Role::Program) {
        connection.codeSegment = assignCodeSegment();
        if (connection.codeSegment == 0) {
            journal("LINK refused " + who + ": no free code segment");
            connection.closing = true;
            return;
        }
        welcome.codeSegment = connection.codeSegment;
        char text[8];
        std::snprintf(text, sizeof(text), "%04X", connection.codeSegment);
        journal("LINK " + who + " connected, code segment " + text);
    }
    send(connection, MessageType::Welcome, wire::encodeWelcome(welcome));
}

void Daemon::serveRequest(Connection& connection, const Frame& frame) {
    std::string line;
    pc98::Registers out;
    if (auto request = pc98::wire::decodeRequest(frame.payload)) {
        std::vector<Notification> calls;
        out = core_.serve(*request, nowMs(), line, calls);
        journal("ED " + line);
        // The player calls its programs while it serves, as a resident player calls them
        // before it returns: the calls go out ahead of the reply.
        dispatch(calls);
    } else {
        out.setAl(ErrBadRequest);
        out.carry = true;
        malformed(connection, "malformed request");
    }
    send(connection, MessageType::Reply, pc98::wire::encodeRegisters(out));
}

void Daemon::serveTimer(Connection& connection, const Frame& frame) {
    if (auto regs = pc98::wire::decodeRegisters(frame.payload)) {
        std::string line;
        core_.serveTimer(*regs, line);
        journal("EE " + line);
    } else {
        malformed(connection, "malformed timer request");
    }
    send(connection, MessageType::TimerDone, {});
}

void Daemon::readMemory(Connection& connection, const Frame& frame) {
    std::vector<std::uint8_t> reply{0};
    std::vector<std::uint8_t> bytes;
    const auto range = pc98::wire::decodeReadMemory(frame.payload);
    if (!range) {
        malformed(connection, "malformed memory read");
    } else if (core_.readMemory(range->offset, range->length, bytes)) {
        reply[0] = 1;
        reply.insert(reply.end(), bytes.begin(), bytes.end());
    } else {
        journal("BAD client " + std::to_string(connection.id) +
                ": read outside the resident memory");
    }
    send(connection, MessageType::MemoryData, reply);
}

void Daemon::writeMemory(Connection& connection, const Frame& frame) {
    pc98::wire::Reader in(frame.payload);
    std::uint32_t offset = 0;
    const bool whole = in.get32(offset);
    const auto bytes = in.rest();
    const bool ok = whole && core_.writeMemory(offset, bytes);
    if (!whole) {
        malformed(connection, "malformed memory write");
    } else if (!ok) {
        journal("BAD client " + std::to_string(connection.id) +
                ": write outside the notification slots");
    } else if (bytes.size() == layout::SlotSize &&
               (offset == layout::Slot1 || offset == layout::Slot2)) {
        journal(std::string("MEM slot") + (offset == layout::Slot1 ? "1" : "2") + " = " +
                formatFar(core_.slot(offset == layout::Slot1 ? 1 : 2)));
    } else {
        journal("MEM write " + std::to_string(bytes.size()) + " bytes at " +
                std::to_string(offset));
    }
    if (ok) {
        // A program that quits puts back what it found; when that was the handler of a
        // program that has quit since (two programs ending in the order they started),
        // the slot gets the player's own handler instead of naming nobody.
        for (int n = 1; n <= 2; ++n) {
            const std::uint32_t at = n == 1 ? layout::Slot1 : layout::Slot2;
            const bool written = offset < at + layout::SlotSize && offset + bytes.size() > at;
            if (written && namesProgramGone(core_.slot(n))) {
                const pc98::FarPtr gone = core_.slot(n);
                core_.resetSlot(n);
                journal("MEM slot" + std::to_string(n) + " = " + formatFar(core_.slot(n)) +
                        " in place of " + formatFar(gone) + ", a program gone");
            }
        }
    }
    const std::uint8_t reply[] = {static_cast<std::uint8_t>(ok ? 1 : 0)};
    send(connection, MessageType::WriteDone, reply);
}

bool Daemon::namesProgramGone(pc98::FarPtr address) const {
    if (address.segment < FirstCodeSegment ||
        address.segment >= FirstCodeSegment + CodeSegmentCount ||
        !segmentHandedOut_[address.segment - FirstCodeSegment]) {
        return false;
    }
    return std::none_of(connections_.begin(), connections_.end(), [&](const auto& c) {
        return c->codeSegment == address.segment && !c->closing;
    });
}

void Daemon::callDone(Connection& connection, const Frame& frame) {
    if (connection.role == pc98::wire::Role::Program && pc98::wire::decodeCall(frame.payload)) {
        return;
    }
    malformed(connection, "malformed call return");
}

void Daemon::malformed(Connection& connection, std::string_view what) {
    journal("BAD client " + std::to_string(connection.id) + ": " + std::string(what));
    ++connection.malformedInARow;
}

void Daemon::ping(Connection& connection, const Frame&) {
    send(connection, MessageType::Pong, {});
}

std::string Daemon::slotStatus() const {
    std::string out;
    for (int n = 1; n <= 2; ++n) {
        const pc98::FarPtr address = core_.slot(n);
        std::string owner = "gone";
        if (address.isNull()) {
            owner = "none";
        } else if (address.segment == layout::Segment) {
            owner = "resident";
        } else {
            for (const auto& c : connections_) {
                if (c->codeSegment == address.segment && !c->closing) {
                    owner = "client " + std::to_string(c->id);
                }
            }
        }
        out += "slot" + std::to_string(n) + " " + formatFar(address) + " " + owner + "\n";
    }
    const auto programs =
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
            return c->role == pc98::wire::Role::Program && !c->closing;
        });
    out += "clients " + std::to_string(programs) + "\n";
    const auto watchers = std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return c->watching && !c->closing; });
    out += "watchers " + std::to_string(watchers) + "\n";
    return out;
}

constexpr Daemon::ControlEntry Daemon::ControlCommands[] = {
    {"status", Arguments::None, &Daemon::controlStatus},
    {"next", Arguments::None, &Daemon::controlNext},
    {"prev", Arguments::None, &Daemon::controlPrev},
    {"pause", Arguments::None, &Daemon::controlPause},
    {"event", Arguments::Required, &Daemon::controlEvent},
    {"watch", Arguments::None, &Daemon::controlWatch},
    {"clear-journal", Arguments::None, &Daemon::controlClearJournal},
    {"stop", Arguments::None, &Daemon::controlStop},
    {"add", Arguments::Required, &Daemon::controlAdd},
    {"play", Arguments::Optional, &Daemon::controlPlay},
    {"delete", Arguments::Required, &Daemon::controlDelete},
    {"clear", Arguments::None, &Daemon::controlClear},
    {"halt", Arguments::None, &Daemon::controlHalt},
};

void Daemon::handleControl(Connection& connection, const Frame& frame) {
    const std::string_view command(reinterpret_cast<const char*>(frame.payload.data()),
                                   frame.payload.size());
    std::string reply = "unknown command\n";
    bool ok = false;
    for (const ControlEntry& entry : ControlCommands) {
        if (!command.starts_with(entry.command)) {
            continue;
        }
        const std::string_view rest = command.substr(entry.command.size());
        const bool given = rest.starts_with(' ');
        if ((!given && !rest.empty()) || (given && entry.arguments == Arguments::None) ||
            (!given && entry.arguments == Arguments::Required)) {
            continue;
        }
        const std::string_view arguments = given ? rest.substr(1) : std::string_view();
        reply.clear();
        ok = (this->*entry.run)(connection, arguments, reply);
        break;
    }
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(ok ? 1 : 0)};
    payload.insert(payload.end(), reply.begin(), reply.end());
    send(connection, MessageType::ControlReply, payload);
}

bool Daemon::controlStatus(Connection&, std::string_view, std::string& reply) {
    reply = "socket " + socketPath_ + "\n" + core_.status(nowMs()) + slotStatus();
    if (player_) {
        reply += player_->status();
    }
    return true;
}

bool Daemon::controlNext(Connection&, std::string_view, std::string& reply) {
    return hotKey("next", reply);
}

bool Daemon::controlPrev(Connection&, std::string_view, std::string& reply) {
    return hotKey("prev", reply);
}

bool Daemon::controlPause(Connection&, std::string_view, std::string& reply) {
    return hotKey("pause", reply);
}

pc98::Registers Daemon::serveForScript(const pc98::wire::Request& request) {
    std::string line;
    std::vector<Notification> calls;
    const pc98::Registers out = core_.serve(request, nowMs(), line, calls);
    journal("ED " + line);
    dispatch(calls);
    return out;
}

namespace {

pc98::wire::Request requestFor(std::uint8_t function, pc98::FarPtr esBx = {}) {
    pc98::wire::Request request;
    request.regs.setAh(function);
    request.regs.es = esBx.segment;
    request.regs.bx = esBx.offset;
    return request;
}

} // namespace

bool Daemon::controlAdd(Connection&, std::string_view arguments, std::string& reply) {
    // Host paths, each ended by a NUL byte: the name a program would send is the last part.
    bool ok = true;
    while (!arguments.empty()) {
        const std::size_t end = arguments.find('\0');
        const std::string_view path = arguments.substr(0, end);
        arguments.remove_prefix(end == std::string_view::npos ? arguments.size() : end + 1);
        const std::size_t slash = path.rfind('/');
        auto request = requestFor(0x07);
        request.dosName =
            std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
        request.hostPath = std::string(path);
        const pc98::Registers out = serveForScript(request);
        if (!out.carry) {
            continue;
        }
        ok = false;
        reply += "klang: add: " + std::string(path) + ": ";
        switch (out.al()) {
        case ErrFull:
            reply += "the current buffer is full\n";
            break;
        case ErrBadName:
            reply += "not a song name (8.3, extension MDT or MDC)\n";
            break;
        default:
            reply += "no such file (or not a regular file)\n";
            break;
        }
    }
    return ok;
}

std::optional<pc98::FarPtr> Daemon::songPosition(std::string_view command, std::string_view number,
                                                 std::string& reply) const {
    const std::size_t songs = core_.songCount();
    const auto n = parseNumber(number, MaxBufferSongs);
    if (!n || *n < 1 || *n > songs) {
        reply = "klang: " + std::string(command) + ": no song " + std::string(number) +
                " (the buffer holds " + std::to_string(songs) + ")\n";
        return std::nullopt;
    }
    return pc98::FarPtr(layout::Segment, static_cast<std::uint16_t>(layout::SongBuffer +
                                                                    (*n - 1) * layout::EntrySize));
}

bool Daemon::controlPlay(Connection&, std::string_view arguments, std::string& reply) {
    if (!arguments.empty()) {
        // As a program plays a song of its choice: stop, make it current, start.
        const auto position = songPosition("play", arguments, reply);
        if (!position) {
            return false;
        }
        static_cast<void>(serveForScript(requestFor(0x13)));
        static_cast<void>(serveForScript(requestFor(0x0E, *position)));
    }
    if (serveForScript(requestFor(0x0A)).carry) {
        reply = "klang: play: the buffer holds no song\n";
        return false;
    }
    return true;
}

bool Daemon::controlDelete(Connection&, std::string_view arguments, std::string& reply) {
    const auto position = songPosition("delete", arguments, reply);
    return position && !serveForScript(requestFor(0x1F, *position)).carry;
}

bool Daemon::controlClear(Connection&, std::string_view, std::string&) {
    return !serveForScript(requestFor(0x06)).carry;
}

bool Daemon::controlHalt(Connection&, std::string_view, std::string&) {
    return !serveForScript(requestFor(0x13)).carry;
}

bool Daemon::hotKey(std::string_view key, std::string& reply) {
    std::string line;
    const auto calls = core_.hotKey(key, nowMs(), line);
    journal("KEY " + line);
    dispatch(calls);
    reply = line + "\n";
    return true;
}

bool Daemon::controlEvent(Connection&, std::string_view arguments, std::string& reply) {
    // "event SLOT AH": a notification of the given kind, for tests and for trying a
    // program's handlers by hand.
    // Each number whole and in range: "4294967297" is no slot 1.
    const std::size_t blank = arguments.find(' ');
    const auto slot =
        blank == std::string_view::npos ? std::nullopt : parseNumber(arguments.substr(0, blank), 2);
    const auto ah = blank == std::string_view::npos
                        ? std::nullopt
                        : parseNumber(arguments.substr(blank + 1), 0xFF, true);
    if (!slot || *slot < 1 || !ah) {
        reply = "usage: event SLOT AH\n";
        return false;
    }
    Notification call;
    call.slot = static_cast<int>(*slot);
    call.regs.setAh(static_cast<std::uint8_t>(*ah));
    dispatch({call});
    reply = "ok\n";
    return true;
}

bool Daemon::controlWatch(Connection& connection, std::string_view, std::string& reply) {
    connection.watching = true;
    reply.clear(); // nothing to print until the player calls
    return true;
}

bool Daemon::controlClearJournal(Connection&, std::string_view, std::string& reply) {
    const bool ok = ::ftruncate(journalFd_.get(), 0) == 0;
    if (ok) {
        journalBytes_ = 0;
    }
    reply = ok ? "ok\n" : "cannot clear the journal\n";
    return ok;
}

bool Daemon::controlStop(Connection&, std::string_view, std::string& reply) {
    stopping_ = true;
    // On disk before `klang stop` returns, for a `klang start` right after it.
    saveStateIfChanged(nowMs(), true);
    reply = "stopped\n";
    return true;
}

void Daemon::tellWatchers(const Notification& call) {
    const std::string line = watchLine(call, core_.bufferNumber(), core_.currentSongText()) + "\n";
    std::vector<std::uint8_t> payload{1};
    payload.insert(payload.end(), line.begin(), line.end());
    for (const auto& c : connections_) {
        if (c->watching) {
            send(*c, MessageType::ControlReply, payload);
        }
    }
}

void Daemon::dispatch(const std::vector<Notification>& calls) {
    for (const Notification& call : calls) {
        tellWatchers(call);
        const pc98::FarPtr address = core_.slot(call.slot);
        char ah[4];
        std::snprintf(ah, sizeof(ah), "%02X", call.regs.ah());
        std::string line = "CALL slot" + std::to_string(call.slot) + " " + formatFar(address) +
                           " ah=" + ah + " -> ";
        if (address.isNull()) {
            journal(line + "none");
            continue;
        }
        if (address.segment == layout::Segment) {
            journal(line + "resident");
            continue;
        }
        // Only a live program's own segment is called; anything else is a program gone.
        Connection* owner = nullptr;
        for (const auto& c : connections_) {
            if (c->role == pc98::wire::Role::Program && c->codeSegment == address.segment &&
                !c->closing) {
                owner = c.get();
            }
        }
        if (owner == nullptr) {
            journal(line + "gone");
            continue;
        }
        journal(line + "client " + std::to_string(owner->id));
        pc98::wire::Call message;
        message.id = nextCallId_++;
        message.address = address;
        message.regs = call.regs;
        send(*owner, MessageType::Call, pc98::wire::encodeCall(message));
    }
}

int Daemon::run() {
    while (!stopping_) {
        std::vector<pollfd> fds;
        fds.push_back({signalFd_.get(), POLLIN, 0});
        fds.push_back({listenFd_.get(), POLLIN, 0});
        fds.push_back({player_ ? player_->outputFd() : -1, POLLIN, 0});
        for (const auto& c : connections_) {
            fds.push_back(
                {c->fd.get(), static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        }
        std::optional<std::uint64_t> deadline = core_.nextDeadline();
        if (auto kill = player_ ? player_->nextDeadline() : std::nullopt) {
            deadline = std::min(deadline.value_or(*kill), *kill);
        }
        if (stateDueMs_) {
            deadline = std::min(deadline.value_or(*stateDueMs_), *stateDueMs_);
        }
        for (const auto& c : connections_) {
            if (!c->greeted) {
                deadline = std::min(deadline.value_or(std::numeric_limits<std::uint64_t>::max()),
                                    c->acceptedMs + GreetingTimeoutMs);
            }
        }
        int timeout = -1;
        if (deadline) {
            const std::uint64_t now = nowMs();
            timeout = *deadline <= now
                          ? 0
                          : static_cast<int>(std::min<std::uint64_t>(*deadline - now, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            return 1;
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            while (::read(signalFd_.get(), &info, sizeof(info)) > 0) {
                if (info.ssi_signo == SIGCHLD) {
                    reapChildren();
                } else {
                    stopping_ = true;
                }
            }
        }
        if (fds[1].revents != 0) {
            accept();
        }
        if (fds[2].revents != 0) {
            player_->readOutput();
        }
        // Connections accepted above have no entry in fds yet; they are polled next turn.
        constexpr std::size_t FirstConnection = 3;
        for (std::size_t i = FirstConnection; i < fds.size(); ++i) {
            Connection& connection = *connections_[i - FirstConnection];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!readFrom(connection)) {
                    connection.closing = true;
                }
            }
            if (fds[i].revents & POLLOUT) {
                flush(connection);
            }
        }
        const std::uint64_t now = nowMs();
        for (const auto& c : connections_) {
            if (!c->greeted && !c->closing && now >= c->acceptedMs + GreetingTimeoutMs) {
                journal("BAD client " + std::to_string(c->id) + " dropped: no greeting within " +
                        std::to_string(GreetingTimeoutMs / 1000) + " s");
                c->closing = true;
            }
        }
        std::vector<std::string> lines;
        const auto calls = core_.advance(now, lines);
        for (const auto& line : lines) {
            journal("CLOCK " + line);
        }
        dispatch(calls);
        if (player_) {
            player_->killOverdue(now);
            player_->follow(core_, nowMs());
        }
        saveStateIfChanged(nowMs(), false);
        std::erase_if(connections_, [&](const auto& c) {
            if (c->closing) {
                if (c->role == pc98::wire::Role::Program) {
                    journal("LINK client " + std::to_string(c->id) + " gone");
                }
                return true;
            }
            return false;
        });
    }
    if (player_) {
        player_->stopAll();
    }
    saveStateIfChanged(nowMs(), true);
    for (auto& c : connections_) {
        flush(*c);
    }
    return 0;
}

} // namespace klang
