/*
 * Tests the two layers that turn a run's telemetry file into columns of numbers.
 * parseOrderedJSON() reads one JSON value, keeping numbers and objects with their members in order
 * and folding other values into a single kind. Telemetry::read() takes a file in line by line,
 * storing each line's numbers as a point or counting why something was left out, and goes on from
 * where it stopped when called again. Its second argument says whether the run has finished, which
 * decides if a last line without a line feed is taken. Many tests hinge on one rule: a file read
 * in pieces must give the same Telemetry as the file read whole.
 */
#include "Telemetry.h"

#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <random>
#include <sys/stat.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using Drop = Telemetry::Drop;
using Member = OrderedJSON::Member;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// read sees the bytes. Append mode writes at the current end of the file, which the sparse file
// tests rely on after enlarging it.
void appendFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), bytes.size());
}

OrderedJSON number(double value)
{
    return OrderedJSON::makeNumber(value);
}

// Takes a list, not a map, because the order of members and repeated names are part of what the
// tests compare.
OrderedJSON object(std::vector<Member> members)
{
    return OrderedJSON::makeObject(std::move(members));
}

// Repeats open and close depth times around inner: nested(2, "[", "1", "]") gives [[1]].
std::string nested(int depth, std::string_view open, std::string_view inner, std::string_view close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(OrderedJSONTest, ReadsValuesKeepingMemberOrder)
{
    struct Case {
        std::string text;
        OrderedJSON expected;
    };
    const std::vector<Case> cases = {
        {R"( {"b": 1, "a": {"c": -2.5e1}, "b": 3} )",
         object({{"b", number(1)}, {"a", object({{"c", number(-25)}})}, {"b", number(3)}})},
        {"\t\r\n007\n", number(7)},
        {"1E+2", number(100)},
        {"-0.5e-1", number(-0.05)},
        {"1e-999", number(0)},
        {R"({"s": "x", "t": true, "f": false, "n": null, "a": [1, {"k": 2}, []]})",
         object({{"s", OrderedJSON::makeOther()},
                 {"t", OrderedJSON::makeOther()},
                 {"f", OrderedJSON::makeOther()},
                 {"n", OrderedJSON::makeOther()},
                 {"a", OrderedJSON::makeOther()}})},
        {R"({"x": NaN, "y": Infinity, "z": -Infinity, "w": 1e999, "v": -1e999})",
         object({{"x", OrderedJSON::makeOther()},
                 {"y", OrderedJSON::makeOther()},
                 {"z", OrderedJSON::makeOther()},
                 {"w", OrderedJSON::makeOther()},
                 {"v", OrderedJSON::makeOther()}})},
        // Escapes in names, the lenient \u reading, surrogates and ill-formed bytes.
        {R"({"l\u006fss": 1, "\u+041\/\q": 2, "\uD83D\uDE00": 3, "\u-000": 4})",
         object({{"loss", number(1)},
                 {"A/q", number(2)},
                 {"??", number(3)},
                 {std::string(1, '\0'), number(4)}})},
        {"{\"\\b\\f\\n\\r\\t\": 1, \"caf\xC3\xA9\xFF\": 2}",
         object({{"\b\f\n\r\t", number(1)}, {"caf\xC3\xA9\xEF\xBF\xBD", number(2)}})},
        {nested(63, "{\"a\":", "1", "}"),
         [] {
             // Builds the expected value from the inside out, wrapping the number in one more
             // object each time.
             OrderedJSON value = number(1);
             for (int i = 0; i < 63; ++i)
                 value = object({{"a", value}});
             return value;
         }()},
        {nested(62, "[", "{}", "]"), OrderedJSON::makeOther()},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        const std::optional<OrderedJSON> parsed = parseOrderedJSON(each.text);
        // Must stop the test on failure, since the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, each.expected);
    }
}

TEST(OrderedJSONTest, RefusesWhatIsNotExactlyOneValue)
{
    const std::vector<std::string> texts = {"",
                                            "  \r\n",
                                            "1 2",
                                            "{} {}",
                                            "+1",
                                            ".5",
                                            "1.",
                                            "1e",
                                            "1e+",
                                            "-",
                                            "-Inf",
                                            "--1",
                                            "trueX",
                                            "tru",
                                            "nul",
                                            "nan",
                                            "infinity",
                                            "{\"a\":1,}",
                                            "{\"a\" 1}",
                                            "{a:1}",
                                            "{\"a\":1",
                                            "[1,]",
                                            "[1 2]",
                                            "[",
                                            "\"open",
                                            "\"tab\there\"",
                                            "\"\\u12\"",
                                            "\"\\uzzzz\"",
                                            "\"\\u-001\"",
                                            "\"\\u+-12\"",
                                            "\"\\",
                                            "{,}",
                                            "{\"a\":}",
                                            nested(64, "{\"a\":", "1", "}"),
                                            nested(64, "[", "", "]"),
                                            nested(32, "[{\"a\":", "1", "}]")};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseOrderedJSON(text).has_value());
    }
}

