/*
 * Checks how an agent's configuration option is read from JSON, how its selected choice is found
 * and changed, and how a list of options is read. The expected values come from one small builder
 * and two shared choices, which are compared with what the decoder returns. A missing or mistyped
 * id or name rejects an option, while faults in its other fields cost only those fields. In a
 * list, a bad element is dropped and its neighbours stay.
 */
#include <gtest/gtest.h>

#include "ConfigOption.h"
#include "MessageCases.h"

namespace tollin {
namespace {

// Sets neither type nor category, so both keep the defaults of ConfigOption. A case that expects a
// plain option() therefore also checks that a mistyped field falls back to its default.
ConfigOption option(std::vector<ConfigChoice> choices = {},
                    std::optional<JSONValue> current = std::nullopt)
{
    ConfigOption o;
    o.id = "model";
    o.name = "Model";
    o.currentValue = std::move(current);
    o.choices = std::move(choices);
    return o;
}

// Value and name differ only in case, so a lookup by name instead of value shows up when "Fast" is
// the current value.
const ConfigChoice kFast{"fast", "Fast", std::nullopt};
const ConfigChoice kDeep{"deep", "Deep", "thinks longer"};

TEST(ConfigOption, ReadsLenientlyWhereItMayAndStrictlyWhereItMust)
{
    // A type other than "select" is kept as long as it is a string; the number 5 in a case below
    // gives the default instead.
    ConfigOption categorised = option({kFast});
    categorised.category = "model";
    categorised.type = "toggle";
    // An expected std::nullopt stands for JSON that gives no option at all.
    test::checkReads<ConfigOption>({
        {R"({"id":"model","name":"Model"})", option(),
         R"({"id":"model","name":"Model","type":"select","options":[]})"},
        {R"({"id":"model","name":"Model","type":5,"category":7,"currentValue":null})", option()},
        {R"({"id":"model","name":"Model","type":"toggle","category":"model",
             "options":[{"value":"fast","name":"Fast","extra":1}]})",
         categorised},
        {R"({"id":"model","name":"Model","currentValue":3,"options":null})",
         option({}, JSONValue(3))},
        {R"({"id":"model","name":"Model","currentValue":{"a":[true]},"options":[]})",
         option({}, JSONValue::object({{"a", JSONValue::array({true})}}))},
        // Groups are flattened, in order.
        {R"({"id":"model","name":"Model","currentValue":"deep","options":[
              {"group":"a","options":[{"value":"fast","name":"Fast"}]},
              {"group":"b","options":[{"value":"deep","name":"Deep","description":"thinks longer"}]}]})",
         option({kFast, kDeep}, JSONValue("deep")),
         R"({"id":"model","name":"Model","type":"select","currentValue":"deep","options":[
              {"value":"fast","name":"Fast"},
              {"value":"deep","name":"Deep","description":"thinks longer"}]})"},
        // A mixed list, a choice without a name, a numeric description: no choices at all.
        {R"({"id":"model","name":"Model","options":[{"value":"fast","name":"Fast"},
              {"options":[{"value":"deep","name":"Deep"}]}]})",
         option()},
        {R"({"id":"model","name":"Model","options":[{"value":"fast"}]})", option()},
        {R"({"id":"model","name":"Model","options":[{"value":"fast","name":"Fast","description":1}]})",
         option()},
        {R"({"id":"model","name":"Model","options":[{"options":5}]})", option()},
        {R"({"name":"Model"})", std::nullopt},
        {R"({"id":5,"name":"Model"})", std::nullopt},
        {R"({"id":"model","name":null})", std::nullopt},
        {R"(["model"])", std::nullopt},
    });
}

TEST(ConfigOption, TheCurrentChoiceIsTheFirstWhoseValueIsTheCurrentString)
{
    // Shares its value with kFast, so only list order decides between them.
    ConfigChoice secondFast{"fast", "Fast again", std::nullopt};
    EXPECT_EQ(option({kDeep, kFast, secondFast}, JSONValue("fast")).currentChoice(), kFast);
    EXPECT_EQ(option({kFast}, JSONValue("Fast")).currentChoice(), std::nullopt);
    // A current value that is no string, here 3, is legal in an option but selects nothing.
    EXPECT_EQ(option({kFast}, JSONValue(3)).currentChoice(), std::nullopt);
    EXPECT_EQ(option({kFast}).currentChoice(), std::nullopt);

    ConfigOption chosen = option({kFast, kDeep}, JSONValue("fast")).choosing("deep");
    // Finding kDeep here also shows that choosing() kept the list of choices.
    EXPECT_EQ(chosen.currentChoice(), kDeep);
    EXPECT_EQ(chosen.currentValue, JSONValue("deep"));
}

TEST(LenientConfigOptions, DropsWhatIsNoOptionAndFailsOnlyWithoutAnArray)
{
    auto read = [](const char* json) {
        return JSONValue::parse(json).decode<LenientConfigOptions>().options;
    };
    // Of three elements only the first survives: "effort" is no object and the last has no id.
    EXPECT_EQ(read(R"([{"id":"model","name":"Model"},"effort",{"name":"Mode"}])"),
              std::vector<ConfigOption>{option()});
    EXPECT_EQ(read("[]"), std::vector<ConfigOption>{});
    EXPECT_EQ(read("[1, null]"), std::vector<ConfigOption>{});
    // The object would be a valid option by itself, yet it throws because the outer value must be
    // an array.
    EXPECT_THROW(read(R"({"id":"model","name":"Model"})"), JSONDecodingError);
    EXPECT_THROW(read(R"("model")"), JSONDecodingError);
}

} // namespace
} // namespace tollin
