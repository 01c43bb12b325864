/*
 * Breaks a DOS path into drive, names and flags, then resolves those names against a current
 * directory. splitDosPath only takes the text apart; applyDosPath checks the names, works off "."
 * and ".." and enforces the length limits, using joinDosDirectory to measure the result.
 */
#include "platform/dos/dos_path.h"

#include "platform/dos/dos_name.h"
#include "platform/text/shift_jis.h"

namespace pc98 {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::optional<DosPathParts> splitDosPath(std::string_view path) {
    if (path.empty() || path.size() > DosPathLimit || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    DosPathParts parts;
    if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) {
        // Setting bit 0x20 lowers the letter, so 'C' and 'c' both give 2.
        parts.drive = (path[0] | 0x20) - 'a';
        path.remove_prefix(2);
    }
    if (!path.empty() && isSeparator(path.front())) {
        parts.absolute = true;
    }
    std::string name;
    for (const std::string_view character : Characters(path)) {
        if (character.size() == 1 && isSeparator(character[0])) {
            if (!name.empty()) {
                parts.names.push_back(std::move(name));
                name.clear();
            }
            continue;
        }
        name += character;
    }
    if (!name.empty()) {
        parts.names.push_back(std::move(name));
    } else if (endsInSeparator(path, Slash::Separator) && !parts.names.empty()) {
        parts.trailingSeparator = true;
    }
    return parts;
}

std::string joinDosDirectory(std::span<const std::string> names) {
    if (names.empty()) {
        return "\\";
    }
    std::string out;
    for (const std::string& name : names) {
        out += '\\';
        out += name;
    }
    return out;
}

bool applyDosPath(const DosPathParts& parts, std::span<const std::string> currentDirectory,
                  bool wildcardLast, std::vector<std::string>& out, DosError& error) {
    std::vector<std::string> names;
    if (!parts.absolute) {
        names.assign(currentDirectory.begin(), currentDirectory.end());
    }
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        const std::string& name = parts.names[i];
        bool last = i + 1 == parts.names.size();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                error = DosPathNotFound;
                return false;
            }
            names.pop_back();
            continue;
        }
        if (!isValidDosName(name, last && wildcardLast)) {
            // A bad name in the middle means a missing directory, a bad last name a missing file.
            error = last ? DosFileNotFound : DosPathNotFound;
            return false;
        }
        names.push_back(upperCaseDos(name));
    }
    std::span<const std::string> directory(names);
    if (!directory.empty()) {
        directory = directory.first(directory.size() - 1);
    }
    std::string full = joinDosDirectory(names);
    // The directory limit applies to all names but the last. The 2 stands for the drive letter and
    // colon, so a joined path of 77 bytes passes and one of 78 fails.
    if (joinDosDirectory(directory).size() > DosDirectoryLimit || full.size() + 2 > DosPathLimit) {
        error = DosPathNotFound;
        return false;
    }
    // `out` is written only here, so a failed call leaves it as it was.
    out = std::move(names);
    return true;
}

} // namespace pc98
