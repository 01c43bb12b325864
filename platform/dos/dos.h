// MS-DOS services, as the program's C run-time offers them: one Dos made of parts
// (drives and directories, files by name, open handles, directory search, environment,
// child programs, the error state), each an interface that a test double can take the
// place of alone. All names and paths on this side are Shift JIS byte strings in DOS
// form (drive letter, '\' or '/', 8.3 names); the host implementation (host_dos.h) maps
// them onto the host file system.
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
    DosLockViolation = 33,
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

// What a search of findFilesTogether reports beyond each name and its directory and
// hidden attributes: each costs host calls for every entry that matches.
enum FindDetails : std::uint8_t {
    FindSizeAndTime = 0x01,
    FindReadOnly = 0x02, // the read-only attribute
    FindEverything = FindSizeAndTime | FindReadOnly,
};

// One search of findFilesTogether: the pattern as findFiles takes it, and its answer.
struct FileSearch {
    std::string_view pattern;
    // What is not asked for is left 0. With none, an entry costs no host call beyond the
    // listing where the host tells its kind there.
    std::uint8_t details = FindEverything;
    bool searched = false; // what findFiles returns
    std::vector<DirEntry> found;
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

// How a text written to a standard handle reaches whoever reads it, for a program that
// can word it more than one way.
enum class TextView {
    Exact,      // as written: a file, a pipe, a device, the emulated screen
    Readable,   // on a host terminal whose character set has every character of it
    Unreadable, // on a host terminal whose character set lacks some ('?' in their place)
};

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
    // end of the file or on error). A write of no bytes ends the file at the current
    // position, as DOS does.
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
    // Ends the file at `offset`: everything written after it is gone. False on failure.
    [[nodiscard]] bool truncateAt(std::int64_t offset);
    // Dos::lock and Dos::unlock on this handle.
    bool lock();
    bool unlock();
    // Dos::readAt, fileSize, sizeAtOpen, fileTime and timeAtOpen on this file.
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out);
    std::optional<std::int64_t> size();
    std::optional<std::int64_t> sizeAtOpen();
    std::optional<std::int64_t> modificationTime();
    std::optional<std::int64_t> modificationTimeAtOpen();

private:
    int handle_ = -1;
};

// The DOS services come in parts, each an interface of its own: a DOS is one of each
// (class Dos below), and a test double takes the place of the one part whose failure it
// shows while the other parts answer as before.

// Drives, current directories and the host file a DOS path names.
class DosDirectories {
public:
    virtual ~DosDirectories() = default;
    virtual int currentDrive() = 0; // 0 = A:
    virtual bool setCurrentDrive(int drive) = 0;
    // getcwd: "A:\DIR\SUB" (drive letter, colon, backslash, path) of the current drive.
    virtual bool currentDirectory(std::span<char> out) = 0;
    // chdir: changes the current directory of the drive the path names (or of the
    // current drive); does not change the current drive.
    virtual bool changeDirectory(std::string_view path) = 0;
    // The host file a DOS path names, resolved against the current drive and directory
    // (for a resident program that loads a file the program names). A name not there
    // yet gives the host file that creating it would make; nullopt when the drive or
    // the directory does not resolve or the name is not valid.
    virtual std::optional<std::string> hostPath(std::string_view path) = 0;
    // False when the directory the program was started in lies on no drive (the host's
    // working directory outside every mapped drive): the current drive is then only the
    // first one there is, and no current directory was given at all.
    virtual bool startedOnADrive() { return true; }
};

