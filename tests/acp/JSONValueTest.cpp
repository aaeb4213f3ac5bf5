/*
 * Checks how JSONValue reads, compares and writes JSON, mostly from tables of texts with their
 * expected results. A text goes through parse or parseMessage, and the outcome is held against a
 * value built in code, a written text, or the exception thrown. Where parse refuses a text as a
 * whole, parseMessage can give up single members of the outermost object and name them in a list
 * the caller passes in. Two tests take nlohmann's own output as the reference instead of spelling
 * out the expected text. Typed values come last, with a small struct that is read through
 * JSONReader and written through JSONWriter.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "JSONReader.h"
#include "JSONValue.h"

namespace tollin {
namespace {

TEST(JSONValue, NumbersAreWrittenByTheWireRules)
{
    struct Case {
        const char* text;
        const char* written;
    };
    // Whole numbers up to 2^53 - 1 in magnitude are written as plain integers, so 3.0 loses its
    // fraction and -0.0 its sign. Beyond that limit the exponent form is used, even where the text
    // held an integer.
    const Case cases[] = {
        {"1", "1"},
        {"1.5", "1.5"},
        {"3.0", "3"},
        {"-0.0", "0"},
        {"9007199254740993", "9.007199254740992e+15"}, // 2^53 + 1 reads as 2^53, past the limit
        {"9007199254740991", "9007199254740991"},
        {"-9007199254740991", "-9007199254740991"},
        {"1e300", "1e+300"},
        {"0.1", "0.1"},
        {"18446744073709551616", "1.8446744073709552e+19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JSONValue value = JSONValue::parse(c.text);
        // The assertion ends the whole test, not just this case, if a text is read as another
        // kind.
        ASSERT_NE(value.asNumber(), nullptr);
        EXPECT_EQ(value.serialized(), c.written);
        // Writing must not change the value. For -0.0 this holds because the two zeros compare
        // equal, and for 2^53 + 1 because the loss already happened in the first reading.
        EXPECT_EQ(JSONValue::parse(value.serialized()), value);
    }
}

TEST(JSONValue, NonFiniteNumbersCannotBeWritten)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Numbers compare as doubles do, so a NaN differs even from another NaN.
    EXPECT_NE(JSONValue(nan), JSONValue(nan));
    EXPECT_THROW(JSONValue(nan).serialized(), JSONEncodingError);
    // The infinity sits inside an array inside an object, so looking at the outermost value alone
    // would not find it.
    JSONValue nested = JSONValue::object({{"a", JSONValue::array({1, -infinity})}});
    EXPECT_THROW(nested.serialized(), JSONEncodingError);
    EXPECT_THROW(JSONValue::encoding(nested), JSONEncodingError);
}

TEST(JSONValue, EqualityIsStructural)
{
    // The order of elements counts in an array; the order of members in an object does not.
    EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"b":2})"), JSONValue::parse(R"({"b":2,"a":1})"));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_NE(JSONValue(1), JSONValue("1"));
    EXPECT_NE(JSONValue(nullptr), JSONValue(false));
    // A key repeated in the initializer keeps its last value, as a key repeated in a text does.
    EXPECT_EQ(JSONValue::object({{"a", 1}, {"a", 2}}), JSONValue::object({{"a", 2}}));
}

TEST(JSONValue, ReadsEveryKindAndRefusesWhatIsNotJSON)
{
    // In the raw string the escape reaches the parser as six characters, while the expected value
    // below holds the finished letter, so the comparison shows that the parser decodes it.
    JSONValue value = JSONValue::parse(R"({"s":"caf\u00e9 /","b":true,"n":null,"a":[{}]})");
    EXPECT_EQ(value, JSONValue::object({{"s", "caf\u00e9 /"},
                                        {"b", true},
                                        {"n", nullptr},
                                        {"a", JSONValue::array({JSONValue::Object{}})}}));
    // Non-ASCII text is written as UTF-8, not escaped.
    EXPECT_EQ(JSONValue("\u00e9").serialized(), "\"\u00e9\"");

    // Every text fails for its own reason: nothing at all, an unclosed object, a trailing comma,
    // an unknown word, text after the value, a number past the largest double, and a stray byte.
    // That byte is replaced only inside a string; outside one it is an error.
    for (const char* text : {"", "{", "[1,]", "nan", "{\"a\":1} x", "1e400", "\xff"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JSONValue::parse(text), JSONDecodingError);
    }
    // The parser takes a NUL for the end of the text; JSON has none anywhere.
    using namespace std::string_literals;
    // The s suffix keeps the full length. As plain C strings these would end at the NUL, and the
    // first would turn into a valid object.
    for (const std::string& text :
         {"{\"a\":1}\0"s, "{\"a\":1}\0{\"b\":2}"s, "1\0junk"s, "\"a\0b\""s, "\0"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_THROW(JSONValue::parse(text), JSONDecodingError);
        std::vector<UnreadableMember> unreadable;
        // A NUL costs the whole message, not one member, even where a complete object stands
        // before it.
        EXPECT_THROW(JSONValue::parseMessage(text, unreadable), JSONDecodingError);
    }
    // A peer cannot make the reader recurse without bound.
    EXPECT_THROW(JSONValue::parse(std::string(100000, '[')), JSONDecodingError);
    EXPECT_NO_THROW(JSONValue::parse(std::string(100, '[') + std::string(100, ']')));
    // Brackets inside a string are text and add no nesting, however many there are.
    EXPECT_NO_THROW(JSONValue::parse("\"" + std::string(100000, '[') + "\""));
}

TEST(JSONValue, ReadsTextThatIsNotQuiteUnicodeWithReplacementCharacters)
{
    // What peers write: ill-formed UTF-8, or half of a surrogate pair (a JavaScript string cut
    // in the middle of an emoji).
    struct Case {
        const char* text;
        const char* read;
    };
    // One replacement character stands for each broken piece: the two bytes e2 82 begin a
    // three-byte character and give one, not two. With two high halves before a low one, the first
    // is replaced and the second joins the low half to form U+1F600.
    const Case cases[] = {
        {"\"\xff\"", "\uFFFD"},
        {"\"a\xe2\x82\"", "a\uFFFD"},
        {"\"\xc3\xa9\xc3\"", "\u00e9\uFFFD"},
        {R"("\ud83d")", "\uFFFD"},
        {R"("\uD83D and more")", "\uFFFD and more"},
        {R"("\ude00")", "\uFFFD"},
        {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
        {R"("\ud83d\ude00")", "\U0001F600"},
        {R"("\\ud83d")", "\\ud83d"}, // an escaped backslash, then plain letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JSONValue::parse(c.text), JSONValue(c.read));
    }
    // Keys are repaired like values, whether the damage is a raw byte or an escape.
    EXPECT_EQ(JSONValue::parse("{\"\xff\":[\"\\udc00\"]}"),
              JSONValue::object({{"\uFFFD", JSONValue::array({"\uFFFD"})}}));
}

TEST(JSONValue, RefusesNestingDeeperThan512Levels)
{
    auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // objects(2) gives {"a":{"a":1}}: the number in the middle adds no level of its own.
    auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(depth, '}');
    };
    EXPECT_NO_THROW(JSONValue::parse(arrays(512)));
    EXPECT_NO_THROW(JSONValue::parse(objects(512)));
    EXPECT_THROW(JSONValue::parse(arrays(513)), JSONDecodingError);
    EXPECT_THROW(JSONValue::parse(objects(513)), JSONDecodingError);

    // In a message only the member that nests too deeply is lost, so the rest can be answered.
    std::vector<UnreadableMember> unreadable;
    // The outer object is level 1 and params level 2, so the 600 arrays pass level 512 inside
    // deep. The whole of params is lost, its readable x included, while method after it is still
    // read.
    JSONValue message = JSONValue::parseMessage(
        R"({"id":7,"params":{"deep":)" + arrays(600) + R"(,"x":1},"method":"m"})", unreadable);
    EXPECT_EQ(message, JSONValue::object({{"id", 7}, {"method", "m"}}));
    // The report names the member of the outermost object, not the inner one where the limit was
    // passed.
    EXPECT_EQ(unreadable,
              (std::vector<UnreadableMember>{{"params", "the JSON nests too deeply"}}));
    unreadable.clear();
    // The object takes one level and the arrays 511, which makes exactly 512: nothing is lost, and
    // both ways of reading agree.
    EXPECT_EQ(JSONValue::parseMessage(R"({"p":)" + arrays(511) + "}", unreadable),
              JSONValue::parse(R"({"p":)" + arrays(511) + "}"));
    EXPECT_TRUE(unreadable.empty());
    // An array has no members to give up, so the fault takes the whole text with it.
    EXPECT_THROW(JSONValue::parseMessage("[" + arrays(600) + "]", unreadable), JSONDecodingError);
}

TEST(JSONValue, NumbersBeyondADoubleLoseOnlyTheirMemberOfAMessage)
{
    EXPECT_THROW(JSONValue::parse(R"({"a":1e400})"), JSONDecodingError);
    // Numbers too small for a double read as zero; the range is only crossed upwards.
    EXPECT_EQ(JSONValue::parse("[1e-400,-0.0000001e-320,1e308]"),
              JSONValue::array({0.0, 0.0, 1e308}));

    // The first case loses params for one bad number but keeps the string "1e400", which is no
    // number. In the second the escaped name is reported decoded, as id, and an exponent too long
    // for any integer type still counts as out of range. The third has both kinds of fault in one
    // message, reported in the order of the text, with escaped quotes that must not be taken for
    // the end of a string.
    struct Case {
        std::string text;
        JSONValue kept;
        std::vector<UnreadableMember> unreadable;
    } cases[] = {
        {R"({"id":1,"params":{"x":[1,1e400]},"note":"1e400"})",
         JSONValue::object({{"id", 1}, {"note", "1e400"}}),
         {{"params", "a number is out of range"}}},
        {R"({"\u0069d":-1E+400,"b":0.00012e99999999999999999999,"c":2})",
         JSONValue::object({{"c", 2}}),
         {{"id", "a number is out of range"}, {"b", "a number is out of range"}}},
        {R"({"deep":)" + std::string(600, '[') + std::string(600, ']') +
             R"(,"big":{"k\"":1e400},"ok":"x\"1e400"})",
         JSONValue::object({{"ok", "x\"1e400"}}),
         {{"deep", "the JSON nests too deeply"}, {"big", "a number is out of range"}}},
    };
    for (const Case& c : cases) {
        std::vector<UnreadableMember> unreadable;
        EXPECT_EQ(JSONValue::parseMessage(c.text, unreadable), c.kept) << c.text;
        EXPECT_EQ(unreadable, c.unreadable) << c.text;
    }
    // Outside the members of an object nothing is left to read.
    std::vector<UnreadableMember> unreadable;
    for (const char* text : {"1e400", "[1e400]", R"([{"a":1e400}])"}) {
        // The fault itself is compared, not only the type, since malformed text throws the same
        // exception. In the last text the number is in a member, but of an object inside an array,
        // and that cannot be given up alone.
        try {
            JSONValue::parseMessage(text, unreadable);
            ADD_FAILURE() << text;
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.fault(), kNumberOutOfRange) << text;
        }
    }
}

TEST(JSONValue, MemberLookupFindsOnlyObjectMembers)
{
    JSONValue object = JSONValue::object({{"a", 1}});
    // Asserted, because the next line dereferences the pointer.
    ASSERT_NE(object.member("a"), nullptr);
    EXPECT_EQ(*object.member("a"), JSONValue(1));
    EXPECT_EQ(object.member("b"), nullptr);
    // On a value that is no object the lookup gives null instead of throwing, so callers need not
    // check the kind first.
    EXPECT_EQ(JSONValue::array({1}).member("a"), nullptr);
    EXPECT_EQ(JSONValue("a").member("a"), nullptr);
    EXPECT_EQ(JSONValue().member("a"), nullptr);
}

TEST(JSONValue, IntegersAreTakenOnlyFromWholeNumbersInRange)
{
    struct Case {
        double number;
        std::optional<std::int64_t> integer;
    };
    // The range is lopsided: -2^63 is both a double and the smallest int64, while 2^63 is one too
    // many. Doubles of that size lie 2048 apart, so -9223372036854777856 is the next one below the
    // range. The bounds must be tested before any cast, as casting a double that does not fit is
    // undefined.
    const Case cases[] = {
        {5, 5},
        {-0.0, 0},
        {5.5, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854775808.0, std::nullopt}, // 2^63: one past the range
        {-9223372036854777856.0, std::nullopt},
        {1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(JSONValue(c.number).integerValue(), c.integer);
    }
    // Digits in a string are not converted.
    EXPECT_EQ(JSONValue("5").integerValue(), std::nullopt);
}

// Our writer must give, byte for byte, the text nlohmann's dump gave (invalid UTF-8 replaced),
// which peers and stored files have seen so far.
TEST(JSONValue, WritesWhatNlohmannsDumpWrites)
{
    // An indent of -1 gives one line without spaces, false leaves non-ASCII text unescaped, and
    // replace puts U+FFFD for bad bytes where the default would throw.
    auto dumped = [](const nlohmann::json& json) {
        return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    // The explicit length of 6 keeps the text that starts with a NUL from being empty. The
    // ill-formed ones include an encoded surrogate, an overlong form, a cut character and a code
    // point past U+10FFFF. "a\xff" and "b" are separate literals because b would otherwise be read
    // as another hex digit.
    std::vector<std::string> texts = {
        "", "plain", "q\"b\\s/", std::string("\0\x01\x1f\x7f x", 6), "\b\f\n\r\t",
        "caf\u00e9 \u2028 \U0001F600", "\xed\xa0\x80", "\xc0\xaf", "\xe2\x82", "a\xff" "b",
        "\xf4\x90\x80\x80", "ok\x80\n",
    };
    // The fixed seed and the plain remainder below give the same texts on every run and platform,
    // so a failure can be repeated.
    std::mt19937 random(7);
    // Drawn byte by byte, pieces of multi-byte characters come out whole, cut short or in the
    // wrong order, mixed with quotes and control characters.
    const std::string bytes = "a\"\\\n\x01\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\xff\xed\xa0";
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        for (std::size_t n = random() % 12; n > 0; --n)
            text += bytes[random() % bytes.size()];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(JSONValue(text).serialized(), dumped(text));
        // The text serves as key and as value, since both have to be escaped alike.
        EXPECT_EQ(JSONValue(JSONValue::Object{{text, JSONValue::array({text, 1})}}).serialized(),
                  dumped(nlohmann::json::object({{text, nlohmann::json::array({text, 1})}})));
    }
    // Whole numbers within the limit are left out on purpose: from the double 3.0 nlohmann writes
    // 3.0, but JSONValue writes 3.
    for (double x : {0.1, 1e300, -1e-300, 60.5, 814092800.123, 9007199254740994.0, -2.5e-7}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(JSONValue(x).serialized(), dumped(x));
    }
    EXPECT_EQ(JSONValue::object({}).serialized(), "{}");
    EXPECT_EQ(JSONValue::array({JSONValue::array({}), nullptr, true, false, -0.0}).serialized(),
              "[[],null,true,false,0]");
}

// Reading builds the value straight from nlohmann's reader; what it reads must be what
// nlohmann's own document held (a repeated key keeps its last value).
TEST(JSONValue, ReadsWhatNlohmannsDocumentHeld)
{
    // nlohmann sorts members by key, so the third text must come back with the empty key before k,
    // although it was read after it.
    const char* texts[] = {
        R"({"a":1,"a":{"b":[true,null,"x"]},"c":-0.5})",
        R"([[],{},[{}],"\u00e9\ud83d\ude00\n",2.5e-3,12345678901,-7])",
        R"({"k":{"k":{"k":"deep"}},"":""})",
        "  \"only\"  ",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JSONValue::parse(text).serialized(),
                  nlohmann::json::parse(text).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace));
    }
    EXPECT_EQ(JSONValue::parse(R"({"a":1,"a":2})"), JSONValue::object({{"a", 2}}));
}

// Stored counters must not change on their way in: with `exact`, a whole number that a double
// holds only approximately is refused, with its path; by default it is read as the nearest one.
TEST(JSONValue, ExactReadingRefusesIntegersADoubleCannotHold)
{
    struct Case {
        const char* text;
        std::optional<double> exact; // none: refused
        const char* fault = "";
    };
    // 2^53 + 1 falls between the doubles 2^53 and 2^53 + 2 and is refused. 2^63 - 1 would round up
    // to 2^63, yet 2^63 itself is a power of two and passes, though no int64 can hold it.
    const Case cases[] = {
        {"9007199254740992", 9007199254740992.0},
        {"-9007199254740992", -9007199254740992.0},
        {"9007199254740993", std::nullopt, "9007199254740993 cannot be held exactly as a number"},
        {"[0,{\"a\":{\"b\":-9007199254740993}}]", std::nullopt,
         "[1].a.b: -9007199254740993 cannot be held exactly as a number"},
        {"9223372036854775807", std::nullopt,
         "9223372036854775807 cannot be held exactly as a number"},
        {"-9223372036854775808", -9223372036854775808.0},
        {"18446744073709551615", std::nullopt,
         "18446744073709551615 cannot be held exactly as a number"},
        {"9223372036854775808", 9223372036854775808.0},
        {"1e300", 1e300}, // a float in the text is a double already
        {"0.1", 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The default reading accepts every one of these texts, including those refused below.
        EXPECT_NO_THROW(JSONValue::parse(c.text));
        if (c.exact) {
            JSONValue value = JSONValue::parse(c.text, JSONValue::Integers::exact);
            EXPECT_EQ(value, JSONValue(*c.exact));
            continue;
        }
        try {
            JSONValue::parse(c.text, JSONValue::Integers::exact);
            ADD_FAILURE() << "read";
        } catch (const JSONDecodingError& error) {
            // The path goes before the message, followed by a colon; at the top level it is empty
            // and the colon goes too.
            EXPECT_EQ(std::string(error.what()), c.fault);
        }
    }
}

// One required integer and one optional string, with fromJSON and toJSON as the two directions.
struct Sample {
    std::int64_t count = 0;
    std::optional<std::string> note;

    static Sample fromJSON(const JSONValue& value)
    {
        JSONReader reader(value);
        // Braces evaluate from left to right, so a bad count is reported before a bad note.
        return Sample{reader.integer("count"), reader.optionalString("note")};
    }
    // An absent note leaves out its key instead of writing null.
    JSONValue toJSON() const { return JSONWriter().set("count", count).setIfPresent("note", note).value(); }
    bool operator==(const Sample&) const = default;
};

TEST(JSONValue, TypedValuesRoundTripAsOnTheWire)
{
    Sample sample{5, std::nullopt};
    JSONValue encoded = JSONValue::encoding(sample);
    EXPECT_EQ(encoded, JSONValue::object({{"count", 5}}));
    EXPECT_EQ(encoded.decode<Sample>(), sample);
    EXPECT_EQ(JSONValue::encoding(std::vector<Sample>{sample}).decode<std::vector<Sample>>(),
              std::vector<Sample>{sample});

    // 5.5 is not whole, and 1e19 is past the int64 maximum of about 9.22e18; neither is rounded or
    // clamped.
    EXPECT_THROW(JSONValue::object({{"count", 5.5}}).decode<Sample>(), JSONDecodingError);
    EXPECT_THROW(JSONValue::object({{"count", 1e19}}).decode<Sample>(), JSONDecodingError);
    try {
        JSONValue::parse(R"([{"count":1},{"count":2,"note":3}])").decode<std::vector<Sample>>();
        FAIL() << "a note that is a number was accepted";
    } catch (const JSONDecodingError& error) {
        // The path joins the index from the vector with the member name from the reader.
        EXPECT_STREQ(error.what(), "[1].note: expected a string, found a number");
    }
    try {
        // A null does not count as a value for a required member.
        JSONValue::parse(R"({"count":null})").decode<Sample>();
        FAIL() << "a null count was accepted";
    } catch (const JSONDecodingError& error) {
        EXPECT_EQ(error.path(), "count");
    }
}

} // namespace
} // namespace tollin
