// The daemon's side of the link: a stream of frames from a peer, cut, decoded and
// served by the player core, as the daemon does for each connection.
#include "platform/resident/wire.h"
#include "tools/klang/player_core.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

// Frames cut from the input drive a player core whose files and clock are both simulated, so a run
// depends on the input alone. This loader stands in for the disk, the first half of the input is
// drained before the second is fed, and each frame is decoded by its type before it reaches the
// core. A payload that does not decode is dropped, but time still advances. At the end the core's
// memory is scanned for entry marks in wrong places.
klang::LoadResult load(const std::string& path, std::size_t limit,
                       std::vector<std::uint8_t>& data) {
    if (path.empty() || path[0] == 'x') {
        return klang::LoadResult::NotFound;
    }
    // The size is the path's length, so the path picks the outcome: with a limit of 64, 65
    // characters give TooLarge. The filler cannot form the 01 3B pair the final scan looks for.
    data.assign(path.size(), 0x5A);
    return data.size() > limit ? klang::LoadResult::TooLarge : klang::LoadResult::Loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace wire = pc98::wire;
    klang::PlayerConfig config;
    config.bufferCount = 2;
    config.bufferSongs = 8;
    config.bufferBytes = 64;
    config.songMs = 5;
    config.tickMs = 2;
    klang::PlayerCore core(config, load);
    wire::FrameReader reader;
    // Fed in two pieces so that frames also arrive split.
    const std::size_t half = size / 2;
    reader.feed(std::span(data, half));
    std::uint64_t now = 0;
    for (int piece = 0; piece < 2; ++piece) {
        wire::Frame frame;
        for (;;) {
            const auto status = reader.next(frame);
            if (status != wire::FrameReader::Status::Ready) {
                break;
            }
            // With a tick of 2 and a song of 5, each frame passes at least one tick and two frames
            // outlast a song.
            now += 3;
            std::string line;
            std::vector<std::uint8_t> bytes;
            switch (frame.type) {
            case wire::MessageType::Hello:
                (void)wire::decodeHello(frame.payload);
                break;
            case wire::MessageType::Request:
                if (auto request = wire::decodeRequest(frame.payload)) {
                    std::vector<klang::Notification> calls;
                    (void)core.serve(*request, now, line, calls);
                }
                break;
            case wire::MessageType::Timer:
                if (auto regs = wire::decodeRegisters(frame.payload)) {
                    core.serveTimer(*regs, line);
                }
                break;
            case wire::MessageType::ReadMemory:
                if (auto range = wire::decodeReadMemory(frame.payload)) {
                    (void)core.readMemory(range->offset, range->length, bytes);
                }
                break;
            case wire::MessageType::WriteMemory: {
                wire::Reader in(frame.payload);
                std::uint32_t offset = 0;
                // A payload too short for the offset writes nothing; one of six bytes gives the
                // offset and two bytes of data.
                if (in.get32(offset)) {
                    (void)core.writeMemory(offset, in.rest());
                }
                break;
            }
            case wire::MessageType::CallDone:
                (void)wire::decodeCall(frame.payload);
                break;
            case wire::MessageType::Control: {
                // Any other text becomes next, so each Control frame reaches hotKey with one of
                // three words.
                const std::string key(frame.payload.begin(), frame.payload.end());
                (void)core.hotKey(key == "pause" || key == "prev" ? key : "next", now, line);
                break;
            }
            default:
                break;
            }
            std::vector<std::string> journal;
            (void)core.advance(now, journal);
        }
        reader.feed(std::span(data + half, size - half));
    }
    // The buffer image keeps its promise: the entry mark stands only at entries. The
    // notification slots hold whatever a program wrote there, so a mark touching them
    // is the program's, not the player's.
    const auto memory = core.memory();
    constexpr std::size_t slotsBegin = klang::layout::Slot1;
    constexpr std::size_t slotsEnd = klang::layout::Slot2 + klang::layout::SlotSize;
    for (std::size_t i = 0; i + 1 < memory.size(); ++i) {
        // A mark is two bytes long and counts as inside when either byte is, so one starting just
        // before Slot1 is excused too.
        const bool inSlots = i + 1 >= slotsBegin && i < slotsEnd;
        // The comparison with SongBuffer must come before the subtraction, which is unsigned and
        // would wrap for smaller offsets. From there on, a mark is right only at a whole multiple
        // of EntrySize.
        if (memory[i] == 0x01 && memory[i + 1] == 0x3B && !inSlots &&
            (i < klang::layout::SongBuffer ||
             (i - klang::layout::SongBuffer) % klang::layout::EntrySize != 0)) {
            __builtin_trap();
        }
    }
    (void)core.status(now);
    return 0;
}