// Files by name: opening and creating them (each gives a handle of DosHandles), and
// what is done to a file as a whole.
//
// Creating, truncating, renaming and deleting never act through a symbolic link at the
// last name of the path (the link could point anywhere): those calls fail there with
// DosAccessDenied. Reading, and writing an existing file, go through links as the host
// does.
class DosFiles {
public:
    virtual ~DosFiles() = default;
    virtual int open(std::string_view path, OpenMode mode, Translation translation) = 0;
    // DOS 5Bh: creates the file for reading and writing; fails with DosFileExists when
    // the name is there in any form (a file, a directory, a link), so it never writes
    // through a link nor over a file that someone else made.
    virtual int createNew(std::string_view path, Translation translation) = 0;
    // DOS 5Ah: creates a file as createNew does under a name of its own choosing (eight
    // decimal digits, no extension) in `directory` ("C:\TMP", "C:\TMP\", "C:", or ""
    // for the current directory); `path` receives the directory joined with that name.
    virtual int createUnique(std::string_view directory, std::string& path,
                             Translation translation) = 0;
    virtual bool remove(std::string_view path) = 0;
    virtual bool rename(std::string_view from, std::string_view to) = 0;
    virtual bool exists(std::string_view path) = 0; // an ordinary file
    // Puts the file `from` in place of `to` in one step, so that whoever opens `to` finds
    // the old file or the new one, whole. `to` may be an existing ordinary file (not a
    // hidden one); both names on one drive.
    virtual bool replace(std::string_view from, std::string_view to) = 0;
    virtual std::optional<std::int64_t> modificationTime(std::string_view path) = 0;
};

// Open files by handle, the standard handles among them.
class DosHandles {
public:
    virtual ~DosHandles() = default;
    virtual bool close(int handle) = 0;
    virtual std::size_t read(int handle, std::span<std::uint8_t> out) = 0;
    virtual std::size_t write(int handle, std::span<const std::uint8_t> in) = 0;
    virtual bool seek(int handle, std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t tell(int handle) = 0;
    // setmode: how an open handle translates from now on. False for a handle that is not
    // open (and where the DOS does not offer it).
    [[nodiscard]] virtual bool setTranslation(int handle, Translation translation) {
        (void)handle;
        (void)translation;
        return false;
    }
    // Up to out.size() bytes from `offset` of an open file as they stand (no text
    // translation), leaving its position and its read-ahead alone: for a reader that
    // jumps through a file. The bytes moved; 0 at or past the end, or on error.
    virtual std::size_t readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out);
    // The size of an open file in bytes, and its modification time (seconds since 1970,
    // local time, as modificationTime gives it); nullopt on error.
    virtual std::optional<std::int64_t> fileSize(int handle);
    virtual std::optional<std::int64_t> fileTime(int handle);
    // The size for a reader that walks the file from its open on: the size the DOS learnt
    // in opening it, where it did (then with no further call, and leaving out what was
    // written since), else the size now as fileSize gives it.
    virtual std::optional<std::int64_t> sizeAtOpen(int handle);
    // The same of the modification time: the time the open found, where it learnt one,
    // else the time now as fileTime gives it.
    virtual std::optional<std::int64_t> timeAtOpen(int handle);
    // Takes an exclusive lock on the whole file open at `handle` (INT 21h AH=5Ch); while
    // another handle (of this or another program) holds one it fails at once with
    // DosLockViolation, and the caller tries again when it likes. For work that two
    // programs must not do at once, each opens the same lock file and locks it. The lock
    // ends with unlock or when the handle is closed (also when the program ends);
    // children do not inherit it. The holder may remove the lock file before it lets go,
    // so that none is left behind: a handle that holds a file the name no longer names
    // fails with DosFileNotFound, and its program opens the name again.
    virtual bool lock(int handle) = 0;
    virtual bool unlock(int handle) = 0;
    // Handles 1 and 2 are standard output and error, in text mode. While a sink is set
    // and the handle is the terminal of standard output (where the emulated screen is
    // drawn), what is written to them goes to the sink (the emulated screen, at its
    // cursor). A handle on a host terminal without the emulated screen shows the text
    // converted to the host locale's character set, CR LF as a line end; a file or pipe
    // gets the bytes as written.
    virtual void setConsoleSink(ConsoleSink* sink) = 0;
    // How the Shift JIS `text`, written to `handle` now, would reach its reader (see
    // TextView); Exact for a handle that is not open, and where the DOS does not tell.
    virtual TextView viewOf(int handle, std::string_view text) {
        (void)handle;
        (void)text;
        return TextView::Exact;
    }
};

