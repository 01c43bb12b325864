// MS-DOS on the host file system. Drives are host directories; the DOS side sees Shift
// JIS 8.3 names (see host_directory.h for which host names are visible).
//
// Threads: one instance is used from one thread at a time (the program's main thread).
#pragma once

#include "platform/dos/child_process.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_path.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc98 {

inline constexpr int DosHandleCount = 20; // DOS's own table of a process: 0 to 19

struct HostDosConfig {
    // Host directory of each drive (A: = 0); empty when the drive is not mapped.
    std::array<std::string, DosDriveCount> driveRoots;
    // The host directory the program starts in; its DOS form is the first current
    // drive and directory.
    std::string workingDirectory;
    // "NAME=value" in UTF-8: what children get, and what getEnv shows in DOS form.
    std::vector<std::string> environment;
    // The platform's own DOS programs; first on the DOS PATH.
    std::string programsDirectory;
    // Host descriptors behind DOS handles 0, 1 and 2 (not owned).
    std::array<int, 3> standardDescriptors{0, 1, 2};

    // Drives from PC98_DRIVE_A ... PC98_DRIVE_Z of `environment` (Z: is "/" unless set),
    // the programs directory from PC98_DOS_PROGRAMS, else the one found from the running
    // executable (programs_directory.h).
    static HostDosConfig fromEnvironment(std::vector<std::string> environment,
                                         std::string workingDirectory);
    // The same for this process: its environment and working directory.
    static HostDosConfig fromProcess();
};

class HostDos final : public Dos {
public:
    explicit HostDos(HostDosConfig config);
    ~HostDos() override;
    HostDos(const HostDos&) = delete;
    HostDos& operator=(const HostDos&) = delete;

    int currentDrive() override;
    bool setCurrentDrive(int drive) override;
    bool currentDirectory(std::span<char> out) override;
    bool changeDirectory(std::string_view path) override;

    int open(std::string_view path, OpenMode mode, Translation translation) override;
    bool close(int handle) override;
    std::size_t read(int handle, std::span<std::uint8_t> out) override;
    std::size_t write(int handle, std::span<const std::uint8_t> in) override;
    bool seek(int handle, std::int64_t offset, SeekOrigin origin) override;
    std::int64_t tell(int handle) override;
    bool setTranslation(int handle, Translation translation) override;
    std::size_t readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out) override;
    std::optional<std::int64_t> fileSize(int handle) override;
    std::optional<std::int64_t> sizeAtOpen(int handle) override;
    std::optional<std::int64_t> fileTime(int handle) override;
    bool remove(std::string_view path) override;
    bool rename(std::string_view from, std::string_view to) override;
    bool exists(std::string_view path) override;
    int createNew(std::string_view path, Translation translation) override;
    int createUnique(std::string_view directory, std::string& path,
                     Translation translation) override;
    bool replace(std::string_view from, std::string_view to) override;
    bool lock(int handle) override;
    bool unlock(int handle) override;
    std::optional<std::int64_t> modificationTime(std::string_view path) override;
    // For a name that does not exist yet, the host file that creating it would make;
    // nullopt when the directory does not resolve.
    std::optional<std::string> hostPath(std::string_view path) override;
    bool findFiles(std::string_view pattern, std::uint8_t attributes,
                   std::vector<DirEntry>& out) override;
    void findFilesTogether(std::span<FileSearch> searches, std::uint8_t attributes) override;

    const char* getEnv(std::string_view name) override;
    std::span<char* const> arguments() override;
    std::optional<int> spawn(std::string_view program,
                             std::span<const std::string_view> arguments) override;

    void setConsoleSink(ConsoleSink* sink) override;
    void setCriticalErrorHandler(CriticalErrorHandler handler) override;
    void setChildObserver(ChildObserver* observer) override;
    std::uint16_t lastError() const override;

    // --- host side ----------------------------------------------------------------------
    // The program's argv (argv[0], its name, is left out of arguments()).
    void setArguments(int argc, const char* const* argv);
    // Sets (or, with nullopt, removes) a variable for getEnv and for children; pointers
    // handed out before stay valid.
    void setEnv(std::string_view name, std::optional<std::string_view> hostValue);
    // The host directory of a drive; empty when it is not mapped.
    const std::string& driveRoot(int drive) const;
    // The DOS form ("Z:\USR\BIN") of a host directory or file, if it has one.
    std::optional<std::string> dosPathOf(std::string_view hostPath);