TEST(OrderedJSONTest, RoundsNumbersToTheNearestDouble)
{
    // Literals as writers produce them (shortest, fixed, scientific, many digits) must read back
    // as the double a correctly rounding reader gives.
    std::mt19937_64 random(11);
    // Picked for the edges of rounding and range. 9007199254740993 is 2^53 + 1, halfway between
    // two doubles, and has to go to the even one, 9007199254740992. The list also has the smallest
    // subnormal, the smallest normal and the largest double, a negative zero and leading zeros.
    std::vector<std::string> texts = {"0.1",
                                      "0.30000000000000004",
                                      "9007199254740993",
                                      "123456789012345678901234567890",
                                      "1e22",
                                      "1e23",
                                      "4.9e-324",
                                      "2.2250738585072014e-308",
                                      "0.000001e-320",
                                      "1.7976931348623157e308",
                                      "-0.0",
                                      "00012.50",
                                      "1e-400"};
    // Each round adds three texts, so some 60,000 literals are compared besides the fixed ones.
    for (int i = 0; i < 20000; ++i) {
        // Scales a fraction between -1 and 1 by a power of two from 2^-80 to 2^80, so that the
        // values spread over many magnitudes and do not crowd near 1.
        const double value = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random),
                                        std::uniform_int_distribution<int>(-80, 80)(random));
        // Fixed notation sets the size needed: a value near 2^-80 has 24 zeros after the point
        // before its first digit, and up to 17 digits follow.
        char text[64];
        // Takes the three formats in turn as i grows.
        const auto format = std::array{std::chars_format::general, std::chars_format::fixed,
                                       std::chars_format::scientific}[i % 3];
        // to_chars() writes no terminating NUL, so the string is built from the start of the
        // buffer and the end pointer it returns.
        texts.emplace_back(text, std::to_chars(text, text + sizeof text, value, format).ptr);
        // Writes six decimals whatever the size, so tiny values come out as 0.000000 or -0.000000
        // and test the sign of zero as well.
        texts.push_back(std::to_string(value));
        // The shift runs from 0 to 63, giving integers from the full 64 bits, more than a double
        // holds exactly, down to a single bit.
        texts.push_back(std::to_string(random() >> (i % 64)));
    }
    for (const std::string& text : texts) {
        double expected = 0;
        // The standard library's reader serves as the reference for correct rounding.
        std::from_chars(text.data(), text.data() + text.size(), expected);
        if (text == "1e-400" || text == "0.000001e-320")
            expected = 0; // from_chars calls it out of range; the nearest double is zero
        const std::optional<OrderedJSON> parsed = parseOrderedJSON(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        ASSERT_EQ(parsed->kind, OrderedJSON::Kind::number) << text;
        ASSERT_EQ(parsed->number, expected) << text;
        // Compared apart from the value because -0.0 == 0.0 holds, so the check above would miss a
        // lost minus sign.
        ASSERT_EQ(std::signbit(parsed->number), std::signbit(expected)) << text;
    }
}

TEST(OrderedJSONTest, ComparesOtherValuesAsEqual)
{
    // A string and an array are both other values, and what they held is not kept, so they compare
    // equal.
    EXPECT_EQ(parseOrderedJSON("\"a\""), parseOrderedJSON("[1, 2]"));
    EXPECT_NE(parseOrderedJSON("1"), parseOrderedJSON("2"));
    EXPECT_NE(parseOrderedJSON("{\"a\": 1, \"b\": 2}"), parseOrderedJSON("{\"b\": 2, \"a\": 1}"));
    // An empty object is still an object and must not fall in with the other values.
    EXPECT_NE(parseOrderedJSON("{}"), parseOrderedJSON("null"));
}

// Gives each test a temporary folder and a path for the telemetry file, which does not exist until
// the test writes it.
class TelemetryFileTest : public ::testing::Test {
protected:
    // Reads the whole text as a finished run's file.
    Telemetry readWhole(std::string_view text)
    {
        test::writeTestFile(m_file, text);
        // Starts from nothing on each call, so a test can call this in a loop without one case
        // adding to the counts of the next.
        Telemetry telemetry;
        telemetry.read(m_file, true);
        return telemetry;
    }

    TemporaryFolder m_folder;
    // Depends on m_folder being initialised first, so the two declarations have to keep their
    // order.
    fs::path m_file = m_folder / "telemetry.jsonl";
};

