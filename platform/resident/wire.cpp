/*
 * Cuts an incoming byte stream into frames and turns the fields of messages into payload bytes and
 * back. Received bytes enter a FrameReader through feed, or through room and then commit, and next
 * takes frames off the front until it reports Incomplete. A payload then goes to its decode
 * function, which reads fields with a Reader in the order the matching encode function wrote them
 * with a Writer. The decoders return nullopt unless the fields use up the payload exactly, so both
 * halves of a pair have to change together.
 */
#include "platform/resident/wire.h"

#include <algorithm>

namespace pc98::wire {

void FrameReader::compact() {
    if (start_ > 0 && start_ == end_) {
        start_ = 0;
        end_ = 0;
    } else if (start_ > 0x10000) {
        // A forward copy is right for these overlapping ranges because the target begins before
        // the source. Waiting until more than 65536 consumed bytes lie in front saves moving the
        // unread tail after every small frame.
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
    const auto into = room(bytes.size());
    std::copy(bytes.begin(), bytes.end(), into.begin());
    commit(bytes.size());
}

std::span<std::uint8_t> FrameReader::room(std::size_t size) {
    // Compacting first reuses consumed space before the buffer grows. It can move unread bytes,
    // and the resize can reallocate them, which is why a FrameView does not outlive this call.
    compact();
    if (buffer_.size() - end_ < size) {
        buffer_.resize(end_ + size);
    }
    // The span runs to the end of buffer_, so it can be longer than size. Its bytes do not count
    // as received until commit.
    return std::span(buffer_).subspan(end_);
}

void FrameReader::commit(std::size_t count) {
    // The clamp keeps end_ within buffer_.size(), which the subtraction in room relies on.
    end_ += std::min(count, buffer_.size() - end_);
}

FrameReader::Status FrameReader::next(FrameView& frame) {
    const std::size_t available = end_ - start_;
    if (available < HeaderSize) {
        return Status::Incomplete;
    }
    const std::uint8_t* header = buffer_.data() + start_;
    const std::uint32_t length =
        static_cast<std::uint32_t>(header[1]) | static_cast<std::uint32_t>(header[2]) << 8 |
        static_cast<std::uint32_t>(header[3]) << 16 | static_cast<std::uint32_t>(header[4]) << 24;
    // Tested before the payload has arrived, so an oversized length is reported at once instead of
    // asking for more bytes. start_ stays where it is, so later calls report Malformed again.
    if (length > MaxPayload) {
        return Status::Malformed;
    }
    // The subtraction cannot wrap, since a whole header is present by now. With the header 03 11
    // 00 00 00 the length is 17: the frame is Ready once 22 bytes are buffered, and start_ then
    // moves on by 22.
    if (available - HeaderSize < length) {
        return Status::Incomplete;
    }
    frame.type = static_cast<MessageType>(header[0]);
    frame.payload = std::span(header + HeaderSize, length);
    start_ += HeaderSize + length;
    return Status::Ready;
}

// Copies the payload out of the buffer, so the frame outlasts later feeds. Unless the status is
// Ready, frame keeps its old contents.
FrameReader::Status FrameReader::next(Frame& frame) {
    FrameView view;
    const Status status = next(view);
    if (status == Status::Ready) {
        frame.type = view.type;
        frame.payload.assign(view.payload.begin(), view.payload.end());
    }
    return status;
}

std::vector<std::uint8_t> encodeFrame(MessageType type, std::span<const std::uint8_t> payload) {
    Writer out;
    out.bytes().reserve(HeaderSize + payload.size());
    out.put8(static_cast<std::uint8_t>(type));
    out.put32(static_cast<std::uint32_t>(payload.size()));
    out.putBytes(payload);
    // bytes() returns an lvalue reference, so without the move the vector would be copied. The
    // encoders below do the same.
    return std::move(out.bytes());
}

void Writer::put16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Writer::put32(std::uint32_t v) {
    // Low half first keeps the whole value little-endian: 0x12345678 goes out as 78 56 34 12.
    put16(static_cast<std::uint16_t>(v));
    put16(static_cast<std::uint16_t>(v >> 16));
}

void Writer::putBytes(std::span<const std::uint8_t> v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
}

void Writer::putText16(std::string_view text) {
    // Text past 65535 bytes is cut, so that the 16-bit prefix always matches the bytes that follow
    // it.
    const std::size_t length = std::min<std::size_t>(text.size(), 0xFFFF);
    put16(static_cast<std::uint16_t>(length));
    for (std::size_t i = 0; i < length; ++i) {
        bytes_.push_back(static_cast<std::uint8_t>(text[i]));
    }
}

// Eight 16-bit words and one carry byte make up the 17 bytes of RegistersSize. getRegisters
// depends on this order.
void Writer::putRegisters(const Registers& regs) {
    for (std::uint16_t v :
         {regs.ax, regs.bx, regs.cx, regs.dx, regs.si, regs.di, regs.ds, regs.es}) {
        put16(v);
    }
    put8(regs.carry ? 1 : 0);
}

bool Reader::get8(std::uint8_t& v) {
    // position_ never passes the size, so the subtraction in this and the other getters cannot
    // wrap.
    if (bytes_.size() - position_ < 1) {
        return false;
    }
    v = bytes_[position_++];
    return true;
}

bool Reader::get16(std::uint16_t& v) {
    if (bytes_.size() - position_ < 2) {
        return false;
    }
    v = static_cast<std::uint16_t>(bytes_[position_] | bytes_[position_ + 1] << 8);
    position_ += 2;
    return true;
}

bool Reader::get32(std::uint32_t& v) {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    // Asking for all four bytes first means a short payload consumes nothing; with three left, the
    // first get16 alone would succeed and move position_.
    if (bytes_.size() - position_ < 4 || !get16(low) || !get16(high)) {
        return false;
    }
    v = static_cast<std::uint32_t>(low) | static_cast<std::uint32_t>(high) << 16;
    return true;
}

bool Reader::getText16(std::string& text, std::size_t limit) {
    std::uint16_t length = 0;
    // The limit is the caller's, on top of what the prefix can express. A failure after the prefix
    // was read leaves position_ behind it, so the Reader is not fit for a retry.
    if (!get16(length) || length > limit || bytes_.size() - position_ < length) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    return true;
}

bool Reader::getRegisters(Registers& regs) {
    // This one check covers all 17 bytes, so the results of the gets below can be ignored.
    if (bytes_.size() - position_ < RegistersSize) {
        return false;
    }
    for (std::uint16_t* v :
         {&regs.ax, &regs.bx, &regs.cx, &regs.dx, &regs.si, &regs.di, &regs.ds, &regs.es}) {
        get16(*v);
    }
    std::uint8_t flags = 0;
    get8(flags);
    // Only 0 and 1 are accepted for carry. On this failure the eight words in regs have already
    // been overwritten.
    if (flags > 1) {
        return false;
    }
    regs.carry = flags == 1;
    return true;
}

std::span<const std::uint8_t> Reader::rest() {
    auto tail = bytes_.subspan(position_);
    position_ = bytes_.size();
    return tail;
}

std::vector<std::uint8_t> encodeHello(Role role) {
    Writer out;
    out.put16(ProtocolVersion);
    out.put8(static_cast<std::uint8_t>(role));
    return std::move(out.bytes());
}

std::optional<Role> decodeHello(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    std::uint16_t version = 0;
    std::uint8_t role = 0;
    // With version 1, the bytes 01 00 02 decode to Role::Control; a fourth byte or another version
    // gives nullopt.
    if (!in.get16(version) || !in.get8(role) || !in.atEnd() || version != ProtocolVersion) {
        return std::nullopt;
    }
    if (role != static_cast<std::uint8_t>(Role::Program) &&
        role != static_cast<std::uint8_t>(Role::Control)) {
        return std::nullopt;
    }
    return static_cast<Role>(role);
}

std::vector<std::uint8_t> encodeWelcome(const Welcome& welcome) {
    Writer out;
    out.put16(welcome.memorySegment);
    out.put32(welcome.memorySize);
    out.put16(welcome.entryOffset);
    out.put16(welcome.timerOffset);
    out.put16(welcome.codeSegment);
    return std::move(out.bytes());
}

std::optional<Welcome> decodeWelcome(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    Welcome w;
    if (!in.get16(w.memorySegment) || !in.get32(w.memorySize) || !in.get16(w.entryOffset) ||
        !in.get16(w.timerOffset) || !in.get16(w.codeSegment) || !in.atEnd()) {
        return std::nullopt;
    }
    return w;
}

std::vector<std::uint8_t> encodeRequest(const Request& request) {
    Writer out;
    out.putRegisters(request.regs);
    out.putText16(request.dosName);
    out.putText16(request.hostPath);
    return std::move(out.bytes());
}

std::optional<Request> decodeRequest(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    Request r;
    // The shortest request is 21 bytes: 17 of registers and two zero length prefixes, since both
    // texts may be empty.
    if (!in.getRegisters(r.regs) || !in.getText16(r.dosName, MaxDosName) ||
        !in.getText16(r.hostPath, MaxHostPath) || !in.atEnd()) {
        return std::nullopt;
    }
    // A host path is handed to open(): an embedded zero would silently shorten it.
    if (r.hostPath.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return r;
}

std::vector<std::uint8_t> encodeRegisters(const Registers& regs) {
    Writer out;
    out.putRegisters(regs);
    return std::move(out.bytes());
}

std::optional<Registers> decodeRegisters(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    Registers regs;
    if (!in.getRegisters(regs) || !in.atEnd()) {
        return std::nullopt;
    }
    return regs;
}

std::vector<std::uint8_t> encodeCall(const Call& call) {
    Writer out;
    out.put32(call.id);
    out.put32(call.address.packed());
    out.putRegisters(call.regs);
    return std::move(out.bytes());
}

std::optional<Call> decodeCall(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    Call call;
    std::uint32_t packed = 0;
    if (!in.get32(call.id) || !in.get32(packed) || !in.getRegisters(call.regs) || !in.atEnd()) {
        return std::nullopt;
    }
    call.address = FarPtr::fromPacked(packed);
    return call;
}

std::vector<std::uint8_t> encodeReadMemory(MemoryRange range) {
    Writer out;
    out.put32(range.offset);
    out.put32(range.length);
    return std::move(out.bytes());
}

std::optional<MemoryRange> decodeReadMemory(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    MemoryRange range;
    // Exactly eight bytes are needed, but any two 32-bit values pass: the range is not compared
    // with a memory size here.
    if (!in.get32(range.offset) || !in.get32(range.length) || !in.atEnd()) {
        return std::nullopt;
    }
    return range;
}

} // namespace pc98::wire
