#include "platform/dos/host_dos.h"

#include "platform/dos/child_process.h"
#include "platform/dos/codepage.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/dos_name.h"
#include "platform/dos/host_directory.h"
#include "platform/dos/programs_directory.h"
#include "platform/dos/terminal_text.h"
#include "platform/service.h"
#include "platform/text/shift_jis.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace pc98 {

namespace {

constexpr std::size_t ReadBufferSize = 4096;
constexpr std::size_t WriteChunkSize = 2048;
constexpr std::size_t DosCommandLineLimit = 126;
constexpr int FirstFileHandle = 5; // 3 and 4 are DOS's auxiliary and printer handles
constexpr int NotAsSpelt = -2;     // openAsSpelt: not there as spelt; resolve it
constexpr std::uint8_t CtrlZ = 0x1A;
constexpr std::string_view DriveVariablePrefix = "PC98_DRIVE_";
constexpr std::string_view ProgramsVariable = "PC98_DOS_PROGRAMS";
constexpr int DefaultRootDrive = 'Z' - 'A';
constexpr int ProgramsFallbackDrive = 'Y' - 'A';

// Names of files made by createUnique: eight hexadecimal digits, tried afresh while
// one is taken.
constexpr std::size_t UniqueNameLength = 8;
constexpr int UniqueNameAttempts = 100;

// Program candidates for a name without an extension, in the order DOS tries them.
constexpr std::array<std::string_view, 3> ProgramSuffixes{"", ".COM", ".EXE"};

std::optional<std::string_view> variableValue(std::string_view entry, std::string_view name) {
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
        return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::string canonicalHostPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) {
        return buffer;
    }
    return path;
}

// DOS keeps local time; the seconds are those of the local clock reading.
std::int64_t localSeconds(time_t hostTime) {
    std::tm local{};
    if (localtime_r(&hostTime, &local) == nullptr) {
        return hostTime;
    }
    return static_cast<std::int64_t>(timegm(&local));
}

bool isSymbolicLink(const std::string& hostPath) {
    struct stat st {};
    return ::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::uint32_t uniqueNumber() {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // No entropy yet (early boot): a taken name is only tried again.
    static std::atomic<std::uint32_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint32_t>(now.tv_nsec) ^
           (static_cast<std::uint32_t>(::getpid()) << 12) ^ counter.fetch_add(0x9E3779B9u);
}

bool isAsciiByte(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDosSeparator(char c) {
    return c == '\\' || c == '/';
}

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

bool hasDirectoryPart(std::string_view program) {
    return findFirstOf(program, "\\/:") != std::string_view::npos;
}

// Whether the path ends in a separator or a drive colon of its own (never the second
// byte of a double-byte character).
bool endsInSeparator(std::string_view path) {
    return !path.empty() && findLastOf(path, "\\/:") == path.size() - 1;
}

// Whether the last name of a path has a dot (never counting a double-byte character's
// second byte as a separator).
bool hasExtension(std::string_view path) {
    const std::size_t separator = findLastOf(path, "\\/:");
    const std::size_t dot = findLastOf(path, ".");
    return dot != std::string_view::npos &&
           (separator == std::string_view::npos || dot > separator);
}

} // namespace

struct HostDos::OpenFile {
    UniqueFd owned;
    int fd = -1;
    int drive = -1;
    Translation translation = Translation::Binary;
    bool terminal = false;             // the host descriptor is a terminal (standard handles only)
    dev_t terminalDevice = 0;          // which one
    std::optional<TerminalText> shown; // what is written to the terminal, made readable there
    bool endOfText = false;            // a Ctrl-Z was read in text mode
    std::vector<std::uint8_t> buffer;  // read ahead; [start, end) not handed out yet
    std::size_t start = 0;
    std::size_t end = 0;
    std::string hostPath; // what the handle was opened by (a lock checks it still names it)
    // The size the open found; -1 where the open did not learn it.
    std::int64_t sizeAtOpen = -1;
};

struct HostDos::Resolved {
    int drive = 0;
    std::vector<std::string> names;
    std::string hostDirectory; // the directory holding the last name
    std::string hostPath;      // the entry (or the would-be entry when !found)
    bool found = false;
    bool hidden = false;
};

// --- configuration ---------------------------------------------------------------------

HostDosConfig HostDosConfig::fromEnvironment(std::vector<std::string> environment,
                                             std::string workingDirectory) {
    HostDosConfig config;
    config.driveRoots[DefaultRootDrive] = "/";
    config.programsDirectory = programsDirectoryOfThisProcess();
    for (const std::string& entry : environment) {
        std::string_view view = entry;
        if (auto programs = variableValue(view, ProgramsVariable)) {
            config.programsDirectory = std::string(*programs);
            continue;
        }
        if (view.size() > DriveVariablePrefix.size() + 1 &&
            view.substr(0, DriveVariablePrefix.size()) == DriveVariablePrefix &&
            view[DriveVariablePrefix.size() + 1] == '=') {
            char letter = view[DriveVariablePrefix.size()];
            if (letter >= 'A' && letter <= 'Z') {
                config.driveRoots[letter - 'A'] =
                    std::string(view.substr(DriveVariablePrefix.size() + 2));
            }
        }
    }
    config.environment = std::move(environment);
    config.workingDirectory = std::move(workingDirectory);
    return config;
}

HostDosConfig HostDosConfig::fromProcess() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    char buffer[PATH_MAX];
    std::string cwd = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    return fromEnvironment(std::move(environment), std::move(cwd));
}

// --- construction ----------------------------------------------------------------------

