// A DOS double that answers every call like another DOS (normally a sandbox's), so that a
// test overrides only the calls whose failure it shows.
#pragma once

#include "platform/dos/dos.h"

namespace pc98::test {

// Holds no DOS state of its own: handles, current directory and last error all live in the inner
// DOS. An override is seen only by callers that come through this object. When the inner DOS calls
// one of its own methods, it does not come back here, so overriding write() leaves the inner
// replace() or spawn() as they were.
class ForwardingDos : public Dos {
public:
    // The inner DOS is borrowed and must outlive this object.
    explicit ForwardingDos(Dos& inner) : inner_(inner) {}

    int currentDrive() override { return inner_.currentDrive(); }
    bool setCurrentDrive(int drive) override { return inner_.setCurrentDrive(drive); }
    bool currentDirectory(std::span<char> out) override { return inner_.currentDirectory(out); }
    bool changeDirectory(std::string_view path) override { return inner_.changeDirectory(path); }
    int open(std::string_view path, OpenMode mode, Translation translation) override {
        return inner_.open(path, mode, translation);
    }
    // Handles are the inner DOS's own numbers, so one opened through this object can be closed
    // directly on the inner DOS, and the other way round.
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
    bool remove(std::string_view path) override { return inner_.remove(path); }
    bool rename(std::string_view from, std::string_view to) override {
        return inner_.rename(from, to);
    }
    bool exists(std::string_view path) override { return inner_.exists(path); }
    int createNew(std::string_view path, Translation translation) override {
        return inner_.createNew(path, translation);
    }
    int createUnique(std::string_view directory, std::string& path,
                     Translation translation) override {
        return inner_.createUnique(directory, path, translation);
    }
    bool replace(std::string_view from, std::string_view to) override {
        return inner_.replace(from, to);
    }
    bool lock(int handle) override { return inner_.lock(handle); }
    bool unlock(int handle) override { return inner_.unlock(handle); }
    std::optional<std::int64_t> modificationTime(std::string_view path) override {
        return inner_.modificationTime(path);
    }
    std::optional<std::string> hostPath(std::string_view path) override {
        return inner_.hostPath(path);
    }
    bool findFiles(std::string_view pattern, std::uint8_t attributes,
                   std::vector<DirEntry>& out) override {
        return inner_.findFiles(pattern, attributes, out);
    }
    // The pointer is handed on as it came, so it stays valid just as long as the inner DOS keeps
    // it; the same goes for the span from arguments().
    const char* getEnv(std::string_view name) override { return inner_.getEnv(name); }
    std::span<char* const> arguments() override { return inner_.arguments(); }
    std::optional<int> spawn(std::string_view program,
                             std::span<const std::string_view> arguments) override {
        return inner_.spawn(program, arguments);
    }
    // The sink is registered with the inner DOS and stays there after this object is gone, as do
    // the error handler and the child observer below.
    void setConsoleSink(ConsoleSink* sink) override { inner_.setConsoleSink(sink); }
    void setCriticalErrorHandler(CriticalErrorHandler handler) override {
        inner_.setCriticalErrorHandler(handler);
    }
    void setChildObserver(ChildObserver* observer) override { inner_.setChildObserver(observer); }
    // A failure made up in an override is unknown to the inner DOS. A test whose code reads the
    // error code has to override this as well.
    std::uint16_t lastError() const override { return inner_.lastError(); }

private:
    Dos& inner_;
};

} // namespace pc98::test
