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

namespace pc98 {

namespace {

class DirectoryStream {
public:
    explicit DirectoryStream(const std::string& path) : dir_(opendir(path.c_str())) {}
    ~DirectoryStream() {
        if (dir_ != nullptr) {
            closedir(dir_);
        }
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// char_traits<char> compares as unsigned char.
bool lessUnsigned(std::string_view a, std::string_view b) {
    return a.compare(b) < 0;
}

// Which of two host names sharing a DOS form DOS sees.
bool preferred(const HostName& a, const HostName& b) {
    if (a.hidden != b.hidden) {
        return !a.hidden;
    }
    return lessUnsigned(a.hostName, b.hostName);
}

} // namespace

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

HostDirectory::HostDirectory(const std::string& hostDirectory)
    : dir_(opendir(hostDirectory.c_str())) {
    if (dir_ == nullptr) {
        openError_ = errno;
    }
}

HostDirectory::~HostDirectory() {
    if (dir_ != nullptr) {
        closedir(dir_);
    }
}

bool HostDirectory::list(std::vector<HostName>& out, int& hostErrno) {
    out.clear();
    if (dir_ == nullptr) {
        hostErrno = openError_;
        return false;
    }
    while (true) {
        errno = 0;
        dirent* entry = readdir(dir_);
        if (entry == nullptr) {
            if (errno != 0) {
                hostErrno = errno;
                return false;
            }
            break;
        }
        if (std::optional<HostName> name = dosFormOf(entry->d_name)) {
            name->type = entry->d_type;
            out.push_back(std::move(*name));
        }
    }
    std::sort(out.begin(), out.end(), [](const HostName& a, const HostName& b) {
        const int order = a.dosName.compare(b.dosName); // as unsigned bytes
        return order != 0 ? order < 0 : preferred(a, b);
    });
    out.erase(
        std::unique(out.begin(), out.end(),
                    [](const HostName& a, const HostName& b) { return a.dosName == b.dosName; }),
        out.end());
    return true;
}

bool HostDirectory::statEntry(const std::string& hostName, struct stat& out) const {
    return dir_ != nullptr && ::fstatat(dirfd(dir_), hostName.c_str(), &out, 0) == 0;
}

bool HostDirectory::entryWritable(const std::string& hostName) const {
    return dir_ != nullptr && ::faccessat(dirfd(dir_), hostName.c_str(), W_OK, 0) == 0;
}

std::optional<HostName> findHostName(const std::string& hostDirectory, std::string_view dosName,
                                     int& hostErrno) {
    // The host name spelt as the DOS name is the one the rule picks whenever it is there:
    // names sharing a form differ only in the case of ASCII letters, upper case sorts
    // first, and it is no dot name. Files DOS programs create are spelt so.
    if (std::optional<std::string> exact = toHost(dosName)) {
        struct stat st {};
        std::optional<HostName> form = dosFormOf(*exact);
        if (form && !form->hidden && form->dosName == dosName &&
            ::lstat(joinHostPath(hostDirectory, *exact).c_str(), &st) == 0) {
            return form;
        }
    }
    DirectoryStream stream(hostDirectory);
    if (stream.get() == nullptr) {
        hostErrno = errno;
        return std::nullopt;
    }
    std::optional<HostName> best;
    while (true) {
        errno = 0;
        dirent* entry = readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                hostErrno = errno;
                return std::nullopt;
            }
            break;
        }
        std::optional<HostName> name = dosFormOf(entry->d_name);
        if (name && name->dosName == dosName && (!best || preferred(*name, *best))) {
            best = std::move(name);
        }
    }
    if (!best) {
        hostErrno = ENOENT;
    }
    return best;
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

// DOS keeps local time; the seconds are those of the local clock reading.
std::int64_t localSeconds(time_t hostTime) {
    std::tm local{};
    if (localtime_r(&hostTime, &local) == nullptr) {
        return hostTime;
    }
    return static_cast<std::int64_t>(timegm(&local));
}

} // namespace pc98
