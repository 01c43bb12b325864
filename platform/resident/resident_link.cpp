#include "platform/resident/resident_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace pc98 {

namespace {

// Where resident programs live in the machine's address plan.
constexpr std::uint16_t ResidentSegmentBegin = 0x1000;
constexpr std::uint16_t ResidentSegmentEnd = 0x3000;
constexpr std::uint16_t CodeSegmentBegin = 0x0100;
constexpr std::uint16_t CodeSegmentEnd = 0x1000;
constexpr std::uint32_t MaxResidentMemory = 0x10000;
constexpr std::uint8_t AddSongFunction = 0x07;
constexpr std::size_t FarPointerSize = 4;
// How often a wait for a player's greeting looks whether the link is to stop.
constexpr auto StopCheck = std::chrono::milliseconds(50);
constexpr std::size_t ReadChunk = 0x10000;

// The upper bounds are exclusive for segments and offsets but inclusive for the size: memory of
// 0x800 bytes accepts an entry at 0x7FF and not at 0x800. The code segment range ends where the
// resident range begins, so the two segments can never be equal.
bool fitsTheMachine(const wire::Welcome& w) {
    return w.memorySegment >= ResidentSegmentBegin && w.memorySegment < ResidentSegmentEnd &&
           w.memorySize != 0 && w.memorySize <= MaxResidentMemory && w.entryOffset < w.memorySize &&
           w.timerOffset < w.memorySize && w.codeSegment >= CodeSegmentBegin &&
           w.codeSegment < CodeSegmentEnd;
}

// Blocking from now on, but a send waits at most `timeout`: a player that stops reading
// cannot hold a sender for longer than it may take to answer.
bool makeBlocking(int fd, std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(fd, F_GETFL);
    timeval limit{};
    // Whole seconds and the rest in microseconds: 2500 ms gives tv_sec 2 and tv_usec 500000. A
    // timeval of zero would mean no limit at all.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0;
}

std::uint16_t segmentOf(std::span<const std::uint8_t> farPointer) {
    return static_cast<std::uint16_t>(farPointer[2] | farPointer[3] << 8);
}

} // namespace

// The player's resident memory. Each read is one round trip that carries exactly the
// bytes asked for, so a program that reads its player's buffer in one piece pays for that
// piece only; writes go through at once and are remembered for a player taken up later.
class ResidentMemory : public MemoryRegion {
public:
    explicit ResidentMemory(ResidentLink& link) : link_(link) {}

    bool read(std::uint32_t offset, std::span<std::uint8_t> out) override {
        std::lock_guard request(link_.requestLock_);
        const auto length = static_cast<std::uint32_t>(out.size());
        {
            // The bytes go from where the socket's read put them straight into `out`.
            std::unique_lock<std::mutex> reading;
            const auto reply = link_.exchangeLocked(wire::MessageType::ReadMemory,
                                                    wire::encodeReadMemory({offset, length}),
                                                    wire::MessageType::MemoryData, reading);
            if (!reply || reply->size() != out.size() + 1 || (*reply)[0] != 1) {
                return false;
            }
            std::copy(reply->begin() + 1, reply->end(), out.begin());
        }
        link_.fromPlayer(offset, out);
        link_.memoryBytesRead_.fetch_add(length, std::memory_order_relaxed);
        return true;
    }

    bool write(std::uint32_t offset, std::span<const std::uint8_t> in) override {
        std::lock_guard request(link_.requestLock_);
        std::uint16_t playerSegment = 0;
        {
            std::lock_guard guard(link_.lock_);
            playerSegment = link_.playerSegment_;
        }
        wire::Writer message;
        message.put32(offset);
        message.putBytes(link_.toPlayer(in, playerSegment));
        std::unique_lock<std::mutex> reading;
        const auto reply = link_.exchangeLocked(wire::MessageType::WriteMemory, message.bytes(),
                                                wire::MessageType::WriteDone, reading);
        const bool ok = reply && reply->size() == 1 && (*reply)[0] == 1;
        reading = {};
        if (ok) {
            link_.rememberWrite(offset, in);
        }
        return ok;
    }

private:
    ResidentLink& link_;
};

