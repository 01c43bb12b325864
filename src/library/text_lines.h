// Reading the program's MS-DOS text files (index file, package file) line by line
// through a buffer of the caller's, as the C run-time's fgets over a buffered stream
// does: a line is at most size - 1 bytes with its line feed, and a longer line comes in
// pieces. The bytes come from a ByteSource: an open DOS file in text mode (which has
// already dropped carriage returns and stops at Ctrl-Z) or, for tests, bytes in memory.
#pragma once

#include "platform/dos/dos.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace klc {

class ByteSource {
public:
    // Up to out.size() bytes; 0 at the end (or on a read error, which ends the text too).
    virtual std::size_t read(std::span<std::uint8_t> out) = 0;
    // Back to the first byte; false when that is not possible.
    virtual bool rewind() = 0;

protected:
    ~ByteSource() = default;
};

// An open DOS file; the caller keeps it open while the source is used.
class DosFileSource final : public ByteSource {
public:
    explicit DosFileSource(pc98::DosFile& file) : file_(file) {}
    std::size_t read(std::span<std::uint8_t> out) override { return file_.read(out); }
    bool rewind() override { return file_.seek(0); }

private:
    pc98::DosFile& file_;
};

// Bytes in memory, taken as the text that a text-mode read delivers.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    explicit MemorySource(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
    std::size_t read(std::span<std::uint8_t> out) override;
    bool rewind() override {
        position_ = 0;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class TextLineReader {
public:
    // `buffer` is the stream buffer (8192 bytes for the index file); it must not be empty.
    TextLineReader(ByteSource& source, std::span<std::uint8_t> buffer)
        : source_(source), buffer_(buffer) {}

    // fgets into `line` (room for line.size() - 1 bytes and a terminator): reads up to
    // and including the next line feed, or until the room is full. The view returned
    // ends where the C string ends, at the first zero byte, as every user of the line
    // reads it as a string. False at the end of the text when nothing was read.
    bool readLine(std::span<char> line, std::string_view& text);

    // Starts again from the first byte of the source.
    bool rewind();

private:
    bool fill();

    ByteSource& source_;
    std::span<std::uint8_t> buffer_;
    std::size_t start_ = 0; // next unread byte in buffer_
    std::size_t end_ = 0;   // end of the bytes held in buffer_
    bool atEnd_ = false;
};

} // namespace klc