HostDos::HostDos(HostDosConfig config) : config_(std::move(config)) {
    const std::string terminalCharset = TerminalText::localeCharset(config_.environment);
    for (int drive = 0; drive < DosDriveCount; ++drive) {
        if (!config_.driveRoots[drive].empty()) {
            roots_[drive] = canonicalHostPath(config_.driveRoots[drive]);
        }
    }
    for (int handle = 0; handle < 3; ++handle) {
        auto standard = std::make_unique<OpenFile>();
        standard->fd = config_.standardDescriptors[handle];
        standard->translation = handle == 0 ? Translation::Binary : Translation::Text;
        standard->terminal = ::isatty(standard->fd) == 1;
        struct stat st {};
        if (standard->terminal && ::fstat(standard->fd, &st) == 0) {
            standard->terminalDevice = st.st_rdev;
        }
        if (standard->terminal) {
            standard->shown.emplace(terminalCharset);
        }
        files_[handle] = std::move(standard);
    }

    // The start-up drive: the most specific mapping that holds the working directory
    // and can name it; the root of the most specific one when none can.
    std::string cwd = canonicalHostPath(config_.workingDirectory);
    std::optional<std::string> start = dosPathOf(cwd);
    if (start) {
        int drive = (*start)[0] - 'A';
        currentDrive_ = drive;
        DosPathParts parts = *splitDosPath(*start);
        currentDirectories_[drive] = parts.names;
    } else {
        std::size_t best = 0;
        for (int drive = 0; drive < DosDriveCount; ++drive) {
            const std::string& root = roots_[drive];
            if (root.empty()) {
                continue;
            }
            bool holds = root == "/" || cwd == root ||
                         (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
                          cwd[root.size()] == '/');
            if (holds && root.size() + 1 > best) {
                best = root.size() + 1;
                currentDrive_ = drive;
            }
        }
        // Outside every drive: start on the first drive there is.
        for (int drive = 0; best == 0 && drive < DosDriveCount; ++drive) {
            if (!roots_[drive].empty()) {
                best = 1;
                currentDrive_ = drive;
            }
        }
    }

    // The platform's programs must be reachable by a DOS path for the PATH search.
    if (!config_.programsDirectory.empty()) {
        std::string programs = canonicalHostPath(config_.programsDirectory);
        programsDirectory_ = programs;
        struct stat st {};
        if (::stat(programs.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !dosPathOf(programs) &&
            roots_[ProgramsFallbackDrive].empty()) {
            roots_[ProgramsFallbackDrive] = programs;
        }
    }
    rebuildEnvironment();
}

HostDos::~HostDos() = default;

// --- errors ----------------------------------------------------------------------------

bool HostDos::fail(DosError error) {
    lastError_ = error;
    return false;
}

bool HostDos::failHost(int hostErrno, int drive, bool writing) {
    HostFailure failure = dosErrorFromErrno(hostErrno, writing);
    if (failure.critical && criticalHandler_ != nullptr) {
        // The program's handler answers Fail, which fails the call with error 2.
        criticalHandler_(drive, failure.error);
        lastError_ = DosFileNotFound;
        return false;
    }
    lastError_ = failure.error;
    return false;
}

std::uint16_t HostDos::lastError() const {
    return lastError_;
}

void HostDos::setCriticalErrorHandler(CriticalErrorHandler handler) {
    criticalHandler_ = handler;
}
void HostDos::setConsoleSink(ConsoleSink* sink) {
    sink_ = sink;
}
void HostDos::setChildObserver(ChildObserver* observer) {
    childObserver_ = observer;
}

// --- drives and paths ------------------------------------------------------------------

const std::string& HostDos::driveRoot(int drive) const {
    static const std::string none;
    return drive >= 0 && drive < DosDriveCount ? roots_[drive] : none;
}

int HostDos::currentDrive() {
    return currentDrive_;
}

bool HostDos::setCurrentDrive(int drive) {
    if (drive < 0 || drive >= DosDriveCount || roots_[drive].empty()) {
        return fail(DosInvalidDrive);
    }
    currentDrive_ = drive;
    lastError_ = DosOk;
    return true;
}

bool HostDos::currentDirectory(std::span<char> out) {
    std::string text = std::string(1, static_cast<char>('A' + currentDrive_)) + ":" +
                       joinDosDirectory(currentDirectories_[currentDrive_]);
    if (text.size() + 1 > out.size()) {
        return fail(DosGeneralFailure);
    }
    std::copy(text.begin(), text.end(), out.begin());
    out[text.size()] = '\0';
    return true;
}

bool HostDos::resolveNames(std::string_view path, bool wildcardLast, Resolved& out,
                           bool& trailingSeparator) {
    std::optional<DosPathParts> parts = splitDosPath(path);
    if (!parts) {
        return fail(path.empty() ? DosFileNotFound : DosPathNotFound);
    }
    out.drive = parts->drive >= 0 ? parts->drive : currentDrive_;
    if (roots_[out.drive].empty()) {
        return fail(DosInvalidDrive);
    }
    DosError error = DosOk;
    if (!applyDosPath(*parts, currentDirectories_[out.drive], wildcardLast, out.names, error)) {
        return fail(error);
    }
    trailingSeparator = parts->trailingSeparator;
    return true;
}

bool HostDos::resolve(std::string_view path, bool wildcardLast, Resolved& out) {
    // A trailing separator names a directory, never a file (nor one to be made).
    bool directoryOnly = false;
    if (!resolveNames(path, wildcardLast, out, directoryOnly)) {
        return false;
    }
    const std::string& root = roots_[out.drive];
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // The drive's directory is gone: DOS's "drive not ready".
        return failHost(ENODEV, out.drive);
    }
    std::string host = root;
    for (std::size_t i = 0; i + 1 < out.names.size(); ++i) {
        int hostErrno = 0;
        std::optional<HostName> entry = findHostName(host, out.names[i], hostErrno);
        if (!entry) {
            return hostErrno == ENOENT ? fail(DosPathNotFound) : failHost(hostErrno, out.drive);
        }
        host = joinHostPath(host, entry->hostName);
        if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return fail(DosPathNotFound);
        }
    }
    out.hidden = false;
    if (out.names.empty()) {
        out.hostDirectory = host;
        out.hostPath = host;
        out.found = true;
        return true;
    }
    out.hostDirectory = host;
    const std::string& last = out.names.back();
    if (wildcardLast && hasWildcards(last)) {
        if (directoryOnly) {
            return fail(DosPathNotFound);
        }
        out.found = false;
        out.hostPath.clear();
        return true;
    }
    int hostErrno = 0;
    std::optional<HostName> entry = findHostName(host, last, hostErrno);
    if (entry) {
        out.found = true;
        out.hidden = entry->hidden;
        out.hostPath = joinHostPath(host, entry->hostName);
        if (directoryOnly && (::stat(out.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            return fail(DosPathNotFound);
        }
        return true;
    }
    if (hostErrno != ENOENT) {
        return failHost(hostErrno, out.drive);
    }
    if (directoryOnly) {
        return fail(DosPathNotFound);
    }
    std::optional<std::string> hostName = toHost(last);
    if (!hostName) {
        return fail(DosFileNotFound);
    }
    out.found = false;
    out.hostPath = joinHostPath(host, *hostName);
    return true;
}

bool HostDos::changeDirectory(std::string_view path) {
    Resolved r;
    if (!resolve(path, false, r)) {
        if (lastError_ == DosFileNotFound) {
            lastError_ = DosPathNotFound;
        }
        return false;
    }
    struct stat st {};
    if (!r.found || ::stat(r.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(DosPathNotFound);
    }
    if (joinDosDirectory(r.names).size() > DosDirectoryLimit) {
        return fail(DosPathNotFound);
    }
    currentDirectories_[r.drive] = r.names;
    lastError_ = DosOk;
    return true;
}

std::optional<std::string> HostDos::hostPath(std::string_view path) {
    Resolved r;
    if (!resolve(path, false, r)) {
        return std::nullopt;
    }
    lastError_ = DosOk;
    return r.hostPath;
}

std::optional<std::string> HostDos::dosPathOf(std::string_view hostPath) {
    std::string path = canonicalHostPath(std::string(hostPath));
    // Drives from the most specific root to the least; the first that can name it.
    std::array<int, DosDriveCount> order{};
    for (int i = 0; i < DosDriveCount; ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return roots_[a].size() > roots_[b].size(); });
    for (int drive : order) {
        const std::string& root = roots_[drive];
        if (root.empty()) {
            continue;
        }
        std::string_view rest;
        if (path == root) {
            rest = {};
        } else if (root == "/" && !path.empty() && path.front() == '/') {
            rest = std::string_view(path).substr(1);
        } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                   path[root.size()] == '/') {
            rest = std::string_view(path).substr(root.size() + 1);
        } else {
            continue;
        }
        std::vector<std::string> names;
        std::string host = root;
        bool named = true;
        while (!rest.empty()) {
            std::size_t slash = rest.find('/');
            std::string_view component = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            if (component.empty()) {
                continue;
            }
            std::optional<HostName> form = dosFormOf(component);
            int hostErrno = 0;
            std::optional<HostName> chosen =
                form ? findHostName(host, form->dosName, hostErrno) : std::nullopt;
            if (!chosen || chosen->hostName != component) {
                named = false;
                break;
            }
            names.push_back(form->dosName);
            host = joinHostPath(host, component);
        }
        if (!named) {
            continue;
        }
        std::string dosPath =
            std::string(1, static_cast<char>('A' + drive)) + ":" + joinDosDirectory(names);
        std::span<const std::string> directory(names);
        if (!directory.empty()) {
            directory = directory.first(directory.size() - 1);
        }
        if (joinDosDirectory(directory).size() > DosDirectoryLimit ||
            dosPath.size() > DosPathLimit) {
            continue;
        }
        return dosPath;
    }
    return std::nullopt;
}