ResidentLink::ResidentLink(Machine& machine, ResidentLinkOptions options)
    : machine_(&machine), options_(std::move(options)) {
    if (options_.runtimeDir.empty()) {
        options_.runtimeDir = runtimeDirectory();
    }
    socketPath_ = playerSocketPath(options_.runtimeDir);
    connect(machine);
}

std::string ResidentLink::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

std::string ResidentLink::lastRefusal() const {
    std::lock_guard guard(lock_);
    return refusal_;
}

void ResidentLink::connect(Machine& machine) {
    std::optional<Greeted> player = greet(error_, refusal_);
    if (!player) {
        return;
    }
    inputReady_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event input{};
    input.events = EPOLLIN | EPOLLONESHOT;
    input.data.fd = player->fd.get();
    if (!inputReady_.valid() ||
        ::epoll_ctl(inputReady_.get(), EPOLL_CTL_ADD, player->fd.get(), &input) != 0) {
        error_ = socketPath_ + ": the connection cannot be set up";
        return;
    }
    welcome_ = player->welcome;
    programSegment_ = welcome_.codeSegment;
    memory_ = std::make_unique<ResidentMemory>(*this);
    if (!machine.mapRegion(static_cast<std::uint32_t>(welcome_.memorySegment) << 4,
                           welcome_.memorySize, *memory_)) {
        error_ = "the player's memory overlaps memory already mapped";
        memory_.reset();
        return;
    }
    mappedSize_ = welcome_.memorySize;
    mapped_ = true;
    fd_ = player->fd.get();
    frames_ = std::move(player->frames);
    generation_ = 1;
    playerSegment_ = programSegment_;
    connected_.store(true, std::memory_order_release);
    connections_.store(1, std::memory_order_release);
    // The listener starts with the first call the player makes (startListener).
    reader_ =
        std::thread([this, first = std::move(*player)]() mutable { readLoop(std::move(first)); });

    entry_ = FarPtr(welcome_.memorySegment, welcome_.entryOffset);
    timerEntry_ = FarPtr(welcome_.memorySegment, welcome_.timerOffset);
    machine.registerFarProcedure(entry_, [this](Registers& regs) { forwardRequest(regs); });
    machine.registerFarProcedure(timerEntry_, [this](Registers& regs) { forwardTimer(regs); });
    previousCodeSegment_ = machine.codeSegment();
    machine.setCodeSegment(programSegment_);
    machine.setVector(0xED, entry_);
    machine.setVector(0xEE, timerEntry_);
}

