#include "platform/resident/resident_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pc98 {

namespace {

// Where resident programs live in the machine's address plan.
constexpr std::uint16_t ResidentSegmentBegin = 0x1000;
constexpr std::uint16_t ResidentSegmentEnd = 0x3000;
constexpr std::uint16_t CodeSegmentBegin = 0x0100;
constexpr std::uint16_t CodeSegmentEnd = 0x1000;
constexpr std::uint32_t MaxResidentMemory = 0x10000;
constexpr std::uint8_t AddSongFunction = 0x07;
constexpr std::uint8_t LinkDownError = 0xFF;

} // namespace

// The player's resident memory. Reads are served from a snapshot taken in one round
// trip and dropped after every request and every notification, so a walk over the
// song buffer costs one round trip, not one per byte. Writes go through at once.
class ResidentMemory : public MemoryRegion {
public:
    ResidentMemory(ResidentLink& link, std::uint32_t size) : link_(link), size_(size) {}

    bool read(std::uint32_t offset, std::span<std::uint8_t> out) override {
        std::lock_guard guard(lock_);
        if (!valid_ && !fetch()) {
            return false;
        }
        if (offset > snapshot_.size() || out.size() > snapshot_.size() - offset) {
            return false;
        }
        std::copy_n(snapshot_.begin() + offset, out.size(), out.begin());
        return true;
    }

    bool write(std::uint32_t offset, std::span<const std::uint8_t> in) override {
        std::lock_guard guard(lock_);
        wire::Writer message;
        message.put32(offset);
        message.putBytes(in);
        auto reply = link_.exchange(wire::MessageType::WriteMemory, message.bytes(),
                                    wire::MessageType::WriteDone);
        const bool ok = reply && reply->payload.size() == 1 && reply->payload[0] == 1;
        if (ok && valid_ && offset <= snapshot_.size() && in.size() <= snapshot_.size() - offset) {
            std::copy(in.begin(), in.end(), snapshot_.begin() + offset);
        }
        return ok;
    }

    void invalidate() {
        std::lock_guard guard(lock_);
        valid_ = false;
    }

private:
    bool fetch() {
        auto reply =
            link_.exchange(wire::MessageType::ReadMemory, wire::encodeReadMemory({0, size_}),
                           wire::MessageType::MemoryData);
        if (!reply || reply->payload.size() != size_ + 1 || reply->payload[0] != 1) {
            return false;
        }
        snapshot_.assign(reply->payload.begin() + 1, reply->payload.end());
        valid_ = true;
        return true;
    }

    ResidentLink& link_;
    const std::uint32_t size_;
    std::mutex lock_;
    std::vector<std::uint8_t> snapshot_; // guarded by lock_
    bool valid_ = false;                 // guarded by lock_
};

ResidentLink::ResidentLink(Machine& machine, ResidentLinkOptions options)
    : machine_(&machine), options_(std::move(options)) {
    if (options_.runtimeDir.empty()) {
        options_.runtimeDir = runtimeDirectory();
    }
    socketPath_ = playerSocketPath(options_.runtimeDir);
    connect(machine);
}

