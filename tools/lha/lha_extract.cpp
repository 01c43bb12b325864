#include "tools/lha/lha_extract.h"

#include "platform/dos/dos.h"
#include "platform/text/shift_jis.h"
#include "tools/lha/lha_crc.h"
#include "tools/lha/output_guard.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <lhasa.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lha {

namespace {

constexpr std::size_t PieceSize = 8192;
// The most one read answers: what its int result holds.
constexpr std::size_t MaxRead = 1 << 30;

// The archive as liblhasa reads it: from a DOS file we own, through a buffer of our own,
// as its decoder asks for a few bytes at a time (thousands of requests a member).
struct ArchiveInput {
    pc98::DosFile& file;
    std::array<std::uint8_t, PieceSize> buffer{};
    std::size_t at = 0;  // the next byte of the buffer to hand out
    std::size_t end = 0; // the bytes the buffer holds
};

// liblhasa takes a read that falls short of its request for the end of the archive, so
// a long header (a level-2 header holds up to 64 KiB) is read whole, piece by piece.
int readArchive(void* handle, void* buffer, std::size_t length) {
    auto* input = static_cast<ArchiveInput*>(handle);
    const std::span out(static_cast<std::uint8_t*>(buffer), std::min(length, MaxRead));
    std::size_t done = 0;
    while (done < out.size()) {
        if (input->at == input->end) {
            const std::size_t wanted = out.size() - done;
            // A long request goes to the file directly, without a copy through the buffer.
            if (wanted >= input->buffer.size()) {
                const std::size_t got = input->file.read(out.subspan(done, PieceSize));
                if (got == 0) {
                    break;
                }
                done += got;
                continue;
            }
            input->at = 0;
            input->end = input->file.read(input->buffer);
            if (input->end == 0) {
                break;
            }
        }
        const std::size_t taken = std::min(out.size() - done, input->end - input->at);
        std::memcpy(out.data() + done, input->buffer.data() + input->at, taken);
        input->at += taken;
        done += taken;
    }
    return static_cast<int>(done);
}

int skipArchive(void* handle, std::size_t bytes) {
    auto* input = static_cast<ArchiveInput*>(handle);
    const std::size_t buffered = std::min(bytes, input->end - input->at);
    input->at += buffered;
    const std::size_t beyond = bytes - buffered;
    return beyond == 0 ||
                   input->file.seek(static_cast<std::int64_t>(beyond), pc98::SeekOrigin::Current)
               ? 1
               : 0;
}

void closeArchive(void*) {} // the DosFile closes itself

constexpr LHAInputStreamType ArchiveStreamType{readArchive, skipArchive, closeArchive};

struct StreamFree {
    void operator()(LHAInputStream* stream) const { lha_input_stream_free(stream); }
};
struct ReaderFree {
    void operator()(LHAReader* reader) const { lha_reader_free(reader); }
};

void printError(const std::string& text) {
    (void)pc98::standardError().write("lha: " + text + "\n");
}

// Where the names stand in the raw header bytes.
constexpr std::size_t RawNameLengthOffset = 21; // levels 0 and 1: the name in the base header
constexpr std::size_t RawNameOffset = 22;
constexpr std::size_t Level2ChainOffset = 24; // the first extended-header size
constexpr std::size_t Level3ChainOffset = 28;
constexpr std::uint8_t ExtFileName = 0x01;
constexpr std::uint8_t ExtDirectory = 0x02;

std::size_t rawSize(std::string_view raw, std::size_t at, std::size_t width) {
    std::size_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | static_cast<std::uint8_t>(raw[at + i]);
    }
    return value;
}

// Every separator of a stored path ('/', FFh and '\\' that is no second byte) as '\\'.
std::string dosSeparators(std::string_view stored) {
    std::string out;
    for (const std::string_view character : pc98::Characters(stored)) {
        const bool separator = character == "/" || character == "\xFF";
        out += separator ? std::string_view("\\") : character;
    }
    return out;
}

// A name given with a directory is matched against the member's stored path; the second
// byte of a double-byte character (5Ch in ソ) is no separator.
bool hasSeparator(std::string_view name) {
    return pc98::firstSeparator(name, pc98::Slash::Separator) != std::string_view::npos;
}

