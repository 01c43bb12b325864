// How loading maps each answer of the player to its result and its report: a player on
// interrupt EDh that answers the song and buffer requests from a script, so that every
// error number the real daemon never gives can be tried as well.
#include "platform/machine/machine.h"
#include "platform/service.h"
#include "src/base/messages.h"
#include "src/catalogue/catalogue.h"
#include "src/catalogue/song_loader.h"
#include "src/player/player.h"
#include "tests/support/dos/captured_output.h"
#include "tests/support/dos/dos_sandbox.h"

#include <cstdint>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace klc {
namespace {

// What loading reports without a screen: standard output and standard error.
StreamLoadReporter noScreen;

constexpr std::uint8_t PlayerVector = 0xED;
constexpr std::uint8_t AddSongRequest = 0x07;
constexpr std::uint8_t BufferRequest = 0x16;

// Answers addSong and stepExternalBuffer with the next scripted error number (0: done)
// and keeps a journal of what it was asked.
class ScriptedPlayer {
public:
    // The handler captures `this`, so the object must stay where it was built and outlive every
    // request raised on the machine. Build it after the machine it is given.
    explicit ScriptedPlayer(pc98::Machine& machine) : machine_(machine) {
        machine_.setVector(PlayerVector,
                           machine_.addFarProcedure([this](pc98::Registers& r) { answer(r); }));
    }

    // Used up from the front, one answer per request. A test fills them before it loads and
    // expects both to be empty afterwards.
    std::deque<std::uint8_t> addAnswers;
    std::deque<std::uint8_t> stepAnswers;
    std::uint8_t currentBuffer = 1; // what getExternalBuffer answers
    std::uint8_t getError = 0;      // its error number, 0 for none
    std::vector<std::string> journal;

private:
    // Plays the player's side of the interrupt. AH picks the request and, for the buffer request,
    // AL picks between asking for the current buffer and stepping. Each call adds one journal
    // line, so the journal shows the order of requests as well as their number.
    void answer(pc98::Registers& regs) {
        std::uint8_t error = 0;
        if (regs.ah() == AddSongRequest) {
            journal.push_back("add " + nameAt(regs.esBx()));
            error = take(addAnswers);
        } else if (regs.ah() == BufferRequest && regs.al() == 0x00) {
            journal.push_back("get");
            error = getError;
            if (error == 0) {
                // The buffer number goes back in CL only on success; with getError set, the caller
                // has just the carry flag and AL to go by.
                regs.setCl(currentBuffer);
            }
        } else if (regs.ah() == BufferRequest && regs.al() == 0x01) {
            // CH gives the direction: 1 steps forward, anything else is noted as a step back.
            journal.push_back(regs.ch() == 1 ? "next" : "prev");
            error = take(stepAnswers);
        } else {
            // An unforeseen request succeeds, but its journal line makes the comparison with the
            // expected journal fail.
            journal.push_back("other");
        }
        // Failure is told by the carry flag with the number in AL. On success AL keeps what the
        // caller put there.
        regs.carry = error != 0;
        if (error != 0) {
            regs.setAl(error);
        }
    }
    // Reads the zero-terminated name from the machine's memory a byte at a time. It ends at the
    // zero, at the first byte that cannot be read or after 128 characters, so a bad pointer gives
    // a short name in the journal and not an endless read.
    std::string nameAt(pc98::FarPtr at) {
        std::string name;
        for (int i = 0; i < 128; ++i) {
            std::uint8_t byte = 0;
            if (!machine_.peek(at + i, std::span(&byte, 1)) || byte == 0) {
                break;
            }
            name += static_cast<char>(byte);
        }
        return name;
    }
    // An empty script fails the test but still answers 0, which lets the loader finish normally.
    // ADD_FAILURE is used because the fatal ASSERT macros cannot stand in a function that returns
    // a value.
    static std::uint8_t take(std::deque<std::uint8_t>& answers) {
        if (answers.empty()) {
            ADD_FAILURE() << "the player was asked more than the script says";
            return 0;
        }
        const std::uint8_t error = answers.front();
        answers.pop_front();
        return error;
    }