void ResidentLink::connect(Machine& machine) {
    if (!isPrivateDirectory(options_.runtimeDir, &error_)) {
        return;
    }
    fd_ = connectLocal(socketPath_, &error_);
    if (!fd_.valid()) {
        return;
    }
    // The daemon must be run by this user too.
    const auto uid = peerUserId(fd_.get());
    if (!uid || *uid != ::geteuid()) {
        error_ = socketPath_ + ": the player there belongs to another user";
        fd_.reset();
        return;
    }
    if (!sendAll(fd_.get(), wire::encodeFrame(wire::MessageType::Hello,
                                              wire::encodeHello(wire::Role::Program)))) {
        error_ = socketPath_ + ": the player closed the connection";
        fd_.reset();
        return;
    }
    // The welcome is read here, before the reader thread starts.
    wire::FrameReader frames;
    wire::Frame frame;
    std::uint8_t chunk[256];
    for (;;) {
        const auto status = frames.next(frame);
        if (status == wire::FrameReader::Status::Ready) {
            break;
        }
        const ssize_t got = status == wire::FrameReader::Status::Malformed
                                ? -1
                                : ::recv(fd_.get(), chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error_ = socketPath_ + ": the player did not answer";
            fd_.reset();
            return;
        }
        frames.feed(std::span(chunk, static_cast<std::size_t>(got)));
    }
    auto welcome = frame.type == wire::MessageType::Welcome ? wire::decodeWelcome(frame.payload)
                                                            : std::nullopt;
    if (!welcome || welcome->memorySegment < ResidentSegmentBegin ||
        welcome->memorySegment >= ResidentSegmentEnd || welcome->memorySize == 0 ||
        welcome->memorySize > MaxResidentMemory || welcome->entryOffset >= welcome->memorySize ||
        welcome->timerOffset >= welcome->memorySize || welcome->codeSegment < CodeSegmentBegin ||
        welcome->codeSegment >= CodeSegmentEnd || frames.buffered() != 0) {
        error_ = socketPath_ + ": the player's greeting is not understood";
        fd_.reset();
        return;
    }
    welcome_ = *welcome;
    memory_ = std::make_unique<ResidentMemory>(*this, welcome_.memorySize);
    if (!machine.mapRegion(static_cast<std::uint32_t>(welcome_.memorySegment) << 4,
                           welcome_.memorySize, *memory_)) {
        error_ = "the player's memory overlaps memory already mapped";
        memory_.reset();
        fd_.reset();
        return;
    }
    mapped_ = true;
    connected_.store(true, std::memory_order_release);
    reader_ = std::thread([this] { readLoop(); });
    listener_ = std::thread([this] { callLoop(); });

    entry_ = FarPtr(welcome_.memorySegment, welcome_.entryOffset);
    timerEntry_ = FarPtr(welcome_.memorySegment, welcome_.timerOffset);
    machine.registerFarProcedure(entry_, [this](Registers& regs) { forwardRequest(regs); });
    machine.registerFarProcedure(timerEntry_, [this](Registers& regs) { forwardTimer(regs); });
    previousCodeSegment_ = machine.codeSegment();
    machine.setCodeSegment(welcome_.codeSegment);
    machine.setVector(0xED, entry_);
    machine.setVector(0xEE, timerEntry_);
    error_.clear();
}