// Directory search.
class DosSearch {
public:
    virtual ~DosSearch() = default;
    // Every match of the wildcard (DOS semantics on the 8 and 3 fields) among entries
    // whose attributes are allowed by `attributes` (hidden, system and directory entries
    // only when asked for), in the order DOS reports them. `out` is replaced. True when
    // the directory was searched, also when nothing matched (then `out` is empty and
    // lastError() is DosNoMoreFiles); false when the pattern, the drive or the directory
    // is bad.
    virtual bool findFiles(std::string_view pattern, std::uint8_t attributes,
                           std::vector<DirEntry>& out) = 0;
    // findFiles for each search in turn, with the same answers (`lastError()` then tells
    // the last one's) but for the details a search does not ask for. Searches of one
    // directory share one listing of it.
    virtual void findFilesTogether(std::span<FileSearch> searches, std::uint8_t attributes);
};

// The program's environment and arguments.
class DosEnvironment {
public:
    virtual ~DosEnvironment() = default;
    // The value of a variable as a Shift JIS string that stays valid for the whole run,
    // or nullptr.
    virtual const char* getEnv(std::string_view name) = 0;
    // The program's arguments after its name, in Shift JIS, valid for the whole run.
    virtual std::span<char* const> arguments() = 0;
};

// Child programs.
class DosPrograms {
public:
    virtual ~DosPrograms() = default;
    // Runs a child program found by the program search and waits for it, on the console
    // ChildConsole says. A name with a directory part (".\KLS.EXE", "C:TOOL") is looked
    // for only there; any other name only in the directories of PATH, in order (the
    // platform's own programs first), never in the current directory. A name without
    // extension is tried as is, then with .COM, then with .EXE. Returns its exit status,
    // or nullopt when it could not be started (lastError(): not found, or
    // DosCommandTooLong for a command line over 126 characters, in which case nothing
    // runs).
    virtual std::optional<int> spawn(std::string_view program,
                                     std::span<const std::string_view> arguments) = 0;
    // While set, told around each child program that spawn runs.
    virtual void setChildObserver(ChildObserver* observer) { (void)observer; }
};

// The DOS error of the last call, shared by every part, and the critical-error hook.
class DosErrors {
public:
    virtual ~DosErrors() = default;
    virtual void setCriticalErrorHandler(CriticalErrorHandler handler) = 0;
    virtual std::uint16_t lastError() const = 0;
};

// One part of each kind (none may be null).
struct DosParts {
    DosDirectories* directories = nullptr;
    DosFiles* files = nullptr;
    DosHandles* handles = nullptr;
    DosSearch* search = nullptr;
    DosEnvironment* environment = nullptr;
    DosPrograms* programs = nullptr;
    DosErrors* errors = nullptr;
};

// A whole DOS: every call is its part's (see there for what each does).
class Dos {
public:
    explicit Dos(const DosParts& parts) : parts_(parts) {}
    virtual ~Dos() = default;

    // This DOS with one part taken by `part` (a double); the others stay. `part` must
    // outlive the answer.
    Dos with(DosDirectories& part) const { return replaced(&DosParts::directories, part); }
    Dos with(DosFiles& part) const { return replaced(&DosParts::files, part); }
    Dos with(DosHandles& part) const { return replaced(&DosParts::handles, part); }
    Dos with(DosSearch& part) const { return replaced(&DosParts::search, part); }
    Dos with(DosEnvironment& part) const { return replaced(&DosParts::environment, part); }
    Dos with(DosPrograms& part) const { return replaced(&DosParts::programs, part); }
    Dos with(DosErrors& part) const { return replaced(&DosParts::errors, part); }

    DosDirectories& directories() const { return *parts_.directories; }
    DosFiles& files() const { return *parts_.files; }
    DosHandles& handles() const { return *parts_.handles; }
    DosSearch& search() const { return *parts_.search; }
    DosEnvironment& environment() const { return *parts_.environment; }
    DosPrograms& programs() const { return *parts_.programs; }
    DosErrors& errors() const { return *parts_.errors; }

    // --- drives and directories ---------------------------------------------------
    int currentDrive() { return directories().currentDrive(); }
    bool setCurrentDrive(int drive) { return directories().setCurrentDrive(drive); }
    bool currentDirectory(std::span<char> out) { return directories().currentDirectory(out); }
    bool changeDirectory(std::string_view path) { return directories().changeDirectory(path); }
    std::optional<std::string> hostPath(std::string_view path) {
        return directories().hostPath(path);
    }
    bool startedOnADrive() { return directories().startedOnADrive(); }