private:
    struct OpenFile;
    struct Resolved;

    struct Listing;

    bool resolve(std::string_view path, bool wildcardLast, Resolved& out);
    // resolve for a call on an existing ordinary file: fails with DosFileNotFound when
    // nothing is there, DosAccessDenied for a link, a directory or a device.
    bool resolveOrdinaryFile(std::string_view path, Resolved& out);
    // The part of resolve that asks nothing of the host: the drive and the names.
    bool resolveNames(std::string_view path, bool wildcardLast, Resolved& out,
                      bool& trailingSeparator);
    // The host path of the first `count` names of `r` spelt as they stand, where each
    // name's spelling is one resolve would take if the host has it.
    std::optional<std::string> speltHostPath(const Resolved& r, std::size_t count) const;
    // The host path that speltHostPath gives for a DOS path to a file, worked out from
    // the path alone where it and the current directory hold plain ASCII names only
    // (each such name is its own host form and DOS form, so speltHostPath's checks hold).
    // False for any other path, and for one that resolveNames refuses or that names no
    // file, for the general way to answer.
    bool asciiSpelling(std::string_view path, int& drive, std::string& host) const;
    // A file opened for reading where its DOS path is spelt on the host as it stands
    // (upper case, as DOS programs create names): -2 when it is not, for open to resolve.
    int openAsSpelt(std::string_view path, Translation translation);
    int freeHandle() const;
    // DOS keeps no access time, so reading through it leaves the host's as it was where
    // the host lets the reader (the user's own files): a scan of many archives then
    // costs no access-time work on each read.
    void leaveAccessTime(int fd, const struct stat& st) const;
    bool statOpenFile(int handle, struct stat& st);
    bool findIn(FileSearch& search, std::uint8_t attributes, std::optional<Listing>& listed);
    bool fail(DosError error);
    bool failHost(int hostErrno, int drive, bool writing = false);
    OpenFile* file(int handle);
    int freeHandle();
    int install(int handle, int fd, int drive, Translation translation, std::string hostPath);
    int createExclusive(const Resolved& resolved, Translation translation);
    bool lockOperation(int handle, int operation); // flock's LOCK_EX or LOCK_UN
    bool fillBuffer(OpenFile& file);
    bool dropBuffer(OpenFile& file);
    bool writeRaw(OpenFile& file, std::span<const std::uint8_t> bytes);
    // Whether what goes to this standard handle lands on the emulated screen: a sink is
    // set and the handle is the terminal that standard output, where the screen is
    // drawn, is.
    bool showsScreen(int handle, const OpenFile& file) const;
    // Bytes in their DOS form (after text mode) to a handle: the emulated screen, a host
    // terminal (made readable there), or as they are to a file or pipe.
    bool writeOut(int handle, OpenFile& file, std::span<const std::uint8_t> bytes);
    void rebuildEnvironment();
    std::optional<std::string> findProgram(std::string_view program);
    // Whether a program found on the host lies in the platform's DOS programs directory.
    bool isPlatformProgram(const std::string& hostPath) const;
    // Runs it on the emulated console (see ChildConsole) and waits for it.
    std::optional<int> runOnEmulatedConsole(const ChildRequest& request, int& hostErrno);

    HostDosConfig config_;
    std::string programsDirectory_; // canonical host path; empty when there is none
    std::array<std::string, DosDriveCount> roots_;
    std::array<std::vector<std::string>, DosDriveCount> currentDirectories_;
    int currentDrive_ = DosDriveCount - 1;
    uid_t effectiveUser_ = ::geteuid(); // who owns the files whose access time is left alone
    std::array<std::unique_ptr<OpenFile>, DosHandleCount> files_;

    std::map<std::string, const char*> dosEnvironment_;
    std::deque<std::string> environmentValues_; // owns every value handed out
    std::vector<std::string> argumentStore_;
    std::vector<char*> argumentPointers_;

    ConsoleSink* sink_ = nullptr;
    CriticalErrorHandler criticalHandler_ = nullptr;
    ChildObserver* childObserver_ = nullptr;
    std::uint16_t lastError_ = DosOk;
};

// The process-wide host DOS that dos() falls back to (created on first use from the
// process's environment and working directory). main gives it argc and argv.
HostDos& hostDos();

} // namespace pc98
