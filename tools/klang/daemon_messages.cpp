// The messages of a greeted peer, by type: the requests of interrupts EDh and EEh, the
// resident memory, call returns and pings.
#include "tools/klang/daemon.h"
#include "tools/klang/daemon_connection.h"

#include <string>

namespace klang {

namespace {

using pc98::wire::Frame;
using pc98::wire::MessageType;

// A peer is dropped after this many malformed messages in a row, so that broken peers
// cannot hold connections.
constexpr unsigned MaxMalformedInARow = 8;

} // namespace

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
    std::uint8_t ok = 0;
    std::span<const std::uint8_t> bytes;
    const auto range = pc98::wire::decodeReadMemory(frame.payload);
    if (!range) {
        malformed(connection, "malformed memory read");
    } else if (const auto memory = core_.memory();
               range->offset <= memory.size() && range->length <= memory.size() - range->offset) {
        ok = 1;
        bytes = memory.subspan(range->offset, range->length);
    } else {
        journal("BAD client " + std::to_string(connection.id) +
                ": read outside the resident memory");
    }
    // Sent from the memory itself: send() copies only what the socket does not take.
    send(connection, MessageType::MemoryData, std::span(&ok, 1), bytes);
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

} // namespace klang
