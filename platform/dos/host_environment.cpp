/*
 * Derives the program's Shift JIS variables and arguments from the host's own. The first question
 * builds a map from DOS names to host entries; a value is worked out when its name is asked for,
 * then kept as a pointer, or as null for none. setEnv edits the host entries and marks the map
 * stale, so the next question rebuilds it. The strings behind the pointers sit in a deque that a
 * rebuild leaves alone. PATH is worked out whole or walked a directory at a time, and a walk that
 * reaches the end leaves the whole value cached.
 */
#include "platform/dos/host_environment.h"

#include "platform/dos/codepage.h"
#include "platform/dos/dos_name.h"
#include "platform/text/shift_jis.h"

#include <algorithm>
#include <array>

namespace pc98 {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return equalsIgnoringCaseDos(a, b);
}

// Variables that name one directory or program; a host path in them is shown in DOS
// form where it has one (a DOS form given by the user stays as it is).
constexpr std::array<std::string_view, 3> HostPathVariables{"TMP", "TEMP", "COMSPEC"};

// The entry of a variable that the host environment does not hold.
constexpr std::size_t MadeVariable = static_cast<std::size_t>(-1);

bool isHostPathVariable(std::string_view name) {
    return std::find(HostPathVariables.begin(), HostPathVariables.end(), name) !=
           HostPathVariables.end();
}

} // namespace

