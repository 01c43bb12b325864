#include "platform/dos/host_programs.h"

#include "platform/dos/codepage.h"
#include "platform/dos/dos_name.h"
#include "platform/dos/host_directory.h"
#include "platform/dos/programs_directory.h"
#include "platform/text/shift_jis.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc98 {

namespace {

constexpr std::size_t ReadBufferSize = 4096;
constexpr std::size_t DosCommandLineLimit = 126;

// Program candidates for a name without an extension, in the order DOS tries them.
constexpr std::array<std::string_view, 3> ProgramSuffixes{"", ".COM", ".EXE"};

bool hasDirectoryPart(std::string_view program) {
    return findFirstOf(program, "\\/:") != std::string_view::npos;
}

// Whether the last name of a path has a dot (never counting a double-byte character's
// second byte as a separator).
bool hasExtension(std::string_view path) {
    const std::size_t separator = findLastOf(path, "\\/:");
    const std::size_t dot = findLastOf(path, ".");
    return dot != std::string_view::npos &&
           (separator == std::string_view::npos || dot > separator);
}

// Whether a bare program name is one of the platform's own programs, with or without a
// program extension.
bool isPlatformProgramName(std::string_view program) {
    for (std::string_view own : PlatformProgramNames) {
        for (std::string_view suffix : ProgramSuffixes) {
            const std::string candidate = std::string(own) + std::string(suffix);
            if (equalsIgnoringCaseDos(program, candidate)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

HostPrograms::HostPrograms(DosErrorState& errors, HostDrives& drives, HostEnvironment& environment,
                           HostHandles& handles, ProgramsDirectory& programsDirectory)
    : errors_(errors), drives_(drives), environment_(environment), handles_(handles),
      programsDirectory_(programsDirectory) {}

void HostPrograms::setChildObserver(ChildObserver* observer) {
    childObserver_ = observer;
}

std::optional<std::string> HostPrograms::findProgram(std::string_view program) {
    auto tryIn = [&](const std::string& prefix) -> std::optional<std::string> {
        std::array<std::string_view, 1> asIs{""};
        std::span<const std::string_view> suffixes =
            hasExtension(program) ? std::span<const std::string_view>(asIs)
                                  : std::span<const std::string_view>(ProgramSuffixes);
        for (std::string_view suffix : suffixes) {
            std::string candidate = prefix + std::string(program) + std::string(suffix);
            ResolvedPath r;
            struct stat st {};
            if (resolve(candidate, false, r) && r.found && !r.names.empty() &&
                ::stat(r.hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(r.hostPath.c_str(), X_OK) == 0) {
                return r.hostPath;
            }
        }
        return std::nullopt;
    };
    // Only a name with a directory part is looked for where it says. A bare name is
    // looked for on PATH alone, never in the current directory: that is often a song
    // directory, and a program shipped there must not run in place of ours.
    if (hasDirectoryPart(program)) {
        return tryIn("");
    }
    // The platform's own programs run from its programs directory or not at all: a host
    // program of the same name (the host's lha) takes other arguments than the DOS one.
    const bool platformName = isPlatformProgramName(program);
    std::optional<std::string> result;
    environment_.visitPath([&](std::string_view entry) {
        std::string dir(entry);
        // A drive colon ends a directory too; a trail byte 5Ch does not.
        if (findLastOf(dir, "\\/:") != dir.size() - 1) {
            dir += '\\';
        }
        if (auto found = tryIn(dir); found && (!platformName || isPlatformProgram(*found))) {
            result = std::move(found);
            return true;
        }
        return false;
    });
    return result;
}

bool HostPrograms::isPlatformProgram(const std::string& hostPath) const {
    const std::size_t slash = hostPath.find_last_of('/');
    const std::string& programs = programsDirectory_.canonical();
    if (programs.empty() || slash == std::string::npos) {
        return false;
    }
    // The programs directory is canonical: a path spelt the same way is in it without
    // a look at each of its directories.
    const std::string_view directory =
        std::string_view(hostPath).substr(0, std::max<std::size_t>(slash, 1));
    return directory == programs || canonicalHostPath(std::string(directory)) == programs;
}

std::optional<int> HostPrograms::spawn(std::string_view program,
                                       std::span<const std::string_view> arguments) {
    std::size_t commandLine = 0;
    for (std::string_view argument : arguments) {
        commandLine += argument.size();
    }
    if (!arguments.empty()) {
        commandLine += arguments.size() - 1;
    }
    if (commandLine > DosCommandLineLimit) {
        fail(DosCommandTooLong);
        return std::nullopt;
    }
    if (program.empty()) {
        fail(DosFileNotFound);
        return std::nullopt;
    }
    std::optional<std::string> found = findProgram(program);
    if (!found) {
        fail(DosFileNotFound);
        return std::nullopt;
    }
    ChildRequest request;
    request.program = *found;
    // The platform's own programs work for the program that runs them (an archiver
    // writing into its directories): they must not outlive it.
    request.endsWithParent = isPlatformProgram(*found);
    request.arguments.push_back(*found);
    for (std::string_view argument : arguments) {
        // A zero byte would cut the argument short on the host; DOS has none either.
        std::optional<std::string> host =
            argument.find('\0') == std::string_view::npos ? toHost(argument) : std::nullopt;
        if (!host) {
            fail(DosInvalidData);
            return std::nullopt;
        }
        request.arguments.push_back(std::move(*host));
    }
    ResolvedPath here;
    if (!resolve(".", false, here)) {
        return std::nullopt;
    }
    request.workingDirectory = here.hostPath;
    request.environment = environment_.hostEnvironment();
    const ChildConsole console =
        isPlatformProgram(*found) ? ChildConsole::Emulated : ChildConsole::Host;
    if (childObserver_ != nullptr) {
        childObserver_->beforeChild(console);
    }
    int hostErrno = 0;
    std::optional<int> status = console == ChildConsole::Emulated
                                    ? runOnEmulatedConsole(request, hostErrno)
                                    : runChild(request, hostErrno);
    if (childObserver_ != nullptr) {
        childObserver_->afterChild(console);
    }
    if (!status) {
        failHost(hostErrno, drives_.currentDrive());
        return std::nullopt;
    }
    errors_.succeed();
    return status;
}

std::optional<int> HostPrograms::runOnEmulatedConsole(const ChildRequest& request, int& hostErrno) {
    UniqueFd empty(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!empty.valid()) {
        hostErrno = errno;
        return std::nullopt;
    }
    std::array<UniqueFd, 2> reading; // the child's standard output and error
    std::array<UniqueFd, 2> writing;
    for (std::size_t i = 0; i < reading.size(); ++i) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            hostErrno = errno;
            return std::nullopt;
        }
        reading[i].reset(ends[0]);
        writing[i].reset(ends[1]);
    }
    std::optional<ChildProcess> child =
        ChildProcess::start(request, {empty.get(), writing[0].get(), writing[1].get()}, hostErrno);
    for (UniqueFd& end : writing) {
        static_cast<void>(end.reset()); // the child holds its own; the end shows it is done
    }
    if (!child) {
        return std::nullopt;
    }
    // What it writes goes where the program's own standard output and error go, as it
    // is (a DOS program writes its own CR LF).
    std::array<pollfd, 2> fds{pollfd{reading[0].get(), POLLIN, 0},
                              pollfd{reading[1].get(), POLLIN, 0}};
    const std::array<int, 2> handles{1, 2};
    int streams = 2;
    while (streams > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::array<std::uint8_t, ReadBufferSize> bytes{};
            const ssize_t n = ::read(fds[i].fd, bytes.data(), bytes.size());
            if (n > 0) {
                // A handle that refuses the bytes loses them; the child runs on.
                static_cast<void>(handles_.passOn(
                    handles[i], std::span(bytes).first(static_cast<std::size_t>(n))));
                handles_.flushConsole();
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --streams;
            }
        }
    }
    return child->wait(hostErrno);
}

} // namespace pc98