// Builds a valid line of exactly the given length by padding a string member, which leaves a as
// its only number. The opening is 17 characters and the end 2, so a length of 4096 takes 4077 of
// padding. The length must be at least 19, as the subtraction is unsigned and would wrap around.
std::string lineOfLength(std::size_t length)
{
    std::string line = R"({"a": 1, "pad": ")";
    line += std::string(length - line.size() - 2, 'x');
    line += "\"}";
    return line;
}

// Makes an object with count distinct keys, each holding its own index: 2 gives {"k0": 0, "k1":
// 1}, and 0 gives {}.
std::string numbersLine(int count)
{
    std::string line = "{";
    for (int i = 0; i < count; ++i)
        line += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    return line + "}";
}

TEST_F(TelemetryFileTest, SortsEveryLineIntoAPointOrAReason)
{
    // One line, the counts of what should be left out, and the keys and values that should be
    // stored. A line can have both: a bad key costs only itself, and the good keys beside it are
    // kept.
    struct Case {
        std::string line;
        std::map<Drop, std::int64_t> dropped;
        std::vector<std::pair<std::string, double>> stored;
    };
    // Lines of up to 4096 bytes are read and longer ones are refused unless they are wholly blank,
    // which costs nothing at any length. Nested names are joined with dots, so a name that itself
    // has a dot is a bad key. Three bad names in one line still count once, and a bad name counts
    // only when there is a number under it. When a key is repeated, its first value wins. Too many
    // numbers refuse the whole line, and then its bad key is not counted.
    const std::vector<Case> cases = {
        {R"({"step": 1, "loss": 0.5})", {}, {{"step", 1}, {"loss", 0.5}}},
        {"", {}, {}},
        {"\r", {}, {}},
        {" \t \r", {}, {}},
        {std::string(5000, ' '), {}, {}},
        {lineOfLength(4096), {}, {{"a", 1}}},
        {lineOfLength(4097), {{Drop::tooLong, 1}}, {}},
        {std::string(4100, ' ') + "{\"a\": 1}", {{Drop::tooLong, 1}}, {}},
        {"{\"a\": 1}\r", {}, {{"a", 1}}},
        {"not json", {{Drop::notJSON, 1}}, {}},
        {R"({"a": 1,})", {{Drop::notJSON, 1}}, {}},
        {nested(64, "{\"a\":", "1", "}"), {{Drop::notJSON, 1}}, {}},
        {"[1, 2]", {{Drop::notObject, 1}}, {}},
        {"42", {{Drop::notObject, 1}}, {}},
        {"\"text\"", {{Drop::notObject, 1}}, {}},
        {"{}", {{Drop::noNumbers, 1}}, {}},
        {R"({"loss": NaN})", {{Drop::noNumbers, 1}}, {}},
        {R"({"loss": 1e999})", {{Drop::noNumbers, 1}}, {}},
        {R"({"a": [{"b": 1}], "c": {"d": "x"}, "bad name": "x"})", {{Drop::noNumbers, 1}}, {}},
        {R"({"eval": {"loss": 3}})", {}, {{"eval.loss", 3}}},
        {nested(62, "{\"a\":", "{\"b\": 2}", "}"),
         {},
         {{[] {
               // The key expected from 62 nested objects named a around one holding b: "a." 62
               // times and then b, 125 characters in all.
               std::string key;
               for (int i = 0; i < 62; ++i)
                   key += "a.";
               return key + "b";
           }(),
           2}}},
        {R"({"l\u006fss": 2})", {}, {{"loss", 2}}},
        {R"({"a.b": 1})", {{Drop::badKey, 1}}, {}},
        {R"({"x y": 1, "": 2, "caf\u00e9": 3})", {{Drop::badKey, 1}}, {}},
        {R"({"a": 1, "b-2": 2, "c d": 3})", {{Drop::badKey, 1}}, {{"a", 1}, {"b-2", 2}}},
        {R"({"bad name": {"a": 1, "b": {"c": 2}}, "ok_1": 1})", {{Drop::badKey, 1}}, {{"ok_1", 1}}},
        {R"({"a": 1, "a": 2, "b": {"c": 3}, "b": {"c": 4}})", {}, {{"a", 1}, {"b.c", 3}}},
        {numbersLine(64), {}, {}}, // stored; checked below
        {numbersLine(65), {{Drop::tooManyKeys, 1}}, {}},
        {numbersLine(65).insert(1, "\"bad.key\": 1, "), {{Drop::tooManyKeys, 1}}, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.line.substr(0, 80));
        // A fresh Telemetry for each line, with the line feed added here so that the cases hold
        // only the line itself.
        const Telemetry telemetry = readWhole(each.line + "\n");
        EXPECT_EQ(telemetry.dropped(), each.dropped);
        // The offset passes the line and its line feed whether the line was stored, refused or
        // blank.
        EXPECT_EQ(telemetry.offset(), each.line.size() + 1);
        // Its 64 pairs are not written out in the table, so the empty stored list there means
        // nothing and the counts are checked in its place.
        if (each.line == numbersLine(64)) {
            EXPECT_EQ(telemetry.keys().size(), 64u);
            EXPECT_EQ(telemetry.pointCount(), 1);
            continue;
        }
        std::vector<std::pair<std::string, double>> stored;
        for (std::size_t i = 0; i < telemetry.keys().size(); ++i) {
            // The file has one line, so each column should hold one entry with the sequence number
            // 1. Asserted because the next line reads the first value.
            ASSERT_EQ(telemetry.columns()[i].seqs, std::vector<std::int32_t>{1});
            stored.emplace_back(telemetry.keys()[i], telemetry.columns()[i].values[0]);
        }
        // A vector is compared, not a map, so the keys must also come in the order the line names
        // them.
        EXPECT_EQ(stored, each.stored);
        EXPECT_EQ(telemetry.pointCount(), each.stored.empty() ? 0 : 1);
    }
}

