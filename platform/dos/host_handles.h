// The handle table of the host DOS: open files by DOS handle on host descriptors, the
// read-ahead and text mode of each, and where what is written to the standard handles
// goes (the emulated screen, a host terminal made readable, or a file or pipe as it is).
// Handles are opened by HostFiles, which installs them here.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/dos_error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace pc98 {

inline constexpr int DosHandleCount = 20; // DOS's own table of a process: 0 to 19

class HostHandles final : public DosHandles {
public:
    // `standardDescriptors`: the host descriptors behind handles 0, 1 and 2 (not owned).
    // A terminal among them shows text in the character set of `environment`'s locale.
    HostHandles(DosErrorState& errors, const std::array<int, 3>& standardDescriptors,
                std::span<const std::string> environment);
    ~HostHandles() override;
    HostHandles(const HostHandles&) = delete;
    HostHandles& operator=(const HostHandles&) = delete;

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
    std::optional<std::int64_t> timeAtOpen(int handle) override;
    bool lock(int handle) override;
    bool unlock(int handle) override;
    void setConsoleSink(ConsoleSink* sink) override;
    TextView viewOf(int handle, std::string_view text) override;

    // The first free handle for a file; -1 (DosTooManyOpenFiles) when none is.
    int freeHandle();
    // Makes `fd` (owned from now on) the file at the free `handle`. `hostPath` is what it
    // was opened by; `opened` what the open found of the file, where it looked.
    int install(int handle, int fd, int drive, Translation translation, std::string hostPath,
                const struct stat* opened = nullptr);
    // Bytes in their DOS form (as a child program on the emulated console wrote them) to
    // standard handle `handle`, where the program's own writes to it go; false where
    // the handle refuses them.
    bool passOn(int handle, std::span<const std::uint8_t> bytes);
    // Lets the console sink show now what was passed on.
    void flushConsole();

private:
    struct OpenFile;

    bool fail(DosError error) { return errors_.fail(error); }
    bool failHost(int hostErrno, int drive, bool writing = false) {
        return errors_.failHost(hostErrno, drive, writing);
    }
    OpenFile* file(int handle);
    bool statOpenFile(int handle, struct stat& st);
    bool lockOperation(int handle, int operation); // flock's LOCK_EX or LOCK_UN
    bool fillBuffer(OpenFile& file);
    // One host read of up to `size` bytes into `to`: the bytes read, or -1 (the error set).
    ssize_t readHost(OpenFile& file, std::uint8_t* to, std::size_t size);
    bool dropBuffer(OpenFile& file);
    bool writeRaw(OpenFile& file, std::span<const std::uint8_t> bytes);
    // Whether what goes to this standard handle lands on the emulated screen: a sink is
    // set and the handle is the terminal that standard output, where the screen is
    // drawn, is.
    bool showsScreen(int handle, const OpenFile& file) const;
    // Bytes in their DOS form (after text mode) to a handle: the emulated screen, a host
    // terminal (made readable there), or as they are to a file or pipe.
    bool writeOut(int handle, OpenFile& file, std::span<const std::uint8_t> bytes);

    DosErrorState& errors_;
    std::array<std::unique_ptr<OpenFile>, DosHandleCount> files_;
    ConsoleSink* sink_ = nullptr;
};

} // namespace pc98
