/*
 * Plays sequences of steps against a transcript and compares both the change each step reports and
 * the items left at the end. A step is a stored function taking the transcript, so scenarios are
 * plain tables whose steps run in order on one transcript. That transcript holds state beyond its
 * items, such as which message is still open and which item a tool call id stands for, and many
 * scenarios turn on what closes, reuses or forgets it. Further tests reload stored items, run
 * random streams through encoding and decoding, and check that held copies of the item list keep
 * their contents.
 */
#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "ItemPrinting.h"
#include "Transcript.h"

namespace tollin {

namespace {

using Item = TranscriptItem;
using Change = Transcript::Change;
using Step = std::function<Change(Transcript&)>;

std::optional<std::string> noID;

// The factory comes in as a function pointer, so the three chunk kinds share one body. Text and id
// are captured by value: the step runs after the arguments are gone, and may run more than once.
Step chunk(SessionUpdate (*make)(ContentChunk), std::string text, std::optional<std::string> id)
{
    return [=](Transcript& t) {
        return t.apply(make(ContentChunk{ContentBlock::text(text), id}));
    };
}
Step agent(std::string text, std::optional<std::string> id = noID)
{
    return chunk(&SessionUpdate::agentMessageChunk, std::move(text), std::move(id));
}
Step thought(std::string text, std::optional<std::string> id = noID)
{
    return chunk(&SessionUpdate::agentThoughtChunk, std::move(text), std::move(id));
}
Step userChunk(std::string text, std::optional<std::string> id = noID)
{
    return chunk(&SessionUpdate::userMessageChunk, std::move(text), std::move(id));
}
Step link(std::optional<std::string> id = noID)
{
    return [=](Transcript& t) {
        return t.apply(SessionUpdate::agentMessageChunk(
            ContentChunk{ContentBlock::resourceLink("file:///a.py", "a.py"), id}));
    };
}
// An announcement carries the whole tool, so a kind or status left out here clears the one the
// item had.
Step call(std::string id, std::string title, std::optional<ToolKind> kind = std::nullopt,
          std::optional<ToolCallStatus> status = std::nullopt)
{
    return [=](Transcript& t) {
        return t.apply(SessionUpdate::toolCall(ToolCall{id, title, kind, status, {}, {}}));
    };
}
// Unlike in call, a field left as nullopt means not sent, and an existing item keeps what it had.
Step update(std::string id, std::optional<std::string> title,
            std::optional<ToolKind> kind = std::nullopt,
            std::optional<ToolCallStatus> status = std::nullopt)
{
    return [=](Transcript& t) {
        return t.apply(
            SessionUpdate::toolCallUpdate(ToolCallUpdate{id, title, kind, status, {}, {}}));
    };
}
Step plan(std::vector<PlanEntry> entries)
{
    return [=](Transcript& t) { return t.apply(SessionUpdate::plan(entries)); };
}
Step prompt(std::string text)
{
    return [=](Transcript& t) { return t.appendUser(text); };
}
Step notice(std::string text)
{
    return [=](Transcript& t) { return t.notice(text); };
}
// The 60.5 is fixed here and repeated in ended, so the turn end a step makes can compare equal to
// the expected one.
Step endTurn(double seconds)
{
    return [=](Transcript& t) { return t.endTurn(seconds, 60.5); };
}
Step settle()
{
    return [](Transcript& t) { return t.settleToolCalls(); };
}
Step configOptions()
{
    return [](Transcript& t) { return t.apply(SessionUpdate::configOptions({})); };
}
Step availableCommands()
{
    return [](Transcript& t) { return t.apply(SessionUpdate::availableCommands({})); };
}
Step unknownUpdate()
{
    return [](Transcript& t) { return t.apply(SessionUpdate::unknown("usage_update", {})); };
}

Change ins(std::size_t i) { return Change::inserted(i); }
Change upd(std::size_t i) { return Change::updated(i); }
const Change none = Change::none();

// Seconds are whole here although the step passes a double: the fraction is cut off, so 2.9 is
// expected as 2 and 0.5 as 0.
Item::TurnEnd ended(std::int64_t seconds, std::string text)
{
    return Item::TurnEnd{seconds, 60.5, std::move(text)};
}

// The change at each index is what the step at that index returns, so both lists must have the
// same length; items is the full list after the last step.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<Change> changes;
    std::vector<Item> items;
};

// Takes the transcript by value, so a caller's own one is not altered; without one the scenario
// starts empty.
void play(const Scenario& s, Transcript transcript = {})
{
    SCOPED_TRACE(s.name);
    std::vector<Change> changes;
    for (const Step& step : s.steps)
        changes.push_back(step(transcript));
    EXPECT_EQ(changes, s.changes);
    EXPECT_EQ(transcript.items(), s.items);
}

// Ids are made from the message or tool call id, a # and a number that counts all items so far, or
// from item- and the number where no id was sent. So message m, tool call c and message m again
// give m#1, c#2 and m#3. Thoughts and user chunks with an id put thought- or user- before it. The
// last value of an expected item is its revision, 0 when left out and one higher for each change:
// three chunks in one item make revision 2.
TEST(Transcript, FoldsUpdatesIntoItems)
{
    const auto read = ToolKind::read;
    const auto done = ToolCallStatus::completed;
    const auto failed = ToolCallStatus::failed;
    const PlanEntry a{"Read", "completed", "high"}, b{"Run", "pending", "low"};
    // A chunk grows the last appended item only if kind and message id match; an update to an
    // existing tool appends nothing, so the message stays open. A turn's text joins the agent
    // messages after the last user item with two newlines, or all of them if there is no user
    // item. Empty ones count too: A, an empty text and C give A, four newlines, C. Infinite
    // lengths become 0, while the finite 1e300 is capped at 9007199254740992.
    const Scenario scenarios[] = {
        {"chunks of one message grow one item",
         {agent("Hel", "m"), agent("lo", "m")},
         {ins(0), upd(0)},
         {Item("m#1", Item::Agent{"Hello"}, 1)}},
        {"a thought and a message with one message id are two items",
         {thought("hm", "m"), agent("yes", "m")},
         {ins(0), ins(1)},
         {Item("thought-m#1", Item::Thought{"hm"}), Item("m#2", Item::Agent{"yes"})}},
        {"the person's chunks",
         {userChunk("a", "u"), userChunk("b", "u"), userChunk("c", "v")},
         {ins(0), upd(0), ins(1)},
         {Item("user-u#1", Item::User{"ab"}, 1), Item("user-v#2", Item::User{"c"})}},
        {"chunks without a message id extend one item until another is appended",
         {agent("a"), agent("b"), agent("c"), notice("n"), agent("d")},
         {ins(0), upd(0), upd(0), ins(1), ins(2)},
         {Item("item-1", Item::Agent{"abc"}, 2), Item("item-2", Item::Notice{"n"}),
          Item("item-3", Item::Agent{"d"})}},
        {"a message id against none starts a new item",
         {agent("a"), agent("b", "m"), agent("c")},
         {ins(0), ins(1), ins(2)},
         {Item("item-1", Item::Agent{"a"}), Item("m#2", Item::Agent{"b"}),
          Item("item-3", Item::Agent{"c"})}},
        {"a tool call closes the message; its id comes back with a new number",
         {agent("a", "m"), call("c", "Read"), agent("b", "m")},
         {ins(0), ins(1), ins(2)},
         {Item("m#1", Item::Agent{"a"}), Item("c#2", Item::Tool{"Read"}),
          Item("m#3", Item::Agent{"b"})}},
        {"a chunk that is not text changes nothing, not even the open stream",
         {agent("a", "m"), link("m"), link(), agent("b", "m")},
         {ins(0), none, none, upd(0)},
         {Item("m#1", Item::Agent{"ab"}, 1)}},
        {"updates the transcript does not fold change nothing",
         {agent("a", "m"), configOptions(), availableCommands(), unknownUpdate(), agent("b", "m")},
         {ins(0), none, none, none, upd(0)},
         {Item("m#1", Item::Agent{"ab"}, 1)}},
        {"an update for an unknown call makes its item, titled with the id",
         {update("c", std::nullopt, read, failed)},
         {ins(0)},
         {Item("c#1", Item::Tool{"c", read, failed})}},
        {"a repeated announcement replaces the tool wholly and leaves the message open",
         {call("c", "Read", read, done), agent("a", "m"), call("c", "Read again"),
          agent("b", "m")},
         {ins(0), ins(1), upd(0), upd(1)},
         {Item("c#1", Item::Tool{"Read again"}, 1), Item("m#2", Item::Agent{"ab"}, 1)}},
        {"an update merges only the fields it carries",
         {call("c", "Read", read), update("c", std::nullopt, std::nullopt, done),
          update("c", "Read a.py")},
         {ins(0), upd(0), upd(0)},
         {Item("c#1", Item::Tool{"Read a.py", read, done}, 2)}},
        {"an update reaches its tool wherever it stands",
         {call("c", "Run"), agent("a"), call("d", "Read"),
          update("c", std::nullopt, std::nullopt, failed)},
         {ins(0), ins(1), ins(2), upd(0)},
         {Item("c#1", Item::Tool{"Run", std::nullopt, failed}, 1), Item("item-2", Item::Agent{"a"}),
          Item("d#3", Item::Tool{"Read"})}},
        {"two plans in a row are one plan item",
         {plan({a}), plan({a, b})},
         {ins(0), upd(0)},
         {Item("item-1", Item::Plan{{a, b}}, 1)}},
        {"a plan after another item starts a new plan item",
         {plan({a}), agent("x"), plan({b}), plan({})},
         {ins(0), ins(1), ins(2), upd(2)},
         {Item("item-1", Item::Plan{{a}}), Item("item-2", Item::Agent{"x"}),
          Item("item-3", Item::Plan{}, 1)}},
        {"a turn takes the agent's texts since the person spoke",
         {prompt("go"), agent("A", "m"), call("c", "Read"), thought("t"), agent("B", "n"),
          endTurn(2.9)},
         {ins(0), ins(1), ins(2), ins(3), ins(4), ins(5)},
         {Item("item-1", Item::User{"go"}), Item("m#2", Item::Agent{"A"}),
          Item("c#3", Item::Tool{"Read"}), Item("item-4", Item::Thought{"t"}),
          Item("n#5", Item::Agent{"B"}), Item("item-6", ended(2, "A\n\nB"))}},
        {"a turn right after the prompt has no text",
         {agent("before"), prompt("go"), endTurn(0.5)},
         {ins(0), ins(1), ins(2)},
         {Item("item-1", Item::Agent{"before"}), Item("item-2", Item::User{"go"}),
          Item("item-3", ended(0, ""))}},
        {"without a user item the walk covers everything, earlier turn ends included",
         {agent("A"), endTurn(1), agent(""), agent("C", "m"), endTurn(61)},
         {ins(0), ins(1), ins(2), ins(3), ins(4)},
         {Item("item-1", Item::Agent{"A"}), Item("item-2", ended(1, "A")),
          Item("item-3", Item::Agent{""}), Item("m#4", Item::Agent{"C"}),
          Item("item-5", ended(61, "A\n\n\n\nC"))}},
        {"a turn length that is negative or not finite counts as 0",
         {endTurn(-3), endTurn(std::nan("")), endTurn(INFINITY), endTurn(-INFINITY),
          endTurn(1e300)},
         {ins(0), ins(1), ins(2), ins(3), ins(4)},
         {Item("item-1", ended(0, "")), Item("item-2", ended(0, "")), Item("item-3", ended(0, "")),
          Item("item-4", ended(0, "")), Item("item-5", ended(9007199254740992, ""))}},
    };
    for (const Scenario& s : scenarios)
        play(s);
}

// A transcript built from stored items takes the next number from their count or from the highest
// number in their ids, whichever is larger: two items with x#9 among them continue at 10. Numbers
// too large to have been counted to are ignored, so the pair ending in 9223372036854775807 and
// 99999999999999999999 continues at 3. The first of these is the largest signed 64-bit value and
// could not be raised by one.
TEST(Transcript, ContinuesStoredItems)
{
    // Ten items, two of them tools: the next id follows the count.
    std::vector<Item> stored;
    for (int i = 1; i <= 10; ++i)
        stored.emplace_back("item-" + std::to_string(i), Item::Notice{"n"});
    // Starts at revision 5 so that the update must carry on from the stored value, giving 6, and
    // not begin again at 0.
    stored[3] = Item("idA#4", Item::Tool{"A"}, 5);
    stored[6] = Item("idB#7", Item::Tool{"B"});
    stored[9] = Item("m#10", Item::Agent{"last"});
    std::vector<Item> items = stored;
    items[3] = Item("idA#4", Item::Tool{"A", std::nullopt, ToolCallStatus::completed}, 6);
    items[6] = Item("idB#7", Item::Tool{"B2"}, 1);
    items.emplace_back("item-11", Item::User{"u"});
    items.emplace_back("m#12", Item::Agent{"x"});
    play({"stored tools are found again and a stored message stays closed",
          {update("idA", std::nullopt, std::nullopt, ToolCallStatus::completed), call("idB", "B2"),
           prompt("u"), agent("x", "m")},
          {upd(3), upd(6), ins(10), ins(11)},
          items},
         Transcript(stored));

    // A tool call id may itself hold "#": only the number after the last one is cut off.
    play({"a tool call id holding #",
          {update("call#x", "Read")},
          {upd(0)},
          {Item("call#x#1", Item::Tool{"Read"}, 1)}},
         Transcript({Item("call#x#1", Item::Tool{"T"})}));

    // Hand-edited or merged items can hold numbers past the count: no id is handed out twice.
    play({"numbers past the count",
          {prompt("b"), call("c", "T")},
          {ins(2), ins(3)},
          {Item("item-1", Item::User{"a"}), Item("x#9", Item::Agent{"b"}),
           Item("item-10", Item::User{"b"}), Item("c#11", Item::Tool{"T"})}},
         Transcript({Item("item-1", Item::User{"a"}), Item("x#9", Item::Agent{"b"})}));

    // Numbers no transcript could have counted to are left to the count.
    play({"numbers beyond counting",
          {prompt("b")},
          {ins(2)},
          {Item("item-9223372036854775807", Item::User{"a"}), Item("x#99999999999999999999",
                                                                   Item::User{"a"}),
           Item("item-3", Item::User{"b"})}},
         Transcript({Item("item-9223372036854775807", Item::User{"a"}),
                     Item("x#99999999999999999999", Item::User{"a"})}));
}

// A new session of the agent names its tool calls afresh: an id used again makes a new item,
// which later updates of that id then reach; the calls before stay as they were.
TEST(Transcript, ANewSessionsToolCallIdsReachOnlyItsOwnCalls)
{
    const auto done = ToolCallStatus::completed, running = ToolCallStatus::inProgress;
    // The step reports no change whatever the call does; that the earlier items are untouched is
    // shown by the comparison of items at the end.
    const Step forget = [](Transcript& t) {
        t.forgetToolCallIds();
        return Change::none();
    };
    const std::vector<Item> earlier = {Item("t1#1", Item::Tool{"Read a.py", ToolKind::read, done}),
                                       Item("item-2", Item::TurnEnd{3, 10, ""})};
    std::vector<Item> items = earlier;
    // The second t1 gets number 3 as the third item, and revision 1 because the completing update
    // reaches it and not t1#1, which has the same call id.
    items.emplace_back("t1#3", Item::Tool{"Run", ToolKind::execute, done}, 1);
    items.emplace_back("t2#4", Item::Tool{"t2", std::nullopt, running});
    const std::vector<Step> steps = {forget, call("t1", "Run", ToolKind::execute, running),
                                     update("t1", std::nullopt, std::nullopt, done),
                                     update("t2", std::nullopt, std::nullopt, running)};
    const std::vector<Change> changes = {none, ins(2), upd(2), ins(3)};
    play({"stored calls", steps, changes, items}, Transcript(earlier));
    // The same two items as in earlier, but built by steps: here the transcript learned the call
    // id from a live call and not from stored items, and forgetting must cover both.
    Transcript live;
    for (const Step& step : {call("t1", "Read a.py", ToolKind::read, running),
                             update("t1", std::nullopt, std::nullopt, done)})
        step(live);
    live.endTurn(3, 10);
    std::vector<Item> liveItems = items;
    // The live call was announced and then updated, so its revision is 1 where the stored one has
    // 0; otherwise the outcome is the same.
    liveItems[0].revision = 1;
    play({"calls of this run of the program", steps, changes, liveItems}, live);
}

// A turn that is over leaves none of its tool calls going; what they ended with stays.
TEST(Transcript, SettlingLeavesNoToolCallGoing)
{
    const auto exec = ToolKind::execute;
    const auto pending = ToolCallStatus::pending, running = ToolCallStatus::inProgress;
    const auto done = ToolCallStatus::completed, failed = ToolCallStatus::failed;
    // Settling removes a pending or running status and keeps completed, failed or absent ones. It
    // reports one change even if several items changed: d at index 2 and f at index 5 both get a
    // new revision, but only index 2 is named, so a caller cannot take the items after it as
    // unchanged.
    const Scenario scenarios[] = {
        {"pending and running calls lose their status; the first changed is named",
         {agent("a", "m"), call("c", "Run", exec, done), call("d", "Read", std::nullopt, running),
          call("e", "Edit", std::nullopt, failed), call("f", "Ask", std::nullopt, pending),
          call("g", "Plain"), settle()},
         {ins(0), ins(1), ins(2), ins(3), ins(4), ins(5), upd(2)},
         {Item("m#1", Item::Agent{"a"}), Item("c#2", Item::Tool{"Run", exec, done}),
          Item("d#3", Item::Tool{"Read"}, 1), Item("e#4", Item::Tool{"Edit", std::nullopt, failed}),
          Item("f#5", Item::Tool{"Ask"}, 1), Item("g#6", Item::Tool{"Plain"})}},
        {"nothing going changes nothing and leaves the message open",
         {agent("a", "m"), call("c", "Run", exec, done), agent("b"), settle(), agent("c")},
         {ins(0), ins(1), ins(2), none, upd(2)},
         {Item("m#1", Item::Agent{"a"}), Item("c#2", Item::Tool{"Run", exec, done}),
          Item("item-3", Item::Agent{"bc"}, 1)}},
        {"an update that comes late still applies",
         {call("c", "Run", exec, running), settle(), update("c", std::nullopt, std::nullopt, done)},
         {ins(0), upd(0), upd(0)},
         {Item("c#1", Item::Tool{"Run", exec, done}, 2)}},
    };
    for (const Scenario& s : scenarios)
        play(s);

    // Stored items may repeat a tool call id; every one of them is settled.
    play({"stored calls with one id",
          {settle()},
          {upd(0)},
          {Item("c#1", Item::Tool{"Run"}, 1), Item("c#2", Item::Tool{"Run"}, 1)}},
         Transcript({Item("c#1", Item::Tool{"Run", std::nullopt, running}),
                     Item("c#2", Item::Tool{"Run", std::nullopt, pending})}));
}

// Random streams of updates, with few message and tool call ids (some holding "#"), folded,
// stored, read back and continued: ids stay unique, a tool call keeps one item, and every
// change names a valid item; a copy of the items taken before a change keeps them, sharing all
// but the changed one.
TEST(Transcript, IdsStayUniqueAcrossReloadsOfRandomStreams)
{
    const std::vector<std::optional<std::string>> messageIds = {std::nullopt, "m", "n#2", "item"};
    // Call c as the first item is c#1, and call c#1 as the fourth is c#1#4; cutting at the last #
    // gives back c and c#1, so the two do not mix.
    const std::vector<std::string> toolIds = {"c", "c#1", "d#", "#", "item-3"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Draws an index from 0 to n - 1; n must not be 0, as the unsigned subtraction would wrap
        // to a huge bound.
        auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        // The checks below would not hold with settling or forgetting in the mix: settling can
        // change several items under one reported index, and forgetting allows a second item for
        // the same tool call id.
        auto randomStep = [&]() -> Step {
            std::optional<std::string> mid = messageIds[pick(messageIds.size())];
            std::string tid = toolIds[pick(toolIds.size())];
            switch (pick(10)) {
            case 0: return agent("a", mid);
            case 1: return thought("t", mid);
            case 2: return userChunk("u", mid);
            case 3: return call(tid, "T", ToolKind::read);
            case 4: return update(tid, std::nullopt, std::nullopt, ToolCallStatus::completed);
            case 5: return plan({{"p", "pending", "low"}});
            case 6: return prompt("p");
            case 7: return notice("n");
            case 8: return endTurn(1.5);
            default: return agent("a", mid);
            }
        };
        Transcript transcript;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 60; ++i) {
                // A copy taken before, as the table holds one: the change must not reach it,
                // and every item it did not change stays shared with it.
                const TranscriptItems held = transcript.items();
                // A separate vector of values: if a change leaked through shared storage into
                // held, held would differ from this one.
                std::vector<Item> before = held.copy();
                Change change = randomStep()(transcript);
                const auto& after = transcript.items();
                ASSERT_EQ(held, before);
                // For an insertion the index equals the old size, so no k matches it and all
                // earlier items must still be shared.
                for (std::size_t k = 0; k < before.size(); ++k)
                    if (change.change == Change::Case::none || k != change.index) {
                        EXPECT_TRUE(after.sharesItem(k, held, k)) << "item " << k;
                    }
                if (change.change == Change::Case::inserted) {
                    ASSERT_EQ(change.index, before.size());
                    ASSERT_EQ(after.size(), before.size() + 1);
                    EXPECT_EQ(after.back().revision, 0);
                } else if (change.change == Change::Case::updated) {
                    ASSERT_LT(change.index, before.size());
                    ASSERT_EQ(after.size(), before.size());
                    EXPECT_EQ(after[change.index].revision, before[change.index].revision + 1);
                    EXPECT_EQ(after[change.index].id(), before[change.index].id());
                } else {
                    EXPECT_EQ(after, before);
                }
            }
            // Unique ids, and one tool item per tool call id (the id before its last "#").
            std::set<std::string> ids, calls;
            for (const Item& item : transcript.items()) {
                EXPECT_TRUE(ids.insert(item.id()).second) << "twice: " << item.id();
                if (std::holds_alternative<Item::Tool>(item.kind)) {
                    // Only the last # separates the number: for d##5 the call id is d#.
                    std::string call = item.id().substr(0, item.id().rfind('#'));
                    EXPECT_TRUE(calls.insert(call).second) << "two tool items: " << item.id();
                }
            }
            // Goes through the stored form and back; the items must come out equal, as the next
            // round builds on the result.
            std::vector<Item> stored =
                decodeTranscript(encodeTranscript(transcript.items().copy()));
            ASSERT_EQ(stored, transcript.items());
            // The new transcript gets nothing but the items, so it has to recover the tool call
            // ids and the next number from them.
            transcript = Transcript(std::move(stored));
        }
    }
}

