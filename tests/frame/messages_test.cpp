/*
 * Checks the message table against the same texts written in UTF-8 and converted with iconv at run
 * time, and then the fallback for codes the table does not cover.
 */
#include "src/base/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>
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
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no CP932 converter";
        return {};
    }
    std::string in = utf8;
    // Three-byte UTF-8 kana and kanji shrink to two bytes and ASCII stays at one, so twice the
    // input is ample; the 4 leaves room even for an empty text.
    std::string out(in.size() * 2 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    EXPECT_NE(result, static_cast<std::size_t>(-1)) << utf8;
    // iconv has lowered outLeft by the bytes it wrote. Two kana, 6 bytes in, get 16 bytes of room;
    // 12 are left over, so the text is cut to 4.
    out.resize(out.size() - outLeft);
    return out;
}

TEST(Messages, TableHoldsEveryTextInShiftJis) {
    for (int code = 0; code < ErrorCodeCount; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(std::string(MessageTable[code]), toCp932(Texts[code]));
        EXPECT_EQ(messageText(code), MessageTable[code]);
    }
}

TEST(Messages, CodeOutsideTheTableGetsTheTextOfNone) {
    // One code below the table, one just past its end and one further out.
    for (const int code : {-1, ErrorCodeCount, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(messageText(code), MessageTable[ErrNone]);
    }
}

} // namespace
} // namespace klc
