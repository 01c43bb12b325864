/*
 * Turns an error code into text on standard error, in Japanese as Shift JIS bytes or in English
 * when the terminal could not show the Japanese. The two message tables run parallel and are
 * indexed by the code's number, while a short list of remedies, searched by code, adds a second
 * line for some errors. Codes outside the tables are replaced by entry 0 before any lookup.
 */
#include "src/base/messages.h"

#include "platform/dos/dos.h"

#include <string>

namespace klc {

// The entry's position is the ErrorCode value, so entries must stay in that order. A literal is
// split where a hex escape is followed by a character that is itself a hex digit: "\x83" "f" is
// two bytes, whereas "\x83f" would be read as one escape too large for a char.
const char* const MessageTable[ErrorCodeCount] = {
    // 0: これはエラーではありません
    "\x82\xB1\x82\xEA\x82\xCD\x83G\x83\x89\x81["
    "\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1",
    // 1: ディレクトリが移動できません
    "\x83"
    "f\x83"
    "B\x83\x8C\x83N\x83g\x83\x8A\x82\xAA\x88\xDA\x93\xAE\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1",
    // 2: バッファがいっぱいになりました
    "\x83o\x83"
    "b\x83t\x83@"
    "\x82\xAA\x82\xA2\x82\xC1\x82\xCF\x82\xA2\x82\xC9\x82\xC8\x82\xE8\x82\xDC\x82\xB5\x82\xBD",
    // 3: MDTファイルが見つかりません
    "MDT\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1",
    // 4: ファイル名が不当です
    "\x83t\x83@\x83"
    "C\x83\x8B\x96\xBC\x82\xAA\x95s\x93\x96\x82\xC5\x82\xB7",
    // 5: メモリが足らないようです:-)
    "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE7\x82\xC8\x82\xA2\x82\xE6\x82\xA4\x82\xC5\x82"
    "\xB7:-)",
    // 6: KLANG.COMが正しく常駐していません
    "KLANG."
    "COM\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x8F\xED\x92\x93\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9"
    "\x82\xF1",
    // 7: KLANG.COMはVer.2.0以上を使って下さい
    "KLANG.COM\x82\xCDVer.2.0\x88\xC8\x8F\xE3\x82\xF0\x8Eg\x82\xC1\x82\xC4\x89\xBA\x82\xB3\x82\xA2",
    // 8: インデックス・ファイルが読み込めません
    "\x83"
    "C\x83\x93\x83"
    "f\x83"
    "b\x83N\x83X\x81"
    "E\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1",
    // 9: 環境が正しくありません
    "\x8A\xC2\x8B\xAB\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1",
    // 10: ファイル名のリストが得られません
    "\x83t\x83@\x83"
    "C\x83\x8B\x96\xBC\x82\xCC\x83\x8A\x83X\x83g\x82\xAA\x93\xBE\x82\xE7\x82\xEA\x82\xDC\x82\xB9"
    "\x82\xF1",
    // 11: カレント・ディレクトリを得られません
    "\x83J\x83\x8C\x83\x93\x83g\x81"
    "E\x83"
    "f\x83"
    "B\x83\x8C\x83N\x83g\x83\x8A\x82\xF0\x93\xBE\x82\xE7\x82\xEA\x82\xDC\x82\xB9\x82\xF1",
    // 12: ウインドウがオープンできません
    "\x83"
    "E\x83"
    "C\x83\x93\x83h\x83"
    "E\x82\xAA\x83I\x81[\x83v\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1",
    // 13: キーワードが見つかりません
    "\x83L\x81[\x83\x8F\x81[\x83h\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1",
    // 14: パッケージ・ファイルがオープンできません
    "\x83p\x83"
    "b\x83P\x81[\x83W\x81"
    "E\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x83I\x81[\x83v\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1",
    // 15: パッケージ・ファイル名を先に指定して下さい
    "\x83p\x83"
    "b\x83P\x81[\x83W\x81"
    "E\x83t\x83@\x83"
    "C\x83\x8B\x96\xBC\x82\xF0\x90\xE6\x82\xC9\x8Ew\x92\xE8\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82"
    "\xA2",
    // 16: ファイルを展開できません
    "\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x93W\x8AJ\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1",
    // 17: インデックス・ファイルを読み込んでいません
    "\x83"
    "C\x83\x93\x83"
    "f\x83"
    "b\x83N\x83X\x81"
    "E\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xF1\x82\xC5\x82\xA2\x82\xDC\x82\xB9\x82\xF1",
    // 18: 条件にあうデータがありません
    "\x8F\xF0\x8C\x8F\x82\xC9\x82\xA0\x82\xA4\x83"
    "f\x81[\x83^\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1",
};

// Same order and count as MessageTable, since one index serves both. A missing entry would still
// compile and leave a null pointer at the end.
const char* const EnglishMessageTable[ErrorCodeCount] = {
    "this is not an error",
    "cannot change to the directory",
    "the buffer is full",
    "MDT file not found",
    "invalid file name",
    "not enough memory, it seems :-)",
    "KLANG.COM is not properly resident",
    "use KLANG.COM version 2.0 or later",
    "cannot read the index file",
    "the environment is not valid",
    "cannot get the list of file names",
    "cannot get the current directory",
    "cannot open the window",
    "keyword not found",
    "cannot open the package file",
    "give the package file name first",
    "cannot extract the file",
    "the index file has not been read",
    "no data matches the condition",
};

namespace {

// The last field, namesFile, says that the text is a label to be followed by the file name;
// without a name such a remedy is not used.
constexpr Remedy Remedies[] = {
    // klang start で常駐させて下さい
    {ErrPlayerNotResident,
     "klang start \x82\xC5\x8F\xED\x92\x93\x82\xB3\x82\xB9\x82\xC4\x89\xBA\x82\xB3\x82\xA2",
     "start it with: klang start", false},
    // インデックス・ファイル:
    {ErrIndexUnreadable,
     "\x83"
     "C\x83\x93\x83"
     "f\x83"
     "b\x83N\x83X\x81"
     "E\x83t\x83@\x83"
     "C\x83\x8B: ",
     "index file: ", true},
    // パッケージ・ファイル:
    {ErrPackageOpen,
     "\x83p\x83"
     "b\x83P\x81[\x83W\x81"
     "E\x83t\x83@\x83"
     "C\x83\x8B: ",
     "package file: ", true},
};

// Null when the code has no remedy or its remedy needs a file name that was not given:
// ErrIndexUnreadable with a null `fileName` yields none, while ErrPlayerNotResident yields its
// remedy either way.
const Remedy* remedyFor(ErrorCode code, const char* fileName) {
    for (const Remedy& remedy : Remedies) {
        if (remedy.code == code && (!remedy.namesFile || fileName != nullptr)) {
            return &remedy;
        }
    }
    return nullptr;
}

// Takes an int so that a number that is no ErrorCode, negative ones included, can be tested before
// it is used as an index.
bool inTable(int code) {
    return code >= 0 && code < ErrorCodeCount;
}

// Plain ASCII, so it needs neither a second language nor a check of what the terminal can show.
constexpr char UsageText[] = "klc: KLang Controler  version 2.00 + 0.10\n"
                             "\n"
                             "usage: klc [-iIndex][-pPackage][-bKLANG][-{a|x}key][-ckf]\n"
                             "    -i : index file name. ex: -i MDT.IDX\n"
                             "    -p : package file name. ex: -p MDT.KLP\n"
                             "    -b : KLANG.COM's option\n"
                             "    -a : append package.\n"
                             "    -x : exchange package.\n"
                             "    -c : clear klang buffer.\n"
                             "    -k : keep extracted .MD[TC] file.\n"
                             "    -f : force scan directory.\n";

} // namespace

std::span<const Remedy> remedies() {
    return Remedies;
}

// Gives the Japanese text whatever the output is; messageTextForStderr is the one that chooses a
// language.
const char* messageText(int code) {
    return MessageTable[inTable(code) ? code : ErrNone];
}

// Asks about handle 2, standard error, with the very message to be shown, so the choice of
// language is made for each message and not once for the program.
const char* messageTextForStderr(int code) {
    const int known = inTable(code) ? code : ErrNone;
    return pc98::dos().viewOf(2, MessageTable[known]) == pc98::TextView::Unreadable
               ? EnglishMessageTable[known]
               : MessageTable[known];
}

// Builds the Japanese output first only to ask how it would be seen, then prints in the language
// chosen. On a terminal that cannot show Japanese, ErrPlayerNotResident gives "klc: KLANG.COM is
// not properly resident." and then "klc: start it with: klang start".
ErrorCode reportError(ErrorCode code, const char* fileName) {
    const int known = inTable(code) ? code : ErrNone;
    const Remedy* remedy = remedyFor(code, fileName);
    // One language for both lines: the one the terminal can show them in.
    std::string japanese = std::string("klc: ") + MessageTable[known] + ".\n";
    // The remedy is judged together with the message, so one unreadable line turns both to
    // English. The file name is not part of the text judged.
    if (remedy != nullptr) {
        japanese += std::string("klc: ") + remedy->japanese;
    }
    const pc98::TextView view = pc98::dos().viewOf(2, japanese);
    const bool english = view == pc98::TextView::Unreadable;
    pc98::DosFile& out = pc98::standardError();
    out.print("klc: %s.\n", english ? EnglishMessageTable[known] : MessageTable[known]);
    // A file or pipe keeps the one line, byte for byte.
    if (remedy != nullptr && view != pc98::TextView::Exact) {
        // `fileName` is passed only for a remedy that names a file, and remedyFor has then made
        // sure it is not null; the others print an empty string in its place.
        out.print("klc: %s%s\n", english ? remedy->english : remedy->japanese,
                  remedy->namesFile ? fileName : "");
    }
    // The caller gets its own code back, even one outside the table that was reported with the
    // text of entry 0.
    return code;
}

void printUsage() {
    pc98::standardError().write(UsageText);
}

} // namespace klc
