// Host side of the resident link: the private runtime directory where resident daemons
// listen, and the Unix stream sockets between them and the programs.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pc98 {

// PC98_RUNTIME_DIR, else $XDG_RUNTIME_DIR/pc98, else /tmp/pc98-$UID.
std::string runtimeDirectory();

// The socket of the resident player in `directory`.
std::string playerSocketPath(std::string_view directory);

// True when `directory` is a real directory (not a symbolic link) owned by this user
// that no one else can enter or list; otherwise false with the reason in `why`.
bool isPrivateDirectory(const std::string& directory, std::string* why = nullptr);

// Creates `directory` with mode 0700 when it is missing (its parent must exist), then
// checks it as isPrivateDirectory does.
bool makePrivateDirectory(const std::string& directory, std::string* why = nullptr);

// Connects to the Unix stream socket at `path`; an invalid fd when that fails.
UniqueFd connectLocal(const std::string& path, std::string* why = nullptr);

// The same without ever waiting: a listener whose queue is full (a daemon that has stopped
// accepting) fails at once. The socket is left non-blocking.
UniqueFd connectLocalNow(const std::string& path, std::string* why = nullptr);

// Writes all of `bytes` (retrying on EINTR and short writes). False when the peer is
// gone.
bool sendAll(int fd, std::span<const std::uint8_t> bytes);

// The user id of the peer of a connected Unix socket.
std::optional<uid_t> peerUserId(int fd);

} // namespace pc98