TEST_F(TelemetryFileTest, KeepsSparseColumnsInFirstSeenOrder)
{
    // The second line is refused and takes no sequence number, so the three good lines are points
    // 1, 2 and 3. In the last line the second step is a repeat and is passed over without being
    // counted.
    const Telemetry telemetry = readWhole(R"({"step": 1, "loss": 4}
not json
{"step": 2, "eval": {"loss": 3.5}}
{"step": 3, "loss": 2, "step": 99}
)");
    EXPECT_THAT(telemetry.keys(), ElementsAre("step", "loss", "eval.loss"));
    EXPECT_EQ(telemetry.pointCount(), 3);
    // Maps each key to the index of its column. It is listed here by name, while keys() and
    // columns() go by first appearance.
    EXPECT_THAT(telemetry.known(),
                ElementsAre(Pair("eval.loss", 2), Pair("loss", 1), Pair("step", 0)));
    const auto& columns = telemetry.columns();
    EXPECT_EQ(columns[0], (Telemetry::Column{{1, 2, 3}, {1, 2, 3}}));
    // loss is missing from point 2, so its column skips that number and holds no filler: points 1
    // and 3 with the values 4 and 2.
    EXPECT_EQ(columns[1], (Telemetry::Column{{1, 3}, {4, 2}}));
    EXPECT_EQ(columns[2], (Telemetry::Column{{2}, {3.5}}));
    EXPECT_THAT(telemetry.dropped(), ElementsAre(Pair(Drop::notJSON, 1)));
}

TEST_F(TelemetryFileTest, StopsTakingNewKeysAtTheKeyLimit)
{
    // Fills the key limit with one new key a line, which makes these lines points 1 to 256.
    std::string text;
    for (int i = 0; i < 256; ++i)
        text += "{\"k" + std::to_string(i) + "\": 1}\n";
    text += "{\"k0\": 2, \"new1\": 3}\n";   // stored without new1
    // With both keys turned away the line has nothing to store, so it gives no point and uses up
    // no sequence number.
    text += "{\"new2\": 4, \"new3\": 5}\n"; // nothing stored
    text += "{\"k1\": 6}\n";                // takes the number the line before did not use
    const Telemetry telemetry = readWhole(text);
    EXPECT_EQ(telemetry.keys().size(), 256u);
    EXPECT_EQ(telemetry.pointCount(), 258);
    // Counted by key and not by line: new1, new2 and new3.
    EXPECT_THAT(telemetry.dropped(), ElementsAre(Pair(Drop::keysCap, 3)));
    // k0 was first seen at point 1 and again at 257. Below, k1 has points 2 and 258, which shows
    // that no number was spent on the line between them.
    EXPECT_EQ(telemetry.columns()[0], (Telemetry::Column{{1, 257}, {1, 2}}));
    EXPECT_EQ(telemetry.columns()[1], (Telemetry::Column{{2, 258}, {1, 6}}));
}

