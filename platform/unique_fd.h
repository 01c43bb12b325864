// One owner for one host file descriptor: closed when the owner goes, handed on by move.
#pragma once

#include <unistd.h>
#include <utility>

namespace pc98 {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        static_cast<void>(reset(other.release()));
        return *this;
    }
    ~UniqueFd() { static_cast<void>(reset()); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and takes `fd`. The result is close()'s, for
    // the callers that must report a failed close (a file whose last write failed).
    int reset(int fd = -1) {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = fd;
        return rc;
    }

private:
    int fd_ = -1;
};

} // namespace pc98
