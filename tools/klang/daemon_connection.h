// What the daemon knows of one peer on its socket, shared by the parts of the daemon
// that accept, read, answer and call its peers.
#pragma once

#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"
#include "tools/klang/daemon.h"

#include <cstdint>
#include <vector>

namespace klang {

// The per-connection code segments: below the player's memory, away from the machine's
// default code segment 0800h.
constexpr std::uint16_t FirstCodeSegment = 0x0400;
constexpr std::uint16_t CodeSegmentCount = 0x0400;

struct Daemon::Connection {
    pc98::UniqueFd fd;
    pc98::wire::FrameReader reader;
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

} // namespace klang
