#include "platform/text/charset_converter.h"

#include "platform/text/cp932.h"

#include <cerrno>
#include <utility>

namespace pc98 {

namespace {

bool sameName(const char* name, std::string_view known) {
    std::size_t i = 0;
    for (; name[i] != '\0' && i < known.size(); ++i) {
        const char c =
            name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
        if (c != known[i]) {
            return false;
        }
    }
    return name[i] == '\0' && i == known.size();
}

// Names iconv gives these two sets (case ignored); a suffix such as "//TRANSLIT" asks
// iconv for more than a plain conversion and goes to iconv.
bool namesUtf8(const char* name) {
    return sameName(name, "UTF-8") || sameName(name, "UTF8");
}
bool namesCp932(const char* name) {
    return sameName(name, "CP932");
}

} // namespace

CharsetConverter::CharsetConverter(const char* to, const char* from) {
    if (namesUtf8(to) && namesCp932(from)) {
        route_ = Route::Cp932ToUtf8;
    } else if (namesCp932(to) && namesUtf8(from)) {
        route_ = Route::Utf8ToCp932;
    } else {
        cd_ = iconv_open(to, from);
    }
}

CharsetConverter::~CharsetConverter() {
    if (cd_ != invalid()) {
        iconv_close(cd_);
    }
}

CharsetConverter::CharsetConverter(CharsetConverter&& other) noexcept
    : route_(std::exchange(other.route_, Route::Iconv)), cd_(std::exchange(other.cd_, invalid())) {}

CharsetConverter& CharsetConverter::operator=(CharsetConverter&& other) noexcept {
    if (this != &other) {
        if (cd_ != invalid()) {
            iconv_close(cd_);
        }
        route_ = std::exchange(other.route_, Route::Iconv);
        cd_ = std::exchange(other.cd_, invalid());
    }
    return *this;
}

std::optional<std::string> CharsetConverter::convert(std::string_view in) {
    switch (route_) {
    case Route::Cp932ToUtf8:
        return cp932ToUtf8(in);
    case Route::Utf8ToCp932:
        return utf8ToCp932(in);
    case Route::Iconv:
        break;
    }
    return convertByIconv(in);
}

std::optional<std::string> CharsetConverter::convertByIconv(std::string_view in) {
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