// Whether two DOS paths name one host file (the same file reached by another name counts).
// The target, mostly not there yet, is asked first: one host call then answers.
bool sameFile(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    struct stat first {};
    struct stat second {};
    return a && b && ::stat(b->c_str(), &second) == 0 && ::stat(a->c_str(), &first) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Decodes the current member into a fresh file beside `target` and puts it in place of
// `target` only when it is whole: its length and CRC checked. On any failure the file
// that was there stays as it was, and nothing else is left behind.
bool writeMember(LHAReader* reader, const LHAFileHeader& header, const CommandLine& command,
                 const std::string& target) {
    std::string temporary;
    pc98::DosFile out = pc98::createUniqueFile(command.directory, temporary);
    if (!out) {
        printError(target + ": cannot create a file in the target directory");
        return false;
    }
    OutputGuard guard(pc98::dos().hostPath(temporary));
    std::array<std::uint8_t, PieceSize> piece;
    const CopyResult copied = copyMemberData(
        [&](std::span<std::uint8_t> into) {
            return lha_reader_read(reader, into.data(), into.size());
        },
        [&](std::span<const std::uint8_t> bytes) { return out.write(bytes) == bytes.size(); },
        piece, header.length, header.crc);
    const bool closed = out.close();
    bool written = false;
    if (copied == CopyResult::WriteFailed || !closed) {
        printError(target + ": write failed");
    } else if (copied == CopyResult::Damaged) {
        printError(std::string(header.filename) + ": damaged data (CRC or length)");
    } else if (!pc98::dos().replace(temporary, target)) {
        printError(target + ": cannot be replaced (not an ordinary file)");
    } else {
        written = true;
    }
    if (!written) {
        (void)pc98::dos().remove(temporary); // best effort: the failure is reported already
    }
    return written;
}

} // namespace

CopyResult copyMemberData(const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                          const std::function<bool(std::span<const std::uint8_t>)>& write,
                          std::span<std::uint8_t> piece, std::uint64_t declared,
                          std::uint16_t crc) {
    std::uint16_t sum = 0;
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = read(piece);
        if (got == 0) {
            break;
        }
        // More than the header declares is damage; none of it is written.
        if (got > declared - total) {
            return CopyResult::Damaged;
        }
        const auto bytes = std::span<const std::uint8_t>(piece).first(got);
        if (!write(bytes)) {
            return CopyResult::WriteFailed;
        }
        sum = updateCrc(sum, bytes);
        total += got;
    }
    return total == declared && sum == crc ? CopyResult::Complete : CopyResult::Damaged;
}

MemberName memberName(const LHAFileHeader& header) {
    const std::string_view raw =
        header.raw_data != nullptr
            ? std::string_view(reinterpret_cast<const char*>(header.raw_data), header.raw_data_len)
            : std::string_view();
    std::string_view name;
    std::string_view directory;
    std::size_t chain = 0; // 0: no extended headers
    std::size_t width = 2;
    switch (header.header_level) {
    case 0:
    case 1:
        if (raw.size() > RawNameOffset) {
            const std::size_t length = static_cast<std::uint8_t>(raw[RawNameLengthOffset]);
            name = raw.substr(RawNameOffset, length);
            // Level 1: the chain starts with the size word that ends the base header.
            chain = header.header_level == 1 ? static_cast<std::uint8_t>(raw[0]) : 0;
        }
        break;
    case 2:
        chain = Level2ChainOffset;
        break;
    case 3:
        chain = Level3ChainOffset;
        width = 4;
        break;
    default:
        break;
    }
    // The chain as liblhasa walked it: a size, then that many bytes that end in the next
    // size; the last name and directory headers count, empty ones do not.
    for (std::size_t at = chain; chain != 0 && at + width <= raw.size();) {
        const std::size_t size = rawSize(raw, at, width);
        if (size == 0 || size < width + 1 || size > raw.size() - at - width) {
            break;
        }
        const auto type = static_cast<std::uint8_t>(raw[at + width]);
        const std::string_view data = raw.substr(at + width + 1, size - width - 1);
        if (type == ExtFileName && !data.empty()) {
            name = data;
        } else if (type == ExtDirectory && !data.empty()) {
            directory = data;
        }
        at += size;
    }
    if (name.empty() && header.filename != nullptr) {
        name = header.filename; // a header laid out in a way not known here
    }

    MemberName result;
    result.fileName = std::string(storedFileName(name));
    result.path = dosSeparators(directory);
    if (!result.path.empty() && !pc98::endsInSeparator(result.path, pc98::Slash::Plain)) {
        result.path += '\\';
    }
    result.path += dosSeparators(name);
    return result;
}