// The result is a view into `entry` and lives no longer than it. Names compare by exact case.
// "TMP=" asked for TMP gives an empty view, not nullopt; "TMPDIR=/x" gives nullopt, because the
// byte after the name is D.
std::optional<std::string_view> variableValue(std::string_view entry, std::string_view name) {
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
        return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

HostEnvironment::HostEnvironment(HostDrives& drives, std::vector<std::string> environment,
                                 ProgramsDirectory& programsDirectory)
    : drives_(drives), environment_(std::move(environment)), programsDirectory_(programsDirectory) {
}

void HostEnvironment::rebuildEnvironment() {
    if (built_) {
        return;
    }
    built_ = true;
    // environmentValues_ is not cleared with the rest: pointers handed out earlier still point
    // into it. pathForms_ has to go, since its places follow the old PATH.
    variables_.clear();
    dosEnvironment_.clear();
    pathForms_.clear();
    shell_.clear();
    // Only the names now: a value is put in DOS form when it is asked for.
    for (std::size_t index = 0; index < environment_.size(); ++index) {
        const std::string& entry = environment_[index];
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        std::string_view name = std::string_view(entry).substr(0, equals);
        if (name == "SHELL") {
            shell_ = entry.substr(equals + 1);
        }
        if (std::optional<std::string> dosName = toDos(name)) {
            variables_[*dosName] = index; // a later entry of the name wins
        }
    }
    // Made where the host has none: PATH names the platform's programs, COMSPEC the shell.
    if (variables_.count("PATH") == 0 && !programsDirectory_.path().empty()) {
        variables_["PATH"] = MadeVariable;
    }
    // emplace does nothing where the host has set COMSPEC.
    variables_.emplace("COMSPEC", MadeVariable);
}

// Keeps the absolute directories that have a DOS form and drops empty and relative ones: of
// "/a::bin:/b" only /a and /b are tried. The result may be empty but is never nullopt, so dosValue
// does not put its made PATH in place of one the host gave.
std::optional<std::string> HostEnvironment::dosPathList(std::string_view value) {
    std::string joined;
    auto add = [&](const std::optional<std::string>& dir) {
        if (!dir) {
            return;
        }
        // Compares whole elements of the list so far, so A:\BIN is no repeat of A:\BIN2. Host
        // directories that share a DOS form appear once, at the earlier place.
        for (std::size_t at = 0; at <= joined.size();) {
            std::size_t semi = joined.find(';', at);
            std::size_t stop = semi == std::string::npos ? joined.size() : semi;
            if (!joined.empty() && joined.compare(at, stop - at, *dir) == 0 &&
                stop - at == dir->size()) {
                return;
            }
            at = stop + 1;
        }
        if (!joined.empty()) {
            joined += ';';
        }
        joined += *dir;
    };
    if (const std::string& programs = programsDirectory_.path(); !programs.empty()) {
        add(dosPathOf(programs));
    }
    for (std::size_t at = 0; at <= value.size();) {
        std::size_t colon = value.find(':', at);
        std::size_t stop = colon == std::string_view::npos ? value.size() : colon;
        std::string_view dir = value.substr(at, stop - at);
        if (!dir.empty() && dir.front() == '/') {
            add(dosPathOf(dir));
        }
        at = stop + 1;
    }
    return joined;
}

// The host's entry is tried first, and a made value only where that gave nothing. COMSPEC
// therefore falls back to the shell also when its host value cannot be converted, and stays
// without a value when the shell has no DOS path.
std::optional<std::string> HostEnvironment::dosValue(const std::string& dosName) {
    const auto found = variables_.find(dosName);
    std::optional<std::string> out;
    if (found != variables_.end() && found->second != MadeVariable) {
        const std::string& entry = environment_[found->second];
        const std::size_t equals = entry.find('=');
        const std::string_view name = std::string_view(entry).substr(0, equals);
        const std::string_view value = std::string_view(entry).substr(equals + 1);
        if (name == "PATH") {
            out = dosPathList(value);
        } else if (isHostPathVariable(name) && !value.empty() && value.front() == '/' &&
                   dosPathOf(value)) {
            out = dosPathOf(value);
        } else {
            // An absolute path in TMP, TEMP or COMSPEC that has no DOS form also ends up here and
            // keeps its host spelling.
            out = toDos(value);
        }
    }
    if (!out && dosName == "PATH" && !programsDirectory_.path().empty()) {
        out = dosPathOf(programsDirectory_.path());
    }
    // The command interpreter a DOS program runs is the user's own shell here.
    if (!out && dosName == "COMSPEC") {
        out = dosPathOf(shell_.empty() ? "/bin/sh" : shell_);
    }
    return out;
}

const char* HostEnvironment::valueOf(const std::string& dosName) {
    const auto cached = dosEnvironment_.find(dosName);
    if (cached != dosEnvironment_.end()) {
        return cached->second;
    }
    const char* shown = nullptr;
    if (std::optional<std::string> value = dosValue(dosName)) {
        // The pointer is taken after the move, from the string's final place. A deque's push_back
        // leaves existing elements where they are; a growing vector would move short strings and
        // leave earlier pointers dangling.
        environmentValues_.push_back(std::move(*value));
        shown = environmentValues_.back().c_str();
    }
    // Null is remembered too, so a variable without a DOS value is worked out once per rebuild.
    dosEnvironment_[dosName] = shown;
    return shown;
}

const char* HostEnvironment::getEnv(std::string_view name) {
    rebuildEnvironment();
    const std::string exact(name);
    if (variables_.count(exact) != 0) {
        if (const char* value = valueOf(exact)) {
            return value;
        }
    }
    // Answers "path" from PATH. A name whose value is null is passed over, so another spelling can
    // still answer. valueOf adds to dosEnvironment_ and not to variables_, which keeps this
    // iteration valid.
    for (const auto& [key, index] : variables_) {
        if (equalsIgnoringCase(key, name)) {
            if (const char* value = valueOf(key)) {
                return value;
            }
        }
    }
    return nullptr;
}

// `visit` must not call setEnv: the host walk reads its list through a view into environment_,
// which setEnv edits.
bool HostEnvironment::visitPath(const std::function<bool(std::string_view)>& visit) {
    rebuildEnvironment();
    const auto found = variables_.find("PATH");
    const bool fromHost = found != variables_.end() && found->second != MadeVariable &&
                          dosEnvironment_.count("PATH") == 0;
    const std::optional<std::string_view> hostValue =
        fromHost ? variableValue(environment_[found->second], "PATH") : std::nullopt;
    if (!hostValue) {
        const char* path = getEnv("PATH");
        const std::string_view dirs = path != nullptr ? path : "";
        // The byte ';' (0x3B) lies below the second bytes of Shift JIS, which start at 0x40, so
        // this split cannot cut a double-byte character.
        for (std::size_t at = 0; at < dirs.size();) {
            const std::size_t semi = dirs.find(';', at);
            const std::size_t stop = semi == std::string_view::npos ? dirs.size() : semi;
            const std::string_view dir = dirs.substr(at, stop - at);
            at = stop + 1;
            if (!dir.empty() && visit(dir)) {
                return true;
            }
        }
        return false;
    }
    // As dosPathList joins them: the programs directory first, then each host directory
    // that has a DOS form, each once.
    std::vector<std::string> offered;
    std::size_t formed = 0; // the directories offered so far, by their place in pathForms_
    // Places match only if each walk asks in the same order, so a directory without a DOS form is
    // stored as nullopt and still takes its place. If the first walk stops at the programs
    // directory, pathForms_ holds one form; the next walk reuses place 0 and works out from place
    // 1 on.
    const auto formOf = [&](std::string_view hostDir) {
        if (formed == pathForms_.size()) {
            pathForms_.push_back(dosPathOf(hostDir));
        }
        return pathForms_[formed++];
    };
    // False means the walk goes on, whether the directory was left out or `visit` declined it.
    const auto offer = [&](std::optional<std::string> dir) {
        if (!dir || std::find(offered.begin(), offered.end(), *dir) != offered.end()) {
            return false;
        }
        offered.push_back(*std::move(dir));
        return visit(offered.back());
    };
    if (const std::string& programs = programsDirectory_.path();
        !programs.empty() && offer(formOf(programs))) {
        return true;
    }
    const std::string_view value = *hostValue;
    for (std::size_t at = 0; at <= value.size();) {
        const std::size_t colon = value.find(':', at);
        const std::size_t stop = colon == std::string_view::npos ? value.size() : colon;
        const std::string_view dir = value.substr(at, stop - at);
        at = stop + 1;
        if (!dir.empty() && dir.front() == '/' && offer(formOf(dir))) {
            return true;
        }
    }
    // Worked out whole: getEnv("PATH") answers from it from now on.
    std::string joined;
    for (const std::string& dir : offered) {
        joined += (joined.empty() ? "" : ";") + dir;
    }
    // A walk that stopped early returns before this and leaves PATH uncached, since its list would
    // be cut short.
    environmentValues_.push_back(std::move(joined));
    dosEnvironment_["PATH"] = environmentValues_.back().c_str();
    return false;
}

// Removes each entry of the name, by exact case, before adding the new one at the end. The
// arguments must not view into environment_, because the erase moves its strings before they are
// copied.
void HostEnvironment::setEnv(std::string_view name, std::optional<std::string_view> hostValue) {
    auto& env = environment_;
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& entry) {
                                 return variableValue(entry, name).has_value() ||
                                        entry == std::string(name) + "=";
                             }),
              env.end());
    if (hostValue) {
        env.push_back(std::string(name) + "=" + std::string(*hostValue));
    }
    built_ = false;
}

void HostEnvironment::setArguments(int argc, const char* const* argv) {
    argumentStore_.clear();
    argumentPointers_.clear();
    for (int i = 1; i < argc; ++i) {
        // An argument with no Shift JIS form is passed on as its bytes stand.
        std::optional<std::string> sjis = toDos(argv[i]);
        argumentStore_.push_back(sjis ? *sjis : std::string(argv[i]));
    }
    // Pointers are taken only once the store is full, as its growth could move the strings. They
    // hold until the next setArguments.
    for (std::string& argument : argumentStore_) {
        argumentPointers_.push_back(argument.data());
    }
}

std::span<char* const> HostEnvironment::arguments() {
    return argumentPointers_;
}

} // namespace pc98
