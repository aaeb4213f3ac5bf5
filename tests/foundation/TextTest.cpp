#include "Text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

namespace {

using namespace tollin;

struct Search {
    std::u16string text;
    std::u16string word;
    bool found;
};

// Words as people type them into a search: cased, accented, decomposed, expanded (ß, Œ), in
// other scripts, and what must not match (a part of one letter's expansion, marks alone).
const std::vector<Search> kSearches = {
    {u"Café au lait", u"CAFE", true},
    {u"cafe\u0301", u"café", true}, // decomposed in the text, composed in the word
    {u"Cafe", u"cafe\u0301", true},
    {u"Straße", u"STRASSE", true},
    {u"Maße", u"ss", true},
    {u"Maße", u"ases", false}, // one letter's expansion is never split
    {u"Maße", u"mas", false},
    {u"naïve", u"NAIVE", true},
    {u"Ångström", u"angstrom", true},
    {u"Œuvre", u"oeuv", true},
    {u"Œuvre", u"ouv", false},
    {u"Москва", u"МОСКВА", true},
    {u"Ελληνικά", u"ΕΛΛΗΝΙΚΑ", true},
    {u"ΟΔΥΣΣΕΥΣ", u"οδυσσευς", true}, // final sigma
    {u"日本語の設定", u"設定", true},
    {u"שָׁלוֹם", u"שלום", true},       // Hebrew points are marks
    {u"e\u0301", u"\u0301", false}, // marks alone occur nowhere
    {u"Remove the project", u"rem", true},
    {u"Re-run", u"rerun", false}, // punctuation counts
    {u"Keep runs", u"", false},
    {u"", u"runs", false},
    {u"İstanbul", u"istanbul", true},
    {u"कि", u"क", true}, // a consonant before its vowel sign
    {u"tokens 😀 here", u"😀", true},
};

std::string utf8(const std::u16string& text)
{
    std::string bytes;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(bytes);
    return bytes;
}

TEST(AccentBlindText, FindsWordsAsTheCollationSearchDoes)
{
    for (const Search& search : kSearches) {
        const std::string name = utf8(search.text) + " / " + utf8(search.word);
        SCOPED_TRACE(name);
        EXPECT_EQ(!findIgnoringCaseAndAccents(search.text, search.word).empty(), search.found);
        EXPECT_EQ(AccentBlindText(search.text).contains(AccentBlindText(search.word)),
                  search.found);
    }
}

std::u16string cased(const std::u16string& text, bool upper)
{
    icu::UnicodeString copy(text.data(), int32_t(text.size()));
    if (upper)
        copy.toUpper(icu::Locale::getRoot());
    else
        copy.toLower(icu::Locale::getRoot());
    return std::u16string(copy.getBuffer(), size_t(copy.length()));
}

// Every short piece of every text above, as typed and in either case, searched for in every
// text: the prepared form answers as the collation search does, whatever the match's ends cut.
TEST(AccentBlindText, AgreesWithTheCollationSearchOnEveryPiece)
{
    std::vector<std::u16string> words;
    for (const Search& search : kSearches) {
        const std::u16string& text = search.text;
        for (size_t start = 0; start < text.size(); ++start)
            for (size_t length = 1; length <= 4 && start + length <= text.size(); ++length) {
                const std::u16string piece = text.substr(start, length);
                words.push_back(piece);
                words.push_back(cased(piece, true));
                words.push_back(cased(piece, false));
            }
    }
    size_t found = 0;
    for (const Search& search : kSearches) {
        const AccentBlindText prepared(search.text);
        for (const std::u16string& word : words) {
            const bool expected = !findIgnoringCaseAndAccents(search.text, word).empty();
            found += expected;
            if (prepared.contains(AccentBlindText(word)) != expected)
                ADD_FAILURE() << utf8(word) << " in " << utf8(search.text)
                              << ": the collation search says " << expected;
        }
    }
    EXPECT_GT(found, words.size()); // the sweep finds plenty, not only misses
}

} // namespace