namespace {

// The reason in a refusal (a control reply: u8 0, then text), kept to printable ASCII and
// a line's length: it may be shown on a terminal.
std::string refusalReason(std::span<const std::uint8_t> payload) {
    constexpr std::size_t Longest = 160;
    std::string reason;
    for (std::size_t i = 1; i < payload.size() && reason.size() < Longest; ++i) {
        const auto c = static_cast<char>(payload[i]);
        if (c == '\n') {
            break;
        }
        reason += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return reason;
}

} // namespace

std::optional<ResidentLink::Greeted> ResidentLink::greet(std::string& why, std::string& refusal) {
    if (!isPrivateDirectory(options_.runtimeDir, &why)) {
        return std::nullopt;
    }
    // Never waits for room in the queue of a daemon that has stopped accepting.
    Greeted player;
    player.fd = connectLocalNow(socketPath_, &why);
    if (!player.fd.valid()) {
        return std::nullopt;
    }
    // The daemon must be run by this user too.
    const auto uid = peerUserId(player.fd.get());
    if (!uid || *uid != ::geteuid()) {
        why = socketPath_ + ": the player there belongs to another user";
        return std::nullopt;
    }
    // A player without room says why before it closes the connection, at once or after
    // the greeting; what it said is read even when the greeting no longer went out.
    const bool greeted =
        sendAll(player.fd.get(), wire::encodeFrame(wire::MessageType::Hello,
                                                   wire::encodeHello(wire::Role::Program)));
    const auto frame = awaitFrame(player, wire::MessageType::Welcome,
                                  Clock::now() + options_.replyTimeout, 0, &refusal);
    if (!refusal.empty()) {
        why = socketPath_ + ": the player refused the connection: " + refusal;
        return std::nullopt;
    }
    if (!greeted) {
        why = socketPath_ + ": the player closed the connection";
        return std::nullopt;
    }
    if (!frame) {
        why = socketPath_ + ": the player did not answer";
        return std::nullopt;
    }
    const auto welcome = wire::decodeWelcome(frame->payload);
    if (!welcome || !fitsTheMachine(*welcome) || player.frames.buffered() != 0) {
        why = socketPath_ + ": the player's greeting is not understood";
        return std::nullopt;
    }
    if (!makeBlocking(player.fd.get(), options_.replyTimeout)) {
        why = socketPath_ + ": the connection cannot be set up";
        return std::nullopt;
    }
    player.welcome = *welcome;
    return player;
}

std::optional<wire::Frame> ResidentLink::awaitFrame(Greeted& player, wire::MessageType expected,
                                                    Clock::time_point deadline,
                                                    std::uint64_t generation,
                                                    std::string* refusal) {
    wire::Frame frame;
    std::uint8_t chunk[4096];
    for (;;) {
        const auto status = player.frames.next(frame);
        if (status == wire::FrameReader::Status::Ready) {
            if (frame.type == wire::MessageType::Call) {
                queueCall(frame.payload, generation, player.welcome.codeSegment);
                continue;
            }
            if (frame.type != expected) {
                if (refusal != nullptr && frame.type == wire::MessageType::ControlReply &&
                    !frame.payload.empty() && frame.payload[0] == 0) {
                    *refusal = refusalReason(frame.payload);
                }
                return std::nullopt;
            }
            return frame;
        }
        if (status == wire::FrameReader::Status::Malformed) {
            return std::nullopt;
        }
        const auto now = Clock::now();
        if (now >= deadline || stopping_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd ready{player.fd.get(), POLLIN, 0};
        const int rc = ::poll(
            &ready, 1,
            static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), StopCheck).count()));
        if (rc < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (rc <= 0) {
            continue;
        }
        const ssize_t got = ::recv(player.fd.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        player.frames.feed(std::span(chunk, static_cast<std::size_t>(got)));
    }
}

bool ResidentLink::takeUp(Greeted& player, std::uint64_t generation) {
    const wire::Welcome& w = player.welcome;
    // These addresses sit in the interrupt vectors and the registered procedures, so a player with
    // other ones cannot stand in. The size may differ, and so may the code segment, which is
    // translated.
    if (w.memorySegment != welcome_.memorySegment || w.entryOffset != welcome_.entryOffset ||
        w.timerOffset != welcome_.timerOffset) {
        std::lock_guard guard(lock_);
        error_ = socketPath_ + ": the player there keeps its memory elsewhere";
        return false;
    }
    if (w.memorySize != mappedSize_) {
        const std::uint32_t base = static_cast<std::uint32_t>(welcome_.memorySegment) << 4;
        machine_->unmapRegion(*memory_);
        if (!machine_->mapRegion(base, w.memorySize, *memory_)) {
            // Memory the program mapped meanwhile lies there: keep the old extent.
            static_cast<void>(machine_->mapRegion(base, mappedSize_, *memory_));
        } else {
            mappedSize_ = w.memorySize;
        }
    }
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> writes;
    {
        // The translated copies are made under lock_ and sent without it, so a slow player does
        // not block threads that need the lock.
        std::lock_guard guard(lock_);
        for (const auto& [offset, bytes] : written_) {
            writes.emplace_back(offset, toPlayer(bytes, w.codeSegment));
        }
    }
    for (const auto& [offset, bytes] : writes) {
        wire::Writer message;
        message.put32(offset);
        message.putBytes(bytes);
        if (!sendAll(player.fd.get(),
                     wire::encodeFrame(wire::MessageType::WriteMemory, message.bytes()))) {
            return false;
        }
        // The answer is awaited here and not through exchange(): this is the reader thread, the
        // only one that fills reply_, and it would be waiting for itself.
        const auto reply = awaitFrame(player, wire::MessageType::WriteDone,
                                      Clock::now() + options_.replyTimeout, generation);
        if (!reply || reply->payload != std::vector<std::uint8_t>{1}) {
            return false;
        }
    }
    return true;
}

ResidentLink::~ResidentLink() {
    // Set before lock_ is taken, so a reader about to install a player either sees the stop there
    // or has already published fd_ for the shutdown below.
    stopping_.store(true, std::memory_order_release);
    {
        std::lock_guard send(sendLock_);
        std::lock_guard guard(lock_);
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
        }
        changed_.notify_all();
    }
    // The reader goes first because it fills the call queue. The listener then runs what is left
    // in the queue before it ends, and only when both are gone are the procedures and the memory
    // taken out of the machine.
    if (reader_.joinable()) {
        reader_.join();
    }
    {
        std::lock_guard guard(callLock_);
        stopCalls_ = true;
    }
    callReady_.notify_all();
    if (listener_.joinable()) {
        listener_.join();
    }
    if (mapped_) {
        // A vector that has since been pointed elsewhere is left alone; only one that still holds
        // this link's entry is cleared.
        if (machine_->getVector(0xED) == entry_) {
            machine_->setVector(0xED, FarPtr());
        }
        if (machine_->getVector(0xEE) == timerEntry_) {
            machine_->setVector(0xEE, FarPtr());
        }
        machine_->removeFarProcedure(entry_);
        machine_->removeFarProcedure(timerEntry_);
        machine_->setCodeSegment(previousCodeSegment_);
        machine_->unmapRegion(*memory_);
    }
}