ResidentLink::~ResidentLink() {
    if (mapped_) {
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
    if (fd_.valid()) {
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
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
}

std::optional<wire::Frame> ResidentLink::exchange(wire::MessageType type,
                                                  std::span<const std::uint8_t> payload,
                                                  wire::MessageType expected) {
    std::lock_guard request(requestLock_);
    {
        std::lock_guard guard(replyLock_);
        if (readerDone_ || !fd_.valid()) {
            return std::nullopt;
        }
        reply_.reset();
    }
    {
        std::lock_guard guard(sendLock_);
        if (!sendAll(fd_.get(), wire::encodeFrame(type, payload))) {
            return std::nullopt;
        }
    }
    std::unique_lock guard(replyLock_);
    // A player that stops answering is given up, so that the program is never stuck.
    if (!replyReady_.wait_for(guard, options_.replyTimeout,
                              [&] { return reply_.has_value() || readerDone_; })) {
        ::shutdown(fd_.get(), SHUT_RDWR);
        return std::nullopt;
    }
    if (!reply_ || reply_->type != expected) {
        return std::nullopt;
    }
    auto frame = std::move(reply_);
    reply_.reset();
    roundTrips_.fetch_add(1, std::memory_order_acq_rel);
    return frame;
}

void ResidentLink::forwardRequest(Registers& regs) {
    wire::Request request;
    request.regs = regs;
    if (regs.ah() == AddSongFunction) {
        // The name lies in the program's memory for the duration of the request. A name
        // that does not end inside the field is handed on whole; the player refuses it.
        std::uint8_t byte = 0;
        while (request.dosName.size() < wire::MaxDosName &&
               machine_->peek(regs.esBx() + static_cast<int>(request.dosName.size()),
                              std::span(&byte, 1)) &&
               byte != 0) {
            request.dosName += static_cast<char>(byte);
        }
        if (request.dosName.size() < wire::MaxDosName && options_.hostPath) {
            request.hostPath = options_.hostPath(request.dosName).value_or("");
            if (request.hostPath.size() > wire::MaxHostPath) {
                request.hostPath.clear();
            }
        }
    }
    auto reply = exchange(wire::MessageType::Request, wire::encodeRequest(request),
                          wire::MessageType::Reply);
    if (memory_) {
        memory_->invalidate();
    }
    auto answer = reply ? wire::decodeRegisters(reply->payload) : std::nullopt;
    if (!answer) {
        regs.setAl(LinkDownError);
        regs.carry = true;
        return;
    }
    regs = *answer;
}

void ResidentLink::forwardTimer(Registers& regs) {
    exchange(wire::MessageType::Timer, wire::encodeRegisters(regs), wire::MessageType::TimerDone);
    if (memory_) {
        memory_->invalidate();
    }
}

bool ResidentLink::ping() {
    return exchange(wire::MessageType::Ping, {}, wire::MessageType::Pong).has_value();
}

void ResidentLink::readLoop() {
    wire::FrameReader frames;
    wire::Frame frame;
    std::vector<std::uint8_t> chunk(0x10000);
    bool healthy = true;
    while (healthy) {
        // Waiting in poll() for input only: a thread blocked in recv() is also woken
        // each time the player takes what the listener sent on the same socket, for
        // nothing, which an idle program would pay once per notification.
        pollfd input{fd_.get(), POLLIN, 0};
        if (::poll(&input, 1, -1) < 0 && errno != EINTR) {
            break;
        }
        const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        frames.feed(std::span(chunk.data(), static_cast<std::size_t>(got)));
        for (;;) {
            const auto status = frames.next(frame);
            if (status == wire::FrameReader::Status::Incomplete) {
                break;
            }
            if (status == wire::FrameReader::Status::Malformed) {
                healthy = false;
                break;
            }
            if (frame.type == wire::MessageType::Call) {
                if (auto call = wire::decodeCall(frame.payload)) {
                    std::lock_guard guard(callLock_);
                    calls_.push_back(*call);
                    callReady_.notify_one();
                }
                continue;
            }
            std::lock_guard guard(replyLock_);
            reply_ = std::move(frame);
            replyReady_.notify_all();
            frame = wire::Frame();
        }
    }
    connected_.store(false, std::memory_order_release);
    std::lock_guard guard(replyLock_);
    readerDone_ = true;
    replyReady_.notify_all();
}

void ResidentLink::callLoop() {
    for (;;) {
        wire::Call call;
        {
            std::unique_lock guard(callLock_);
            callReady_.wait(guard, [&] { return stopCalls_ || !calls_.empty(); });
            if (calls_.empty()) {
                return;
            }
            call = calls_.front();
            calls_.pop_front();
        }
        // The player may have changed anything before it called.
        memory_->invalidate();
        // Only this program's own procedures run; an address without one is an IRET.
        if (call.address.segment == welcome_.codeSegment) {
            machine_->callFar(call.address, call.regs);
        }
        notificationsRun_.fetch_add(1, std::memory_order_acq_rel);
        {
            std::lock_guard guard(sendLock_);
            sendAll(fd_.get(),
                    wire::encodeFrame(wire::MessageType::CallDone, wire::encodeCall(call)));
        }
        if (options_.wake) {
            options_.wake();
        }
    }
}

} // namespace pc98
