// Doubles of one part of a DOS that answer every call like another DOS's part (normally
// a sandbox's), so that a test overrides only the calls whose failure it shows and puts
// the double in with Dos::with.
#pragma once

#include "platform/dos/dos.h"

namespace pc98::test {

// Passes DOS calls for directories, files and handles on to another part of the same kind, with
// arguments and results unchanged. The doubles keep no state but a reference to that inner part,
// so the current drive and the open handles are the inner part's own, and what is changed through
// a double stays changed after it is gone. The inner part is not owned and must outlive its
// double. An override in a derived class is seen only by callers that go through the double: calls
// the inner part makes to itself do not reach it.
class ForwardingDirectories : public DosDirectories {
public:
    explicit ForwardingDirectories(DosDirectories& inner) : inner_(inner) {}

    int currentDrive() override { return inner_.currentDrive(); }
    bool setCurrentDrive(int drive) override { return inner_.setCurrentDrive(drive); }
    bool currentDirectory(std::span<char> out) override { return inner_.currentDirectory(out); }
    bool changeDirectory(std::string_view path) override { return inner_.changeDirectory(path); }
    std::optional<std::string> hostPath(std::string_view path) override {
        return inner_.hostPath(path);
    }

private:
    DosDirectories& inner_;
};

// A derived class that fails only some calls can hand the others to the base method, for example
// ForwardingFiles::rename, and so let two renames through before the third returns false.
class ForwardingFiles : public DosFiles {
public:
    explicit ForwardingFiles(DosFiles& inner) : inner_(inner) {}

    int open(std::string_view path, OpenMode mode, Translation translation) override {
        return inner_.open(path, mode, translation);
    }
    int createNew(std::string_view path, Translation translation) override {
        return inner_.createNew(path, translation);
    }
    // The caller's string goes by reference straight to the inner part, so what that stores in
    // path is what the caller sees.
    int createUnique(std::string_view directory, std::string& path,
                     Translation translation) override {
        return inner_.createUnique(directory, path, translation);
    }
    bool remove(std::string_view path) override { return inner_.remove(path); }
    bool rename(std::string_view from, std::string_view to) override {
        return inner_.rename(from, to);
    }
    bool exists(std::string_view path) override { return inner_.exists(path); }
    bool replace(std::string_view from, std::string_view to) override {
        return inner_.replace(from, to);
    }
    std::optional<std::int64_t> modificationTime(std::string_view path) override {
        return inner_.modificationTime(path);
    }

private:
    DosFiles& inner_;
};

class ForwardingHandles : public DosHandles {
public:
    explicit ForwardingHandles(DosHandles& inner) : inner_(inner) {}

    bool close(int handle) override { return inner_.close(handle); }
    std::size_t read(int handle, std::span<std::uint8_t> out) override {
        return inner_.read(handle, out);
    }
    std::size_t write(int handle, std::span<const std::uint8_t> in) override {
        return inner_.write(handle, in);
    }
    bool seek(int handle, std::int64_t offset, SeekOrigin origin) override {
        return inner_.seek(handle, offset, origin);
    }
    std::int64_t tell(int handle) override { return inner_.tell(handle); }
    bool setTranslation(int handle, Translation translation) override {
        return inner_.setTranslation(handle, translation);
    }
    std::size_t readAt(int handle, std::int64_t offset, std::span<std::uint8_t> out) override {
        return inner_.readAt(handle, offset, out);
    }
    std::optional<std::int64_t> fileSize(int handle) override { return inner_.fileSize(handle); }
    std::optional<std::int64_t> fileTime(int handle) override { return inner_.fileTime(handle); }
    std::optional<std::int64_t> sizeAtOpen(int handle) override {
        return inner_.sizeAtOpen(handle);
    }
    std::optional<std::int64_t> timeAtOpen(int handle) override {
        return inner_.timeAtOpen(handle);
    }
    bool lock(int handle) override { return inner_.lock(handle); }
    bool unlock(int handle) override { return inner_.unlock(handle); }
    // The pointer is handed to the inner part and not kept here, so destroying the double does not
    // take the sink away again.
    void setConsoleSink(ConsoleSink* sink) override { inner_.setConsoleSink(sink); }
    TextView viewOf(int handle, std::string_view text) override {
        return inner_.viewOf(handle, text);
    }

private:
    DosHandles& inner_;
};

} // namespace pc98::test
