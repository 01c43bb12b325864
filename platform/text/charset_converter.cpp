#include "platform/text/charset_converter.h"

#include <cerrno>
#include <utility>

namespace pc98 {

CharsetConverter::CharsetConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

CharsetConverter::~CharsetConverter() {
    if (valid()) {
        iconv_close(cd_);
    }
}

CharsetConverter::CharsetConverter(CharsetConverter&& other) noexcept
    : cd_(std::exchange(other.cd_, invalid())) {}

CharsetConverter& CharsetConverter::operator=(CharsetConverter&& other) noexcept {
    if (this != &other) {
        if (valid()) {
            iconv_close(cd_);
        }
        cd_ = std::exchange(other.cd_, invalid());
    }
    return *this;
}

std::optional<std::string> CharsetConverter::convert(std::string_view in) {
    if (!valid()) {
        return std::nullopt;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    // Shift JIS and UTF-8 grow by at most 3/2 per character; leave room and grow if not.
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
    // A trailing shift state (none for code page 932 or UTF-8, but flush all the same).
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace pc98
