// A private host directory mapped as drive A: through the real DOS layer, with helpers
// to lay out song directories, archives and caches and to read back what was written.
#pragma once

#include "platform/dos/host_dos.h"
#include "platform/machine/far_heap.h"
#include "platform/service.h"
#include "src/base/settings.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <vector>

namespace klc::test {

// Reads through the host's own file system, not the DOS layer. A file that cannot be opened gives
// an empty vector, just as an empty file does, so a caller that must tell them apart has to check.
inline std::vector<std::uint8_t> readHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps CR LF pairs as they were written, so text can be compared byte for byte.
inline std::string readHostText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The emptiness check turns a missing file into a named test failure. It is an EXPECT because an
// ASSERT cannot be used in a function that returns a value, so the caller goes on with an empty
// vector.
inline std::vector<std::uint8_t> fixture(const std::string& name) {
    auto bytes = readHostFile(std::filesystem::path(KLC_SOURCE_DIR) / "tests/fixtures/lzh" / name);
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

class CatalogueSandbox {
public:
    CatalogueSandbox() {
        // mkdtemp overwrites the six X characters in place, so the string must be writable, and
        // afterwards it holds the real directory name.
        std::string pattern = (std::filesystem::temp_directory_path() / "klc-cat-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        base_ = pattern;
        root_ = base_ / "a";
        std::filesystem::create_directories(root_);
        std::filesystem::create_directories(base_ / "b");
        // A: holds the songs; the program starts on B:\.
        pc98::HostDosConfig config;
        // Index 0 is drive A: and index 1 is drive B:.
        config.driveRoots[0] = root_.string();
        config.driveRoots[1] = (base_ / "b").string();
        config.workingDirectory = (base_ / "b").string();
        dos_ = std::make_unique<pc98::HostDos>(config);
        // The service scope refers to *dos_, so the DOS object has to exist first.
        scope_ = std::make_unique<pc98::ScopedService<pc98::Dos>>(*dos_);
        // The settings are global; resetting them here and in the destructor keeps one test's
        // changes out of the next.
        settings = Settings{};
    }
    ~CatalogueSandbox() {
        // Reverse order of construction: the scope goes while the DOS object it refers to is still
        // alive.
        scope_.reset();
        dos_.reset();
        settings = Settings{};
        // A failure armed by a test that never used it up, or that ended early, must not hit the
        // next test's requests.
        pc98::farHeap().clearFailures();
        std::error_code ignored;
        // The overload with an error code does not throw for a file system error, which a
        // destructor must not let escape.
        std::filesystem::remove_all(base_, ignored);
    }
    CatalogueSandbox(const CatalogueSandbox&) = delete;
    CatalogueSandbox& operator=(const CatalogueSandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    pc98::HostDos& dos() { return *dos_; }

    std::filesystem::path dir(const std::string& relative) {
        auto path = root_ / relative;
        std::filesystem::create_directories(path);
        return path;
    }

    // Writes a host file and, when `time` is given, sets its modification time.
    std::filesystem::path write(const std::string& relative, const std::vector<std::uint8_t>& bytes,
                                std::int64_t time = 0) {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement. The data is therefore on
        // disk before setTime runs, and no later flush can replace the chosen time.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // Zero means the file keeps the time of writing, so the epoch itself cannot be asked for.
        if (time != 0) {
            setTime(relative, time);
        }
        return path;
    }

    std::filesystem::path write(const std::string& relative, const std::string& text,
                                std::int64_t time = 0) {
        return write(relative, std::vector<std::uint8_t>(text.begin(), text.end()), time);
    }

    void setTime(const std::string& relative, std::int64_t time) {
        const auto path = root_ / relative;
        // The first element is the access time, the second the modification time; both get the
        // same whole second.
        struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    std::string read(const std::string& relative) { return readHostText(root_ / relative); }
    bool exists(const std::string& relative) { return std::filesystem::exists(root_ / relative); }

private:
    std::filesystem::path base_;
    std::filesystem::path root_;
    std::unique_ptr<pc98::HostDos> dos_;
    std::unique_ptr<pc98::ScopedService<pc98::Dos>> scope_;
};

// File times used by the tests (all in the past, so a cache written now is newer).
inline constexpr std::int64_t Jan2020 = 1577836800;
// Midnight UTC on 1 January, like its neighbours: 1577836800 + 366 * 86400 = 1609459200, as 2020
// was a leap year.
inline constexpr std::int64_t Jan2021 = 1609459200;
inline constexpr std::int64_t Jan2022 = 1640995200;

} // namespace klc::test