// --- files -----------------------------------------------------------------------------

HostDos::OpenFile* HostDos::file(int handle) {
    if (handle < 0 || handle >= DosHandleCount || !files_[handle]) {
        lastError_ = DosInvalidHandle;
        return nullptr;
    }
    return files_[handle].get();
}

int HostDos::freeHandle() {
    for (int handle = FirstFileHandle; handle < DosHandleCount; ++handle) {
        if (!files_[handle]) {
            return handle;
        }
    }
    fail(DosTooManyOpenFiles);
    return -1;
}

int HostDos::install(int handle, int fd, int drive, Translation translation, std::string hostPath) {
    auto opened = std::make_unique<OpenFile>();
    opened->hostPath = std::move(hostPath);
    opened->owned.reset(fd);
    opened->fd = fd;
    opened->drive = drive;
    opened->translation = translation;
    files_[handle] = std::move(opened);
    lastError_ = DosOk;
    return handle;
}

std::optional<std::string> HostDos::speltHostPath(const Resolved& r, std::size_t count) const {
    // Each name spelt as DOS names it is the host name resolve would pick where it is
    // there (see findHostName), so a host path spelt so that the host finds is the one
    // resolve would find, with no lookup of each name.
    std::string host = roots_[r.drive];
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = r.names[i];
        std::optional<std::string> spelt = toHost(name);
        std::optional<HostName> form = spelt ? dosFormOf(*spelt) : std::nullopt;
        if (!form || form->hidden || form->dosName != name) {
            return std::nullopt;
        }
        host = joinHostPath(host, *spelt);
    }
    return host;
}

