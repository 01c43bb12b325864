// The connection pools: accepting peers, their rooms by role, reading their frames and
// writing to them.
#include "tools/klang/daemon.h"
#include "tools/klang/daemon_connection.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace klang {

namespace {

using pc98::wire::Frame;
using pc98::wire::FrameReader;
using pc98::wire::MessageType;

// Programs and control peers (watchers, status readers) have rooms of their own, so that
// idle watchers never lock a program out. Past its room a peer is told why and closed; the
// accept limit covers both rooms and the peers yet to greet.
constexpr std::size_t MaxPrograms = 64;
// Kept apart from the programs' room, so 64 idle watchers still leave all 64 program places free.
constexpr std::size_t MaxControls = 64;
// Comes to 144. With both rooms full, 16 more peers can still be accepted and wait to greet; which
// room a peer belongs to is known only once it has named its role.
constexpr std::size_t MaxConnections = MaxPrograms + MaxControls + 16;
// A client that does not read its notifications is dropped rather than buffered forever.
constexpr std::size_t MaxPendingOutput = 1 << 20;
constexpr std::size_t ReadChunk = 0x10000;

} // namespace

// Walks the segments 0400h to 07FFh in a ring, starting after the one tried last, so a segment
// just given up is not the next to be handed out. Returns 0 when every segment is taken; 0 lies
// outside the range and so can stand for "none", both here and in a connection that has no
// segment.
std::uint16_t Daemon::assignCodeSegment() {
    // A segment that a slot still names (a program that died with its handlers installed)
    // is never handed out again, so a stale address can never reach a new program.
    for (std::uint16_t tries = 0; tries < CodeSegmentCount; ++tries) {
        const auto segment = static_cast<std::uint16_t>(FirstCodeSegment + nextCodeSegment_);
        // Advanced even when the segment turns out to be taken. After 3FFh, which gives 07FFh, it
        // wraps to 0 and the next try is 0400h.
        nextCodeSegment_ = static_cast<std::uint16_t>((nextCodeSegment_ + 1) % CodeSegmentCount);
        // Control peers and peers yet to greet hold segment 0 and never match. A closing
        // connection counts as live for as long as it is in the list.
        const bool live = std::any_of(connections_.begin(), connections_.end(),
                                      [&](const auto& c) { return c->codeSegment == segment; });
        if (!live && core_.slot(1).segment != segment && core_.slot(2).segment != segment) {
            // Entry 0 stands for 0400h. The mark lets namesProgramGone tell the segment of a
            // former program from one that no program was given.
            segmentHandedOut_[segment - FirstCodeSegment] = true;
            return segment;
        }
    }
    return 0;
}

// Takes waiting peers until accept4 fails, so one wake-up can empty the queue. The listening
// socket has to be non-blocking, or the last call would hold up the daemon's thread.
void Daemon::accept() {
    for (;;) {
        pc98::UniqueFd fd(
            ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            return;
        }
        const auto uid = pc98::peerUserId(fd.get());
        // A peer whose user cannot be determined is refused like one of another user. Leaving the
        // loop body closes the descriptor, as `fd` still owns it.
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
        // Until greet accepts it, the peer is not greeted and has the default role Control, so it
        // counts towards MaxConnections but towards neither room.
        connections_.push_back(std::move(connection));
    }
}

