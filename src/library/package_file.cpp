#include "src/library/package_file.h"

#include "platform/machine/far_heap.h"
#include "platform/text/shift_jis.h"
#include "src/base/messages.h"
#include "src/catalogue/file_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace klc {
namespace {

constexpr char KeyMark = ':';
constexpr char CommentMark = '#';

// The key of a key line: the text between its first ':' and the next one; nullopt when
// the line has no second ':'.
std::optional<std::string_view> keyOf(std::string_view line) {
    // The search starts at 1 to pass over the opening mark. In ":ROCK: x" the second mark is at 5,
    // so the key is the 4 bytes from 1; "::" gives an empty key.
    const std::size_t close = line.find(KeyMark, 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return line.substr(1, close - 1);
}

bool isKeyLine(std::string_view line) {
    return line.starts_with(KeyMark);
}

} // namespace

// --- PackageList ------------------------------------------------------------------------

PackageList::~PackageList() {
    pc98::farDeleteArray(keys_);
}

// The array is kept and reused by later loads, so a pointer got from key() shows other text after
// a reload.
bool PackageList::allocate() {
    if (keys_ == nullptr) {
        keys_ = pc98::farNewArray<PackageKey>(PackageKeyCount);
    }
    return keys_ != nullptr;
}

ErrorCode PackageList::loadPackageList(const char* name) {
    if (!allocate()) {
        return ErrNoMemory;
    }
    // Reset before the file is opened, so that a failed open leaves an empty list and not the
    // previous one.
    packageCount_ = 0;
    pc98::DosFile file = pc98::openFile(name, pc98::OpenMode::Read, pc98::Translation::Text);
    if (!file) {
        return ErrNone; // no package file yet: an empty list
    }
    DosFileSource source(file);
    readKeys(source);
    return ErrNone;
}

ErrorCode PackageList::loadPackageList(ByteSource& source) {
    if (!allocate()) {
        return ErrNoMemory;
    }
    packageCount_ = 0;
    readKeys(source);
    return ErrNone;
}

void PackageList::readKeys(ByteSource& source) {
    std::array<std::uint8_t, PackageStreamSize> stream;
    TextLineReader lines(source, stream);
    std::array<char, PackageLineSize> line;
    std::string_view text;
    while (packageCount_ < PackageKeyCount && lines.readLine(line, text)) {
        if (!isKeyLine(text)) {
            continue;
        }
        if (const auto key = keyOf(text)) {
            pc98::copyCut(*key, keys_[packageCount_++].text);
        }
    }
}

const char* PackageList::key(int position) const {
    if (position < 0 || position >= packageCount_) {
        return nullptr;
    }
    return keys_[position].text;
}

// --- PackageReader ----------------------------------------------------------------------

ErrorCode PackageReader::openPackage(const char* name, const char* key, KeyMatch match) {
    closePackage();
    file_ = pc98::openFile(name, pc98::OpenMode::Read, pc98::Translation::Text);
    if (!file_) {
        return ErrPackageOpen;
    }
    fileSource_.emplace(file_);
    lines_.emplace(*fileSource_, stream_);
    return findKeyLine(key, match);
}

ErrorCode PackageReader::openPackage(ByteSource& source, const char* key, KeyMatch match) {
    closePackage();
    lines_.emplace(source, stream_);
    return findKeyLine(key, match);
}

ErrorCode PackageReader::findKeyLine(const char* key, KeyMatch match) {
    // ":key:" must fit a line to be found in one; a longer key is in no line.
    std::array<char, PackageLineSize> searchText;
    const std::size_t keyLength = std::strlen(key);
    if (keyLength + 2 < searchText.size()) {
        searchText[0] = KeyMark;
        std::memcpy(searchText.data() + 1, key, keyLength);
        searchText[keyLength + 1] = KeyMark;
        const std::string_view wanted(searchText.data(), keyLength + 2);
        const std::string_view keyText(key, keyLength);

        std::array<char, PackageLineSize> line;
        std::string_view text;
        while (lines_->readLine(line, text)) {
            if (!isKeyLine(text)) {
                continue;
            }
            if (text.find(wanted) != std::string_view::npos) {
                return ErrNone;
            }
            // The list shows a key too long for its place cut; that cut opens it too, but
            // only from the list: a key the user typed names a whole key.
            if (match != KeyMatch::Listed) {
                continue;
            }
            const auto own = keyOf(text);
            if (own && own->size() > keyText.size() &&
                pc98::shiftJisCut(*own, PackageKeySize - 1) == keyText) {
                return ErrNone;
            }
        }
    }
    closePackage();
    return ErrKeyNotFound;
}

char* PackageReader::nextPackageEntry(PackageEntryName buffer) {
    if (!lines_) {
        return nullptr;
    }
    std::array<char, PackageLineSize> line;
    std::string_view text;
    while (lines_->readLine(line, text)) {
        if (text.starts_with('\n') || text.starts_with(CommentMark)) {
            continue;
        }
        if (isKeyLine(text)) {
            return nullptr; // the next package begins; the file stays open
        }
        std::string_view name = text.substr(0, text.find(' '));
        if (name.size() == text.size() && name.ends_with('\n')) {
            name.remove_suffix(1);
        }
        if (name.size() > buffer.size() - 1) {
            continue;
        }
        std::copy(name.begin(), name.end(), buffer.begin());
        // Song names are DOS names: the second byte of a double-byte character keeps its case.
        pc98::upperCaseDosInPlace(std::span(buffer).first(name.size()));
        buffer[name.size()] = '\0';
        return buffer.data();
    }
    return nullptr;
}

// Can be called with nothing open, as openPackage does before each new opening.
int PackageReader::closePackage() {
    lines_.reset();
    fileSource_.reset();
    file_ = pc98::DosFile();
    return 0;
}

// --- applyPackage -----------------------------------------------------------------------

namespace {

// A song the catalogue lacks, without a screen: its name up to the first '.', then the
// standard-error line of ErrFileNotFound.
void reportMissingOnStderr(const char* name) {
    const std::string_view text(name);
    pc98::standardError().write(text.substr(0, text.find('.')));
    pc98::standardError().write("\n");
    reportError(ErrFileNotFound);
}

} // namespace

ErrorCode applyPackage(PackageReader& reader, const char* name, const char* key, ApplyMode mode,
                       PackageTarget& target) {
    const KeyMatch match = mode == ApplyMode::Interactive ? KeyMatch::Listed : KeyMatch::Whole;
    const ErrorCode opened = reader.openPackage(name, key, match);
    if (opened != ErrNone) {
        return opened;
    }
    return applyOpenedPackage(reader, mode, target);
}

ErrorCode applyOpenedPackage(PackageReader& reader, ApplyMode mode, PackageTarget& target) {
    const bool interactive = mode == ApplyMode::Interactive;
    if (interactive && !target.openReading()) {
        reader.closePackage();
        return ErrNoMemory;
    }
    std::array<char, PackageEntryNameSize> songName;
    while (const char* song = reader.nextPackageEntry(songName)) {
        const FileEntry* entry = target.findByName(song);
        if (entry == nullptr) {
            if (interactive) {
                target.showError(ErrFileNotFound);
            } else {
                reportMissingOnStderr(song);
            }
            continue;
        }
        if ((entry->flags & InBuffer) != 0) {
            continue; // the player holds it already
        }
        target.loadSong(*entry);
    }
    reader.closePackage();
    if (interactive) {
        target.closeReading();
    }
    return ErrNone;
}

} // namespace klc
