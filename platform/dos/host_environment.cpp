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

bool isHostPathVariable(std::string_view name) {
    return std::find(HostPathVariables.begin(), HostPathVariables.end(), name) !=
           HostPathVariables.end();
}

} // namespace

std::optional<std::string_view> variableValue(std::string_view entry, std::string_view name) {
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
        return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

HostEnvironment::HostEnvironment(HostDrives& drives, std::vector<std::string> environment,
                                 std::string programsDirectory)
    : drives_(drives), environment_(std::move(environment)),
      programsDirectory_(std::move(programsDirectory)) {}

void HostEnvironment::rebuildEnvironment() {
    if (built_) {
        return;
    }
    built_ = true;
    dosEnvironment_.clear();
    bool haveComspec = false;
    std::string shell;
    for (const std::string& entry : environment_) {
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        std::string_view name = std::string_view(entry).substr(0, equals);
        std::string_view value = std::string_view(entry).substr(equals + 1);
        if (name == "SHELL") {
            shell = std::string(value);
        }
        std::optional<std::string> dosName = toDos(name);
        if (!dosName) {
            continue;
        }
        std::optional<std::string> dosValue;
        if (name == "PATH") {
            std::string joined;
            auto add = [&](const std::optional<std::string>& dir) {
                if (!dir) {
                    return;
                }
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
            if (!programsDirectory_.empty()) {
                add(dosPathOf(programsDirectory_));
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
            dosValue = joined;
        } else if (isHostPathVariable(name) && !value.empty() && value.front() == '/' &&
                   dosPathOf(value)) {
            dosValue = dosPathOf(value);
        } else {
            dosValue = toDos(value);
        }
        if (!dosValue) {
            continue;
        }
        if (*dosName == "COMSPEC") {
            haveComspec = true;
        }
        environmentValues_.push_back(std::move(*dosValue));
        dosEnvironment_[*dosName] = environmentValues_.back().c_str();
    }
    if (dosEnvironment_.find("PATH") == dosEnvironment_.end() && !programsDirectory_.empty()) {
        if (std::optional<std::string> programs = dosPathOf(programsDirectory_)) {
            environmentValues_.push_back(*programs);
            dosEnvironment_["PATH"] = environmentValues_.back().c_str();
        }
    }
    // The command interpreter a DOS program runs is the user's own shell here.
    if (!haveComspec) {
        std::optional<std::string> comspec = dosPathOf(shell.empty() ? "/bin/sh" : shell);
        if (comspec) {
            environmentValues_.push_back(*comspec);
            dosEnvironment_["COMSPEC"] = environmentValues_.back().c_str();
        }
    }
}

const char* HostEnvironment::getEnv(std::string_view name) {
    rebuildEnvironment();
    auto exact = dosEnvironment_.find(std::string(name));
    if (exact != dosEnvironment_.end()) {
        return exact->second;
    }
    for (const auto& [key, value] : dosEnvironment_) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return nullptr;
}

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
    for (std::string& argument : argumentStore_) {
        argumentPointers_.push_back(argument.data());
    }
}

std::span<char* const> HostEnvironment::arguments() {
    return argumentPointers_;
}

} // namespace pc98
