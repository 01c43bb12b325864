// Test fixture: `klang watch` running against a daemon, its output read line by line.
//
//   klc::testing::KlangWatch watch(daemon);
//   ASSERT_TRUE(watch.ready()) << watch.error();   // the daemon counts it as a watcher
//   daemon.hotKey("next");
//   auto line = watch.nextLine(std::chrono::seconds(5));
#pragma once

#include "tests/support/klang/klang_daemon.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace klc::testing {

class KlangWatch {
public:
    explicit KlangWatch(const KlangDaemon& daemon);
    ~KlangWatch(); // interrupts it (SIGINT), as a user would
    KlangWatch(const KlangWatch&) = delete;
    KlangWatch& operator=(const KlangWatch&) = delete;

    // True once the daemon has it among its watchers.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    // The next line it prints (without its newline); nullopt when none comes within
    // `timeout` or it ended.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
    // Waits (bounded) for it to end; its exit status, -1 if it did not end or was killed.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::string error_;
    bool ready_ = false;
};

} // namespace klc::testing
