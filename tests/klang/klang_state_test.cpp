// The player's state file: what it keeps, what it refuses to read back, and songs that
// survive `klang stop; klang start`.
#include "tests/support/klang/klang_daemon.h"
#include "tests/support/klang/linked_program.h"
#include "tools/klang/state_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace klang {
namespace {

namespace fs = std::filesystem;
using klc::testing::KlangDaemon;
using klc::testing::LinkedProgram;

// A fresh directory for one test, removed with everything in it when the object goes. The tests
// declare it first, so it is destroyed after any daemon that keeps its state file inside.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/klang-state-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        // The error_code overload does not report a failed removal by throwing, which must not
        // happen in a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty vector, not as an error. The wait for a rewritten
// file below counts on that, as decodeState refuses empty input and the loop just tries again.
std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A core with two songs in buffer 1 (the second current, paused) and one in buffer 3.
std::vector<std::uint8_t> sampleState() {
    PlayerConfig config;
    PlayerCore core(config,
                    [](const std::string& path, std::size_t, std::vector<std::uint8_t>& data) {
                        // The loader answers with the bytes of the path itself, so no song file
                        // has to exist.
                        data.assign(path.begin(), path.end());
                        return LoadResult::Loaded;
                    });
    std::vector<ExternalBuffer> buffers(3);
    const auto song = [](const char* name, std::string data) {
        Song s;
        // EXPECT here and on restore below, because a failing ASSERT returns without a value and
        // neither the lambda nor sampleState is void.
        EXPECT_TRUE(toDirectoryName(name, s.name));
        s.data.assign(data.begin(), data.end());
        return s;
    };
    // The length 3 is given because the data starts with a zero byte; built from the bare literal,
    // the string would be empty. It shows that song data is kept by length and not as text.
    buffers[0].songs = {song("ONE.MDT", "one"), song("TWO.MDC", std::string("\0\x01\x3B", 3))};
    // Counts from 0 in memory, so 1 is TWO.MDC. Buffer 2 is left as constructed and is expected
    // back with no songs and -1 for current.
    buffers[0].current = 1;
    buffers[2].songs = {song("THREE.MDT", "three")};
    buffers[2].current = 0;
    EXPECT_EQ(core.restore(std::move(buffers), 0, PlayState::Paused, 0), 0u);
    return encodeState(core);
}

TEST(StateFile, KeepsEveryBufferItsSongsAndThePlayState) {
    const auto bytes = sampleState();
    std::string why;
    const auto saved = decodeState(bytes, why);
    ASSERT_TRUE(saved) << why;
    EXPECT_EQ(saved->currentBuffer, 0u);
    EXPECT_EQ(saved->state, PlayState::Paused);
    // Four, though sampleState hands over three: the file describes all the buffers of the core,
    // not the vector given to restore.
    ASSERT_EQ(saved->buffers.size(), 4u);
    EXPECT_EQ(saved->buffers[0].current, 1);
    ASSERT_EQ(saved->buffers[0].songs.size(), 2u);
    EXPECT_EQ(displayName(saved->buffers[0].songs[1].name), "TWO.MDC");
    EXPECT_EQ(saved->buffers[0].songs[1].data, (std::vector<std::uint8_t>{0x00, 0x01, 0x3B}));
    EXPECT_EQ(saved->buffers[1].songs.size(), 0u);
    EXPECT_EQ(saved->buffers[1].current, -1);
    EXPECT_EQ(displayName(saved->buffers[2].songs[0].name), "THREE.MDT");
    // The length of "three". sampleState never sets dataBytes, so the total is worked out on the
    // way.
    EXPECT_EQ(saved->buffers[2].dataBytes, 5u);
    // Written again as it was read.
    PlayerCore again(PlayerConfig{}, nullptr);
    // This core has no loader, so the songs can only come from the saved data. Comparing the whole
    // encoding then covers fields that the checks above do not name.
    EXPECT_EQ(again.restore(saved->buffers, saved->currentBuffer, saved->state, 0), 0u);
    EXPECT_EQ(encodeState(again), bytes);
}

TEST(StateFile, RefusesWhatItDidNotWrite) {
    const auto good = sampleState();
    std::string why;
    // Every cut of a good file is refused, and so are bytes after it.
    for (std::size_t size = 0; size < good.size(); ++size) {
        // The reason is not compared, since it depends on where the cut falls. Size 0, an empty
        // file, is among the cuts.
        EXPECT_FALSE(decodeState(std::span(good).first(size), why)) << size;
    }
    auto longer = good;
    longer.push_back(0);
    EXPECT_FALSE(decodeState(longer, why));
    EXPECT_EQ(why, "bytes after the last buffer");
    // Offsets: magic 0-7, buffer count 8, current buffer 12, state 16, buffer 1 at 20 (songs,
    // current), its first song's name at 28.
    struct Case {
        std::size_t at;
        std::uint8_t value;
        std::string why;
    };
    // Each value replaces one byte and leaves the rest of its field. Numbers are stored low byte
    // first: 0x10 at 21 is the second byte of the song count and turns 2 into 0x1002, 4098 songs.
    // The current buffer counts from 0, so 4 is just past four buffers. The current song counts
    // from 1 with 0 for none, so with two songs both 0 and 3 are refused.
    const Case cases[] = {
        {0, 'X', "not a klang state file"},
        {8, 17, "a bad header"},       // more buffers than a player has
        {12, 4, "a bad header"},       // a current buffer past them
        {16, 3, "a bad header"},       // no such play state
        {21, 0x10, "a bad buffer"},    // more songs than a buffer holds
        {24, 3, "a bad buffer"},       // a current song past them
        {24, 0, "a bad buffer"},       // none current among songs
        {28, 0x01, "a bad song name"}, // the buffer's own marker in a name
        {29, 0x3B, "a bad song name"},
        {28, 'a', "a bad song name"},   // not as the player writes names
        {36, 'X', "a bad song name"},   // not an MDT or MDC
        {39, 0xFF, "a song cut short"}, // data longer than the file
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that a refusal has one cause only.
        auto bad = good;
        bad[c.at] = c.value;
        EXPECT_FALSE(decodeState(bad, why)) << c.at;
        EXPECT_EQ(why, c.why) << c.at;
    }
}

TEST(StateFile, SongsSurviveARestart) {
    TempDir temp;
    // "sub" does not exist yet: the daemon has to create it, and its mode is checked below.
    const std::string state = temp.path() + "/sub/state";
    // 600000 ms is ten minutes a song, long enough that TWO.MDC is still the one playing when the
    // states are compared.
    KlangDaemon daemon({"--buffers", "3", "--song-ms", "600000", "--state", state});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    daemon.writeSong("ONE.MDT", "first");
    daemon.writeSong("TWO.MDC", "second");
    daemon.writeSong("THREE.MDT", "third");
    {
        LinkedProgram program(daemon);
        ASSERT_TRUE(program.connected()) << program.link().error();
        ASSERT_FALSE(program.addSong("ONE.MDT").carry);
        ASSERT_FALSE(program.addSong("TWO.MDC").carry);
        // Steps on to buffer 2 for the third song; the step with 0 further down comes back to
        // buffer 1.
        ASSERT_FALSE(program.stepBuffer(1).carry);
        ASSERT_FALSE(program.addSong("THREE.MDT").carry);
        ASSERT_FALSE(program.stepBuffer(0).carry);
        // The entry counts from 0 and the status from 1, so entry 1 shows up as "2 TWO.MDC".
        ASSERT_FALSE(program.request(0x0E, 0, klc::testing::bufferEntry(1)).carry); // playAt
        ASSERT_FALSE(program.request(0x0A).carry);                                  // startPlay
    }
    const std::string before = daemon.status();
    // The state has to be on disk once this returns, as nothing below waits for it.
    daemon.stop();
    // The song files are gone; their data is in the state.
    fs::remove_all(daemon.songDir());
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((temp.path() + "/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary file may be left beside the state. lstat also finds a link that points nowhere,
    // which stat would miss.
    EXPECT_NE(::lstat((state + ".new").c_str(), &st), 0);

    ASSERT_TRUE(daemon.start()) << daemon.error();
    for (const char* key : {"buffer 1", "song 1 1", "song 1 2", "buffer 2", "song 2 1",
                            "current-buffer", "current-song", "state"}) {
        std::istringstream lines(before);
        std::string expected;
        for (std::string line; std::getline(lines, line);) {
            // The space after the key keeps "song 1 1" from matching a line for song 10. For "song
            // 1 2" the rest of the line is "TWO.MDC 6".
            if (line.starts_with(std::string(key) + " ")) {
                expected = line.substr(std::string(key).size() + 1);
                break;
            }
        }
        EXPECT_EQ(daemon.statusValue(key), expected) << key;
    }
    // The loop only shows that before and after agree; these lines pin the values themselves.
    EXPECT_EQ(daemon.statusValue("current-song"), "2 TWO.MDC");
    EXPECT_EQ(daemon.statusValue("state"), "playing");
    EXPECT_EQ(daemon.journalTagged("STATE"),
              std::vector<std::string>{"restored 3 songs from " + state});
    // The data too: a program reads the second song's entry, and the sizes match.
    EXPECT_EQ(daemon.statusValue("song 1 2"), "TWO.MDC 6");

    // A player with fewer buffers takes what it holds.
    daemon.stop();
    KlangDaemon smaller({"--buffers", "1", "--state", state});
    ASSERT_TRUE(smaller.running()) << smaller.error();
    // "first" and "second" make 5 + 6 = 11 bytes. THREE.MDT was in buffer 2, which this player
    // lacks, so it is the one left out.
    EXPECT_EQ(smaller.statusValue("buffer 1"), "songs 2 bytes 11 current 2");
    EXPECT_EQ(smaller.journalTagged("STATE"),
              std::vector<std::string>{"restored 2 songs from " + state +
                                       ", 1 left out that these buffers do not hold"});
}

TEST(StateFile, AFileItCannotReadIsLeftAloneUntilTheNextChange) {
    TempDir temp;
    const std::string state = temp.path() + "/state";
    {
        std::ofstream out(state, std::ios::binary);
        out << "not a state";
    }
    KlangDaemon daemon({"--state", state});
    ASSERT_TRUE(daemon.running()) << daemon.error();
    EXPECT_EQ(daemon.statusValue("buffer 1"), "songs 0 bytes 0 current 0");
    EXPECT_EQ(daemon.journalTagged("STATE"),
              std::vector<std::string>{"ignored " + state + ": not a klang state file"});
    // Still the 11 characters of "not a state": starting up did not write over the file.
    EXPECT_EQ(readBytes(state).size(), 11u);
    daemon.writeSong("ONE.MDT", "first");
    ASSERT_EQ(daemon.command({"add", daemon.songDir() + "/ONE.MDT"}), 0);
    // Written a moment after the change.
    std::string why;
    std::optional<SavedPlayer> saved;
    // Tries for at least ten seconds. The old text is refused each time, so the loop ends early
    // only on a complete new state, and why keeps the last refusal for the message.
    for (int i = 0; i < 10000 && !saved; ++i) {
        saved = decodeState(readBytes(state), why);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(saved) << why;
    EXPECT_EQ(saved->buffers[0].songs.size(), 1u);
}

TEST(StateFile, TheDefaultFileIsTheDefaultRuntimeDirectorysOnly) {
    TempDir temp;
    // Not created here, so klang has to make the directories above its state file.
    const std::string stateHome = temp.path() + "/state";
    const std::string runtimeHome = temp.path() + "/run";
    ASSERT_EQ(::mkdir(runtimeHome.c_str(), 0700), 0);
    const std::string song = temp.path() + "/ONE.MDT";
    std::ofstream(song) << "one";
    // The environment of the klang commands below.
    const std::string previous =
        std::getenv("PC98_RUNTIME_DIR") ? std::getenv("PC98_RUNTIME_DIR") : "";
    ::unsetenv("PC98_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtimeHome.c_str(), 1);
    ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    struct Case {
        std::vector<std::string> where; // before the command
        bool kept;
    };
    const Case cases[] = {
        {{}, true},
        {{"--runtime-dir", temp.path() + "/other"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept ? "default" : "its own");
        // Clears what the first case left, which would otherwise look like a file kept by the
        // second.
        fs::remove_all(stateHome);
        const auto klang = [&](std::vector<std::string> args) {
            std::vector<std::string> argv = {klc::testing::klangBinary()};
            // The options in where go between the program and the command, and every call of a
            // case gets the same ones, so start, add and stop reach the same player.
            argv.insert(argv.end(), c.where.begin(), c.where.end());
            argv.insert(argv.end(), args.begin(), args.end());
            std::string output;
            return klc::testing::runProgram(argv, &output);
        };
        ASSERT_EQ(klang({"start"}), 0);
        EXPECT_EQ(klang({"add", song}), 0);
        EXPECT_EQ(klang({"stop"}), 0);
        // Looked for only after stop, when the player has had its last chance to write.
        EXPECT_EQ(fs::exists(stateHome + "/klang/state"), c.kept);
    }
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    if (!previous.empty()) {
        ::setenv("PC98_RUNTIME_DIR", previous.c_str(), 1);
    }
}

} // namespace
} // namespace klang
