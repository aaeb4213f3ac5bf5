/*
 * Pins down the stored JSON form of transcript items in both directions. Items are encoded and
 * compared with exact text, then decoded and compared with the originals; hand-written JSON shows
 * what the reader tolerates and what it refuses, with the reason and the path of the fault.
 * Equality has a test of its own, since the round trips rest on it. The last test saves an encoded
 * transcript in a project store and searches it.
 */
#include <gtest/gtest.h>

#include "ItemPrinting.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"
#include "TranscriptItem.h"

namespace tollin {

namespace {

using Item = TranscriptItem;
using Reason = TranscriptDecodingError::Reason;

// One prompt, one tool call changed twice after it was made, one turn end at 00:01:00.5.
const std::vector<Item> kThreeItems = {
    Item("item-1", Item::User{"Train the baseline"}),
    Item("call_7#2", Item::Tool{"Read train.py", ToolKind::read, ToolCallStatus::completed}, 2),
    Item("item-3", Item::TurnEnd{12, 60.5, "It trained."}),
};

TEST(TranscriptItem, WritesTheStoredFormExactly)
{
    // The keys of each object come in alphabetical order and without spaces, whatever order the
    // fields have in the code: a tool is built as title, kind, status and written as kind, status,
    // title.
    EXPECT_EQ(encodeTranscript(kThreeItems),
              R"([{"id":"item-1","kind":{"user":{"_0":"Train the baseline"}},"revision":0},)"
              R"({"id":"call_7#2","kind":{"tool":{"kind":"read","status":"completed",)"
              R"("title":"Read train.py"}},"revision":2},)"
              R"({"id":"item-3","kind":{"turnEnd":{"endedAt":60.5,"seconds":12,)"
              R"("text":"It trained."}},"revision":0}])");
    EXPECT_EQ(encodeTranscript({}), "[]");
    // Absent kind and status are left out, never written as null.
    EXPECT_EQ(encodeTranscript({Item("t#1", Item::Tool{"Think", std::nullopt, std::nullopt})}),
              R"([{"id":"t#1","kind":{"tool":{"title":"Think"}},"revision":0}])");
}

TEST(TranscriptItem, EveryKindReadsBackEqual)
{
    // The numbers test rounding: 0.1, 814092800.123456789 and -1e-300 read back equal only if
    // enough digits are written, and 9007199254740991 is 2^53 - 1, still within the range where a
    // double holds each whole number exactly. The tools cover the four combinations of kind and
    // status being present or absent.
    const std::vector<Item> items = {
        Item("item-1", Item::User{"tune the \"learning rate\"\n\ttab \u00e9 \U0001F600 \\ /"}),
        Item("m#2", Item::Agent{"**bold** and `code`"}, 7),
        Item("thought-m#3", Item::Thought{""}),
        Item("c#4", Item::Tool{"ls -la", ToolKind::switchMode, ToolCallStatus::inProgress}),
        Item("c#5", Item::Tool{"Read", ToolKind::delete_, std::nullopt}),
        Item("c#6", Item::Tool{"Read", std::nullopt, ToolCallStatus::failed}),
        Item("c#7", Item::Tool{"", std::nullopt, std::nullopt}),
        Item("item-8", Item::Plan{}),
        Item("item-9", Item::Plan{{{"Read", "completed", "high"}, {"Run", "in_progress", ""}}}),
        Item("item-10", Item::Notice{"The agent stopped."}),
        Item("item-11", Item::TurnEnd{0, 0.1, ""}),
        Item("item-12", Item::TurnEnd{93, 814092800.123456789, "A\n\nB"}),
        Item("item-13", Item::TurnEnd{9007199254740991, -1e-300, "x"}, 9007199254740991),
    };
    // One at a time first, so that a failure prints the one item that did not survive; the whole
    // list afterwards also covers the separators between items.
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<Item> one = {items[i]};
        EXPECT_EQ(decodeTranscript(encodeTranscript(one)), one);
    }
    EXPECT_EQ(decodeTranscript(encodeTranscript(items)), items);
    EXPECT_EQ(decodeTranscript(encodeTranscript(kThreeItems)), kThreeItems);
}

// Every text an agent or a person can give, in every text field of every kind (ids, titles and
// plan entries too): NUL and other control characters, the line and paragraph separators that
// JavaScript reads as line ends, noncharacters, the last code point, a byte order mark inside a
// text, escape-like text and a text of megabytes.
TEST(TranscriptItem, OddTextsReadBackEqualInEveryField)
{
    // The length 3 is given because a plain literal would end at its first NUL. "bom" stands in a
    // literal of its own, since its b would otherwise be read as a further digit of the escape
    // \xBF.
    const std::string texts[] = {
        std::string("a\0b", 3), std::string(1, '\0'), "\x01\x1f\x7f", "\u2028\u2029",
        "\uFFFE\uFFFF\uFDD0", "\U0010FFFF", "\xEF\xBB\xBF" "bom", "\\u0000 \\ud800 \"",
        "</script>", std::string(2 << 20, 'x') + "\U0001F600",
    };
    for (const std::string& t : texts) {
        // The last text is over 2 MiB, so only the first 16 bytes go into the trace.
        SCOPED_TRACE(t.substr(0, 16));
        const std::vector<Item> items = {
            Item(t, Item::User{t}),
            Item(t + "#2", Item::Agent{t}, 3),
            Item("3", Item::Thought{t}),
            Item("4", Item::Notice{t}),
            Item(t + "#5", Item::Tool{t, ToolKind::execute, ToolCallStatus::failed}),
            Item("6", Item::Plan{{{t, t, t}}}),
            Item("7", Item::TurnEnd{1, 2.5, t}),
        };
        // EXPECT_TRUE rather than EXPECT_EQ, which on a failure would print both lists, megabytes
        // long.
        EXPECT_TRUE(decodeTranscript(encodeTranscript(items)) == items);
    }
}

TEST(TranscriptItem, ReadsKeysInAnyOrderAndIgnoresUnknownOnes)
{
    // Null for an optional tool field reads as absent, and a whole number may be written as 1.0 or
    // 5e0. An unknown case key such as note is passed over as long as a known one stands beside
    // it. In the last case the unread 18446744073709551616.5 does no harm though a double cannot
    // hold it exactly; the whole number 9007199254740993 is refused in the next test.
    struct Case {
        const char* json;
        std::vector<Item> items;
    } cases[] = {
        {"[]", {}},
        {" [ ] ", {}},
        {R"([{"revision":3,"extra":[1,{}],"kind":{"agent":{"_0":"Hi","more":1},"note":{}},)"
         R"("id":"a#1"}])",
         {Item("a#1", Item::Agent{"Hi"}, 3)}},
        {R"([{"id":"t#1","kind":{"tool":{"title":"T","kind":null,"status":null}},"revision":0}])",
         {Item("t#1", Item::Tool{"T", std::nullopt, std::nullopt})}},
        {R"([{"id":"t#1","kind":{"tool":{"status":"in_progress","kind":"switch_mode",)"
         R"("title":"T"}},"revision":0}])",
         {Item("t#1", Item::Tool{"T", ToolKind::switchMode, ToolCallStatus::inProgress})}},
        {R"([{"id":"p","kind":{"plan":{"_0":[{"priority":"low","status":"x","content":"c",)"
         R"("y":2}]}},"revision":1.0}])",
         {Item("p", Item::Plan{{{"c", "x", "low"}}}, 1)}},
        {R"([{"id":"e","kind":{"turnEnd":{"text":"","endedAt":60,"seconds":5e0}},"revision":0}])",
         {Item("e", Item::TurnEnd{5, 60, ""})}},
        // A key given twice: the last one counts, also for a case key of the kind.
        {R"([{"id":"a","id":"b","kind":{"user":{"_0":"x"},"user":{"_0":"y","_0":"z"}},)"
         R"("revision":1,"revision":2}])",
         {Item("b", Item::User{"z"}, 2)}},
        {R"([{"id":"t","kind":{"tool":{"title":"T","kind":"read","kind":null}},"revision":0}])",
         {Item("t", Item::Tool{"T", std::nullopt, std::nullopt})}},
        // Text that is not quite Unicode reads with replacement characters.
        {"[{\"id\":\"u\",\"kind\":{\"user\":{\"_0\":\"a\\ud800b\xff\"}},\"revision\":0}]",
         {Item("u", Item::User{"a\uFFFDb\uFFFD"})}},
        {R"([{"id":"n","kind":{"notice":{"_0":"\u00e9\ud83d\ude00"}},"revision":-3,)"
         R"("x":[18446744073709551616.5,-9007199254740992,true,null]}])",
         {Item("n", Item::Notice{"\u00e9\U0001F600"}, -3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decodeTranscript(c.json), c.items);
    }
}

TEST(TranscriptItem, RefusesBadInputAsAWholeWithATypedError)
{
    // Both arguments are raw JSON and are not quoted here, so a case can pass a kind such as {} or
    // a revision such as 1.5 or "0".
    auto item = [](const std::string& kind, const std::string& revision = "0") {
        return R"({"id":"i","kind":)" + kind + R"(,"revision":)" + revision + "}";
    };
    // Put ahead of a bad item, this shows that the index in the path counts from 0 and that the
    // items already read are not returned.
    const std::string good = item(R"({"user":{"_0":"fine"}})");
    // One message serves three faults: two known case keys, none at all, and only unknown ones
    // such as note, or User with its capital.
    const std::string keys = "Invalid number of keys found, expected one.";
    // The path runs from the outer array inwards: [0].kind.plan._0[1].priority is in the second
    // plan entry of the first item. A fault in the outermost value has no path, so {} gives the
    // message alone. A value of the wrong JSON type is a typeMismatch, an absent required key is
    // keyNotFound, and a value of the right type that cannot be used, such as the status "done" or
    // 2.5 seconds, is dataCorrupted.
    struct Case {
        std::string json;
        Reason reason;
        std::string what;
    } cases[] = {
        {"{}", Reason::typeMismatch, "expected an array, found an object"},
        {"[" + good + ",7]", Reason::typeMismatch, "[1]: expected an object, found a number"},
        {R"([{"kind":{"user":{"_0":"a"}},"revision":0}])", Reason::keyNotFound,
         "[0].id: key not found"},
        {R"([{"id":null,"kind":{"user":{"_0":"a"}},"revision":0}])", Reason::typeMismatch,
         "[0].id: expected a string, found null"},
        {R"([{"id":"i","revision":0}])", Reason::keyNotFound, "[0].kind: key not found"},
        {R"([{"id":"i","kind":{"user":{"_0":"a"}}}])", Reason::keyNotFound,
         "[0].revision: key not found"},
        {"[" + item(R"({"user":{"_0":"a"},"agent":{"_0":"b"}})") + "]", Reason::typeMismatch,
         "[0].kind: " + keys},
        {"[" + item("{}") + "]", Reason::typeMismatch, "[0].kind: " + keys},
        {"[" + item(R"({"note":{"_0":"a"}})") + "]", Reason::typeMismatch, "[0].kind: " + keys},
        {"[" + item(R"({"User":{"_0":"a"}})") + "]", Reason::typeMismatch, "[0].kind: " + keys},
        {"[" + item(R"("user")") + "]", Reason::typeMismatch,
         "[0].kind: expected an object, found a string"},
        {"[" + good + "," + item(R"({"agent":{"_0":3}})") + "]", Reason::typeMismatch,
         "[1].kind.agent._0: expected a string, found a number"},
        {"[" + item(R"({"notice":{}})") + "]", Reason::keyNotFound,
         "[0].kind.notice._0: key not found"},
        {"[" + item(R"({"tool":{"kind":"read"}})") + "]", Reason::keyNotFound,
         "[0].kind.tool.title: key not found"},
        {"[" + item(R"({"tool":{"title":"T","kind":"Switch_mode"}})") + "]",
         Reason::dataCorrupted, R"([0].kind.tool.kind: "Switch_mode" is not a tool kind)"},
        {"[" + item(R"({"tool":{"title":"T","status":"done"}})") + "]", Reason::dataCorrupted,
         R"([0].kind.tool.status: "done" is not a tool call status)"},
        {"[" + item(R"({"tool":{"title":"T","status":1}})") + "]", Reason::typeMismatch,
         "[0].kind.tool.status: expected a string, found a number"},
        {"[" + item(R"({"plan":{"_0":{}}})") + "]", Reason::typeMismatch,
         "[0].kind.plan._0: expected an array, found an object"},
        {"[" + item(R"({"plan":{"_0":[{"content":"c","status":"s","priority":"p"},)"
                    R"({"content":"c","status":"s"}]}})") +
             "]",
         Reason::keyNotFound, "[0].kind.plan._0[1].priority: key not found"},
        {"[" + item(R"({"turnEnd":{"seconds":1,"text":""}})") + "]", Reason::keyNotFound,
         "[0].kind.turnEnd.endedAt: key not found"},
        {"[" + item(R"({"turnEnd":{"seconds":1,"endedAt":"60","text":""}})") + "]",
         Reason::typeMismatch, "[0].kind.turnEnd.endedAt: expected a number, found a string"},
        {"[" + item(R"({"turnEnd":{"seconds":2.5,"endedAt":0,"text":""}})") + "]",
         Reason::dataCorrupted,
         "[0].kind.turnEnd.seconds: 2.5 is not a whole number in the 64-bit range"},
        {"[" + item(R"({"user":{"_0":"a"}})", "1.5") + "]", Reason::dataCorrupted,
         "[0].revision: 1.5 is not a whole number in the 64-bit range"},
        {"[" + item(R"({"user":{"_0":"a"}})", "1e300") + "]", Reason::dataCorrupted,
         "[0].revision: 1e+300 is not a whole number in the 64-bit range"},
        {"[" + item(R"({"user":{"_0":"a"}})", "\"0\"") + "]", Reason::typeMismatch,
         "[0].revision: expected an integer, found a string"},
        // A double holds 2^53 + 1 only as 2^53: refused rather than read as another counter.
        // Unread keys are still read as JSON.
        {"[" + item(R"({"user":{"_0":"a"},"x":[9007199254740993]})") + "]",
         Reason::dataCorrupted,
         "[0].kind.x[0]: 9007199254740993 cannot be held exactly as a number"},
        {R"([{"id":"i","kind":{"user":{"_0":"a"}},"revision":0,"x":)" +
             std::string(600, '[') + std::string(600, ']') + "}]",
         Reason::dataCorrupted, "the JSON nests deeper than 512 levels"},
        {"[" + item(R"({"user":{"_0":"a"}})", "9007199254740993") + "]", Reason::dataCorrupted,
         "[0].revision: 9007199254740993 cannot be held exactly as a number"},
        {"[" + item(R"({"turnEnd":{"seconds":18446744073709551615,"endedAt":0,"text":""}})") +
             "]",
         Reason::dataCorrupted,
         "[0].kind.turnEnd.seconds: 18446744073709551615 cannot be held exactly as a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            decodeTranscript(c.json);
            // Reached only when nothing was thrown; without it such a case would pass unchecked.
            // An exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "read";
        } catch (const TranscriptDecodingError& error) {
            EXPECT_EQ(error.reason(), c.reason);
            EXPECT_EQ(error.what(), c.what);
        }
    }
}

TEST(TranscriptItem, TextThatIsNotJSONIsDataCorrupted)
{
    // In turn: no text at all, an array left open, an array left open after a whole object, a
    // value with more text behind it, and a byte that is not UTF-8.
    for (const char* text : {"", "[", "[{\"id\":\"i\"}", "null x", "\xff"}) {
        SCOPED_TRACE(text);
        try {
            decodeTranscript(text);
            ADD_FAILURE() << "read";
        } catch (const TranscriptDecodingError& error) {
            EXPECT_EQ(error.reason(), Reason::dataCorrupted);
            // The text fails as a whole, before there is an item to point at, so the path is
            // empty. Only the start of the message is compared, which leaves room for details
            // after it.
            EXPECT_EQ(error.path(), "");
            EXPECT_TRUE(error.message().starts_with("the text is not JSON")) << error.message();
        }
    }
}

TEST(TranscriptItem, EqualityComparesEveryFieldAndRevealsKeepTheirOrder)
{
    // The next three comparisons each change one thing against this item: the revision, the tool's
    // kind, the id.
    Item tool("c#1", Item::Tool{"T", ToolKind::read, std::nullopt});
    EXPECT_NE(tool, Item("c#1", Item::Tool{"T", ToolKind::read, std::nullopt}, 1));
    EXPECT_NE(tool, Item("c#1", Item::Tool{"T", std::nullopt, std::nullopt}));
    EXPECT_NE(tool, Item("c#2", Item::Tool{"T", ToolKind::read, std::nullopt}));
    EXPECT_NE(Item("a", Item::User{"x"}), Item("a", Item::Agent{"x"}));
    // Times are compared without a tolerance: a millionth of a second makes two items differ.
    EXPECT_NE(Item("e", Item::TurnEnd{1, 60.5, ""}), Item("e", Item::TurnEnd{1, 60.500001, ""}));
    EXPECT_NE(Item("p", Item::Plan{{{"a", "b", "c"}}}), Item("p", Item::Plan{{{"a", "b", "d"}}}));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((TranscriptReveal{"i", {"a", "b"}}), (TranscriptReveal{"i", {"a", "b"}}));
    EXPECT_NE((TranscriptReveal{"i", {"a", "b"}}), (TranscriptReveal{"i", {"b", "a"}}));
}

// The store's full-text triggers read "$.id", "$.kind.user._0" and "$.kind.agent._0" of the
// stored array: this ties the written key names to them.
TEST(TranscriptItem, StoredFormIsFoundBySearchOfWhatWasSaid)
{
    // Declared before the store so that it is destroyed after it: locals go in reverse order, and
    // the database file lies in this folder.
    test::TemporaryFolder folder;
    ProjectStore store(folder / "tollin.sqlite");
    Project project = store.createProject("p", {"/p"});
    Conversation conversation = store.createConversation(project.id, "c", "Codex");
    // The thought and the notice share a word that the other two items lack, so the last search
    // shows whether these kinds are left out.
    store.saveTranscript(
        conversation.id,
        encodeTranscript({Item("item-1", Item::User{"please tune the warmup schedule"}),
                          Item("m#2", Item::Agent{"The checkpoint is frozen now."}, 4),
                          Item("thought-m#3", Item::Thought{"marmalade"}),
                          Item("item-4", Item::Notice{"marmalade"})}));

    EXPECT_EQ(store.searchSaid({"warmup"}),
              (std::vector<SaidMatch>{
                  {conversation.id, "item-1", "please tune the warmup schedule"}}));
    // "froz" finds "frozen": a search word also matches the start of a longer one. The match
    // carries the item's id and its whole text.
    EXPECT_EQ(store.searchSaid({"checkpoint", "froz"}),
              (std::vector<SaidMatch>{
                  {conversation.id, "m#2", "The checkpoint is frozen now."}}));
    EXPECT_TRUE(store.searchSaid({"marmalade"}).empty());
}

} // namespace
} // namespace tollin
