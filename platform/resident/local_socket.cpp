/*
 * Picks the directory and socket path at which a player listens, checks that the directory belongs
 * to this user alone, and opens and writes the stream socket. A caller checks the directory, then
 * connects, then asks for the peer's user id, since a path check alone says nothing about the
 * process at the other end. Failures come back as false, an empty optional or an invalid
 * descriptor, with the reason in `why` when the caller passed one.
 */
#include "platform/resident/local_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pc98 {

std::string runtimeDirectory() {
    if (const char* dir = std::getenv("PC98_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/pc98";
    }
    return "/tmp/pc98-" + std::to_string(::getuid());
}

std::string playerSocketPath(std::string_view directory) {
    return std::string(directory) + "/klang.sock";
}

bool isPrivateDirectory(const std::string& directory, std::string* why) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the S_ISDIR test below even when it
    // points at a good directory.
    if (::lstat(directory.c_str(), &st) != 0) {
        if (why != nullptr) {
            *why = directory + ": " + std::strerror(errno);
        }
        return false;
    }
    const char* problem = nullptr;
    if (!S_ISDIR(st.st_mode)) {
        problem = "not a directory";
    } else if (st.st_uid != ::geteuid()) {
        problem = "owned by another user";
    } else if ((st.st_mode & 077) != 0) {
        // One group or other bit is enough: 0750 & 077 is 050, so group access alone is refused.
        problem = "other users can enter it (mode must be 0700)";
    }
    if (problem != nullptr) {
        if (why != nullptr) {
            *why = directory + ": " + problem;
        }
        return false;
    }
    return true;
}

bool makePrivateDirectory(const std::string& directory, std::string* why) {
    // An existing entry is no error here, but mkdir leaves its mode and owner as they are, so the
    // check below decides for it as well.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why != nullptr) {
            *why = directory + ": " + std::strerror(errno);
        }
        return false;
    }
    return isPrivateDirectory(directory, why);
}

namespace {

UniqueFd connectTo(const std::string& path, std::string* why, int flags) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the closing zero too: with its 108 bytes on Linux, 107 characters fit and
    // 108 do not.
    if (path.size() >= sizeof(address.sun_path)) {
        if (why != nullptr) {
            *why = path + ": socket path too long";
        }
        return UniqueFd();
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    if (!fd.valid()) {
        if (why != nullptr) {
            *why = std::string("socket: ") + std::strerror(errno);
        }
        return fd;
    }
    int rc = 0;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (why != nullptr) {
            *why = path + ": " +
                   (errno == EAGAIN ? std::string("the daemon there accepts no connection")
                                    : std::string(std::strerror(errno)));
        }
        return UniqueFd();
    }
    return fd;
}

} // namespace

UniqueFd connectLocal(const std::string& path, std::string* why) {
    return connectTo(path, why, 0);
}

UniqueFd connectLocalNow(const std::string& path, std::string* why) {
    return connectTo(path, why, SOCK_NONBLOCK);
}

bool sendAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a lost peer show up as an error here instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<uid_t> peerUserId(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace pc98
