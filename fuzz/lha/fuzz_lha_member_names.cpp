// Drives liblhasa's header reader over arbitrary archive bytes and the front end's own
// reading of the raw headers it returns: the name taken for each member and its check.
#include "tools/lha/lha_command.h"
#include "tools/lha/lha_extract.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <lhasa.h>
#include <string>

namespace {

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

int readBytes(void* handle, void* buffer, std::size_t length) {
    auto* bytes = static_cast<Bytes*>(handle);
    const std::size_t n = std::min(length, bytes->size - bytes->at);
    std::memcpy(buffer, bytes->data + bytes->at, n);
    bytes->at += n;
    return static_cast<int>(n);
}

// As the front end's own stream does (a seek), so that liblhasa never falls back to
// reading its way past the data.
int skipBytes(void* handle, std::size_t length) {
    auto* bytes = static_cast<Bytes*>(handle);
    if (length > bytes->size - bytes->at) {
        bytes->at = bytes->size;
        return 0;
    }
    bytes->at += length;
    return 1;
}

void closeBytes(void*) {}

const LHAInputStreamType BytesStream{readBytes, skipBytes, closeBytes};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes{data, size, 0};
    LHAInputStream* stream = lha_input_stream_new(&BytesStream, &bytes);
    if (stream == nullptr) {
        return 0;
    }
    LHAReader* reader = lha_reader_new(stream);
    if (reader != nullptr) {
        int members = 0;
        while (LHAFileHeader* header = lha_reader_next_file(reader)) {
            if (header->filename != nullptr) {
                const lha::MemberName name = lha::memberName(*header);
                if (lha::isSafeMemberName(name.fileName)) {
                    (void)lha::matchesName("*.MD?", name.fileName);
                    (void)lha::matchesName("SUB\\*.MD?", name.path);
                }
            }
            if (++members > 64) {
                break;
            }
        }
        lha_reader_free(reader);
    }
    lha_input_stream_free(stream);
    return 0;
}
