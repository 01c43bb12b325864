// MS-DOS services, as the program's C run-time offers them. All names and paths on this
// side are Shift JIS byte strings in DOS form (drive letter, '\' or '/', 8.3 names);
// the host implementation maps them onto the host file system.
//
// Conventions: a call that can fail returns bool, a count, or an empty optional, and
// leaves the DOS error number for lastError(). No exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc98 {

// DOS error numbers (INT 21h, AX on carry).
enum DosError : std::uint16_t {
    DosOk = 0,
    DosFileNotFound = 2,
    DosPathNotFound = 3,
    DosTooManyOpenFiles = 4,
    DosAccessDenied = 5,
    DosInvalidHandle = 6,
    DosNoMemory = 8,
    DosBadEnvironment = 10,
    DosBadFormat = 11,
    DosInvalidData = 13,
    DosInvalidDrive = 15,
    DosNotSameDevice = 17,
    DosNoMoreFiles = 18,
    DosWriteProtected = 19,
    DosNotReady = 21,
    DosGeneralFailure = 31,
    DosFileExists = 80,
    DosCommandTooLong = 0x100, // not DOS's own: the 126-character command line overflowed
};

// Directory-entry attributes.
enum : std::uint8_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrVolume = 0x08,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
};

struct DirEntry {
    char name[13] = {}; // 8.3, upper case, as DOS reports it; zero-terminated
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
    std::int64_t modified = 0; // seconds since 1970-01-01 (local time, as DOS keeps it)
};

// How a file is opened. Text mode: CR is dropped on reading, Ctrl-Z ends the file, and
// each LF written becomes CR LF.
enum class OpenMode {
    Read,
    Write /* create or truncate */,
    Append /* create if absent */,
    ReadWrite /* existing file */
};
enum class Translation { Binary, Text };

enum class SeekOrigin { Begin, Current, End };

// What the critical-error hook answers; only Fail is supported, as the program's
// handler makes every critical error fail the DOS call with error 2.
enum class CriticalAction { Fail };
using CriticalErrorHandler = CriticalAction (*)(int drive, std::uint16_t error);

// Receives what the program writes to CON (standard output or error on the terminal).
class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    virtual void writeConsole(std::span<const std::uint8_t> bytes) = 0;
    // What was written should be seen now: a child program writes while the program
    // does not wait.
    virtual void flushConsole() {}
};

// Where a child program's console is. A program of the platform's own DOS programs
// directory runs on the emulated one, as a DOS program would: its standard output and
// error reach the program's own standard handles (CON: the emulated screen while it is
// shown), its standard input is empty. Any other program is a host program and gets
// the host terminal itself.
enum class ChildConsole { Emulated, Host };

// Told before a child program starts and after it has ended, so that whoever holds the
// terminal can give it to a host child for that time (and keep it for an emulated one).
class ChildObserver {
public:
    virtual ~ChildObserver() = default;
    virtual void beforeChild(ChildConsole console) = 0;
    virtual void afterChild(ChildConsole console) = 0;
};

// An open DOS file handle. Move-only; closes on destruction.
class DosFile {
public:
    DosFile() = default;
    explicit DosFile(int handle) : handle_(handle) {}
    DosFile(DosFile&& other) noexcept : handle_(other.release()) {}
    DosFile& operator=(DosFile&& other) noexcept;
    ~DosFile();
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;

    bool isOpen() const { return handle_ >= 0; }
    explicit operator bool() const { return isOpen(); }
    int handle() const { return handle_; }
    int release() {
        int h = handle_;
        handle_ = -1;
        return h;
    }
    bool close();

    // Raw reads and writes, translated in text mode. Return the bytes moved (0 at the
    // end of the file or on error).
    std::size_t read(std::span<std::uint8_t> out);
    std::size_t write(std::span<const std::uint8_t> in);
    std::size_t write(std::string_view text);
    // fgets: reads up to out.size() - 1 bytes, stopping after a line feed; zero-
    // terminates. False at the end of the file when nothing was read.
    bool readLine(std::span<char> out);
    // fprintf.
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool seek(std::int64_t offset, SeekOrigin origin = SeekOrigin::Begin);
    std::int64_t tell();

private:
    int handle_ = -1;
};