TEST_F(TelemetryFileTest, StopsStoringPointsAtThePointLimit)
{
    std::string text;
    // Room for 200,000 lines of 9 bytes, 1.8 million in all, so the string does not have to grow
    // again and again.
    text.reserve(2'000'000);
    for (int i = 0; i < Telemetry::maximumPoints; ++i)
        text += "{\"a\": 1}\n";
    test::writeTestFile(m_file, text);
    Telemetry telemetry;
    // Exactly at the limit each line is still stored and nothing is counted as left out.
    EXPECT_TRUE(telemetry.read(m_file, false));
    EXPECT_EQ(telemetry.pointCount(), Telemetry::maximumPoints);
    EXPECT_THAT(telemetry.dropped(), IsEmpty());

    // Lines are still judged beyond the limit. The first counts a bad key and a point turned away,
    // the second counts a point and must not add the key b, and the third counts as having no
    // numbers.
    appendFile(m_file, "{\"a\": 2, \"b c\": 1}\n{\"b\": 1}\n{}\n");
    // The result is true although no point was stored, since the counts of what was left out
    // changed.
    EXPECT_TRUE(telemetry.read(m_file, false));
    EXPECT_EQ(telemetry.pointCount(), Telemetry::maximumPoints);
    EXPECT_THAT(telemetry.keys(), ElementsAre("a"));
    EXPECT_EQ(telemetry.columns()[0].values.size(), std::size_t(Telemetry::maximumPoints));
    // The order here is that of the Drop values, by which the map is sorted, not the order in
    // which the lines came.
    EXPECT_THAT(telemetry.dropped(), ElementsAre(Pair(Drop::noNumbers, 1), Pair(Drop::badKey, 1),
                                                 Pair(Drop::pointsCap, 2)));
}

TEST_F(TelemetryFileTest, LeavesAnUnterminatedLineUntilItEndsOrTheRunFinishes)
{
    Telemetry telemetry;
    // A missing file is no error: nothing changes and the caller can try again later.
    EXPECT_FALSE(telemetry.read(m_file, false)); // no file yet
    EXPECT_EQ(telemetry, Telemetry());

    test::writeTestFile(m_file, "{\"a\": 1}\n{\"a\": 2");
    EXPECT_TRUE(telemetry.read(m_file, false));
    EXPECT_EQ(telemetry.pointCount(), 1);
    // The offset stops after the first line, 9 bytes with its line feed, and not at the end of
    // what the file holds.
    EXPECT_EQ(telemetry.offset(), 9u);
    EXPECT_FALSE(telemetry.read(m_file, false)); // nothing new

    // Completes the waiting line to {"a": 25}. Reading the value as 2 on the earlier call, or as 5
    // now, would show up in the column below.
    appendFile(m_file, "5}\n{\"a\": 3}");
    EXPECT_TRUE(telemetry.read(m_file, false));
    EXPECT_EQ(telemetry.columns()[0].values, (std::vector<double>{1, 25}));
    // 9 bytes for the first line and 10 for the second. The third has no line feed yet and waits.
    EXPECT_EQ(telemetry.offset(), 19u);

    // Now the run counts as finished, so the last line is taken as it stands and its 8 bytes bring
    // the offset to 27.
    EXPECT_TRUE(telemetry.read(m_file, true));
    EXPECT_EQ(telemetry.columns()[0].values, (std::vector<double>{1, 25, 3}));
    EXPECT_EQ(telemetry.offset(), 27u);
    // A second read as finished must not store that last line again.
    EXPECT_FALSE(telemetry.read(m_file, true));
}

// An editor or a Windows tool may write a byte order mark before the first line; it costs that
// line nothing, even when it arrives in pieces. One anywhere else is a byte of its line.
TEST_F(TelemetryFileTest, PassesOverOneByteOrderMarkBeforeTheFirstLine)
{
    const std::string mark = "\xEF\xBB\xBF";
    // The mark before the second line makes that line something other than JSON, so only the
    // values 1 and 3 are stored.
    const Telemetry whole = readWhole(mark + "{\"a\": 1}\n" + mark + "{\"a\": 2}\n{\"a\": 3}\n");
    EXPECT_EQ(whole.columns().at(0).values, (std::vector<double>{1, 3}));
    EXPECT_THAT(whole.dropped(), ElementsAre(Pair(Drop::notJSON, 1)));

    Telemetry growing;
    // Two of the mark's three bytes, which cannot yet be told from the start of a bad line, so
    // nothing may be counted.
    test::writeTestFile(m_file, mark.substr(0, 2));
    EXPECT_FALSE(growing.read(m_file, false));
    appendFile(m_file, mark.substr(2) + "{\"a\": 1");
    // The mark is complete now but the line after it is not, so there is still nothing to report.
    EXPECT_FALSE(growing.read(m_file, false));
    appendFile(m_file, "}\n");
    EXPECT_TRUE(growing.read(m_file, false));
    EXPECT_EQ(growing.columns().at(0).values, (std::vector<double>{1}));
    EXPECT_TRUE(growing.dropped().empty());
}