bool HostDos::asciiSpelling(std::string_view path, int& drive, std::string& host) const {
    if (path.empty() || path.size() > DosPathLimit) {
        return false;
    }
    drive = currentDrive_;
    if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) {
        drive = (path[0] | 0x20) - 'a';
        path.remove_prefix(2);
    }
    // A trailing separator names a directory; no name at all names the current one.
    const std::string& root = roots_[drive];
    if (path.empty() || isDosSeparator(path.back()) || root.empty()) {
        return false;
    }
    // The host path is built as applyDosPath builds the list of names; `starts` holds
    // where each name begins in it, for ".." to take the last one off again. A name and
    // its separator take two bytes, so the current directory and the path hold at most
    // DosDirectoryLimit / 2 and (DosPathLimit + 1) / 2 names.
    std::array<std::size_t, DosPathLimit + 1> starts;
    std::size_t count = 0;
    const auto append = [&](std::string_view name) {
        if (host.back() != '/') {
            host += '/';
        }
        starts[count++] = host.size();
        host += name;
    };
    host.reserve(root.size() + 1 + DosPathLimit);
    host = root;
    if (!isDosSeparator(path.front())) {
        for (const std::string& name : currentDirectories_[drive]) {
            if (!std::all_of(name.begin(), name.end(), isAsciiByte) || count == starts.size()) {
                return false;
            }
            append(name);
        }
    }
    std::size_t start = 0;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isDosSeparator(path[at])) {
            if (!isAsciiByte(path[at]) || path[at] == '\0') {
                return false;
            }
            continue;
        }
        const std::string_view name = path.substr(start, at - start);
        start = at + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (count == 0) {
                return false;
            }
            --count;
            host.resize(count == 0 ? root.size() : starts[count] - 1);
            continue;
        }
        if (!isValidDosName(name, false) || count == starts.size()) {
            return false;
        }
        append(name);
        upperCaseDosInPlace(std::span<char>(host).last(name.size()));
    }
    if (count == 0) {
        return false;
    }
    // DOS's limits, counted as joinDosDirectory spells the names ("\DIR\NAME"): each name
    // with the separator before it.
    const std::size_t full = host.size() - starts[0] + 1;
    const std::size_t directory = full - (host.size() - starts[count - 1] + 1);
    return std::max<std::size_t>(directory, 1) <= DosDirectoryLimit && full + 2 <= DosPathLimit;
}

int HostDos::openAsSpelt(std::string_view path, Translation translation) {
    int drive = 0;
    std::string host;
    if (!asciiSpelling(path, drive, host)) {
        Resolved r;
        bool directoryOnly = false;
        if (!resolveNames(path, false, r, directoryOnly) || directoryOnly || r.names.empty()) {
            return NotAsSpelt;
        }
        std::optional<std::string> spelt = speltHostPath(r, r.names.size());
        if (!spelt) {
            return NotAsSpelt;
        }
        drive = r.drive;
        host = *std::move(spelt);
    }
    // With no handle free the general path says so, or why the path does not resolve.
    const int slot = freeHandle();
    if (slot < 0) {
        return NotAsSpelt;
    }
    // Opened before it is looked at, so that one host call finds the file and its kind:
    // a pipe opens at once without a writer, a terminal does not become the process's
    // controlling one, and what is no ordinary file is closed again at once for the
    // general path to refuse. O_NONBLOCK does nothing to an ordinary file.
    UniqueFd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return NotAsSpelt; // the general path finds out why, and says so
    }
    leaveAccessTime(fd.get(), st);
    install(slot, fd.release(), drive, translation, std::move(host));
    files_[slot]->sizeAtOpen = st.st_size;
    return slot;
}

void HostDos::leaveAccessTime(int fd, const struct stat& st) const {
    if (st.st_uid == effectiveUser_) {
        // Only a saving: where the host refuses, the file reads as well as before.
        static_cast<void>(::fcntl(fd, F_SETFL, O_NOATIME));
    }
}

int HostDos::open(std::string_view path, OpenMode mode, Translation translation) {
    // Most files read are where their DOS names spell them; the general path below finds
    // the others too, at the price of a lookup for each name of the path.
    if (mode == OpenMode::Read) {
        const int handle = openAsSpelt(path, translation);
        if (handle != NotAsSpelt) {
            return handle;
        }
    }
    Resolved r;
    if (!resolve(path, false, r)) {
        return -1;
    }
    if (r.names.empty()) {
        fail(DosAccessDenied);
        return -1;
    }
    const int slot = freeHandle();
    if (slot < 0) {
        return -1;
    }
    struct stat st {};
    bool present = r.found && ::stat(r.hostPath.c_str(), &st) == 0;
    // Only ordinary files open: a directory, a pipe or a device is not a DOS file (and
    // a pipe would block the program).
    if (present && !S_ISREG(st.st_mode)) {
        fail(DosAccessDenied);
        return -1;
    }
    // Truncating or creating through a link would write wherever it points.
    const bool creates = mode == OpenMode::Write || (mode == OpenMode::Append && !present);
    if (creates && r.found && isSymbolicLink(r.hostPath)) {
        fail(DosAccessDenied);
        return -1;
    }
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read:
        flags |= O_RDONLY;
        break;
    case OpenMode::Write:
        // DOS refuses to create over a hidden file.
        if (present && r.hidden) {
            fail(DosAccessDenied);
            return -1;
        }
        flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
        break;
    case OpenMode::Append:
        flags |= O_RDWR | O_APPEND | (present ? 0 : O_CREAT | O_NOFOLLOW);
        break;
    case OpenMode::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    if (!present && (mode == OpenMode::Read || mode == OpenMode::ReadWrite)) {
        fail(DosFileNotFound);
        return -1;
    }
    int fd = ::open(r.hostPath.c_str(), flags, 0666);
    if (fd < 0) {
        // A link put in place since the check above.
        if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
            fail(DosAccessDenied);
            return -1;
        }
        failHost(errno, r.drive, mode != OpenMode::Read);
        return -1;
    }
    UniqueFd owned(fd);
    if (mode == OpenMode::Read) {
        leaveAccessTime(fd, st);
    }
    if (mode == OpenMode::Append && translation == Translation::Text) {
        // A text file that ends in Ctrl-Z would hide what is appended after it.
        struct stat now {};
        std::uint8_t lastByte = 0;
        if (::fstat(fd, &now) == 0 && now.st_size > 0 &&
            ::pread(fd, &lastByte, 1, now.st_size - 1) == 1 && lastByte == CtrlZ) {
            if (::ftruncate(fd, now.st_size - 1) != 0) {
                failHost(errno, r.drive, true);
                return -1;
            }
        }
    }
    return install(slot, owned.release(), r.drive, translation, r.hostPath);
}

