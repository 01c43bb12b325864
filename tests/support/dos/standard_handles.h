// Stand-ins for what a DOS's standard handles lead to in tests: a pipe whose read end
// collects what was written, and a console sink that records it.
#pragma once

#include "platform/dos/dos.h"

#include <cstddef>
#include <fcntl.h>
#include <span>
#include <string>
#include <unistd.h>

namespace pc98::test {

// Both ends closed with it.
class OutputPipe {
public:
    OutputPipe() { ok_ = ::pipe2(fds_, O_CLOEXEC) == 0; }
    ~OutputPipe() {
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    bool ok() const { return ok_; }
    int writeEnd() const { return fds_[1]; }
    // Closes the write end and returns everything written to it.
    std::string drain() {
        ::close(fds_[1]);
        fds_[1] = -1;
        std::string out;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

class RecordingSink : public ConsoleSink {
public:
    void writeConsole(std::span<const std::uint8_t> bytes) override {
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void flushConsole() override { flushed = text; }
    std::string text;
    std::string flushed; // what had come at the last flush
};

} // namespace pc98::test
