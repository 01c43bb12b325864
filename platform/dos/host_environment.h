// The environment and arguments of the host DOS. The host environment (UTF-8) is what
// child programs get; the program sees its DOS view: Shift JIS, PATH as DOS directories
// (the platform's own programs first), a host directory or program in TMP, TEMP and
// COMSPEC in DOS form, and COMSPEC the user's shell where it is not set.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/host_drives.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {

// The value of `entry` ("NAME=value") when it sets `name`.
std::optional<std::string_view> variableValue(std::string_view entry, std::string_view name);

class HostEnvironment final : public DosEnvironment {
public:
    // `environment`: "NAME=value" in UTF-8. `programsDirectory`: the platform's own DOS
    // programs, first on the DOS PATH (none when empty).
    HostEnvironment(HostDrives& drives, std::vector<std::string> environment,
                    ProgramsDirectory& programsDirectory);

    const char* getEnv(std::string_view name) override;
    std::span<char* const> arguments() override;

    // The program's argv (argv[0], its name, is left out of arguments()).
    void setArguments(int argc, const char* const* argv);
    // Sets (or, with nullopt, removes) a variable for getEnv and for children; pointers
    // handed out before stay valid.
    void setEnv(std::string_view name, std::optional<std::string_view> hostValue);
    // Offers the directories getEnv("PATH") lists to `visit`, in its order, until it
    // returns true; true when it did. A PATH the host gave is put in DOS form a
    // directory at a time, so a search that ends early works out no more of it.
    bool visitPath(const std::function<bool(std::string_view)>& visit);
    // The host environment as children get it.
    const std::vector<std::string>& hostEnvironment() const { return environment_; }

private:
    // The DOS view is made when a variable is first asked for (and again after setEnv):
    // PATH's DOS form looks at the host's directories.
    void rebuildEnvironment();
    // The DOS form of a variable's value (PATH and COMSPEC made where the host has none).
    std::optional<std::string> dosValue(const std::string& dosName);
    std::optional<std::string> dosPathList(std::string_view hostValue);
    const char* valueOf(const std::string& dosName); // cached, nullptr for none
    std::optional<std::string> dosPathOf(std::string_view hostPath) {
        return drives_.dosPathOf(hostPath);
    }

    HostDrives& drives_;
    std::vector<std::string> environment_;
    ProgramsDirectory& programsDirectory_;

    bool built_ = false;
    std::map<std::string, std::size_t> variables_; // DOS name -> its entry in environment_
    std::string shell_;
    std::map<std::string, const char*> dosEnvironment_; // the values made so far
    std::deque<std::string> environmentValues_;         // owns every value handed out
    // The DOS forms of the host PATH's directories that visitPath has worked out, in its
    // order (the programs directory first): a program search that ends early (at the
    // platform's own programs) makes them once, as a whole walk makes PATH's DOS value.
    std::vector<std::optional<std::string>> pathForms_;
    std::vector<std::string> argumentStore_;
    std::vector<char*> argumentPointers_;
};

} // namespace pc98