int HostDos::createExclusive(const Resolved& r, Translation translation) {
    const int slot = freeHandle();
    if (slot < 0) {
        return -1;
    }
    // O_EXCL fails on any entry at the name, a dangling link included.
    int fd = ::open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        failHost(errno, r.drive, true);
        return -1;
    }
    return install(slot, fd, r.drive, translation, r.hostPath);
}

int HostDos::createNew(std::string_view path, Translation translation) {
    Resolved r;
    if (!resolve(path, false, r)) {
        return -1;
    }
    if (r.names.empty()) {
        fail(DosAccessDenied);
        return -1;
    }
    if (r.found) {
        // Also under another spelling of the name on the host (song.mdt for SONG.MDT).
        fail(DosFileExists);
        return -1;
    }
    return createExclusive(r, translation);
}

int HostDos::createUnique(std::string_view directory, std::string& path, Translation translation) {
    std::string prefix(directory);
    if (!prefix.empty() && !endsInSeparator(prefix)) {
        prefix += '\\';
    }
    for (int attempt = 0; attempt < UniqueNameAttempts; ++attempt) {
        std::array<char, UniqueNameLength + 1> name{};
        std::snprintf(name.data(), name.size(), "%08X", static_cast<unsigned>(uniqueNumber()));
        const std::string candidate = prefix + name.data();
        Resolved r;
        if (!resolve(candidate, false, r)) {
            return -1; // the directory is not there
        }
        if (r.found) {
            continue;
        }
        const int handle = createExclusive(r, translation);
        if (handle >= 0) {
            path = candidate;
            return handle;
        }
        if (lastError_ != DosFileExists) {
            return -1;
        }
    }
    fail(DosAccessDenied);
    return -1;
}

bool HostDos::resolveOrdinaryFile(std::string_view path, Resolved& r) {
    if (!resolve(path, false, r)) {
        return false;
    }
    struct stat st {};
    if (!r.found || r.names.empty() || ::lstat(r.hostPath.c_str(), &st) != 0) {
        return fail(DosFileNotFound);
    }
    // A link is no DOS file (nor is a directory or a device).
    if (!S_ISREG(st.st_mode)) {
        return fail(DosAccessDenied);
    }
    return true;
}

bool HostDos::replace(std::string_view from, std::string_view to) {
    Resolved source;
    Resolved target;
    if (!resolveOrdinaryFile(from, source)) {
        return false;
    }
    struct stat st {};
    if (!resolve(to, false, target)) {
        return false;
    }
    if (target.drive != source.drive) {
        return fail(DosNotSameDevice);
    }
    if (target.names.empty()) {
        return fail(DosAccessDenied);
    }
    if (target.found &&
        (::lstat(target.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || target.hidden)) {
        return fail(DosAccessDenied);
    }
    // rename() swaps the directory entry in one step and never follows a link there.
    if (::rename(source.hostPath.c_str(), target.hostPath.c_str()) != 0) {
        return failHost(errno, source.drive, true);
    }
    lastError_ = DosOk;
    return true;
}

bool HostDos::lockOperation(int handle, int operation) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    while (::flock(f->fd, operation) != 0) {
        if (errno != EINTR) {
            return failHost(errno, f->drive);
        }
    }
    // A lock file removed (or replaced) by the holder before it let go no longer keeps
    // anyone out: whoever opens the name now gets another file.
    struct stat held {};
    struct stat named {};
    if (operation == LOCK_EX && !f->hostPath.empty() &&
        (::fstat(f->fd, &held) != 0 || ::lstat(f->hostPath.c_str(), &named) != 0 ||
         held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
        ::flock(f->fd, LOCK_UN);
        return fail(DosLockViolation);
    }
    lastError_ = DosOk;
    return true;
}

// flock belongs to the open file, so it also keeps out a second handle of this program,
// and it ends when the handle closes.
bool HostDos::lock(int handle) {
    return lockOperation(handle, LOCK_EX);
}

bool HostDos::unlock(int handle) {
    return lockOperation(handle, LOCK_UN);
}

bool HostDos::close(int handle) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    if (handle < 3) {
        // The standard handles stay with the host; closing them ends nothing.
        return true;
    }
    int drive = f->drive;
    int rc = f->owned.reset();
    int hostErrno = errno;
    files_[handle].reset();
    if (rc != 0) {
        return failHost(hostErrno, drive, true);
    }
    lastError_ = DosOk;
    return true;
}

bool HostDos::fillBuffer(OpenFile& f) {
    if (f.buffer.empty()) {
        f.buffer.resize(ReadBufferSize);
    }
    while (true) {
        ssize_t n = ::read(f.fd, f.buffer.data(), f.buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Reading a handle opened for writing only: DOS calls that access denied.
            return errno == EBADF ? fail(DosAccessDenied) : failHost(errno, f.drive);
        }
        f.start = 0;
        f.end = static_cast<std::size_t>(n);
        return true;
    }
}

// Gives back what was read ahead, so the host position is the DOS position again.
bool HostDos::dropBuffer(OpenFile& f) {
    if (f.end > f.start) {
        if (::lseek(f.fd, -static_cast<off_t>(f.end - f.start), SEEK_CUR) < 0) {
            return failHost(errno, f.drive);
        }
    }
    f.start = f.end = 0;
    return true;
}