// The mark is no part of the first line for the line limit either: the line is judged by its own
// bytes, the same whether it was read whole or arrived in pieces that a read waited on.
TEST_F(TelemetryFileTest, MeasuresAMarkedFirstLineWithoutItsMark)
{
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::string first;
        std::vector<double> stored;
        std::map<Drop, std::int64_t> dropped;
    };
    // The first line is 4099 bytes with its mark and fits, because only 4096 of them are its own.
    // One more of its own is too many. Blank lines may be longer still, but a single x at the end
    // of one makes it count as too long.
    const std::vector<Case> cases = {
        {mark + lineOfLength(4096), {1, 2}, {}},
        {mark + lineOfLength(4097), {2}, {{Drop::tooLong, 1}}},
        {mark + std::string(5000, ' '), {2}, {}},
        {mark + std::string(5000, ' ') + "x", {2}, {{Drop::tooLong, 1}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.first.size());
        const std::string text = each.first + "\n{\"a\": 2}\n";
        // The first read finds an empty file, part of the mark, or the mark with the beginning of
        // the line.
        for (std::size_t split : {std::size_t(0), std::size_t(2), std::size_t(100)}) {
            SCOPED_TRACE(split);
            Telemetry telemetry;
            test::writeTestFile(m_file, text.substr(0, split));
            telemetry.read(m_file, false);
            appendFile(m_file, text.substr(split));
            telemetry.read(m_file, false);
            ASSERT_EQ(telemetry.keys().size(), 1u);
            EXPECT_EQ(telemetry.columns()[0].values, each.stored);
            EXPECT_EQ(telemetry.dropped(), each.dropped);
            // The offset counts bytes of the file, so the mark is included here although the line
            // limit leaves it out.
            EXPECT_EQ(telemetry.offset(), text.size());
        }
    }
}

TEST_F(TelemetryFileTest, ReportsAChangeForRefusalsAndNothingForBlankLines)
{
    Telemetry telemetry;
    test::writeTestFile(m_file, "\n  \r\n");
    // The offset moves on by 5 bytes, yet the result is false: it tells whether points or counts
    // changed, not whether bytes were taken in.
    EXPECT_FALSE(telemetry.read(m_file, false));
    EXPECT_EQ(telemetry.offset(), 5u);
    appendFile(m_file, "oops\n");
    // A refused line is a change worth reporting, even with no point stored.
    EXPECT_TRUE(telemetry.read(m_file, false));
    EXPECT_EQ(telemetry.pointCount(), 0);
    EXPECT_THAT(telemetry.dropped(), ElementsAre(Pair(Drop::notJSON, 1)));
}

TEST_F(TelemetryFileTest, NeverGoesBackWhenTheFileShrinksOrIsReplaced)
{
    Telemetry telemetry;
    // Two lines of 9 bytes, so the reader stands at offset 18 when the file is written anew below.
    test::writeTestFile(m_file, "{\"a\": 1}\n{\"a\": 2}\n");
    telemetry.read(m_file, false);
    const Telemetry before = telemetry;

    test::writeTestFile(m_file, "{\"b\": 1}\n");
    // Only 9 bytes are left, fewer than were read before. Even for a finished run the reader keeps
    // its points and its offset and does not start over.
    EXPECT_FALSE(telemetry.read(m_file, true));
    EXPECT_EQ(telemetry, before);

    // A file put in its place holding more than was read goes on from the same offset, even
    // when the old one ended in a line still being written.
    appendFile(m_file, "{\"b\": 2}\n{\"c\"");
    // The file now has 22 bytes, so this read sees the four bytes {"c" after offset 18 as a line
    // still being written.
    telemetry.read(m_file, false);
    // The 18 spaces cover what was already read, and the line feed at offset 18 ends a blank line.
    // Had the earlier {"c" been kept, it would join that line and be counted as refused.
    test::writeTestFile(m_folder / "new", std::string(18, ' ') + "\n{\"d\": 4}\n");
    // Renaming puts a different file at the path, where writing to the path again would have
    // reused the old one.
    fs::rename(m_folder / "new", m_file);
    EXPECT_TRUE(telemetry.read(m_file, false));
    // b is absent because its lines lay before the offset, and c because its line was never
    // finished.
    EXPECT_THAT(telemetry.keys(), ElementsAre("a", "d"));
}

TEST_F(TelemetryFileTest, TreatsOtherKindsOfFileAsUnreadable)
{
    Telemetry telemetry;
    fs::create_directory(m_file);
    EXPECT_FALSE(telemetry.read(m_file, true));
    fs::remove(m_file);
    // A FIFO would block an ordinary open until someone writes to it.
    ASSERT_EQ(mkfifo(m_file.c_str(), 0600), 0);
    EXPECT_FALSE(telemetry.read(m_file, true));
    // Neither attempt may leave a trace, such as a moved offset or a count.
    EXPECT_EQ(telemetry, Telemetry());
}

