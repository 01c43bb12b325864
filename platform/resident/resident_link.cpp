#include "platform/resident/resident_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The player's resident memory. Each read is one round trip that carries exactly the
// bytes asked for, so a program that reads its player's buffer in one piece pays for that
// piece only; writes go through at once.
class ResidentMemory : public MemoryRegion {
public:
    explicit ResidentMemory(ResidentLink& link) : link_(link) {}

    bool read(std::uint32_t offset, std::span<std::uint8_t> out) override {
        const auto length = static_cast<std::uint32_t>(out.size());
        auto reply =
            link_.exchange(wire::MessageType::ReadMemory, wire::encodeReadMemory({offset, length}),
                           wire::MessageType::MemoryData);
        if (!reply || reply->payload.size() != out.size() + 1 || reply->payload[0] != 1) {
            return false;
        }
        std::copy(reply->payload.begin() + 1, reply->payload.end(), out.begin());
        link_.memoryBytesRead_.fetch_add(length, std::memory_order_relaxed);
        return true;
    }

    bool write(std::uint32_t offset, std::span<const std::uint8_t> in) override {
        wire::Writer message;
        message.put32(offset);
        message.putBytes(in);
        auto reply = link_.exchange(wire::MessageType::WriteMemory, message.bytes(),
                                    wire::MessageType::WriteDone);
        return reply && reply->payload.size() == 1 && reply->payload[0] == 1;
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
    memory_ = std::make_unique<ResidentMemory>(*this);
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
        const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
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