ExitStatus runCommand(const CommandLine& command) {
    pc98::DosFile archive = pc98::openFile(command.archive, pc98::OpenMode::Read);
    if (!archive) {
        printError(command.archive + ": cannot open archive");
        return ExitFailed;
    }
    ArchiveInput input{archive};
    std::unique_ptr<LHAInputStream, StreamFree> stream(
        lha_input_stream_new(&ArchiveStreamType, &input));
    if (!stream) {
        printError("out of memory");
        return ExitFailed;
    }
    std::unique_ptr<LHAReader, ReaderFree> reader(lha_reader_new(stream.get()));
    if (!reader) {
        printError("out of memory");
        return ExitFailed;
    }

    // Output never replaces the archive being read, whatever its member is called.
    const std::optional<std::string> archiveFile = pc98::dos().hostPath(command.archive);
    const std::uint64_t sizeLimit = static_cast<std::uint64_t>(command.sizeLimit) << 20;

    std::vector<bool> nameWritten(command.names.size(), false);
    int failures = 0;
    int members = 0;
    while (LHAFileHeader* header = lha_reader_next_file(reader.get())) {
        if (lha_reader_current_is_fake(reader.get())) {
            continue;
        }
        ++members;
        // Directories and symbolic links: `e` writes files only.
        if (std::strcmp(header->compress_method, LHA_COMPRESS_TYPE_DIR) == 0 ||
            header->filename == nullptr) {
            continue;
        }
        const MemberName name = memberName(*header);
        const std::string& fileName = name.fileName;
        const std::string& path = name.path;
        std::vector<std::size_t> chosenBy;
        for (std::size_t i = 0; i < command.names.size(); ++i) {
            const std::string& wanted = command.names[i];
            if (matchesName(wanted, hasSeparator(wanted) ? path : fileName)) {
                chosenBy.push_back(i);
            }
        }
        if (!command.names.empty() && chosenBy.empty()) {
            continue;
        }
        if (!isSafeMemberName(fileName)) {
            printError(path + ": refused, the name leaves the target directory");
            ++failures;
            continue;
        }
        if (lha_decoder_for_name(header->compress_method) == nullptr) {
            printError(path + ": unknown method " + header->compress_method);
            ++failures;
            continue;
        }
        if (header->length > sizeLimit) {
            printError(path + ": refused, it declares " + std::to_string(header->length) +
                       " bytes, more than " + std::to_string(command.sizeLimit) + " MiB (-l)");
            ++failures;
            continue;
        }
        const std::string target = command.directory + pc98::upperCaseDos(fileName);
        if (sameFile(archiveFile, pc98::dos().hostPath(target))) {
            printError(path + ": refused, it would overwrite the archive being read");
            ++failures;
            continue;
        }
        if (!writeMember(reader.get(), *header, command, target)) {
            ++failures;
            continue;
        }
        for (const std::size_t i : chosenBy) {
            nameWritten[i] = true;
        }
        if (command.display == 0) {
            (void)pc98::standardOutput().write(target + "\n");
        }
    }

    for (std::size_t i = 0; i < command.names.size(); ++i) {
        if (!nameWritten[i]) {
            printError(command.names[i] + ": not extracted");
            ++failures;
        }
    }
    if (members == 0) {
        printError(command.archive + ": no member could be read");
        return ExitFailed;
    }
    return failures == 0 ? ExitDone : ExitIncomplete;
}

} // namespace lha
