#include "platform/dos/host_directory.h"

#include "platform/dos/codepage.h"
#include "platform/dos/dos_name.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pc98 {

DirectoryHandle::~DirectoryHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), failed_(std::exchange(other.failed_, 0)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(failed_, other.failed_);
    return *this;
}

int DirectoryHandle::fd(const std::string& hostDirectory) {
    if (fd_ < 0 && failed_ == 0) {
        fd_ = ::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        failed_ = fd_ < 0 ? errno : 0;
    }
    if (fd_ < 0) {
        errno = failed_;
    }
    return fd_;
}

std::optional<HostName> dosFormOf(std::string_view hostName) {
    if (hostName.empty() || hostName == "." || hostName == "..") {
        return std::nullopt;
    }
    HostName out;
    out.hostName = std::string(hostName);
    std::string_view visible = hostName;
    if (visible.front() == '.') {
        out.hidden = true;
        visible.remove_prefix(1);
    }
    std::optional<std::string> sjis = toDos(visible);
    if (!sjis || !isValidDosName(*sjis)) {
        return std::nullopt;
    }
    // A name whose Shift JIS form converts back to something else (a yen sign becomes
    // a backslash, for one) could not be opened again by that form. Plain ASCII is the
    // same on both sides.
    const bool ascii = std::all_of(visible.begin(), visible.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        std::optional<std::string> back = toHost(*sjis);
        if (!back || *back != visible) {
            return std::nullopt;
        }
    }
    out.dosName = upperCaseDos(*sjis);
    return out;
}

std::string joinHostPath(const std::string& directory, std::string_view name) {
    std::string out = directory;
    if (out.empty() || out.back() != '/') {
        out += '/';
    }
    out += name;
    return out;
}

std::string canonicalHostPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) {
        return buffer;
    }
    return path;
}

// DOS keeps local time; the seconds are those of the local clock reading, the host time
// moved by the local offset from UTC then.
std::int64_t localSeconds(time_t hostTime) {
    std::tm local{};
    if (localtime_r(&hostTime, &local) == nullptr) {
        return hostTime;
    }
    return static_cast<std::int64_t>(hostTime) + local.tm_gmtoff;
}

} // namespace pc98
