#include "platform/dos/codepage.h"

#include <cerrno>
#include <iconv.h>

namespace pc98 {

namespace {

constexpr const char* HostCharset = "UTF-8";

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

CharsetConverter::CharsetConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

CharsetConverter::~CharsetConverter() {
    if (cd_ != invalid()) {
        iconv_close(cd_);
    }
}

std::optional<std::string> CharsetConverter::convert(std::string_view in) {
    if (cd_ == invalid()) {
        return std::nullopt;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    // Both directions grow by at most 3/2 per character; leave room and grow if not.
    out.resize(in.size() * 2 + 8);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    std::size_t used = 0;
    while (true) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        std::size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            // Irreversible conversions count as having no form on the other side.
            if (rc != 0) {
                return std::nullopt;
            }
            break;
        }
        if (errno != E2BIG) {
            return std::nullopt; // EILSEQ or EINVAL: no form there
        }
        out.resize(out.size() * 2);
    }
    // A trailing shift state (none for these charsets, but flush all the same).
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::optional<std::string> toHost(std::string_view sjis) {
    if (isAscii(sjis)) {
        return std::string(sjis);
    }
    thread_local CharsetConverter converter(HostCharset, DosCharset);
    return converter.convert(sjis);
}

std::optional<std::string> toDos(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    thread_local CharsetConverter converter(DosCharset, HostCharset);
    return converter.convert(utf8);
}

} // namespace pc98
