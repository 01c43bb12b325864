// Files from outside read in text mode, as the index, package and cache readers do:
// line by line through a buffer of the size the first byte chooses, and in blocks.
// Both must give exactly the bytes before the first Ctrl-Z without their CRs, cut into
// lines the way fgets cuts them.
#include "platform/dos/host_dos.h"
#include "platform/service.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint8_t CtrlZ = 0x1A;
constexpr std::size_t LargestLineBuffer = 96;

struct Drive {
    Drive() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "klc-fuzz-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = std::filesystem::canonical(pattern).string();
        pc98::HostDosConfig config;
        config.driveRoots[2] = root;
        config.workingDirectory = root;
        dos.emplace(config);
    }
    ~Drive() {
        dos.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    std::optional<pc98::HostDos> dos;
};

// What a text-mode reader must see of the raw bytes.
std::string textOf(std::string_view raw) {
    std::string out;
    for (char c : raw) {
        if (static_cast<std::uint8_t>(c) == CtrlZ) {
            break;
        }
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Drive drive;
    if (size == 0) {
        return 0;
    }
    // fgets needs room for one byte and the zero.
    const std::size_t lineBuffer = 2 + data[0] % (LargestLineBuffer - 1);
    std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::ofstream out(drive.root + "/TEXT.TXT", std::ios::binary | std::ios::trunc);
        out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    }
    pc98::ScopedService<pc98::Dos> installed(*drive.dos);
    const std::string text = textOf(raw);

    pc98::DosFile lines = pc98::openFile("TEXT.TXT", pc98::OpenMode::Read, pc98::Translation::Text);
    if (!lines) {
        __builtin_trap();
    }
    std::vector<char> buffer(lineBuffer);
    std::size_t at = 0;
    while (lines.readLine(buffer)) {
        std::string_view line(buffer.data());
        // fgets: up to size - 1 bytes, ending after a line feed. A zero byte in the text
        // ends what strlen sees, so compare only up to it.
        std::size_t expected = std::min(lineBuffer - 1, text.size() - at);
        std::size_t feed = text.find('\n', at);
        if (feed != std::string::npos && feed - at + 1 < expected) {
            expected = feed - at + 1;
        }
        if (expected == 0 || line.size() > expected || text.compare(at, line.size(), line) != 0) {
            __builtin_trap();
        }
        at += expected;
    }
    if (at != text.size() || buffer[0] != '\0') {
        __builtin_trap();
    }

    pc98::DosFile blocks =
        pc98::openFile("TEXT.TXT", pc98::OpenMode::Read, pc98::Translation::Text);
    std::string read;
    std::array<std::uint8_t, 5> piece{};
    while (std::size_t n = blocks.read(piece)) {
        read.append(reinterpret_cast<const char*>(piece.data()), n);
    }
    if (read != text) {
        __builtin_trap();
    }
    return 0;
}