std::optional<wire::Frame> ResidentLink::exchange(wire::MessageType type,
                                                  std::span<const std::uint8_t> payload,
                                                  wire::MessageType expected) {
    std::lock_guard request(requestLock_);
    std::unique_lock<std::mutex> reading;
    const auto reply = exchangeLocked(type, payload, expected, reading);
    if (!reply) {
        return std::nullopt;
    }
    return wire::Frame{expected, std::vector<std::uint8_t>(reply->begin(), reply->end())};
}

std::optional<std::span<const std::uint8_t>>
ResidentLink::exchangeLocked(wire::MessageType type, std::span<const std::uint8_t> payload,
                             wire::MessageType expected, std::unique_lock<std::mutex>& reading) {
    // Taken before the frame goes out: the reader thread must not be the one that reads
    // the reply and hands it over, which would cost a second wake-up per request.
    reading = std::unique_lock(readLock_);
    std::uint64_t generation = 0;
    std::uint16_t playerSegment = 0;
    int fd = -1;
    bool sent = false;
    {
        std::lock_guard send(sendLock_);
        {
            std::lock_guard guard(lock_);
            fd = fd_;
            generation = generation_;
            playerSegment = playerSegment_;
        }
        if (fd < 0) {
            return std::nullopt;
        }
        sent = sendAll(fd, wire::encodeFrame(type, payload));
    }
    // While the player works on the request: a reply that comes before this wakes the
    // reader thread, which then waits for readLock_ and finds nothing left to read.
    watchInput(fd, false);
    std::optional<wire::FrameView> reply;
    if (!sent) {
        giveUp(generation, socketPath_ + ": the player does not take requests");
    } else {
        // A player that stops answering is given up, so that the program is never stuck.
        reply = awaitReply(fd, generation, playerSegment, Clock::now() + options_.replyTimeout);
    }
    // What came after the reply (calls, the end of the connection) is the reader's again;
    // the socket stays open while readLock_ is held.
    watchInput(fd, true);
    if (!reply || reply->type != expected) {
        return std::nullopt;
    }
    roundTrips_.fetch_add(1, std::memory_order_acq_rel);
    return reply->payload;
}

std::optional<wire::FrameView> ResidentLink::awaitReply(int fd, std::uint64_t generation,
                                                        std::uint16_t playerSegment,
                                                        Clock::time_point deadline) {
    for (;;) {
        wire::FrameView frame;
        const auto status = frames_.next(frame);
        if (status == wire::FrameReader::Status::Ready) {
            if (frame.type == wire::MessageType::Call) {
                queueCall(frame.payload, generation, playerSegment);
                continue;
            }
            takeBufferedCalls(generation, playerSegment);
            return frame;
        }
        if (status == wire::FrameReader::Status::Malformed) {
            giveUp(generation, socketPath_ + ": the player's messages are not understood");
            return std::nullopt;
        }
        const auto now = Clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd input{fd, POLLIN, 0};
        const int rc = now >= deadline ? 0 : ::poll(&input, 1, static_cast<int>(left.count()));
        if (rc == 0) {
            giveUp(generation, socketPath_ + ": the player did not answer within " +
                                   std::to_string(options_.replyTimeout.count()) + " ms");
            return std::nullopt;
        }
        if (rc < 0 && errno != EINTR) {
            giveUp(generation, socketPath_ + ": the player closed the connection");
            return std::nullopt;
        }
        const auto room = frames_.room(ReadChunk);
        const ssize_t got = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            giveUp(generation, socketPath_ + ": the player closed the connection");
            return std::nullopt;
        }
        frames_.commit(static_cast<std::size_t>(got));
    }
}

