// The link to the resident player daemon: installs interrupt EDh (the player's entry)
// and EEh (the timer service) in a machine, maps the player's resident memory at its
// far addresses, and runs the player's far calls (notifications) on a listener thread.
//
// Without a daemon (or with a runtime directory that other users can enter) the link
// stays unconnected and the vectors stay 0000:0000, as on a machine where nothing is
// resident.
//
// A player that does not answer a request within the reply timeout is given up, and so is
// one whose connection ends: that request and every later one fail with carry set and
// AL = LinkLostError, at once, while the link looks for a player in the runtime directory
// again. When one answers, the link takes it up as the same player: it writes back what
// the program last wrote into its memory (the notification slots) and runs the new
// player's calls in the program's procedures. The program keeps its code segment; the
// link translates the far addresses of that segment in whole 4-byte writes (a slot) to
// the segment the new player knows the program by, and back when the program reads them.
//
// A player taken up after a loss may hold other songs than the one the program knew,
// and a request whose answer was lost may or may not have been carried out: once the new
// player is taken up, the link calls each of the program's procedures that the program
// put into the player's memory (the notification slots), once, with AH = RelinkCall, as
// the player calls them when something has changed.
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
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pc98 {

// AL of a request that failed because the link has no player that answers.
inline constexpr std::uint8_t LinkLostError = 0xFF;
// AH of the link's own call into the program's procedures after it has taken up a player
// again (no player calls with it).
inline constexpr std::uint8_t RelinkCall = 0xFF;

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
    // How long the greeting and each request wait for the player's answer before the link
    // gives the player up.
    std::chrono::milliseconds replyTimeout{2000};
    // How long a link that has lost its player waits between two looks for one.
    std::chrono::milliseconds reconnectInterval{500};
};

class ResidentMemory;

class ResidentLink {
public:
    ResidentLink(Machine& machine, ResidentLinkOptions options);
    ~ResidentLink();
    ResidentLink(const ResidentLink&) = delete;
    ResidentLink& operator=(const ResidentLink&) = delete;

    // True while a player answers; false when none was found or it has been lost.
    bool connected() const { return connected_.load(std::memory_order_acquire); }
    // Why the link is not connected.
    std::string error() const;
    // What the player said when it last turned this link away ("too many connections
    // (64)": it has no room for another program), as printable ASCII without the line
    // end; empty when no player refused it since it was last connected.
    std::string lastRefusal() const;
    const std::string& socketPath() const { return socketPath_; }
    FarPtr entry() const { return entry_; }
    // The segment of the program's far procedures: the one the first player gave.
    std::uint16_t codeSegment() const { return programSegment_; }
    // Players that have greeted this link: 1 after the first, one more for each player
    // taken up after a loss.
    unsigned connections() const { return connections_.load(std::memory_order_acquire); }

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
    using Clock = std::chrono::steady_clock;

    // A player that has greeted, before the link takes it up.
    struct Greeted {
        UniqueFd fd;
        wire::FrameReader frames;
        wire::Welcome welcome;
    };
    struct QueuedCall {
        wire::Call call;
        std::uint64_t generation;    // of the connection that made it
        std::uint16_t playerSegment; // the program's segment as that player knows it
        bool fromLink = false;       // the link's RelinkCall: no player waits for its return
    };

