/*
 * Splits option texts into the word table and checks the words, the word limit, the closing null
 * and the far heap's block count. A table owns one heap block while it holds words, so the heap
 * tests compare the count with the one taken before the table existed.
 */
#include "platform/machine/far_heap.h"
#include "src/frame/option_words.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

// Copies the words into strings so that a test compares them by content rather than by address.
std::vector<std::string> wordsOf(const OptionWords& table) {
    std::vector<std::string> out;
    for (const char* word : table.words()) {
        out.emplace_back(word);
    }
    return out;
}

std::string repeatedWords(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // No space goes before the first word: a count of 3 gives "-v -v -v".
        text += (i == 0 ? "" : " ") + std::string("-v");
    }
    return text;
}

struct SplitCase {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
};

TEST(OptionWords, SplitsAtSpacesOnly) {
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"only spaces", "    ", {}},
        {"three words", "-k extra -f", {"-k", "extra", "-f"}},
        {"runs of spaces", "  -k   -f  ", {"-k", "-f"}},
        {"a tab is part of a word", "-i\tA.IDX B", {"-i\tA.IDX", "B"}},
        {"double-byte text kept whole",
         "-p \x83p\x83"
         "b.KLP",
         {"-p", "\x83p\x83"
                "b.KLP"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        OptionWords table;
        ASSERT_EQ(table.split(c.text.c_str()), ErrNone);
        EXPECT_EQ(wordsOf(table), c.expected);
    }
}

TEST(OptionWords, WordsPointIntoAPrivateCopy) {
    std::string text = "-k -f";
    OptionWords table;
    ASSERT_EQ(table.split(text.c_str()), ErrNone);
    // The caller's text changes after the split; the table must still read "-k".
    text[1] = 'x';
    EXPECT_EQ(wordsOf(table), (std::vector<std::string>{"-k", "-f"}));
    EXPECT_NE(table.words()[0], text.data());
}

TEST(OptionWords, HoldsAtMost127Words) {
    struct LimitCase {
        int words;
        ErrorCode result;
        std::size_t kept;
    };
    const LimitCase cases[] = {
        {126, ErrNone, 126},
        {127, ErrNone, 127},
        {128, ErrBadEnvironment, 0},
        {300, ErrBadEnvironment, 0},
    };
    // 127 words still fit; a 128th makes the whole split fail and leaves no words at all, rather
    // than the first 127.
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.words);
        OptionWords table;
        EXPECT_EQ(table.split(repeatedWords(c.words).c_str()), c.result);
        EXPECT_EQ(table.words().size(), c.kept);
    }
}

TEST(OptionWords, TableEndsInANull) {
    OptionWords table;
    ASSERT_EQ(table.split(repeatedWords(OptionWordLimit).c_str()), ErrNone);
    const auto words = table.words();
    ASSERT_EQ(words.size(), static_cast<std::size_t>(OptionWordLimit));
    // The span stops before the null, so it is read through data(), one place past the last word.
    EXPECT_EQ(words.data()[OptionWordLimit], nullptr);
}

TEST(OptionWords, NoMemoryForTheCopy) {
    const std::size_t blocksBefore = pc98::farHeap().blocksInUse();
    OptionWords table;
    // Makes the next heap request fail, which is the one for the copy of the text.
    pc98::farHeap().failRequest(1);
    EXPECT_EQ(table.split("-k -f"), ErrNoMemory);
    pc98::farHeap().clearFailures();
    EXPECT_TRUE(table.words().empty());
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocksBefore);
}

TEST(OptionWords, ASecondSplitReplacesTheFirst) {
    const std::size_t blocksBefore = pc98::farHeap().blocksInUse();
    {
        OptionWords table;
        ASSERT_EQ(table.split("-k -f"), ErrNone);
        ASSERT_EQ(table.split("-G"), ErrNone);
        EXPECT_EQ(wordsOf(table), (std::vector<std::string>{"-G"}));
        // One block more, not two: the second split gave back the copy made by the first.
        EXPECT_EQ(pc98::farHeap().blocksInUse(), blocksBefore + 1);
    }
    EXPECT_EQ(pc98::farHeap().blocksInUse(), blocksBefore);
}

} // namespace
} // namespace klc