void ResidentLink::takeBufferedCalls(std::uint64_t generation, std::uint16_t playerSegment) {
    // Frames that came in the same read as the reply are already off the socket: no input
    // would wake the reader thread for them, so a call among them is queued here, in its
    // place in the stream. Taking frames moves no bytes, so the reply stays where it is.
    wire::FrameView frame;
    while (frames_.next(frame) == wire::FrameReader::Status::Ready) {
        // A reply for no request that waits is for no one, as the reader thread finds it.
        if (frame.type == wire::MessageType::Call) {
            queueCall(frame.payload, generation, playerSegment);
        }
    }
}

void ResidentLink::watchInput(int fd, bool watched) {
    // Once it has woken, the reader thread is not woken again until it asks to be: a
    // request that takes the socket meanwhile finds it quiet.
    epoll_event input{};
    input.events = watched ? EPOLLIN | EPOLLONESHOT : EPOLLONESHOT;
    input.data.fd = fd;
    static_cast<void>(::epoll_ctl(inputReady_.get(), EPOLL_CTL_MOD, fd, &input));
}

void ResidentLink::giveUp(std::uint64_t generation, const std::string& why) {
    std::lock_guard send(sendLock_);
    std::lock_guard guard(lock_);
    // A failure noted on generation 1 must not cut generation 2, hence the comparison. The
    // descriptor is shut down and not closed, as the reader may be polling it.
    if (generation_ == generation && fd_ >= 0) {
        // The reader thread sees the end of the connection and looks for a player again.
        ::shutdown(fd_, SHUT_RDWR);
        // With fd_ at -1 later requests fail without a send, and serve() leaves this reason in
        // error_ instead of putting its own there.
        fd_ = -1;
        connected_.store(false, std::memory_order_release);
        error_ = why;
    }
    changed_.notify_all();
}

void ResidentLink::forwardRequest(Registers& regs) {
    wire::Request request;
    request.regs = regs;
    if (regs.ah() == AddSongFunction) {
        // The name lies in the program's memory for the duration of the request. A name
        // that does not end inside the field is handed on whole; the player refuses it.
        std::uint8_t byte = 0;
        // Copies up to the zero byte, the first byte that cannot be read, or MaxDosName
        // characters. A name of three letters costs four peeks, the last of which finds the zero.
        while (request.dosName.size() < wire::MaxDosName &&
               machine_->peek(regs.esBx() + static_cast<int>(request.dosName.size()),
                              std::span(&byte, 1)) &&
               byte != 0) {
            request.dosName += static_cast<char>(byte);
        }
        if (request.dosName.size() < wire::MaxDosName && options_.hostPath) {
            request.hostPath = options_.hostPath(request.dosName).value_or("");
            if (request.hostPath.size() > wire::MaxHostPath) {
                // A path over the limit is dropped whole, since a shortened one could name another
                // file.
                request.hostPath.clear();
            }
        }
    }
    auto reply = exchange(wire::MessageType::Request, wire::encodeRequest(request),
                          wire::MessageType::Reply);
    auto answer = reply ? wire::decodeRegisters(reply->payload) : std::nullopt;
    if (!answer) {
        regs.setAl(LinkLostError);
        regs.carry = true;
        return;
    }
    regs = *answer;
}

void ResidentLink::forwardTimer(Registers& regs) {
    // The timer service answers nothing the program reads.
    static_cast<void>(exchange(wire::MessageType::Timer, wire::encodeRegisters(regs),
                               wire::MessageType::TimerDone));
}

bool ResidentLink::ping() {
    return exchange(wire::MessageType::Ping, {}, wire::MessageType::Pong).has_value();
}

