// The byte protocol between a program's resident link and a resident program's daemon
// on a Unix stream socket. Every message is a frame: one type byte, a 32-bit
// little-endian payload length, then the payload. Integers are little-endian and are
// encoded and decoded byte by byte.
#pragma once

#include "platform/machine/far_ptr.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc98::wire {

inline constexpr std::uint16_t ProtocolVersion = 1;
inline constexpr std::size_t HeaderSize = 5;
// Large enough for a read of a whole segment and a little more.
inline constexpr std::uint32_t MaxPayload = 0x20000;
inline constexpr std::size_t RegistersSize = 17;
// A DOS path is at most 128 bytes; a host path at most PATH_MAX.
inline constexpr std::size_t MaxDosName = 128;
inline constexpr std::size_t MaxHostPath = 4096;
inline constexpr std::size_t MaxControlText = 0x10000;

enum class MessageType : std::uint8_t {
    // program (or control command) to daemon
    Hello = 0x01,       // u16 protocol version, u8 role
    Request = 0x02,     // registers, u16 + DOS name, u16 + host path (interrupt EDh)
    Timer = 0x03,       // registers (interrupt EEh)
    ReadMemory = 0x04,  // u32 offset, u32 length
    WriteMemory = 0x05, // u32 offset, bytes
    CallDone = 0x06,    // u32 call id, registers
    Control = 0x07,     // text of a control command
    Ping = 0x08,        // empty: a bare round trip
    // daemon to program
    Welcome = 0x81,      // u16 memory segment, u32 memory size, u16 entry, u16 timer entry,
                         // u16 code segment of this connection
    Reply = 0x82,        // registers
    TimerDone = 0x83,    // empty
    MemoryData = 0x84,   // u8 ok, bytes
    WriteDone = 0x85,    // u8 ok
    Call = 0x86,         // u32 call id, u32 far address (segment << 16 | offset), registers
    ControlReply = 0x87, // u8 ok, text
    Pong = 0x88,         // empty
};

enum class Role : std::uint8_t { Program = 1, Control = 2 };

struct Frame {
    MessageType type{};
    std::vector<std::uint8_t> payload;
};

// A frame looked at where it lies in a FrameReader's buffer: good until the reader is
// fed again.
struct FrameView {
    MessageType type{};
    std::span<const std::uint8_t> payload;
};

// Cuts a byte stream into frames.
class FrameReader {
public:
    enum class Status { Incomplete, Ready, Malformed };
    void feed(std::span<const std::uint8_t> bytes);
    // Room for at least `size` more bytes at the end of the buffer, for a read straight
    // into it; commit(n) then takes the first n of them into the stream.
    std::span<std::uint8_t> room(std::size_t size);
    void commit(std::size_t count);
    // Ready: `frame` holds the next frame. Malformed: the stream cannot be trusted any
    // more (a length over MaxPayload); the connection should be dropped.
    Status next(Frame& frame);
    Status next(FrameView& frame);
    std::size_t buffered() const { return end_ - start_; }

private:
    // Drops what was consumed, so that the buffer stays near one frame long.
    void compact();

    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0; // bytes of buffer_ in use; the rest is room for reads
};

std::vector<std::uint8_t> encodeFrame(MessageType type, std::span<const std::uint8_t> payload);

class Writer {
public:
    void put8(std::uint8_t v) { bytes_.push_back(v); }
    void put16(std::uint16_t v);
    void put32(std::uint32_t v);
    void putBytes(std::span<const std::uint8_t> v);
    void putText16(std::string_view text); // u16 length, bytes
    void putRegisters(const Registers& regs);
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields off a payload; every get fails (false) instead of reading past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool get8(std::uint8_t& v);
    bool get16(std::uint16_t& v);
    bool get32(std::uint32_t& v);
    bool getText16(std::string& text, std::size_t limit);
    bool getRegisters(Registers& regs);
    std::span<const std::uint8_t> rest();
    bool atEnd() const { return position_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

struct Welcome {
    std::uint16_t memorySegment = 0;
    std::uint32_t memorySize = 0;
    std::uint16_t entryOffset = 0;
    std::uint16_t timerOffset = 0;
    std::uint16_t codeSegment = 0;
};

struct Request {
    Registers regs;
    std::string dosName;  // the name as the program wrote it (addSong), else empty
    std::string hostPath; // the host file it names, empty when it does not resolve
};

struct Call {
    std::uint32_t id = 0;
    FarPtr address;
    Registers regs;
};

std::vector<std::uint8_t> encodeHello(Role role);
std::optional<Role> decodeHello(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encodeWelcome(const Welcome& welcome);
std::optional<Welcome> decodeWelcome(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encodeRequest(const Request& request);
std::optional<Request> decodeRequest(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encodeRegisters(const Registers& regs);
std::optional<Registers> decodeRegisters(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encodeCall(const Call& call);
std::optional<Call> decodeCall(std::span<const std::uint8_t> payload);

struct MemoryRange {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};
std::vector<std::uint8_t> encodeReadMemory(MemoryRange range);
std::optional<MemoryRange> decodeReadMemory(std::span<const std::uint8_t> payload);

} // namespace pc98::wire
