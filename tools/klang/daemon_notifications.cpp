// The notification slots: the far calls the player makes, who gets them, and what the
// slots name.
#include "tools/klang/daemon.h"
#include "tools/klang/daemon_connection.h"
#include "tools/klang/watch_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace klang {

namespace {

using pc98::wire::MessageType;

} // namespace

// Builds the slot and client lines of the status text. The owner starts as "gone" and keeps that
// word unless the address is null, lies in the resident segment, or matches the code segment of a
// connection that is not closing.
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
    // Connections already marked closing are still in the list, so both counts leave them out.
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

// Sends the line as a ControlReply whose first byte is 1, the same ok byte a control command's
// reply carries, so the watching client reads it with the code it uses for any reply.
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

// Watchers hear of each call before its slot is looked at, so they see calls that reach no program
// too. The slot is read afresh for each call. Nothing waits for the program to return: callDone()
// only checks the message that reports it.
void Daemon::dispatch(const std::vector<Notification>& calls) {
    for (const Notification& call : calls) {
        tellWatchers(call);
        const pc98::FarPtr address = core_.slot(call.slot);
        // Room for two hex digits and the terminator: AH 05h becomes "05".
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
        // Each call sent takes the next id; calls that end as none, resident or gone use none up.
        message.id = nextCallId_++;
        message.address = address;
        message.regs = call.regs;
        send(*owner, MessageType::Call, pc98::wire::encodeCall(message));
    }
}

} // namespace klang
