/*
 * Delivers text from a byte source line by line. readLine takes bytes from the buffer and calls
 * fill when it is used up; fill loads the next block, so one line can span several blocks. rewind
 * drops the buffered bytes and clears the end mark before it moves the source back.
 */
#include "src/library/text_lines.h"

#include <algorithm>
#include <cstring>

namespace klc {

std::size_t MemorySource::read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, out.begin());
    position_ += n;
    return n;
}

bool TextLineReader::fill() {
    // After a read of 0 bytes the source is not asked again until rewind.
    if (atEnd_) {
        return false;
    }
    start_ = 0;
    end_ = source_.read(buffer_);
    if (end_ == 0) {
        atEnd_ = true;
        return false;
    }
    return true;
}

bool TextLineReader::readLine(std::span<char> line, std::string_view& text) {
    text = {};
    if (line.empty()) {
        return false;
    }
    const std::size_t room = line.size() - 1;
    std::size_t length = 0;
    bool sawLineFeed = false;
    while (length < room && !sawLineFeed) {
        if (start_ == end_ && !fill()) {
            break;
        }
        // The search stops at the free room: with 5 bytes free and the line feed 7 bytes on, 5 are
        // taken and the next call continues there.
        const std::size_t wanted = std::min(room - length, end_ - start_);
        const std::uint8_t* from = buffer_.data() + start_;
        const void* lineFeed = std::memchr(from, '\n', wanted);
        const std::size_t taken =
            lineFeed != nullptr ? static_cast<const std::uint8_t*>(lineFeed) - from + 1 : wanted;
        std::memcpy(line.data() + length, from, taken);
        length += taken;
        start_ += taken;
        sawLineFeed = lineFeed != nullptr;
    }
    line[length] = '\0';
    if (length == 0) {
        return false;
    }
    text = std::string_view(line.data(), std::strlen(line.data()));
    return true;
}

bool TextLineReader::rewind() {
    start_ = 0;
    end_ = 0;
    atEnd_ = false;
    return source_.rewind();
}

} // namespace klc
