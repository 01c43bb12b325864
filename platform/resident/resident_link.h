// The link to the resident player daemon: installs interrupt EDh (the player's entry)
// and EEh (the timer service) in a machine, maps the player's resident memory at its
// far addresses, and runs the player's far calls (notifications) on a listener thread.
//
// Without a daemon (or with a runtime directory that other users can enter) the link
// stays unconnected and the vectors stay 0000:0000, as on a machine where nothing is
// resident.
//
// Construct the link before the program adds its own far procedures: it sets the
// machine's code segment to the one the player knows this program by.
#pragma once

#include "platform/machine/machine.h"
#include "platform/resident/local_socket.h"
#include "platform/resident/wire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace pc98 {

struct ResidentLinkOptions {
    // Empty: runtimeDirectory().
    std::string runtimeDir;
    // Resolves the name a program hands to addSong to the host file, in the program's
    // current DOS directory (the program passes pc98::dos().hostPath). Unset: no name
    // resolves, and the player answers "file not found".
    std::function<std::optional<std::string>(std::string_view dosName)> hostPath;
    // Called on the listener thread after each notification has run (the program passes
    // pc98::keyboard().wake()).
    std::function<void()> wake;
    // How long a request waits for the player's answer before the link gives the player
    // up (the request fails, and so does every later one).
    std::chrono::milliseconds replyTimeout{30000};
};

class ResidentMemory;

class ResidentLink {
public:
    ResidentLink(Machine& machine, ResidentLinkOptions options);
    ~ResidentLink();
    ResidentLink(const ResidentLink&) = delete;
    ResidentLink& operator=(const ResidentLink&) = delete;

    // True while the daemon answers; false when none was found or it has gone away.
    bool connected() const { return connected_.load(std::memory_order_acquire); }
    // Why the link is not connected.
    const std::string& error() const { return error_; }
    const std::string& socketPath() const { return socketPath_; }
    FarPtr entry() const { return entry_; }
    std::uint16_t codeSegment() const { return welcome_.codeSegment; }

    // A bare round trip on the link's socket (a measure for the cost of one request).
    bool ping();
    // Notifications run so far (listener thread counts, any thread reads).
    unsigned notificationsRun() const { return notificationsRun_.load(std::memory_order_acquire); }
    // Messages sent to the daemon and answered so far (requests, memory reads and
    // writes, pings).
    unsigned roundTrips() const { return roundTrips_.load(std::memory_order_acquire); }
    // Bytes of the player's memory that reads have carried so far.
    std::uint64_t memoryBytesRead() const {
        return memoryBytesRead_.load(std::memory_order_relaxed);
    }

private:
    friend class ResidentMemory;

    void connect(Machine& machine);
    void forwardRequest(Registers& regs);
    void forwardTimer(Registers& regs);
    // Sends one frame and waits for the reply of type `expected`; nullopt when the link
    // is down.
    std::optional<wire::Frame> exchange(wire::MessageType type,
                                        std::span<const std::uint8_t> payload,
                                        wire::MessageType expected);
    void readLoop(); // reader thread: cuts frames, hands replies over, queues calls
    void callLoop(); // listener thread: runs the far calls

    Machine* machine_ = nullptr;
    ResidentLinkOptions options_;
    std::string error_;
    std::string socketPath_;
    UniqueFd fd_;
    wire::Welcome welcome_;
    FarPtr entry_;
    FarPtr timerEntry_;
    std::uint16_t previousCodeSegment_ = 0;
    std::unique_ptr<ResidentMemory> memory_;
    bool mapped_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<unsigned> notificationsRun_{0};
    std::atomic<unsigned> roundTrips_{0};
    std::atomic<std::uint64_t> memoryBytesRead_{0};

    // One request at a time; the reply slot is filled by the reader thread.
    std::mutex requestLock_;
    std::mutex replyLock_;
    std::condition_variable replyReady_;
    std::optional<wire::Frame> reply_; // guarded by replyLock_
    bool readerDone_ = false;          // guarded by replyLock_

    std::mutex sendLock_;

    std::mutex callLock_;
    std::condition_variable callReady_;
    std::deque<wire::Call> calls_; // guarded by callLock_
    bool stopCalls_ = false;       // guarded by callLock_

    std::thread reader_;
    std::thread listener_;
};

} // namespace pc98