std::size_t HostDos::read(int handle, std::span<std::uint8_t> out) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return 0;
    }
    lastError_ = DosOk;
    std::size_t moved = 0;
    while (moved < out.size() && !f->endOfText) {
        if (f->start == f->end) {
            // A read of the terminal returns what is there rather than waiting to fill.
            if ((moved > 0 && f->terminal) || !fillBuffer(*f) || f->end == 0) {
                break;
            }
        }
        if (f->translation == Translation::Binary) {
            std::size_t n = std::min(out.size() - moved, f->end - f->start);
            std::copy_n(f->buffer.begin() + static_cast<std::ptrdiff_t>(f->start), n,
                        out.begin() + static_cast<std::ptrdiff_t>(moved));
            f->start += n;
            moved += n;
            continue;
        }
        // Runs of plain bytes are copied whole; a CR is dropped, a Ctrl-Z ends the text.
        while (moved < out.size() && f->start < f->end) {
            const std::uint8_t* from = f->buffer.data() + f->start;
            const std::size_t n = std::min(out.size() - moved, f->end - f->start);
            std::size_t run = 0;
            while (run < n && from[run] != '\r' && from[run] != CtrlZ) {
                ++run;
            }
            std::copy_n(from, run, out.begin() + static_cast<std::ptrdiff_t>(moved));
            moved += run;
            f->start += run;
            if (run < n) {
                if (from[run] == CtrlZ) {
                    f->endOfText = true;
                    break;
                }
                ++f->start; // the CR
            }
        }
    }
    return moved;
}

bool HostDos::writeRaw(OpenFile& f, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(f.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno == EBADF ? fail(DosAccessDenied) : failHost(errno, f.drive, true);
        }
        if (n == 0) {
            return failHost(ENOSPC, f.drive, true);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t HostDos::write(int handle, std::span<const std::uint8_t> in) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return 0;
    }
    if (!dropBuffer(*f)) {
        return 0;
    }
    lastError_ = DosOk;
    if (in.empty()) {
        // As DOS does: a write of no bytes ends a file at the current position. A
        // terminal or pipe has no end to move.
        const off_t here = f->terminal ? -1 : ::lseek(f->fd, 0, SEEK_CUR);
        if (here >= 0 && ::ftruncate(f->fd, here) != 0) {
            failHost(errno, f->drive, true);
        }
        return 0;
    }
    std::size_t done = 0;
    std::vector<std::uint8_t> chunk;
    chunk.reserve(WriteChunkSize * 2);
    while (done < in.size()) {
        std::size_t take = std::min(WriteChunkSize, in.size() - done);
        std::span<const std::uint8_t> piece = in.subspan(done, take);
        std::span<const std::uint8_t> bytes = piece;
        if (f->translation == Translation::Text) {
            chunk.clear();
            for (std::uint8_t byte : piece) {
                if (byte == '\n') {
                    chunk.push_back('\r');
                }
                chunk.push_back(byte);
            }
            bytes = chunk;
        }
        if (!writeOut(handle, *f, bytes)) {
            return done;
        }
        done += take;
    }
    return done;
}

bool HostDos::showsScreen(int handle, const OpenFile& f) const {
    const OpenFile* screen = files_[1].get();
    return sink_ != nullptr && (handle == 1 || handle == 2) && f.terminal && screen != nullptr &&
           screen->terminal && f.terminalDevice == screen->terminalDevice;
}

bool HostDos::writeOut(int handle, OpenFile& f, std::span<const std::uint8_t> bytes) {
    if (showsScreen(handle, f)) {
        sink_->writeConsole(bytes);
        return true;
    }
    if (f.shown) {
        const std::string text = f.shown->convert(bytes);
        return writeRaw(f,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return writeRaw(f, bytes);
}

bool HostDos::seek(int handle, std::int64_t offset, SeekOrigin origin) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    if (!dropBuffer(*f)) {
        return false;
    }
    int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                 : origin == SeekOrigin::Current ? SEEK_CUR
                                                 : SEEK_END;
    if (::lseek(f->fd, static_cast<off_t>(offset), whence) < 0) {
        return failHost(errno, f->drive);
    }
    f->endOfText = false;
    lastError_ = DosOk;
    return true;
}

bool HostDos::setTranslation(int handle, Translation translation) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    f->translation = translation;
    lastError_ = DosOk;
    return true;
}

std::size_t HostDos::readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return 0;
    }
    lastError_ = DosOk;
    std::size_t moved = 0;
    while (moved < out.size()) {
        const ssize_t n = ::pread(f->fd, out.data() + moved, out.size() - moved,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(moved)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // As read: a handle opened for writing only is access denied.
            if (errno == EBADF) {
                fail(DosAccessDenied);
            } else {
                failHost(errno, f->drive);
            }
            break;
        }
        if (n == 0) {
            break;
        }
        moved += static_cast<std::size_t>(n);
    }
    return moved;
}

bool HostDos::statOpenFile(int handle, struct stat& st) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return false;
    }
    if (::fstat(f->fd, &st) != 0) {
        return failHost(errno, f->drive);
    }
    lastError_ = DosOk;
    return true;
}

std::optional<std::int64_t> HostDos::fileSize(int handle) {
    struct stat st {};
    return statOpenFile(handle, st) ? std::optional<std::int64_t>(st.st_size) : std::nullopt;
}

std::optional<std::int64_t> HostDos::sizeAtOpen(int handle) {
    const OpenFile* f = file(handle);
    if (f != nullptr && f->sizeAtOpen >= 0) {
        lastError_ = DosOk;
        return f->sizeAtOpen;
    }
    return fileSize(handle);
}

std::optional<std::int64_t> HostDos::fileTime(int handle) {
    struct stat st {};
    return statOpenFile(handle, st) ? std::optional<std::int64_t>(localSeconds(st.st_mtime))
                                    : std::nullopt;
}

