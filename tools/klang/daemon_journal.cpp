// The journal of what the daemon served, kept to about its last mebibyte.
#include "tools/klang/daemon.h"
#include "tools/klang/daemon_connection.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace klang {

namespace {

// The journal is kept to about its last mebibyte: past the cap, the newest half stays.
constexpr std::size_t JournalCap = 1 << 20;
constexpr std::size_t JournalKeep = JournalCap / 2;

} // namespace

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

} // namespace klang