class Dos {
public:
    virtual ~Dos() = default;

    // --- drives and directories ---------------------------------------------------
    virtual int currentDrive() = 0; // 0 = A:
    virtual bool setCurrentDrive(int drive) = 0;
    // getcwd: "A:\DIR\SUB" (drive letter, colon, backslash, path) of the current drive.
    virtual bool currentDirectory(std::span<char> out) = 0;
    // chdir: changes the current directory of the drive the path names (or of the
    // current drive); does not change the current drive.
    virtual bool changeDirectory(std::string_view path) = 0;

    // --- files ----------------------------------------------------------------------
    virtual int open(std::string_view path, OpenMode mode, Translation translation) = 0;
    virtual bool close(int handle) = 0;
    virtual std::size_t read(int handle, std::span<std::uint8_t> out) = 0;
    virtual std::size_t write(int handle, std::span<const std::uint8_t> in) = 0;
    virtual bool seek(int handle, std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t tell(int handle) = 0;
    virtual bool remove(std::string_view path) = 0;
    virtual bool rename(std::string_view from, std::string_view to) = 0;
    virtual bool exists(std::string_view path) = 0; // an ordinary file
    virtual std::optional<std::int64_t> modificationTime(std::string_view path) = 0;
    // The host file a DOS path names, resolved against the current drive and directory
    // (for a resident program that loads a file the program names). A name not there
    // yet gives the host file that creating it would make; nullopt when the drive or
    // the directory does not resolve or the name is not valid.
    virtual std::optional<std::string> hostPath(std::string_view path) = 0;

    // Directory search: every match of the wildcard (DOS semantics on the 8 and 3
    // fields) among entries whose attributes are allowed by `attributes` (hidden, system
    // and directory entries only when asked for), in the order DOS reports them. `out`
    // is replaced. True when the directory was searched, also when nothing matched
    // (then `out` is empty and lastError() is DosNoMoreFiles); false when the pattern,
    // the drive or the directory is bad.
    virtual bool findFiles(std::string_view pattern, std::uint8_t attributes,
                           std::vector<DirEntry>& out) = 0;

    // --- environment and process ------------------------------------------------------
    // The value of a variable as a Shift JIS string that stays valid for the whole run,
    // or nullptr.
    virtual const char* getEnv(std::string_view name) = 0;
    // The program's arguments after its name, in Shift JIS, valid for the whole run.
    virtual std::span<char* const> arguments() = 0;

    // Runs a child program found by the DOS program search (current directory, then
    // PATH; a name without extension as is, then .COM, then .EXE; a name with a
    // directory part only there) and waits for it, on the console ChildConsole says.
    // Returns its exit status, or nullopt when it could not be started (lastError():
    // not found, or DosCommandTooLong for a command line over 126 characters, in which
    // case nothing runs).
    virtual std::optional<int> spawn(std::string_view program,
                                     std::span<const std::string_view> arguments) = 0;

    // --- standard handles -------------------------------------------------------------
    // Handles 1 and 2 are standard output and error, in text mode. While a sink is set
    // and the handle is the terminal of standard output (where the emulated screen is
    // drawn), what is written to them goes to the sink (the emulated screen, at its
    // cursor). A handle on a host terminal without the emulated screen shows the text
    // converted to the host locale's character set, CR LF as a line end; a file or pipe
    // gets the bytes as written.
    virtual void setConsoleSink(ConsoleSink* sink) = 0;

    virtual void setCriticalErrorHandler(CriticalErrorHandler handler) = 0;

    // While set, told around each child program that spawn runs.
    virtual void setChildObserver(ChildObserver* observer) { (void)observer; }

    virtual std::uint16_t lastError() const = 0;
};

// The current DOS (the host implementation unless a test installs its own).
Dos& dos();

// Standard output and standard error as DOS files (handles 1 and 2, text mode).
DosFile& standardOutput();
DosFile& standardError();

} // namespace pc98

namespace pc98 {

// Opens a file through the current DOS; an unopened DosFile on failure.
DosFile openFile(std::string_view path, OpenMode mode,
                 Translation translation = Translation::Binary);

} // namespace pc98