    // --- files ----------------------------------------------------------------------
    int open(std::string_view path, OpenMode mode, Translation translation) {
        return files().open(path, mode, translation);
    }
    int createNew(std::string_view path, Translation translation) {
        return files().createNew(path, translation);
    }
    int createUnique(std::string_view directory, std::string& path, Translation translation) {
        return files().createUnique(directory, path, translation);
    }
    bool remove(std::string_view path) { return files().remove(path); }
    bool rename(std::string_view from, std::string_view to) { return files().rename(from, to); }
    bool exists(std::string_view path) { return files().exists(path); }
    bool replace(std::string_view from, std::string_view to) { return files().replace(from, to); }
    std::optional<std::int64_t> modificationTime(std::string_view path) {
        return files().modificationTime(path);
    }

    // --- handles --------------------------------------------------------------------
    bool close(int handle) { return handles().close(handle); }
    std::size_t read(int handle, std::span<std::uint8_t> out) {
        return handles().read(handle, out);
    }
    std::size_t write(int handle, std::span<const std::uint8_t> in) {
        return handles().write(handle, in);
    }
    bool seek(int handle, std::int64_t offset, SeekOrigin origin) {
        return handles().seek(handle, offset, origin);
    }
    std::int64_t tell(int handle) { return handles().tell(handle); }
    [[nodiscard]] bool setTranslation(int handle, Translation translation) {
        return handles().setTranslation(handle, translation);
    }
    std::size_t readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out) {
        return handles().readAt(handle, offset, out);
    }
    std::optional<std::int64_t> fileSize(int handle) { return handles().fileSize(handle); }
    std::optional<std::int64_t> fileTime(int handle) { return handles().fileTime(handle); }
    std::optional<std::int64_t> sizeAtOpen(int handle) { return handles().sizeAtOpen(handle); }
    std::optional<std::int64_t> timeAtOpen(int handle) { return handles().timeAtOpen(handle); }
    bool lock(int handle) { return handles().lock(handle); }
    bool unlock(int handle) { return handles().unlock(handle); }
    void setConsoleSink(ConsoleSink* sink) { handles().setConsoleSink(sink); }
    TextView viewOf(int handle, std::string_view text) { return handles().viewOf(handle, text); }

    // --- directory search -----------------------------------------------------------
    bool findFiles(std::string_view pattern, std::uint8_t attributes, std::vector<DirEntry>& out) {
        return search().findFiles(pattern, attributes, out);
    }
    void findFilesTogether(std::span<FileSearch> searches, std::uint8_t attributes) {
        search().findFilesTogether(searches, attributes);
    }

    // --- environment and process ------------------------------------------------------
    const char* getEnv(std::string_view name) { return environment().getEnv(name); }
    std::span<char* const> arguments() { return environment().arguments(); }
    std::optional<int> spawn(std::string_view program,
                             std::span<const std::string_view> arguments) {
        return programs().spawn(program, arguments);
    }
    void setChildObserver(ChildObserver* observer) { programs().setChildObserver(observer); }

    // --- errors ---------------------------------------------------------------------
    void setCriticalErrorHandler(CriticalErrorHandler handler) {
        errors().setCriticalErrorHandler(handler);
    }
    std::uint16_t lastError() const { return errors().lastError(); }

protected:
    // A copy is made only by with(); a whole DOS is never copied by accident.
    Dos(const Dos&) = default;
    Dos& operator=(const Dos&) = default;

private:
    template <class Part> Dos replaced(Part* DosParts::*slot, Part& part) const {
        Dos changed(*this);
        changed.parts_.*slot = &part;
        return changed;
    }

    DosParts parts_;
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
// Dos::createNew and Dos::createUnique through the current DOS.
DosFile createNewFile(std::string_view path, Translation translation = Translation::Binary);
DosFile createUniqueFile(std::string_view directory, std::string& path,
                         Translation translation = Translation::Binary);

} // namespace pc98
