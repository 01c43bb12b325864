/*
 * Builds a temporary host directory, maps it to a drive through an environment variable, and
 * starts a HostDos on that environment. The DOS is then installed as the current service until the
 * sandbox goes away. The file helpers bypass the DOS and work directly on the host directory, so a
 * test can prepare or check files independently of the code it exercises.
 */
#include "tests/support/dos/dos_sandbox.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>

extern char** environ;

namespace pc98::test {

namespace {

constexpr std::string_view DriveVariablePrefix = "PC98_DRIVE_";

std::string makeTemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/klc-dos-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so it needs the string's own buffer.
    // An empty result means that no directory was made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    // Symbolic links are resolved, so root() is the real path even if TMPDIR leads through a link.
    return ::realpath(pattern.c_str(), resolved) != nullptr ? resolved : pattern;
}

} // namespace

DosSandbox::DosSandbox(char drive, std::vector<std::pair<std::string, std::string>> environment)
    : drive_(drive), root_(makeTemporaryDirectory()) {
    // For drive 'C' this adds PC98_DRIVE_C with the new directory as its value.
    environment.emplace_back(std::string(DriveVariablePrefix) + drive, root_);
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        // Drives are only those the test names: the developer's own mappings stay out.
        bool replaced = text.substr(0, DriveVariablePrefix.size()) == DriveVariablePrefix;
        for (const auto& [name, value] : environment) {
            // The '=' must follow directly: the name PATH replaces "PATH=/bin" but leaves
            // "PATHEXT=x". The size test keeps the index within the text.
            if (text.size() > name.size() && text.substr(0, name.size()) == name &&
                text[name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    dos_.emplace(HostDosConfig::fromEnvironment(std::move(entries), root_));
    installed_.emplace(*dos_);
}

DosSandbox::~DosSandbox() {
    // The service goes before the DOS it was built on, and the directory only after both.
    installed_.reset();
    dos_.reset();
    if (!root_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

std::string DosSandbox::hostPath(std::string_view relative) const {
    return root_ + "/" + std::string(relative);
}

bool DosSandbox::makeDirectory(std::string_view relative) const {
    std::error_code error;
    std::filesystem::create_directories(hostPath(relative), error);
    // A directory that already exists is no error, so this still returns true.
    return !error;
}

bool DosSandbox::writeFile(std::string_view relative, std::string_view bytes) const {
    std::filesystem::path path = hostPath(relative);
    std::error_code error;
    // A failure here is not checked by itself; the open below then fails and gives false.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool DosSandbox::writeScript(std::string_view relative, std::string_view body) const {
    if (!writeFile(relative, "#!/bin/sh\n" + std::string(body))) {
        return false;
    }
    return ::chmod(hostPath(relative).c_str(), 0755) == 0;
}

bool DosSandbox::setModificationTime(std::string_view relative, std::int64_t seconds) const {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, hostPath(relative).c_str(), times, 0) == 0;
}

std::optional<std::string> DosSandbox::readFile(std::string_view relative) const {
    std::ifstream in(hostPath(relative), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file gives an empty string, while nullopt means that the file could not be opened.
    return bytes.str();
}

bool DosSandbox::existsOnHost(std::string_view relative) const {
    std::error_code error;
    return std::filesystem::exists(hostPath(relative), error);
}

} // namespace pc98::test
