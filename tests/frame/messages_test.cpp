/*
 * Checks the error messages from both ends: the tables themselves and the text that reaches
 * standard error. Expected Japanese is written in UTF-8 and passes through toCp932 before it is
 * compared, so the comparisons are made on bytes. For the reports, a StandardErrorReader takes the
 * place of the DOS handles inside a sandbox: its viewOf answer steers the choice of language and
 * of a second line, and its write collects the result. Table entries are looked up by error code,
 * so the order of Texts has to follow the order of the codes.
 */
#include "platform/dos/dos.h"
#include "platform/service.h"
#include "platform/text/charset_converter.h"
#include "src/base/messages.h"
#include "tests/support/dos/dos_sandbox.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace klc {
namespace {

// The texts as users read them; the table must hold their code page 932 bytes.
constexpr const char* Texts[ErrorCodeCount] = {
    "これはエラーではありません",
    "ディレクトリが移動できません",
    "バッファがいっぱいになりました",
    "MDTファイルが見つかりません",
    "ファイル名が不当です",
    "メモリが足らないようです:-)",
    "KLANG.COMが正しく常駐していません",
    "KLANG.COMはVer.2.0以上を使って下さい",
    "インデックス・ファイルが読み込めません",
    "環境が正しくありません",
    "ファイル名のリストが得られません",
    "カレント・ディレクトリを得られません",
    "ウインドウがオープンできません",
    "キーワードが見つかりません",
    "パッケージ・ファイルがオープンできません",
    "パッケージ・ファイル名を先に指定して下さい",
    "ファイルを展開できません",
    "インデックス・ファイルを読み込んでいません",
    "条件にあうデータがありません",
};

// Returns a value, so the fatal ASSERT macros cannot be used here. A failed conversion is recorded
// as a test failure and gives an empty string, and the caller's own comparison still runs.
std::string toCp932(const std::string& utf8) {
    pc98::CharsetConverter converter(pc98::DosCharset, "UTF-8");
    if (!converter.valid()) {
        ADD_FAILURE() << "no CP932 converter";
        return {};
    }
    const std::optional<std::string> out = converter.convert(utf8);
    EXPECT_TRUE(out.has_value()) << utf8;
    return out.value_or(std::string());
}

TEST(Messages, TableHoldsEveryTextInShiftJis) {
    for (int code = 0; code < ErrorCodeCount; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(std::string(MessageTable[code]), toCp932(Texts[code]));
        EXPECT_EQ(messageText(code), MessageTable[code]);
    }
}

TEST(Messages, CodeOutsideTheTableGetsTheTextOfNone) {
    // One below the first code, one past the last, and a value far beyond the table: both edges of
    // the range check are covered.
    for (const int code : {-1, ErrorCodeCount, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(messageText(code), MessageTable[ErrNone]);
    }
}

bool isPlainAscii(std::string_view text) {
    // Accepts 20h to 7Eh. Bytes from 80h up fail whether char is signed (they are below the space)
    // or unsigned (they are above the tilde), and so do tabs and line ends. An empty text passes,
    // which is why emptiness has to be tested separately.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

TEST(Messages, EveryTextHasAnEnglishTwin) {
    for (int code = 0; code < ErrorCodeCount; ++code) {
        SCOPED_TRACE(code);
        // Fatal, because building a string_view from a null pointer on the next line would be
        // undefined.
        ASSERT_NE(EnglishMessageTable[code], nullptr);
        const std::string_view english = EnglishMessageTable[code];
        EXPECT_FALSE(english.empty());
        EXPECT_TRUE(isPlainAscii(english)) << english;
        // Framed as the Shift JIS texts are: the report adds the period.
        EXPECT_NE(english.back(), '.');
    }
    // string_view compares by content, so two codes with the same English wording fall together
    // and the set ends up smaller than ErrorCodeCount.
    std::set<std::string_view> distinct(EnglishMessageTable, EnglishMessageTable + ErrorCodeCount);
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(ErrorCodeCount));
}

TEST(Messages, EveryRemedyIsInBothLanguages) {
    std::set<ErrorCode> codes;
    for (const Remedy& remedy : remedies()) {
        SCOPED_TRACE(remedy.code);
        // insert reports false in second when the code is already there, which catches a second
        // remedy for the same error.
        EXPECT_TRUE(codes.insert(remedy.code).second) << "one remedy per code";
        ASSERT_NE(remedy.japanese, nullptr);
        ASSERT_NE(remedy.english, nullptr);
        EXPECT_TRUE(isPlainAscii(remedy.english)) << remedy.english;
        // The Japanese one is Shift JIS that says something beyond ASCII.
        pc98::CharsetConverter decoder("UTF-8", pc98::DosCharset);
        // Decoding back to UTF-8 succeeds only when the bytes are valid in the DOS character set;
        // the wording itself is not compared here.
        EXPECT_TRUE(decoder.convert(remedy.japanese).has_value());
        EXPECT_FALSE(isPlainAscii(remedy.japanese));
    }
    // Compares the whole set, so adding or removing a remedy means changing this list as well.
    EXPECT_EQ(codes,
              (std::set<ErrorCode>{ErrPlayerNotResident, ErrIndexUnreadable, ErrPackageOpen}));
}

// Who reads standard error: a file (or pipe), a host terminal that shows Japanese, or
// one that shows ASCII alone.
enum class Reader { File, JapaneseTerminal, AsciiTerminal };

// Standard error as that reader takes it; records what is written there.
class StandardErrorReader final : public pc98::DosHandles {
public:
    explicit StandardErrorReader(Reader reader) : reader_(reader) {}

    // Handle 2 is standard error in DOS. For the ASCII terminal the answer depends on the text:
    // "MISSING.IDX" is Readable, a Japanese message is Unreadable. The other two readers give one
    // answer whatever the text is.
    pc98::TextView viewOf(int handle, std::string_view text) override {
        if (handle != 2 || reader_ == Reader::File) {
            return pc98::TextView::Exact;
        }
        return reader_ == Reader::JapaneseTerminal || isPlainAscii(text)
                   ? pc98::TextView::Readable
                   : pc98::TextView::Unreadable;
    }
    // Other handles take nothing, so a report sent to standard output would leave `written` empty
    // and fail the comparison.
    std::size_t write(int handle, std::span<const std::uint8_t> in) override {
        if (handle != 2) {
            return 0;
        }
        written.append(reinterpret_cast<const char*>(in.data()), in.size());
        return in.size();
    }
    bool close(int) override { return false; }
    std::size_t read(int, std::span<std::uint8_t>) override { return 0; }
    bool seek(int, std::int64_t, pc98::SeekOrigin) override { return false; }
    std::int64_t tell(int) override { return -1; }
    bool lock(int) override { return false; }
    bool unlock(int) override { return false; }
    void setConsoleSink(pc98::ConsoleSink*) override {}

    std::string written;

private:
    Reader reader_;
};

// One call of reportError and all it should write. A null fileName is passed on as null, not as an
// empty name.
struct ReportCase {
    const char* what;
    Reader reader;
    ErrorCode code;
    const char* fileName;
    const char* written; // UTF-8 here, Shift JIS as written
};

TEST(Messages, TheReportSuitsItsReader) {
    // A file gets the first line alone, even for an error with a remedy. A terminal gets a second
    // line when the code has a remedy, and for the index and package errors only when a name is
    // given: ErrPackageOpen with null stays at one line.
    static const ReportCase cases[] = {
        {"no player, in a file", Reader::File, ErrPlayerNotResident, nullptr,
         "klc: KLANG.COMが正しく常駐していません.\n"},
        {"no player, Japanese terminal", Reader::JapaneseTerminal, ErrPlayerNotResident, nullptr,
         "klc: KLANG.COMが正しく常駐していません.\nklc: klang start で常駐させて下さい\n"},
        {"no player, ASCII terminal", Reader::AsciiTerminal, ErrPlayerNotResident, nullptr,
         "klc: KLANG.COM is not properly resident.\nklc: start it with: klang start\n"},
        {"index, in a file", Reader::File, ErrIndexUnreadable, "MISSING.IDX",
         "klc: インデックス・ファイルが読み込めません.\n"},
        {"index, Japanese terminal", Reader::JapaneseTerminal, ErrIndexUnreadable, "MISSING.IDX",
         "klc: インデックス・ファイルが読み込めません.\nklc: インデックス・ファイル: "
         "MISSING.IDX\n"},
        {"index, ASCII terminal", Reader::AsciiTerminal, ErrIndexUnreadable, "MISSING.IDX",
         "klc: cannot read the index file.\nklc: index file: MISSING.IDX\n"},
        // The name goes out as it is, trail bytes 5Ch and 7Ch and all.
        {"Japanese name, ASCII terminal", Reader::AsciiTerminal, ErrIndexUnreadable,
         "A:\\表ソ\\ポ|.IDX",
         "klc: cannot read the index file.\nklc: index file: A:\\表ソ\\ポ|.IDX\n"},
        {"package file, ASCII terminal", Reader::AsciiTerminal, ErrPackageOpen, "C:\\NONE.KLP",
         "klc: cannot open the package file.\nklc: package file: C:\\NONE.KLP\n"},
        {"package file, Japanese terminal", Reader::JapaneseTerminal, ErrPackageOpen, "NONE.KLP",
         "klc: パッケージ・ファイルがオープンできません.\nklc: パッケージ・ファイル: NONE.KLP\n"},
        {"no name to give", Reader::AsciiTerminal, ErrPackageOpen, nullptr,
         "klc: cannot open the package file.\n"},
        {"no remedy, ASCII terminal", Reader::AsciiTerminal, ErrKeyNotFound, "MDT.KLP",
         "klc: keyword not found.\n"},
        {"no remedy, Japanese terminal", Reader::JapaneseTerminal, ErrNoMemory, "MDT.KLP",
         "klc: メモリが足らないようです:-).\n"},
    };
    pc98::test::DosSandbox sandbox;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        StandardErrorReader reader(c.reader);
        // The Dos made here works through `reader`, and `installed` makes it current. Declared in
        // this order, they go in reverse, so the service is withdrawn before the objects behind it
        // are destroyed.
        pc98::Dos reading = sandbox.dos().with(reader);
        pc98::ScopedService<pc98::Dos> installed(reading);
        // Held in a local so that c_str() stays valid during the call. In code page 932 the second
        // byte of ソ is 5Ch, the same as a backslash, so a report that treated the name byte by
        // byte could damage it.
        const std::string name = c.fileName != nullptr ? toCp932(c.fileName) : std::string();
        // The code comes back unchanged, so a caller can report an error and return it in one
        // statement.
        EXPECT_EQ(reportError(c.code, c.fileName != nullptr ? name.c_str() : nullptr), c.code);
        EXPECT_EQ(reader.written, toCp932(c.written));
    }
}

TEST(Messages, StandardErrorGetsTheTextItsReaderCanRead) {
    pc98::test::DosSandbox sandbox;
    for (const Reader kind : {Reader::File, Reader::JapaneseTerminal, Reader::AsciiTerminal}) {
        StandardErrorReader reader(kind);
        pc98::Dos reading = sandbox.dos().with(reader);
        pc98::ScopedService<pc98::Dos> installed(reading);
        for (int code = 0; code < ErrorCodeCount; ++code) {
            SCOPED_TRACE(code);
            // Only the ASCII terminal switches to English. A file gets the Japanese table, just as
            // in the report cases.
            const char* const* table =
                kind == Reader::AsciiTerminal ? EnglishMessageTable : MessageTable;
            EXPECT_STREQ(messageTextForStderr(code), table[code]);
        }
    }
}

} // namespace
} // namespace klc