    void connect(Machine& machine);
    // Connects and waits for the welcome; nullopt (the reason in `why`) when no player
    // answers in time or the link stops, and when the player refuses the link (then
    // also what it said, in `refusal`).
    std::optional<Greeted> greet(std::string& why, std::string& refusal);
    // Reads frames until one of type `expected` arrives by `deadline`; calls read
    // meanwhile are queued as those of `generation`. A refusal read in its place goes
    // into `refusal` (when given).
    std::optional<wire::Frame> awaitFrame(Greeted& player, wire::MessageType expected,
                                          Clock::time_point deadline, std::uint64_t generation,
                                          std::string* refusal = nullptr);
    // Takes up a player found after a loss: the program's writes go back into its memory.
    bool takeUp(Greeted& player, std::uint64_t generation);
    void forwardRequest(Registers& regs);
    void forwardTimer(Registers& regs);
    // Sends one frame and waits for the reply of type `expected`; nullopt when the link
    // is down, or the player does not answer in time (it is given up then).
    std::optional<wire::Frame> exchange(wire::MessageType type,
                                        std::span<const std::uint8_t> payload,
                                        wire::MessageType expected);
    // The same for a caller that holds requestLock_. The thread that asks reads the reply
    // from the socket itself, holding readLock_ (taken into `reading`); the payload lies
    // in frames_ and stays good while `reading` is held.
    std::optional<std::span<const std::uint8_t>>
    exchangeLocked(wire::MessageType type, std::span<const std::uint8_t> payload,
                   wire::MessageType expected, std::unique_lock<std::mutex>& reading);
    // Reads the connection `fd` of `generation` until a frame other than a call is in,
    // queueing the calls before it; nullopt (the player given up) when none comes by
    // `deadline` or the connection ends. The caller holds readLock_.
    std::optional<wire::FrameView> awaitReply(int fd, std::uint64_t generation,
                                              std::uint16_t playerSegment,
                                              Clock::time_point deadline);
    // Queues the calls among the complete frames left behind a reply (under readLock_).
    void takeBufferedCalls(std::uint64_t generation, std::uint16_t playerSegment);
    // Whether the reader thread is woken by input on `fd` (it is not while a request
    // waits for its reply there, nor after its own wake-up until it has read).
    void watchInput(int fd, bool watched);
    void giveUp(std::uint64_t generation, const std::string& why);
    void readLoop(Greeted player); // reader thread: replies, calls, and finding a player again
    bool serve(Greeted& player, std::uint64_t generation); // false when the link stops
    void queueCall(std::span<const std::uint8_t> payload, std::uint64_t generation,
                   std::uint16_t segment);
    // The RelinkCall into each of the program's procedures in the player's memory.
    void queueRelinkCalls(std::uint64_t generation, std::uint16_t segment);
    void callLoop(); // listener thread: runs the far calls
    // Starts the listener thread unless it runs; called with callLock_ held by whoever
    // queues a call (the constructor while it greets, or the reader thread), so that the
    // destructor, which joins the reader first, sees the last word on it.
    void startListener();

    // The program's memory writes, remembered and translated (guarded by lock_).
    void rememberWrite(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> toPlayer(std::span<const std::uint8_t> bytes,
                                       std::uint16_t playerSegment) const;
    void fromPlayer(std::uint32_t offset, std::span<std::uint8_t> bytes);

    // Fixed once the constructor has connected.
    Machine* machine_ = nullptr;
    ResidentLinkOptions options_;
    std::string socketPath_;
    wire::Welcome welcome_; // the first player's greeting: the layout every player must keep
    std::uint16_t programSegment_ = 0;
    FarPtr entry_;
    FarPtr timerEntry_;
    std::uint16_t previousCodeSegment_ = 0;
    std::unique_ptr<ResidentMemory> memory_;
    std::uint32_t mappedSize_ = 0; // the constructor's, then the reader thread's
    bool mapped_ = false;

    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> connections_{0};
    std::atomic<unsigned> notificationsRun_{0};
    std::atomic<unsigned> roundTrips_{0};
    std::atomic<std::uint64_t> memoryBytesRead_{0};

    // One request at a time; the reader thread holds it to take up a new player, so that
    // a request and the translation of its addresses see one player. Taken first.
    std::mutex requestLock_;
    // Held by the thread that reads the connection's socket: the reader thread between
    // two requests, a request's own thread while it waits for its reply. The reader
    // thread closes a socket only while it holds it. Taken before sendLock_.
    std::mutex readLock_;
    wire::FrameReader frames_; // the current connection's stream (guarded by readLock_)
    UniqueFd inputReady_;      // epoll: input on the current connection, for the reader
    // Held while a frame is sent, so that the reader thread never closes the socket under
    // a sender. Taken before lock_.
    std::mutex sendLock_;
    mutable std::mutex lock_;
    std::condition_variable changed_; // the connection was lost, or stop
    int fd_ = -1;                     // the connection's socket (the reader owns it); -1: lost
    std::uint64_t generation_ = 0;    // counts connections
    std::uint16_t playerSegment_ = 0; // the program's segment as the current player knows it
    std::string error_;
    std::string refusal_;
    // What the program last wrote at each offset of the player's memory, as it wrote it.
    std::map<std::uint32_t, std::vector<std::uint8_t>> written_;

    std::mutex callLock_;
    std::condition_variable callReady_;
    std::deque<QueuedCall> calls_; // guarded by callLock_
    bool stopCalls_ = false;       // guarded by callLock_

    std::thread reader_;
    std::thread listener_; // from the first call the player makes on
};

} // namespace pc98
