#include "platform/text/charset_converter.h"
#include "src/base/messages.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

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
    for (const int code : {-1, ErrorCodeCount, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(messageText(code), MessageTable[ErrNone]);
    }
}

} // namespace
} // namespace klc