void ResidentLink::readLoop(Greeted player) {
    std::uint64_t generation = 1;
    for (;;) {
        if (!serve(player, generation)) {
            return;
        }
        // Look for a player in the runtime directory until one answers or the link stops.
        for (;;) {
            {
                std::unique_lock guard(lock_);
                if (changed_.wait_for(guard, options_.reconnectInterval,
                                      [&] { return stopping_.load(std::memory_order_acquire); })) {
                    return;
                }
            }
            std::string why;
            std::string refusal;
            std::optional<Greeted> found = greet(why, refusal);
            if (!refusal.empty()) {
                std::lock_guard guard(lock_);
                refusal_ = refusal;
            }
            if (!found || !takeUp(*found, generation + 1)) {
                continue;
            }
            std::lock_guard request(requestLock_);
            std::lock_guard reading(readLock_);
            std::lock_guard send(sendLock_);
            std::lock_guard guard(lock_);
            if (stopping_.load(std::memory_order_acquire)) {
                return;
            }
            epoll_event input{};
            input.events = EPOLLIN | EPOLLONESHOT;
            input.data.fd = found->fd.get();
            if (::epoll_ctl(inputReady_.get(), EPOLL_CTL_ADD, found->fd.get(), &input) != 0) {
                error_ = socketPath_ + ": the connection cannot be set up";
                continue;
            }
            fd_ = found->fd.get();
            frames_ = std::move(found->frames);
            generation = ++generation_;
            playerSegment_ = found->welcome.codeSegment;
            error_.clear();
            refusal_.clear();
            connected_.store(true, std::memory_order_release);
            connections_.fetch_add(1, std::memory_order_acq_rel);
            player = std::move(*found);
            queueRelinkCalls(generation, playerSegment_);
            break;
        }
    }
}

bool ResidentLink::serve(Greeted& player, std::uint64_t generation) {
    const int fd = player.fd.get();
    bool healthy = true;
    while (healthy) {
        // Waiting for input only: a thread blocked in recv() is also woken each time the
        // player takes what the listener sent on the same socket, for nothing, which an
        // idle program would pay once per notification.
        epoll_event event{};
        const int rc = ::epoll_wait(inputReady_.get(), &event, 1, -1);
        if (rc < 0 && errno != EINTR) {
            break;
        }
        if (rc <= 0) {
            continue;
        }
        std::lock_guard reading(readLock_);
        const auto room = frames_.room(ReadChunk);
        const ssize_t got = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        }
        frames_.commit(got > 0 ? static_cast<std::size_t>(got) : 0);
        for (;;) {
            wire::FrameView frame;
            const auto status = frames_.next(frame);
            if (status == wire::FrameReader::Status::Incomplete) {
                break;
            }
            if (status == wire::FrameReader::Status::Malformed) {
                healthy = false;
                break;
            }
            // Replies are read by the requests that wait for them; one that comes when
            // no request waits (the request gave up meanwhile) is for no one.
            if (frame.type == wire::MessageType::Call) {
                queueCall(frame.payload, generation, player.welcome.codeSegment);
            }
        }
        watchInput(fd, true);
    }
    {
        std::lock_guard reading(readLock_);
        {
            std::lock_guard send(sendLock_);
            std::lock_guard guard(lock_);
            if (generation_ == generation && fd_ >= 0) {
                fd_ = -1;
                connected_.store(false, std::memory_order_release);
                error_ = socketPath_ + ": the player closed the connection";
            }
            changed_.notify_all();
        }
        // No sender nor reader holds the socket any more.
        static_cast<void>(::epoll_ctl(inputReady_.get(), EPOLL_CTL_DEL, fd, nullptr));
        player.fd.reset();
    }
    return !stopping_.load(std::memory_order_acquire);
}

void ResidentLink::queueCall(std::span<const std::uint8_t> payload, std::uint64_t generation,
                             std::uint16_t segment) {
    if (auto call = wire::decodeCall(payload)) {
        std::lock_guard guard(callLock_);
        calls_.push_back(QueuedCall{*call, generation, segment});
        startListener();
        callReady_.notify_one();
    }
}