// Works on the bare descriptor because accept refuses a peer before there is a Connection for it.
void Daemon::refuseCrowded(int fd, std::size_t room) {
    // Told why, as a control command's failure, in the one write the socket takes.
    const std::string reason = "too many connections (" + std::to_string(room) + ")\n";
    // The leading 0 is the failure status, as in the replies of handleControl.
    std::vector<std::uint8_t> payload{0};
    payload.insert(payload.end(), reason.begin(), reason.end());
    const auto frame = pc98::wire::encodeFrame(MessageType::ControlReply, payload);
    // Whether the peer takes it or not, the connection closes.
    static_cast<void>(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

// Keeps frames in order: one goes straight to the socket only when nothing is waiting, otherwise
// it is queued behind the older bytes. On failure the connection is only marked closing, not
// removed, so the caller's reference stays valid.
void Daemon::send(Connection& connection, MessageType type, std::span<const std::uint8_t> payload,
                  std::span<const std::uint8_t> more) {
    if (connection.closing) {
        return;
    }
    const auto length = static_cast<std::uint32_t>(payload.size() + more.size());
    // The type, then the length of both payload parts together, low byte first: a length of 0102h
    // goes out as 02 01 00 00.
    const std::uint8_t header[pc98::wire::HeaderSize] = {
        static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(length),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 24)};
    const std::span<const std::uint8_t> parts[] = {header, payload, more};
    std::size_t sent = 0;
    if (connection.out.empty()) {
        // Straight from where the frame's parts lie: a read of the resident memory is not
        // copied once more on its way out. Only what the socket does not take waits.
        iovec pieces[3];
        for (std::size_t i = 0; i < 3; ++i) {
            // iovec has no const form; sendmsg only reads from these pieces.
            pieces[i].iov_base = const_cast<std::uint8_t*>(parts[i].data());
            pieces[i].iov_len = parts[i].size();
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = 3;
        ssize_t rc = 0;
        do {
            rc = ::sendmsg(connection.fd.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            connection.closing = true;
            return;
        }
        // A full socket gives -1, which counts as nothing sent, and the whole frame is queued
        // below.
        sent = rc > 0 ? static_cast<std::size_t>(rc) : 0;
    }
    // Skips what the socket took, part by part. With a header of 5 bytes, a payload of 10 and 100
    // more, of which 12 were sent, it skips 5, 7 and 0, and queues the last 3 payload bytes and
    // all of the 100.
    for (const auto part : parts) {
        const std::size_t skip = std::min(sent, part.size());
        sent -= skip;
        connection.out.insert(connection.out.end(),
                              part.begin() + static_cast<std::ptrdiff_t>(skip), part.end());
    }
    if (connection.out.size() > MaxPendingOutput) {
        journal("LINK client " + std::to_string(connection.id) + " dropped: not reading");
        connection.closing = true;
        return;
    }
    flush(connection);
}

// Writes until the queue is empty or the socket is full; what is left waits for a later call. A
// write may end in the middle of a frame, since the queue is a plain run of bytes.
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

// Reads until the socket is empty and then returns true. False means the connection is finished:
// the peer closed it, a read failed, a frame was malformed, or a handler marked it closing.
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
        // One read may bring several frames or only a piece of one; an unfinished frame waits in
        // the reader for the next bytes.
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
            // Checked after each frame, so that frames already received behind the one that ended
            // the connection are not served.
            if (connection.closing) {
                return false;
            }
        }
    }
}

// Takes a peer's first frame, which must be a Hello naming its role, and answers with a Welcome. A
// refused peer is marked closing and gets no Welcome.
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
    // This peer is not yet marked greeted, so it does not count itself: with 63 places taken it
    // gets the last one, with 64 it is refused.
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
    // Only programs need a segment of their own, for the addresses of their handlers; a control
    // peer keeps 0.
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

bool Daemon::namesProgramGone(pc98::FarPtr address) const {
    // The range is tested first because the last test indexes by the distance from 0400h, which
    // must stay within the table.
    if (address.segment < FirstCodeSegment ||
        address.segment >= FirstCodeSegment + CodeSegmentCount ||
        !segmentHandedOut_[address.segment - FirstCodeSegment]) {
        return false;
    }
    // A closing connection counts as gone here, although assignCodeSegment still treats its
    // segment as taken.
    return std::none_of(connections_.begin(), connections_.end(), [&](const auto& c) {
        return c->codeSegment == address.segment && !c->closing;
    });
}

} // namespace klang
