#include "ConversationTitle.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(ConversationTitle, FirstLineCutAtAWordWithinSixtyCharacters)
{
    const std::string a60 = repeated("a", 60);
    struct Case {
        std::string text;
        std::string title;
    };
    const Case cases[] = {
        {"Fix the data loader\nand add tests", "Fix the data loader"},
        {"\n\n  Hello  \n", "Hello"},
        {"   \nHello", "New conversation"},
        {"", "New conversation"},
        {"\r\n\u2028\tHello\u00a0\u3000", "Hello"},
        {a60, a60},
        {"Please look at the training loop and find out why the loss diverges after a few "
         "hundred steps",
         "Please look at the training loop and find out why the loss\u2026"},
        {repeated("x", 61), repeated("x", 60) + "\u2026"},
        {a60 + " more words", a60 + "\u2026"},
        {repeated("a", 59) + " " + repeated("b", 10), repeated("a", 59) + "\u2026"},
        // Characters, not bytes: 61 accented letters of two code points each.
        {repeated("e\u0301", 61), repeated("e\u0301", 60) + "\u2026"},
        {repeated("\U0001F600", 60), repeated("\U0001F600", 60)},
        // Cut at the last space within the sixty, trimmed before the mark.
        {"ab  " + repeated("c", 70), "ab\u2026"},
        // Other line breaks split too; a vertical tab starts a new line.
        {"one\u0085two", "one"},
        {"one\vtwo", "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(conversationTitle(c.text), c.title);
    }
}

} // namespace
} // namespace tollin
