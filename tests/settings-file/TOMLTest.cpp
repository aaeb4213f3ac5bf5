/*
 * Checks the TOML reader by comparing whole parsed tables with values built by hand, and refusals
 * with their full message and line number. Small builder functions wrap C++ values as TOML nodes,
 * so an expected table can be written as one nested literal. Texts that should read go through
 * TOML::parse and equality, while texts that should not go through failureOf, which turns the
 * thrown failure into a string. The last tests cover the nesting limit and the equality on which
 * the other comparisons rest.
 */
#include "TOML.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tollin {
namespace {

using Table = TOML::Table;

// A bare pointer carries no length, so the text ends at its first NUL. The case whose value holds
// a NUL therefore builds its TOML from a std::string of explicit length 3.
TOML str(const char* text)
{
    return TOML(text);
}
// Whole numbers in the tables below convert to double here, so num(1000) is also what 1_000 and
// 1e3 must read as.
TOML num(double value)
{
    return TOML(value);
}
// Needs its own builder: passed to num, true would turn into the number 1, and the two must stay
// unequal.
TOML boolean(bool value)
{
    return TOML(value);
}
TOML array(TOML::Array elements)
{
    return TOML(std::move(elements));
}
TOML table(Table entries)
{
    return TOML(std::move(entries));
}
// One entry stands for one [[header]], so tables({{}}) is a list holding a single empty table, as
// [[ u ]] gives, and not an empty list.
TOML tables(TOML::Tables entries)
{
    return TOML(std::move(entries));
}

// Returns a fixed text when parsing succeeds, so a text that should have been refused shows up as
// an ordinary mismatch. Only TOML::Failure is caught; another exception would end the calling
// test.
std::string failureOf(std::string_view text)
{
    try {
        TOML::parse(text);
    } catch (const TOML::Failure& failure) {
        return failure.message();
    }
    return "(parsed)";
}

struct ValueCase {
    const char* name;
    // Holds the whole root table, so a key too many fails a case just as a lost one does.
    std::string text;
    Table expected;
};

TEST(TOMLParse, ReadsTheSubset)
{
    const std::vector<ValueCase> cases = {
        {"empty", "", {}},
        {"blanks and comments only", "# one\n\n  \t\n# two", {}},
        {"plain key line", "a = 1", {{"a", num(1)}}},
        {"spaces, tabs and a comment", "a \t=\t 1 # note\n", {{"a", num(1)}}},
        {"a byte order mark before the first line",
         "\uFEFF[t]\na = 1\n",
         {{"t", table({{"a", num(1)}})}}},
        {"a byte order mark before a key", "\uFEFFa = 1", {{"a", num(1)}}},
        {"crlf line endings",
         "a = 1\r\n[t]\r\nb = 'x'\r\n",
         {{"a", num(1)}, {"t", table({{"b", str("x")}})}}},
        {"same key in two sections",
         "[x]\nk = 1\n[y]\nk = 2",
         {{"x", table({{"k", num(1)}})}, {"y", table({{"k", num(2)}})}}},
        {"keys go into the last array table",
         "[[p]]\nx = 1\n[[p]]\nx = 2\ny = 3\n",
         {{"p", tables({{{"x", num(1)}}, {{"x", num(2)}, {"y", num(3)}}})}}},
        {"spaces inside header brackets",
         "[ t ]\n[[ u ]]\n",
         {{"t", table({})}, {"u", tables({{}})}}},
        {"quoted header name with a space",
         "[\"a b\"]\nk = true",
         {{"a b", table({{"k", boolean(true)}})}}},
        {"quoted keys, non-ASCII and empty", "\"é\" = 1\n'' = 2\n", {{"é", num(1)}, {"", num(2)}}},
        {"bare key characters", "A-z_09 = false", {{"A-z_09", boolean(false)}}},
        {"literal string keeps backslashes", "a = 'C:\\q\\n'", {{"a", str("C:\\q\\n")}}},
        {"empty strings", "a = \"\"\nb = ''", {{"a", str("")}, {"b", str("")}}},
        {"carriage return inside a string", "a = \"x\ry\"", {{"a", str("x\ry")}}},
        {"escapes", "a = \"\\n\\r\\t\\\"\\\\\"", {{"a", str("\n\r\t\"\\")}}},
        {"unicode escapes",
         "a = \"\\u00e9\\U0001F600\\u+041\\U0010FFFF\"",
         {{"a", str("é😀A\xF4\x8F\xBF\xBF")}}},
        {"minus sign before zeros", "a = \"x\\u-000y\"", {{"a", TOML(std::string("x\0y", 3))}}},
        {"mixed array, nested, trailing comma",
         "a = [1, [2, \"x\"], \"s\", true,]",
         {{"a", array({num(1), array({num(2), str("x")}), str("s"), boolean(true)})}}},
        {"empty array", "a = []", {{"a", array({})}}},
        {"array over lines with comments",
         "a = [\n  1, # one\n  2, # two\n]\nb = 3",
         {{"a", array({num(1), num(2)})}, {"b", num(3)}}},
        {"numbers",
         "a = [1_000, +5, -0.5, -.5, 1e3, 2E-2, 007, 5.e3, _1__2_, 1e-400, +-3, ++1]",
         {{"a", array({num(1000), num(5), num(-0.5), num(-0.5), num(1000), num(0.02), num(7),
                       num(5000), num(12), num(0), num(-3), num(1)})}}},
        {"true and false", "t = true\nf = false", {{"t", boolean(true)}, {"f", boolean(false)}}},
    };
    for (const auto& c : cases) {
        // Caught inside the loop so that one refused text is reported by name and the remaining
        // cases still run.
        try {
            EXPECT_EQ(TOML::parse(c.text), c.expected) << c.name;
        } catch (const TOML::Failure& failure) {
            ADD_FAILURE() << c.name << ": " << failure.message();
        }
    }
}

struct FailureCase {
    // These are std::string because some texts and messages hold a NUL byte, at which a C string
    // would end.
    std::string text;
    std::string message;
};

TEST(TOMLParse, FailsWithMessageAndLine)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL. The line in a message is where the faulty item
    // starts: a repeated key whose array runs on is reported at the key, and an unclosed string at
    // its opening quote. The repeat check comes after the whole statement has been read, so a = 2
    // x on a repeated key complains about the end of the line instead.
    const std::vector<FailureCase> cases = {
        // Lines and statements
        {"a = 1 b = 2", "expected the end of the line on line 1"},
        {"a =\n1", "expected a value on line 1"},
        {"a = 1\rb = 2", "expected the end of the line on line 1"},
        {"a = 1\r\r\n", "expected the end of the line on line 1"},
        {"# c\n\na = 1 # x\n\n b = 0x10", "expected the end of the line on line 5"},
        {"a = 0,5", "expected the end of the line on line 1"},
        {"a = truex", "expected the end of the line on line 1"},
        {"[t] x", "expected the end of the line on line 1"},
        // Keys and headers
        {"é = 1", "expected a key on line 1"},
        {"a = 1\n\uFEFF b = 2", "expected a key on line 2"},
        {"\uFEFF\uFEFFa = 1", "expected a key on line 1"},
        {"= 1", "expected a key on line 1"},
        {"[]", "expected a key on line 1"},
        {"a.b = 1", "dotted keys are not supported on line 1"},
        {"[a.b]", "dotted keys are not supported on line 1"},
        {"a 1", "expected = after a on line 1"},
        {"\"a\".b = 1", "expected = after a on line 1"},
        {"\n[\"a\".b]", "expected ] on line 2"},
        {"[a", "expected ] on line 1"},
        {"[[a] ]", "expected ] on line 1"},
        // Repeated definitions name the line of the repeated key or header
        {"\n\na = 1\n\na = 2\n", "a is defined twice on line 5"},
        {"a = 1\na = [\n1]\n", "a is defined twice on line 2"},
        {"a = 1\na = 2 x", "expected the end of the line on line 2"},
        {"t = 1\n[t]", "t is defined twice on line 2"},
        {"[[t]]\n[t]", "t is defined twice on line 2"},
        {"[t]\n[[t]]", "t is defined twice on line 2"},
        {"[t]\n\n[t]", "t is defined twice on line 3"},
        {"[[p]]\nx = 1\nx = 2", "x is defined twice on line 3"},
        {"'a' = 1\n\"a\" = 2", "a is defined twice on line 2"},
        // A key may hold a NUL byte; the message goes on past it to the line.
        {"\"a\0b\" = 1\n\"a\0b\" = 2"s, "a\0b is defined twice on line 2"s},
        {"\"a\\u0000b\" = 1\n'a\0b' = 2"s, "a\0b is defined twice on line 2"s},
        // Values
        {"a = {x = 1}", "inline tables are not supported on line 1"},
        {"a = tru", "expected a value on line 1"},
        {"a = fals", "expected a value on line 1"},
        {"a = ", "expected a value on line 1"},
        {"a = .5", "expected a value on line 1"},
        {"a = +.5", "expected a value on line 1"},
        {"a = 5.", "expected a value on line 1"},
        {"a = 1e", "expected a value on line 1"},
        {"a = 1e400", "expected a value on line 1"},
        {"a = 1.5.2", "expected a value on line 1"},
        {"a = inf", "expected a value on line 1"},
        {"a = nan", "expected a value on line 1"},
        {"a = _", "expected a value on line 1"},
        {"a = ++-1", "expected a value on line 1"},
        // Strings
        {"a = \"\"\"x\"\"\"", "multi-line strings are not supported on line 1"},
        {"a = '''x'''", "multi-line strings are not supported on line 1"},
        {"a = \"x\nb = 1", "a string with no closing quote on line 1"},
        {"\na = 'x", "a string with no closing quote on line 2"},
        {"a = \"x\\", "a string with no closing quote on line 1"},
        {"a = \"x\\q\"", "an unknown escape \\q on line 1"},
        {"a = \"\\é\"", "an unknown escape \\é on line 1"},
        {"a = \"\\uD800\"", "a bad \\u escape on line 1"},
        {"a = \"\\U00110000\"", "a bad \\u escape on line 1"},
        {"a = \"\\u12\"", "a bad \\u escape on line 1"},
        {"a = \"\\u12G4\"", "a bad \\u escape on line 1"},
        {"a = \"\\u-001\"", "a bad \\u escape on line 1"},
        {"a = \"\\u+-01\"", "a bad \\u escape on line 1"},
        // Arrays
        {"a = [,1]", "expected a value on line 1"},
        {"a = [1,,]", "expected a value on line 1"},
        {"a = [1 2]", "expected , or ] in an array on line 1"},
        {"a = [1,\n2,\n", "expected a value on line 3"},
        {"a = [1,\n2", "expected , or ] in an array on line 2"},
        {"a = [\n1, # one\n2, # two\n3 # three\n]\nb = ?", "expected a value on line 6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.text), c.message) << c.text;
}

// A stack-exhausting file must fail like any other bad value.
TEST(TOMLParse, BoundsArrayNesting)
{
    // Builds depth opening brackets followed by as many closing ones: nested(3) is a = [[[]]].
    auto nested = [](int depth) {
        return "a = " + std::string(static_cast<size_t>(depth), '[') +
               std::string(static_cast<size_t>(depth), ']');
    };
    // The empty array is already level 1, so the loop starts at 1 and adds kMaximumNesting - 1
    // wrappers. With a limit of 3 it would wrap twice and give [[[]]].
    TOML deepest = array({});
    for (int i = 1; i < TOML::kMaximumNesting; ++i)
        deepest = array({deepest});
    EXPECT_EQ(TOML::parse(nested(TOML::kMaximumNesting)), Table({{"a", deepest}}));
    EXPECT_EQ(failureOf(nested(TOML::kMaximumNesting + 1)), "expected a value on line 1");
    // No bracket is closed here, so the limit has to stop the parser on the way down; a check made
    // when an array ends would come too late.
    EXPECT_EQ(failureOf("a = " + std::string(100'000, '[')), "expected a value on line 1");
}

TEST(TOMLValue, ComparesCaseByCase)
{
    // Values of different kinds are unequal even when their contents look alike. Order counts in
    // an array but not among the keys of a table, and a table with no keys differs from a list of
    // one empty table.
    EXPECT_EQ(num(2), num(2.0));
    EXPECT_NE(num(1), boolean(true));
    EXPECT_NE(str("1"), num(1));
    EXPECT_NE(array({num(1), num(2)}), array({num(2), num(1)}));
    EXPECT_EQ(table({{"a", num(1)}, {"b", num(2)}}), table({{"b", num(2)}, {"a", num(1)}}));
    EXPECT_NE(table({}), tables({{}}));
    EXPECT_EQ(TOML::parse("a = 1").at("a").kind(), TOML::Kind::number);
}

} // namespace
} // namespace tollin