std::int64_t HostDos::tell(int handle) {
    OpenFile* f = file(handle);
    if (f == nullptr) {
        return -1;
    }
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0) {
        failHost(errno, f->drive);
        return -1;
    }
    return static_cast<std::int64_t>(at) - static_cast<std::int64_t>(f->end - f->start);
}

bool HostDos::remove(std::string_view path) {
    Resolved r;
    if (!resolveOrdinaryFile(path, r)) {
        return false;
    }
    if (::unlink(r.hostPath.c_str()) != 0) {
        return failHost(errno, r.drive, true);
    }
    lastError_ = DosOk;
    return true;
}

bool HostDos::rename(std::string_view from, std::string_view to) {
    Resolved source;
    Resolved target;
    if (!resolve(from, false, source)) {
        return false;
    }
    if (!source.found || source.names.empty()) {
        return fail(DosFileNotFound);
    }
    if (isSymbolicLink(source.hostPath)) {
        return fail(DosAccessDenied);
    }
    if (!resolve(to, false, target)) {
        return false;
    }
    if (target.drive != source.drive) {
        return fail(DosNotSameDevice);
    }
    // An existing name, dangling links included.
    if (target.names.empty() || target.found) {
        // DOS does not rename over an existing name.
        return fail(DosAccessDenied);
    }
    if (::renameat2(AT_FDCWD, source.hostPath.c_str(), AT_FDCWD, target.hostPath.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return failHost(errno, source.drive, true);
    }
    lastError_ = DosOk;
    return true;
}

bool HostDos::exists(std::string_view path) {
    Resolved r;
    if (!resolve(path, false, r)) {
        return false;
    }
    struct stat st {};
    if (!r.found || r.names.empty() || ::stat(r.hostPath.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return fail(DosFileNotFound);
    }
    lastError_ = DosOk;
    return true;
}

std::optional<std::int64_t> HostDos::modificationTime(std::string_view path) {
    Resolved r;
    if (!resolve(path, false, r)) {
        return std::nullopt;
    }
    struct stat st {};
    if (!r.found || ::stat(r.hostPath.c_str(), &st) != 0) {
        fail(DosFileNotFound);
        return std::nullopt;
    }
    lastError_ = DosOk;
    return localSeconds(st.st_mtime);
}

// --- directory search --------------------------------------------------------------------

// The listing of the directory that the search before named, for the next search of the
// same directory within one findFilesTogether.
struct HostDos::Listing {
    int drive = 0;
    std::vector<std::string> directory; // its DOS names from the root
    std::string hostDirectory;
    std::unique_ptr<HostDirectory> open;
    std::vector<HostName> names;
    std::vector<std::optional<FcbName>> forms; // of each name, for matching every pattern
};

bool HostDos::findFiles(std::string_view pattern, std::uint8_t attributes,
                        std::vector<DirEntry>& out) {
    FileSearch search;
    search.pattern = pattern;
    findFilesTogether({&search, 1}, attributes);
    out = std::move(search.found);
    return search.searched;
}

void HostDos::findFilesTogether(std::span<FileSearch> searches, std::uint8_t attributes) {
    std::optional<Listing> listed;
    for (FileSearch& search : searches) {
        search.found.clear();
        search.searched = findIn(search, attributes, listed);
    }
}

bool HostDos::findIn(FileSearch& search, std::uint8_t attributes, std::optional<Listing>& listed) {
    Resolved r;
    bool directoryOnly = false;
    if (!resolveNames(search.pattern, true, r, directoryOnly)) {
        return false;
    }
    // A wildcard needs no lookup of the last name: in the directory just listed it needs
    // none at all, and a directory spelt as named that opens needs none of its names.
    const bool wildcard = !directoryOnly && !r.names.empty() && hasWildcards(r.names.back());
    const bool sameDirectory =
        listed && wildcard && listed->drive == r.drive &&
        listed->directory.size() + 1 == r.names.size() &&
        std::equal(listed->directory.begin(), listed->directory.end(), r.names.begin());
    std::unique_ptr<HostDirectory> opened;
    if (!sameDirectory) {
        listed.reset();
        std::optional<std::string> spelt =
            wildcard ? speltHostPath(r, r.names.size() - 1) : std::nullopt;
        if (spelt) {
            opened = std::make_unique<HostDirectory>(*spelt);
        }
        if (opened && opened->isOpen()) {
            r.hostDirectory = std::move(*spelt);
        } else if (!resolve(search.pattern, true, r)) {
            return false;
        } else {
            opened.reset();
        }
    }
    if (r.names.empty()) {
        return fail(DosFileNotFound);
    }
    std::optional<FcbName> wanted = fcbName(r.names.back(), true);
    if (!wanted) {
        return fail(DosFileNotFound);
    }
    if (!sameDirectory) {
        Listing& fresh = listed.emplace();
        fresh.drive = r.drive;
        fresh.directory.assign(r.names.begin(), r.names.end() - 1);
        fresh.hostDirectory = r.hostDirectory;
        fresh.open = opened ? std::move(opened) : std::make_unique<HostDirectory>(r.hostDirectory);
        int hostErrno = 0;
        if (!fresh.open->list(fresh.names, hostErrno)) {
            listed.reset();
            return failHost(hostErrno, r.drive);
        }
        fresh.forms.reserve(fresh.names.size());
        for (const HostName& name : fresh.names) {
            fresh.forms.push_back(fcbName(name.dosName, false));
        }
    }
    const Listing& listing = *listed;

    constexpr std::uint8_t Special = AttrHidden | AttrSystem | AttrDirectory;
    // `hostName` is relative to the listed directory, or a whole host path for "." and "..".
    auto admit = [&](std::string_view name, const std::optional<FcbName>& form,
                     const std::string& hostName, bool relative, bool hidden, unsigned char type) {
        // The name decides first: names that do not match cost no host call at all.
        if (!form || !fcbMatches(*wanted, *form) || (hidden && (attributes & AttrHidden) == 0)) {
            return;
        }
        struct stat st {};
        bool directory = type == DT_DIR;
        if ((search.details & FindSizeAndTime) != 0 || (type != DT_REG && type != DT_DIR)) {
            const bool statted = relative ? listing.open->statEntry(hostName, st)
                                          : ::stat(hostName.c_str(), &st) == 0;
            if (!statted || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                return; // dangling links, pipes and devices are no DOS files
            }
            directory = S_ISDIR(st.st_mode);
        }
        DirEntry entry;
        entry.attributes = directory ? AttrDirectory : AttrArchive;
        if (hidden) {
            entry.attributes |= AttrHidden;
        }
        if ((entry.attributes & Special & ~attributes) != 0) {
            return;
        }
        if ((search.details & FindReadOnly) != 0) {
            const bool writable = relative ? listing.open->entryWritable(hostName)
                                           : ::access(hostName.c_str(), W_OK) == 0;
            if (!writable) {
                entry.attributes |= AttrReadOnly;
            }
        }
        if ((search.details & FindSizeAndTime) != 0) {
            entry.size =
                directory ? 0 : static_cast<std::uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
            entry.modified = localSeconds(st.st_mtime);
        }
        std::copy(name.begin(), name.end(), entry.name);
        entry.name[name.size()] = '\0';
        search.found.push_back(entry);
    };
    // Below the root DOS lists the directory itself and its parent first.
    if (r.names.size() > 1) {
        const std::string& here = listing.hostDirectory;
        std::string parent = here.substr(0, here.find_last_of('/'));
        admit(".", fcbName(".", false), here, false, false, DT_UNKNOWN);
        admit("..", fcbName("..", false), parent.empty() ? "/" : parent, false, false, DT_UNKNOWN);
    }
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
        const HostName& name = listing.names[i];
        admit(name.dosName, listing.forms[i], name.hostName, true, name.hidden, name.type);
    }
    lastError_ = search.found.empty() ? DosNoMoreFiles : DosOk;
    return true;
}

// --- environment and arguments -----------------------------------------------------------

void HostDos::rebuildEnvironment() {
    dosEnvironment_.clear();
    bool haveComspec = false;
    std::string shell;
    for (const std::string& entry : config_.environment) {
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
            if (!config_.programsDirectory.empty()) {
                add(dosPathOf(config_.programsDirectory));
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
    if (dosEnvironment_.find("PATH") == dosEnvironment_.end() &&
        !config_.programsDirectory.empty()) {
        if (std::optional<std::string> programs = dosPathOf(config_.programsDirectory)) {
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

const char* HostDos::getEnv(std::string_view name) {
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

void HostDos::setEnv(std::string_view name, std::optional<std::string_view> hostValue) {
    auto& env = config_.environment;
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& entry) {
                                 return variableValue(entry, name).has_value() ||
                                        entry == std::string(name) + "=";
                             }),
              env.end());
    if (hostValue) {
        env.push_back(std::string(name) + "=" + std::string(*hostValue));
    }
    rebuildEnvironment();
}

void HostDos::setArguments(int argc, const char* const* argv) {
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

std::span<char* const> HostDos::arguments() {
    return argumentPointers_;
}

// --- child programs ------------------------------------------------------------------------

std::optional<std::string> HostDos::findProgram(std::string_view program) {
    auto tryIn = [&](const std::string& prefix) -> std::optional<std::string> {
        std::array<std::string_view, 1> asIs{""};
        std::span<const std::string_view> suffixes =
            hasExtension(program) ? std::span<const std::string_view>(asIs)
                                  : std::span<const std::string_view>(ProgramSuffixes);
        for (std::string_view suffix : suffixes) {
            std::string candidate = prefix + std::string(program) + std::string(suffix);
            Resolved r;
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
    const char* path = getEnv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    for (std::size_t at = 0; at < dirs.size();) {
        std::size_t semi = dirs.find(';', at);
        std::size_t stop = semi == std::string_view::npos ? dirs.size() : semi;
        std::string dir(dirs.substr(at, stop - at));
        at = stop + 1;
        if (dir.empty()) {
            continue;
        }
        if (!endsInSeparator(dir)) {
            dir += '\\';
        }
        if (auto found = tryIn(dir)) {
            return found;
        }
    }
    return std::nullopt;
}

bool HostDos::isPlatformProgram(const std::string& hostPath) const {
    const std::size_t slash = hostPath.find_last_of('/');
    return !programsDirectory_.empty() && slash != std::string::npos &&
           canonicalHostPath(hostPath.substr(0, std::max<std::size_t>(slash, 1))) ==
               programsDirectory_;
}

std::optional<int> HostDos::spawn(std::string_view program,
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
    Resolved here;
    if (!resolve(".", false, here)) {
        return std::nullopt;
    }
    request.workingDirectory = here.hostPath;
    request.environment = config_.environment;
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
        failHost(hostErrno, currentDrive_);
        return std::nullopt;
    }
    lastError_ = DosOk;
    return status;
}

std::optional<int> HostDos::runOnEmulatedConsole(const ChildRequest& request, int& hostErrno) {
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
                if (OpenFile* f = file(handles[i])) {
                    // A handle that refuses the bytes loses them; the child runs on.
                    static_cast<void>(writeOut(
                        handles[i], *f, std::span(bytes).first(static_cast<std::size_t>(n))));
                }
                if (sink_ != nullptr) {
                    sink_->flushConsole();
                }
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --streams;
            }
        }
    }
    return child->wait(hostErrno);
}

// --- the current instance --------------------------------------------------------------------

HostDos& hostDos() {
    // Never destroyed: the standard handles may be written to during exit.
    static HostDos* instance = new HostDos(HostDosConfig::fromProcess());
    return *instance;
}

Dos& dos() {
    if (Dos* installed = ServiceSlot<Dos>::get()) {
        return *installed;
    }
    return hostDos();
}

} // namespace pc98
