// Test fixture: a private klang daemon for one test.
//
//   klc::testing::KlangDaemon daemon({"--buffers", "2", "--song-ms", "50"});
//   ASSERT_TRUE(daemon.running()) << daemon.error();
//   pc98::Machine machine;
//   pc98::ScopedService<pc98::Machine> current(machine);
//   auto link = daemon.connect(machine);      // vectors EDh/EEh now point at the daemon
//   klc::Player player;  ... requests ...
//   EXPECT_EQ(daemon.requests(), (std::vector<std::string>{"getPlayerVersion -> ax=0250"}));
//
// The daemon runs in a fresh runtime directory (mode 0700) that the fixture also puts
// into PC98_RUNTIME_DIR for the test process, and is stopped (and the directory
// removed) when the fixture goes.
#pragma once

#include "platform/machine/machine.h"
#include "platform/resident/resident_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace klc::testing {

// The klang binary of this build.
const char* klangBinary();

class KlangDaemon {
public:
    // `startOptions` are those of `klang start` (see `klang help`). Unless they say
    // otherwise, play-position events are off (--tick-ms 0) so that journals are
    // exactly predictable.
    explicit KlangDaemon(std::vector<std::string> startOptions = {});
    ~KlangDaemon();
    KlangDaemon(const KlangDaemon&) = delete;
    KlangDaemon& operator=(const KlangDaemon&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    // A directory for the test's song files (inside the runtime directory).
    const std::string& songDir() const { return songDir_; }
    // Writes a song file into songDir(); returns its host path.
    std::string writeSong(const std::string& fileName, std::string_view data = "song data");

    // Options for a ResidentLink to this daemon. Their host-path resolver finds a name's
    // last part (case-insensitively) in songDir(); replace it with pc98::dos().hostPath
    // where the DOS layer is in use.
    pc98::ResidentLinkOptions linkOptions() const;
    // A link from `machine` to this daemon (check connected()).
    std::unique_ptr<pc98::ResidentLink> connect(pc98::Machine& machine) const;
    std::unique_ptr<pc98::ResidentLink> connect(pc98::Machine& machine,
                                                pc98::ResidentLinkOptions options) const;

    // Runs `klang <args>` against this daemon; its exit status, standard output and
    // error in `output`.
    int command(const std::vector<std::string>& args, std::string* output = nullptr) const;

    // Every journal line, in order (see tools/klang/README.md for the format).
    std::vector<std::string> journal() const;
    // The requests served on interrupts EDh and EEh only, without their tag.
    std::vector<std::string> requests() const;
    // Journal lines that start with `tag` ("CALL", "MEM", "KEY", "CLOCK", "LINK", "BAD").
    std::vector<std::string> journalTagged(std::string_view tag) const;
    void clearJournal() const;

    // `klang status`: "key value" lines.
    std::string status() const;
    // The value after `key` on the first status line that starts with it ("" if none).
    std::string statusValue(std::string_view key) const;

    // A notification through slot 1 or 2 with AH = `ah`.
    bool event(int slot, std::uint8_t ah) const;
    // The hot keys: "next", "prev", "pause".
    bool hotKey(const std::string& key) const;

    // Stops the daemon now (the destructor does it otherwise).
    void stop();
    // Starts a daemon again in the same runtime directory with the same options (after
    // stop(), or after the test killed it; true at once while one runs); false when it
    // does not come up.
    bool start();

private:
    std::vector<std::string> startOptions_;
    std::string runtimeDir_;
    std::string songDir_;
    std::string error_;
    std::string previousRuntimeDir_;
    bool hadRuntimeDir_ = false;
    pid_t pid_ = -1;
};

// Runs a program with arguments (no shell); exit status, output captured.
int runProgram(const std::vector<std::string>& argv, std::string* output);
// The same with standard output and standard error apart.
int runProgram(const std::vector<std::string>& argv, std::string* output, std::string* errors);

// "NAME" of each "song BUFFER POSITION NAME BYTES" line of a `klang status` text, of
// external buffer `buffer` only, or of every buffer when `buffer` is 0.
std::vector<std::string> songsOf(const std::string& status, int buffer = 0);

} // namespace klc::testing