    pc98::Machine& machine_;
};

// Outside any object because recordWait has no state of its own; it keeps its contents between
// cases, so each must clear it first.
std::vector<int> waits;
void recordWait(int milliseconds) {
    waits.push_back(milliseconds);
}

// The carriage return takes the report back over the name already announced on the line. The name
// is padded to 12 columns before " : ", so the 8 characters of SONG.MDT are followed by four
// blanks more.
std::string reported(ErrorCode code) {
    return "\rSONG.MDT     : " + std::string(messageText(code)) + "\r\n";
}

// One row: the scripted answers, then what must come of them. The rows are filled by position, so
// the order of the fields matters. After a failure `out` has the name without a line end, since
// the report in `err` goes on from there.
struct AnswerCase {
    const char* what;
    std::deque<std::uint8_t> addAnswers;
    std::deque<std::uint8_t> stepAnswers;
    bool taken;
    std::vector<std::string> journal;
    std::vector<int> waits;
    std::string out;
    std::string err;
};

TEST(PlayerAnswers, EachErrorNumberHasItsResultAndReport) {
    // The same number can mean different things to the two requests: 3 is a missing file when
    // adding, but a full buffer when stepping. Numbers without a meaning of their own count as
    // taken, even at a step, where no second add follows. For example, adds {2, 0} with step {0}
    // run as add (full), next (done), a wait of 1000 ms, add (done).
    const AnswerCase cases[] = {
        {"taken at once", {0}, {}, true, {"add SONG.MDT"}, {}, "SONG.MDT\r\n", ""},
        {"full, the next buffer takes it after a second",
         {2, 0},
         {0},
         true,
         {"add SONG.MDT", "next", "add SONG.MDT"},
         {1000},
         "SONG.MDT\r\n",
         ""},
        {"full twice, the third buffer takes it",
         {2, 2, 0},
         {0, 0},
         true,
         {"add SONG.MDT", "next", "add SONG.MDT", "next", "add SONG.MDT"},
         {1000, 1000},
         "SONG.MDT\r\n",
         ""},
        {"full, no buffer that way (7)",
         {2},
         {7},
         false,
         {"add SONG.MDT", "next"},
         {},
         "SONG.MDT",
         reported(ErrBufferFull)},
        {"full, the step refused with 3",
         {2},
         {3},
         false,
         {"add SONG.MDT", "next"},
         {},
         "SONG.MDT",
         reported(ErrBufferFull)},
        {"full, the step refused with another number",
         {2},
         {1},
         true,
         {"add SONG.MDT", "next"},
         {},
         "SONG.MDT\r\n",
         ""},
        {"full, then not found in the next buffer",
         {2, 3},
         {0},
         false,
         {"add SONG.MDT", "next", "add SONG.MDT"},
         {1000},
         "SONG.MDT",
         reported(ErrFileNotFound)},
        {"not found (3)",
         {3},
         {},
         false,
         {"add SONG.MDT"},
         {},
         "SONG.MDT",
         reported(ErrFileNotFound)},
        {"a bad name (4)",
         {4},
         {},
         false,
         {"add SONG.MDT"},
         {},
         "SONG.MDT",
         reported(ErrBadFileName)},
        {"another number (1)", {1}, {}, true, {"add SONG.MDT"}, {}, "SONG.MDT\r\n", ""},
        {"another number (7)", {7}, {}, true, {"add SONG.MDT"}, {}, "SONG.MDT\r\n", ""},
        {"the link to the player is lost (255)",
         {255},
         {},
         false,
         {"add SONG.MDT"},
         {},
         "SONG.MDT",
         reported(ErrPlayerNotResident)},
        {"full, the link is lost at the step (255)",
         {2},
         {255},
         false,
         {"add SONG.MDT", "next"},
         {},
         "SONG.MDT",
         reported(ErrPlayerNotResident)},
    };
    pc98::test::DosSandbox sandbox;
    ASSERT_TRUE(sandbox.writeFile("SONGS/SONG.MDT", "song"));
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        pc98::Machine machine;
        pc98::ScopedService<pc98::Machine> current(machine);
        ScriptedPlayer script(machine);
        // Copied, because answering empties the script while the table stays constant.
        script.addAnswers = c.addAnswers;
        script.stepAnswers = c.stepAnswers;
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.splitSearchDirs("C:\\SONGS"));
        ASSERT_TRUE(catalogue.buildCatalogue());
        const FileEntry* song = catalogue.findByName("SONG.MDT");
        ASSERT_NE(song, nullptr);
        Player player;
        SongLoader loader(catalogue, player);
        waits.clear();
        loader.setWaitFunction(recordWait);