void ResidentLink::queueRelinkCalls(std::uint64_t generation, std::uint16_t segment) {
    std::vector<std::uint16_t> procedures;
    for (const auto& [offset, bytes] : written_) {
        if (bytes.size() == FarPointerSize && segmentOf(bytes) == programSegment_) {
            procedures.push_back(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
        }
    }
    std::lock_guard guard(callLock_);
    for (const std::uint16_t procedure : procedures) {
        QueuedCall queued{wire::Call{0, FarPtr(segment, procedure), Registers{}}, generation,
                          segment, true};
        queued.call.regs.setAh(RelinkCall);
        calls_.push_back(queued);
    }
    if (!procedures.empty()) {
        startListener();
    }
    callReady_.notify_one();
}

void ResidentLink::startListener() {
    // A program that never hears from its player (a one-shot command, a start that ends
    // early) never pays for the thread.
    if (!listener_.joinable()) {
        listener_ = std::thread([this] { callLoop(); });
    }
}

void ResidentLink::callLoop() {
    for (;;) {
        QueuedCall queued;
        {
            std::unique_lock guard(callLock_);
            callReady_.wait(guard, [&] { return stopCalls_ || !calls_.empty(); });
            if (calls_.empty()) {
                return;
            }
            queued = calls_.front();
            calls_.pop_front();
        }
        // Only this program's own procedures run; an address without one is an IRET.
        const wire::Call& call = queued.call;
        if (call.address.segment == queued.playerSegment) {
            Registers regs = call.regs;
            machine_->callFar(FarPtr(programSegment_, call.address.offset), regs);
        }
        notificationsRun_.fetch_add(1, std::memory_order_acq_rel);
        {
            std::lock_guard send(sendLock_);
            int fd = -1;
            {
                std::lock_guard guard(lock_);
                fd = generation_ == queued.generation ? fd_ : -1;
            }
            // A player lost meanwhile waits for no return, nor one for the link's call.
            if (fd >= 0 && !queued.fromLink) {
                static_cast<void>(sendAll(
                    fd, wire::encodeFrame(wire::MessageType::CallDone, wire::encodeCall(call))));
            }
        }
        if (options_.wake) {
            options_.wake();
        }
    }
}

void ResidentLink::rememberWrite(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(lock_);
    const std::uint32_t end = offset + static_cast<std::uint32_t>(bytes.size());
    // Entries that share a byte with the new write are removed first, so written_ holds no
    // overlaps and a replay gives the same result in any order. For a write of 4 bytes at 8, an
    // entry of 4 at 8 goes, while one at 12 stays because 12 < 12 is false.
    std::erase_if(written_, [&](const auto& entry) {
        return entry.first < end && entry.first + entry.second.size() > offset;
    });
    written_.emplace(offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> ResidentLink::toPlayer(std::span<const std::uint8_t> bytes,
                                                 std::uint16_t playerSegment) const {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    // The test is on length and value: 34 12 00 01 with programSegment_ 0100 and a player segment
    // of 0200 becomes 34 12 00 02. Writes of another length pass unchanged. No lock is taken here,
    // since fromPlayer calls this with lock_ held.
    if (out.size() == FarPointerSize && segmentOf(out) == programSegment_) {
        out[2] = static_cast<std::uint8_t>(playerSegment);
        out[3] = static_cast<std::uint8_t>(playerSegment >> 8);
    }
    return out;
}

void ResidentLink::fromPlayer(std::uint32_t offset, std::span<std::uint8_t> bytes) {
    std::lock_guard guard(lock_);
    if (playerSegment_ == programSegment_) {
        return;
    }
    for (const auto& [at, wrote] : written_) {
        // Only a remembered write that lies whole in the range read is considered. For 8 bytes
        // read at 8, one of 4 bytes at 12 fits, as 4 + 4 is 8, and one at 14 does not. Testing `at
        // < offset` first keeps the unsigned subtraction from wrapping.
        if (at < offset || at - offset + wrote.size() > bytes.size()) {
            continue;
        }
        const auto there = bytes.subspan(at - offset, wrote.size());
        const std::vector<std::uint8_t> translated = toPlayer(wrote, playerSegment_);
        // The program's form is put back only where the player's bytes still equal what the link
        // sent; a slot the player has changed is left as read.
        if (std::equal(there.begin(), there.end(), translated.begin())) {
            std::copy(wrote.begin(), wrote.end(), there.begin());
        }
    }
}

} // namespace pc98
