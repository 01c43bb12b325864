// Writes the tables of code page 932 and Unicode (cp932_tables.inc) from the C library's
// own conversion, so that the converter that reads them gives what iconv gives, byte for
// byte, without loading a conversion module at run time. Run at build time:
//   cp932_table_maker OUTPUT
// Exits 1 when the C library has no code page 932 or gives a form the tables cannot hold.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iconv.h>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr unsigned None = 0xFFFF; // U+FFFF is no character, so no code maps to it

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The whole of `in` converted, with no conversion counted irreversible; else nothing.
    std::optional<std::string> convert(const std::string& in) {
        Pass pass = run(in);
        char* outPtr = pass.out + (sizeof pass.out - pass.outLeft);
        if (pass.rc != 0 || pass.inLeft != 0 ||
            iconv(cd_, nullptr, nullptr, &outPtr, &pass.outLeft) == static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        return std::string(pass.out, outPtr);
    }
    // Whether `in` is a cut character rather than a wrong one.
    bool incomplete(const std::string& in) {
        const Pass pass = run(in);
        return pass.rc == static_cast<std::size_t>(-1) && pass.error == EINVAL;
    }

private:
    // One conversion of `in` from the initial state into `out`.
    struct Pass {
        char out[16];
        std::size_t outLeft = sizeof out;
        std::size_t inLeft = 0;
        std::size_t rc = 0;
        int error = 0;
    };
    Pass run(const std::string& in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        Pass pass;
        char* inPtr = const_cast<char*>(in.data());
        char* outPtr = pass.out;
        pass.inLeft = in.size();
        errno = 0;
        pass.rc = iconv(cd_, &inPtr, &pass.inLeft, &outPtr, &pass.outLeft);
        pass.error = errno;
        return pass;
    }

    iconv_t cd_;
};

// The one UCS-2 code of `utf16`, big-endian, when it is one character of the BMP.
std::optional<unsigned> single(const std::optional<std::string>& utf16) {
    if (!utf16 || utf16->size() != 2) {
        return std::nullopt;
    }
    const unsigned code =
        static_cast<unsigned char>((*utf16)[0]) << 8 | static_cast<unsigned char>((*utf16)[1]);
    if (code >= 0xD800 && code < 0xE000) {
        return std::nullopt;
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cp932_table_maker OUTPUT\n");
        return 2;
    }
    Iconv decode("UTF-16BE", "CP932");
    Iconv encode("CP932", "UTF-16BE");
    if (!decode.ok() || !encode.ok()) {
        std::fprintf(stderr, "cp932_table_maker: the C library has no code page 932\n");
        return 1;
    }
    std::vector<unsigned> singleBytes(256, None);
    std::vector<int> leads;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::string in(1, static_cast<char>(byte));
        if (const std::optional<unsigned> code = single(decode.convert(in))) {
            if (*code == None) {
                return 1;
            }
            singleBytes[byte] = *code;
        } else if (decode.incomplete(in)) {
            leads.push_back(static_cast<int>(byte));
        }
    }
    std::vector<unsigned> doubleBytes;
    for (const int lead : leads) {
        for (unsigned trail = 0; trail < 256; ++trail) {
            const std::string in{static_cast<char>(lead), static_cast<char>(trail)};
            const std::optional<unsigned> code = single(decode.convert(in));
            if (code && *code == None) {
                return 1;
            }
            doubleBytes.push_back(code.value_or(None));
        }
    }
    // Every character of the BMP that has a form in code page 932, by its code.
    std::vector<std::pair<unsigned, unsigned>> encodings;
    for (unsigned code = 0; code < 0x10000; ++code) {
        if (code >= 0xD800 && code < 0xE000) {
            continue;
        }
        const std::string in{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        const std::optional<std::string> out = encode.convert(in);
        if (!out) {
            continue;
        }
        if (out->empty() || out->size() > 2 || code == None) {
            return 1;
        }
        unsigned bytes = static_cast<unsigned char>((*out)[0]);
        if (out->size() == 2) {
            bytes = bytes << 8 | static_cast<unsigned char>((*out)[1]);
        }
        encodings.emplace_back(code, bytes);
    }

    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr) {
        return 1;
    }
    std::fprintf(file, "// Made by cp932_table_maker from the C library's code page 932.\n");
    std::fprintf(file, "inline constexpr std::uint16_t SingleByteCodes[256] = {");
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::fprintf(file, "%s0x%04X,", byte % 8 == 0 ? "\n    " : " ", singleBytes[byte]);
    }
    std::fprintf(file, "\n};\n");
    std::fprintf(file, "// The index of each lead byte's row in DoubleByteCodes, -1 for none.\n");
    std::fprintf(file, "inline constexpr std::int8_t LeadRows[256] = {");
    for (int byte = 0, row = 0; byte < 256; ++byte) {
        const bool lead = row < static_cast<int>(leads.size()) && leads[row] == byte;
        std::fprintf(file, "%s%d,", byte % 16 == 0 ? "\n    " : " ", lead ? row : -1);
        row += lead ? 1 : 0;
    }
    std::fprintf(file, "\n};\n");
    std::fprintf(file, "inline constexpr std::uint16_t DoubleByteCodes[%zu][256] = {",
                 leads.size());
    for (std::size_t i = 0; i < doubleBytes.size(); ++i) {
        std::fprintf(file, "%s%s0x%04X,", i % 256 == 0 ? "\n    {" : "",
                     i % 256 == 0 ? "" : (i % 8 == 0 ? "\n     " : " "), doubleBytes[i]);
        if (i % 256 == 255) {
            std::fprintf(file, "},");
        }
    }
    std::fprintf(file, "\n};\n");
    std::fprintf(file, "// {character, its bytes} in the order of the characters.\n");
    std::fprintf(file, "inline constexpr Cp932Encoding Cp932Encodings[%zu] = {", encodings.size());
    for (std::size_t i = 0; i < encodings.size(); ++i) {
        std::fprintf(file, "%s{0x%04X, 0x%04X},", i % 4 == 0 ? "\n    " : " ", encodings[i].first,
                     encodings[i].second);
    }
    std::fprintf(file, "\n};\n");
    return std::fclose(file) == 0 && leads.size() < 128 ? 0 : 1;
}
