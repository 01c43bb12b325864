/*
 * Runs getopt over a table of word lists and checks every returned letter, its value and the index
 * where parsing stops. A GetoptState carries the position from one call to the next, so each case
 * begins with a fresh one and calls getopt once per expected result, then once more for GetoptEnd.
 * Two further tests check that a value is a pointer into the caller's words, and that asking again
 * after the end changes nothing.
 */
#include "src/frame/getopt.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace klc {
namespace {

struct Parsed {
    // The option letter, or '?' both for an unknown letter and for a value option with no word
    // left to take.
    int letter;
    const char* value; // nullptr: no value expected
};

struct GetoptCase {
    const char* what;
    std::vector<const char*> words;
    const char* optionString;
    std::vector<Parsed> expected; // up to, not including, the end result
    // For {"-k", "extra", "-f"} this is 1: "-k" is consumed and "extra" stops the parse without
    // being consumed.
    int endIndex;                 // the first word not consumed
};

const GetoptCase Cases[] = {
    {"letters share a word", {"-kf"}, "kf", {{'k', nullptr}, {'f', nullptr}}, 1},
    {"value in the same word", {"-iMDT.IDX"}, "i:", {{'i', "MDT.IDX"}}, 1},
    {"value in the next word", {"-i", "MDT.IDX"}, "i:", {{'i', "MDT.IDX"}}, 2},
    {"next word taken even with a dash", {"-i", "-p"}, "p:i:", {{'i', "-p"}}, 2},
    {"value option at the end", {"-i"}, "p:i:", {{'?', nullptr}}, 1},
    {"value after letters in one word", {"-kiX"}, "ki:", {{'k', nullptr}, {'i', "X"}}, 1},
    {"value after letters, next word",
     {"-ki", "X", "-f"},
     "ki:f",
     {{'k', nullptr}, {'i', "X"}, {'f', nullptr}},
     3},
    {"plain word stops", {"plain", "-k"}, "k", {}, 0},
    {"plain word after options", {"-k", "extra", "-f"}, "kf", {{'k', nullptr}}, 1},
    {"lone dash stops, not consumed", {"-", "-k"}, "k", {}, 0},
    {"lone dash after an option", {"-k", "-"}, "k", {{'k', nullptr}}, 1},
    {"two dashes consumed", {"--", "-k"}, "k", {}, 1},
    {"two dashes and more consumed", {"--kf", "-k"}, "kf", {}, 1},
    {"unknown letter", {"-z"}, "k", {{'?', nullptr}}, 1},
    {"unknown letter inside a word",
     {"-kzf"},
     "kf",
     {{'k', nullptr}, {'?', nullptr}, {'f', nullptr}},
     1},
    {"letters are case-sensitive", {"-K", "-k"}, "k", {{'?', nullptr}, {'k', nullptr}}, 2},
    {"colon is never an option", {"-:"}, "k:", {{'?', nullptr}}, 1},
    {"double-byte lead byte is no option", {"-\x83\x41"}, "k", {{'?', nullptr}, {'?', nullptr}}, 1},
    {"no words", {}, "k", {}, 0},
    {"one-shot order kept", {"-a", "key", "-p", "file"}, "p:a:", {{'a', "key"}, {'p', "file"}}, 4},
    {"command line options",
     {"-cGkfv", "-Mkls2", "-bA:\\MDT"},
     "p:i:b:a:x:cGM:kfv",
     {{'c', nullptr},
      {'G', nullptr},
      {'k', nullptr},
      {'f', nullptr},
      {'v', nullptr},
      {'M', "kls2"},
      {'b', "A:\\MDT"}},
     3},
    {"one-shot letters refused by the KLC string",
     {"-a", "key"},
     "p:i:b:GM:kfv",
     {{'?', nullptr}},
     1},
};

TEST(Getopt, FollowsTheOptionRules) {
    for (const GetoptCase& c : Cases) {
        SCOPED_TRACE(c.what);
        // getopt takes char* words, so the literals are copied into strings that can be written
        // to. The pointers below refer to these strings, so storage must not change once words is
        // filled.
        std::vector<std::string> storage(c.words.begin(), c.words.end());
        std::vector<char*> words;
        for (std::string& word : storage) {
            words.push_back(word.data());
        }
        GetoptState state;
        for (const Parsed& expected : c.expected) {
            const int letter = getopt(words, c.optionString, state);
            // A wrong letter ends the whole test, because the calls after it would be compared
            // with the wrong entries.
            ASSERT_EQ(letter, expected.letter);
            if (expected.value == nullptr) {
                EXPECT_EQ(state.value, nullptr);
            } else {
                ASSERT_NE(state.value, nullptr);
                EXPECT_STREQ(state.value, expected.value);
            }
        }
        EXPECT_EQ(getopt(words, c.optionString, state), GetoptEnd);
        EXPECT_EQ(state.index, c.endIndex);
    }
}

TEST(Getopt, ValuePointsIntoTheWordsNotACopy) {
    std::string first = "-iMDT.IDX";
    std::string second = "PKG.KLP";
    std::string dashP = "-p";
    std::vector<char*> words{first.data(), dashP.data(), second.data()};
    GetoptState state;
    ASSERT_EQ(getopt(words, "i:p:", state), 'i');
    // Two characters in, past the dash and the 'i'. Comparing addresses, not text, is what would
    // expose a copy.
    EXPECT_EQ(state.value, first.data() + 2);
    ASSERT_EQ(getopt(words, "i:p:", state), 'p');
    EXPECT_EQ(state.value, second.data());
}

TEST(Getopt, EndIsStable) {
    std::string plain = "plain";
    std::vector<char*> words{plain.data()};
    GetoptState state;
    EXPECT_EQ(getopt(words, "k", state), GetoptEnd);
    EXPECT_EQ(getopt(words, "k", state), GetoptEnd);
    // A plain word is left for the caller, so the index stays on it however often the end is asked
    // for.
    EXPECT_EQ(state.index, 0);
}

} // namespace
} // namespace klc