// Lines of every kind, some longer than the line limit, enough to span several read chunks.
std::string mixedTelemetry(std::mt19937& random)
{
    const std::vector<std::string> lines = {
        R"({"step": 1, "loss": 0.25, "eval": {"loss": 0.5}})",
        R"({"step": 2, "lr": 1e-4})",
        "",
        "   \r",
        "nope",
        "[1]",
        "{}",
        R"({"bad key": 1, "tokens_per_second": 5000})",
        lineOfLength(4096),
        lineOfLength(9000),
        std::string(7000, ' '),
        numbersLine(70),
    };
    // The first eight lines of the table are the short ones, and the two ranges below are split at
    // this number. A line added to the table has to go on the right side of it, with this number
    // kept in step.
    constexpr std::size_t shortLines = 8;
    std::uniform_int_distribution<std::size_t> pickShort(0, shortLines - 1);
    std::uniform_int_distribution<std::size_t> pickLong(shortLines, lines.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    while (text.size() < 400'000) {
        // About three lines in a hundred are long ones, enough to meet them often without letting
        // them fill most of the text.
        text += lines[percent(random) < 97 ? pickShort(random) : pickLong(random)];
        text += '\n';
    }
    // Only a read that takes the run as finished may store this line.
    text += R"({"last": 1})"; // no line feed
    return text;
}

TEST_F(TelemetryFileTest, ReadsAGrowingFileAsIfReadWhole)
{
    std::mt19937 random(7);
    const std::string text = mixedTelemetry(random);
    const Telemetry whole = readWhole(text);
    // Makes sure there is something to compare: two readings that both stored next to nothing
    // would also be equal.
    EXPECT_GT(whole.pointCount(), 500);
    EXPECT_EQ(whole.dropped().size(), 6u); // every reason but the two limits of a run
    EXPECT_EQ(whole.offset(), text.size());

    // Growth in pieces of every size: inside a line, at a line feed, across long lines.
    for (std::size_t largest : {50, 600, 5000, 300'000}) {
        SCOPED_TRACE(largest);
        std::uniform_int_distribution<std::size_t> piece(1, largest);
        // Empties the file that the round before, or the whole reading, left behind.
        test::writeTestFile(m_file, "");
        Telemetry growing;
        std::size_t written = 0;
        while (written < text.size()) {
            // The last piece is cut to what remains, so the file ends up exactly equal to the
            // text.
            const std::size_t size = std::min(piece(random), text.size() - written);
            appendFile(m_file, std::string_view(text).substr(written, size));
            written += size;
            growing.read(m_file, false);
            // While the run goes on, the offset must stand just after a line feed. Zero is left
            // out because there is no byte before it.
            if (growing.offset() > 0) {
                EXPECT_EQ(text[growing.offset() - 1], '\n');
            }
        }
        EXPECT_TRUE(growing.read(m_file, true));
        // Compares everything at once, so the sizes of the pieces may not show in the result in
        // any way.
        EXPECT_EQ(growing, whole);
    }
}

// A week-long run's file of a gigabyte or more is taken in over several reads, none reading more
// than its share, so that the thread polling it never waits seconds; a line that spans two reads
// and a finished run's last line without its line feed come out as if read whole.
TEST_F(TelemetryFileTest, TakesAHugeFileInOverSeveralReads)
{
    // The blank line is as long as one read may take, so with the 9 bytes before it the first read
    // cannot reach its end.
    const std::string first = "{\"a\": 1}\n";
    const std::string text = first + std::string(Telemetry::maximumBytesPerRead, ' ') +
                             "\n{\"a\": 2}\n" + "nope\n{\"a\": 3}";
    test::writeTestFile(m_file, text);
    Telemetry telemetry;
    EXPECT_TRUE(telemetry.read(m_file, true));
    EXPECT_EQ(telemetry.pointCount(), 1);
    // The offset stays at the start of the unfinished line, although the read went further into
    // the file.
    EXPECT_EQ(telemetry.offset(), first.size()); // inside the long blank line

    // From the offset, maximumBytesPerRead + 23 bytes remain, more than one share. To finish here,
    // this read has to build on what the first one already saw of the blank line.
    EXPECT_TRUE(telemetry.read(m_file, true));
    EXPECT_EQ(telemetry.columns().at(0).values, (std::vector<double>{1, 2, 3}));
    EXPECT_THAT(telemetry.dropped(), ElementsAre(Pair(Drop::notJSON, 1)));
    EXPECT_EQ(telemetry.offset(), text.size());
    EXPECT_FALSE(telemetry.read(m_file, true));
}

// A run may leave its telemetry file sparse (`truncate -s 1T "$VANDREL_TELEMETRY_PATH"` takes no
// time): its holes read as the zeros they hold, and a terabyte of them is passed over rather than
// read on the application's thread for half an hour.
TEST_F(TelemetryFileTest, ReadsTheHolesOfASparseFileAsTheirZerosWithoutReadingThem)
{
    const std::string first = R"({"step": 1})";
    const std::string second = R"({"step": 2})";
    // The file is made of before, then hole bytes that were never written, then after. The holes
    // fall where a line begins, continues or ends, as each of those is handled at a different
    // state of the line.
    struct Case {
        const char* name;
        std::string before;
        std::uint64_t hole;
        std::string after;
    } cases[] = {
        {"between lines", first + "\n", 1 << 20, "\n" + second + "\n"},
        {"at the start of a line", first + "\n", 1 << 20, second + "\n"},
        {"inside a line, cut short", first + "\n{\"st", 300'000, "ep\": 2}\n"},
        {"at the end", first + "\n", 1 << 20, ""},
        {"at the start", "", 1 << 20, "\n" + second + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference reading: the same bytes with the zeros really written out.
        const Telemetry whole =
            readWhole(c.before + std::string(static_cast<std::size_t>(c.hole), '\0') + c.after);
        test::writeTestFile(m_file, c.before);
        // Enlarging the file adds zeros without writing them, and the append afterwards leaves
        // them as a gap in the middle.
        fs::resize_file(m_file, c.before.size() + c.hole);
        appendFile(m_file, c.after);
        Telemetry sparse;
        EXPECT_TRUE(sparse.read(m_file, true));
        EXPECT_EQ(sparse, whole);
    }

    // A terabyte, then a line: the zeros are one line too long, and the line after them counts.
    test::writeTestFile(m_file, first + "\n");
    // The size includes the first line, so the whole file is 2^40 bytes before the append.
    fs::resize_file(m_file, std::uint64_t{1} << 40);
    appendFile(m_file, "\n" + second + "\n");
    Telemetry huge;
    EXPECT_TRUE(huge.read(m_file, false));
    EXPECT_EQ(huge.pointCount(), 2);
    // Zeros are not blanks, so the line they make is counted as too long, where spaces would have
    // cost nothing.
    EXPECT_THAT(huge.dropped(), ElementsAre(Pair(Drop::tooLong, 1)));
    // 2^40 bytes, then the line feed that ends the zeros, then the second line with its own line
    // feed.
    EXPECT_EQ(huge.offset(), (std::uint64_t{1} << 40) + second.size() + 2);
}

TEST(TelemetryDropTest, PhrasesCountsAndConvertsTextForms)
{
    // Each reason with its text form, its phrase for one and its phrase for several. The rows have
    // to keep the order of the Drop values, because the loop walks both lists with one index.
    const std::vector<std::tuple<Drop, std::string, std::string, std::string>> cases = {
        {Drop::tooLong, "too_long", "line over 4 KiB", "lines over 4 KiB"},
        {Drop::notJSON, "not_json", "line that was not JSON", "lines that were not JSON"},
        {Drop::notObject, "not_object", "line of JSON that was not an object",
         "lines of JSON that were not an object"},
        {Drop::noNumbers, "no_numbers", "line with no numbers", "lines with no numbers"},
        {Drop::tooManyKeys, "too_many_keys", "line with more than 64 numbers",
         "lines with more than 64 numbers"},
        {Drop::badKey, "bad_key", "key not spelt in letters, digits, _ and -",
         "keys not spelt in letters, digits, _ and -"},
        {Drop::keysCap, "keys_cap", "key past the 256 a run keeps",
         "keys past the 256 a run keeps"},
        {Drop::pointsCap, "points_cap", "point past the 200,000 a run keeps",
         "points past the 200,000 a run keeps"},
    };
    std::size_t index = 0;
    for (const auto& [drop, text, one, many] : cases) {
        EXPECT_EQ(ChoiceCases<Drop>::all[index++].first, drop);
        EXPECT_EQ(rawValue(drop), text);
        // The text form has to lead back to the same value, so the two conversions are checked
        // against each other.
        EXPECT_EQ(choiceFromRawValue<Drop>(text), drop);
        EXPECT_EQ(Telemetry::phrase(drop, 1), one);
        // Only a count of 1 takes the singular; 0 goes with the plural, like 2.
        EXPECT_EQ(Telemetry::phrase(drop, 0), many);
        EXPECT_EQ(Telemetry::phrase(drop, 2), many);
    }
    // The text must match exactly: neither other capitals nor the name used in the code is
    // accepted, and the answer is nullopt, not an exception.
    EXPECT_EQ(choiceFromRawValue<Drop>("Too_Long"), std::nullopt);
    EXPECT_EQ(choiceFromRawValue<Drop>("tooLong"), std::nullopt);
}

} // namespace
} // namespace tollin
