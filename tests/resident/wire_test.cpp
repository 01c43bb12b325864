// The link's byte protocol: frames cut from a stream however it arrives, and decoders
// that refuse what does not fit.
#include "platform/resident/wire.h"

#include <gtest/gtest.h>

namespace pc98::wire {
namespace {

TEST(Wire, FramesAreCutFromAStreamFedByteByByte) {
    Request request;
    request.regs.ax = 0x0700;
    request.regs.es = 0x3000;
    request.regs.carry = true;
    request.dosName = "SONG.MDT";
    request.hostPath = "/songs/song.mdt";
    // The second frame is appended straight after the first, so the reader has to find the
    // boundary between them by itself.
    std::vector<std::uint8_t> stream = encodeFrame(MessageType::Request, encodeRequest(request));
    const auto ping = encodeFrame(MessageType::Ping, {});
    stream.insert(stream.end(), ping.begin(), ping.end());

    FrameReader reader;
    std::vector<Frame> frames;
    // With one byte per feed, next() must report something other than Ready until a frame is
    // complete. The inner loop drains the reader after each byte, so a finished frame is collected
    // before more input arrives.
    for (std::uint8_t byte : stream) {
        reader.feed(std::span(&byte, 1));
        Frame frame;
        while (reader.next(frame) == FrameReader::Status::Ready) {
            frames.push_back(frame);
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, MessageType::Request);
    auto back = decodeRequest(frames[0].payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->regs.ax, 0x0700);
    EXPECT_EQ(back->regs.es, 0x3000);
    EXPECT_TRUE(back->regs.carry);
    EXPECT_EQ(back->dosName, "SONG.MDT");
    EXPECT_EQ(back->hostPath, "/songs/song.mdt");
    EXPECT_EQ(frames[1].type, MessageType::Ping);
    EXPECT_TRUE(frames[1].payload.empty());
    // Nothing may stay behind once the last byte of the ping has been consumed.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(Wire, OversizedFrameIsMalformed) {
    FrameReader reader;
    // The four bytes after the first are the length, low byte first: 0x00020001 = 131073. No
    // payload is fed, so the refusal must come from the header alone and not from waiting for the
    // rest.
    const std::uint8_t header[] = {0x02, 0x01, 0x00, 0x02, 0x00}; // MaxPayload + 1
    reader.feed(header);
    Frame frame;
    EXPECT_EQ(reader.next(frame), FrameReader::Status::Malformed);
}

TEST(Wire, DecodersRefuseWhatDoesNotFit) {
    Request request;
    // A name of exactly MaxDosName characters is still accepted; the single character added below
    // crosses the limit.
    request.dosName = std::string(MaxDosName, 'A');
    EXPECT_TRUE(decodeRequest(encodeRequest(request)));
    request.dosName += 'A';
    EXPECT_FALSE(decodeRequest(encodeRequest(request))); // name too long
    request.dosName = "A.MDT";
    // The explicit length 4 keeps the zero and the "b" after it. Without it the string would end
    // at "/a" and be valid.
    request.hostPath = std::string("/a\0b", 4);
    EXPECT_FALSE(decodeRequest(encodeRequest(request))); // a zero inside the host path
    // The path is made valid again so that the added byte is the one reason left to refuse.
    request.hostPath = "/a";
    auto bytes = encodeRequest(request);
    bytes.push_back(0);
    EXPECT_FALSE(decodeRequest(bytes)); // trailing byte
    bytes.resize(RegistersSize - 1);
    EXPECT_FALSE(decodeRequest(bytes)); // registers cut short

    auto regs = encodeRegisters(Registers{});
    regs[RegistersSize - 1] = 2; // carry must be 0 or 1
    EXPECT_FALSE(decodeRegisters(regs));

    Welcome welcome{0x1000, 0x1000, 0x200, 0x240, 0x400};
    auto w = decodeWelcome(encodeWelcome(welcome));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->memorySize, 0x1000u);
    EXPECT_EQ(w->codeSegment, 0x400);
    // A hello is the protocol version in two bytes, low byte first, then the role.
    EXPECT_FALSE(decodeHello(std::vector<std::uint8_t>{1, 0, 3})); // unknown role
    EXPECT_FALSE(decodeHello(std::vector<std::uint8_t>{2, 0, 1})); // other protocol version
    EXPECT_EQ(decodeHello(encodeHello(Role::Control)), Role::Control);

    Call call{7, FarPtr(0x0401, 0x0110), Registers{}};
    call.regs.ax = 0x0500;
    auto c = decodeCall(encodeCall(call));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, 7u);
    EXPECT_EQ(c->address, FarPtr(0x0401, 0x0110));
    // ah() is the high byte of ax, so 0x0500 gives 5.
    EXPECT_EQ(c->regs.ah(), 5);
}

} // namespace
} // namespace pc98::wire