        // Capture covers the loading alone and ends before the checks, so that their failure
        // messages are not swallowed.
        test::CapturedOutput output;
        const bool taken = loader.loadSong(*song, noScreen);
        output.restore();

        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(script.journal, c.journal);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(output.standardOutput(), c.out);
        EXPECT_EQ(output.standardError(), c.err);
        // Leftover answers mean the player was asked too seldom; take() catches the opposite.
        EXPECT_TRUE(script.addAnswers.empty());
        EXPECT_TRUE(script.stepAnswers.empty());
    }
}

TEST(PlayerAnswers, AMemberIsReportedByItsUnpackedPath) {
    pc98::test::DosSandbox sandbox;
    std::ifstream in(std::string(KLC_SOURCE_DIR) + "/tests/fixtures/lha/SONGS.LZH",
                     std::ios::binary);
    const std::string archive{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(sandbox.writeFile("ARC/SONGS.LZH", archive));
    ASSERT_TRUE(sandbox.makeDirectory("TMP"));
    // The member is unpacked here, which is where the path expected in the journal comes from.
    sandbox.dos().setEnv("TMP", "C:\\TMP");
    pc98::Machine machine;
    pc98::ScopedService<pc98::Machine> current(machine);
    ScriptedPlayer script(machine);
    script.addAnswers = {3};
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.splitSearchDirs("C:\\ARC"));
    ASSERT_TRUE(catalogue.buildCatalogue());
    const FileEntry* song = catalogue.findByName("SONG");
    ASSERT_NE(song, nullptr);
    // -1 would mark a song outside any archive, and then no unpacked path would be tried.
    ASSERT_NE(song->archiveIndex, -1);
    Player player;
    SongLoader loader(catalogue, player);

    test::CapturedOutput output;
    EXPECT_FALSE(loader.loadSong(*song, noScreen));
    output.restore();
    EXPECT_EQ(script.journal, std::vector<std::string>{"add C:\\TMP\\SONG.MDT"});
    // Announced by its name, reported by the path the player was given.
    EXPECT_EQ(output.standardOutput(), "SONG.MDT");
    // This path has 15 characters, more than the 12 columns, so no padding comes before " : ".
    EXPECT_EQ(output.standardError(),
              "\rC:\\TMP\\SONG.MDT : " + std::string(messageText(ErrFileNotFound)) + "\r\n");
}

struct ReturnCase {
    const char* what;
    std::uint8_t current;
    std::uint8_t getError;
    std::deque<std::uint8_t> stepAnswers;
    int target;
    std::vector<std::string> journal;
};

TEST(PlayerAnswers, ReturningToABufferStepsBackWhateverEachStepAnswers) {
    // The number of steps is the current buffer less the target, worked out from a single "get":
    // from 4 to 1 makes three steps back, though the first two are refused with 7 and 1. In the
    // last row buffer 3 would call for two steps, so a lone "get" shows that the error stopped
    // them.
    const ReturnCase cases[] = {
        {"two buffers ahead", 3, 0, {0, 0}, 1, {"get", "prev", "prev"}},
        {"refused steps are still all made", 4, 0, {7, 1, 0}, 1, {"get", "prev", "prev", "prev"}},
        {"at the buffer already", 2, 0, {}, 2, {"get"}},
        {"behind it: never forward", 1, 0, {}, 3, {"get"}},
        {"the current buffer cannot be had", 3, 1, {}, 1, {"get"}},
    };
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.what);
        pc98::Machine machine;
        pc98::ScopedService<pc98::Machine> current(machine);
        ScriptedPlayer script(machine);
        script.currentBuffer = c.current;
        script.getError = c.getError;
        script.stepAnswers = c.stepAnswers;
        // Left empty, as returning to a buffer needs no song.
        Catalogue catalogue;
        Player player;
        SongLoader loader(catalogue, player);
        loader.returnToExternalBuffer(c.target);
        EXPECT_EQ(script.journal, c.journal);
        EXPECT_TRUE(script.stepAnswers.empty());
    }
}

} // namespace
} // namespace klc