// A message of megabytes streamed while the table holds the last revision: each chunk's copy,
// made into fresh memory of its own (large pages past a few megabytes), holds the whole text and
// the chunk, and the revision held stays as it was.
TEST(TranscriptItems, AMessageOfMegabytesStreamedWhileHeldLeavesTheHeldRevisionAlone)
{
    // This is 4,094,304 bytes, just below 4 MiB. With chunks of 65,536 bytes the first copy stays
    // under that mark at 4,159,840 and the second passes it at 4,225,376, so both sides are
    // covered.
    std::string text((4u << 20) - 100000, 'a');
    TranscriptItems items(std::vector<Item>{{"long", Item::Agent{text}}});
    for (char chunk = 'b'; chunk < 'f'; ++chunk) {
        // Declared inside the loop: it shares the item until appendText runs and is gone before
        // the next round, so no copy holds the item after the loop.
        const TranscriptItems held = items;
        const std::string part(64u << 10, chunk);
        items.appendText(0, part);
        EXPECT_FALSE(items.sharesItem(0, held, 0));
        EXPECT_EQ(*messageText(held[0].kind), text);
        text += part;
        EXPECT_EQ(*messageText(items[0].kind), text);
    }
    // Held by nobody else, the item grows in place.
    const Item* before = &items[0];
    items.appendText(0, "end");
    EXPECT_EQ(&items[0], before);
    EXPECT_EQ(*messageText(items[0].kind), text + "end");
}

} // namespace
} // namespace tollin
