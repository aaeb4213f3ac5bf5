// The workspace with real agents: the scripted agent on the official ACP SDK plays every agent,
// and, end to end, starts the built tollin-tools from the entry it was given through the official
// MCP client.
#include "GitSandbox.h"
#include "Ids.h"
#include "ScriptedAgent.h"
#include "WorkspaceFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

namespace tollin {
namespace {

using State = SessionModel::State;
using Screen = Workspace::Screen;
using test::answer;
using test::logged;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

JSONValue capabilities(JSONValue::Object session, bool load = false)
{
    return JSONValue::object({{"protocolVersion", 1},
                              {"agentCapabilities",
                               JSONValue::object({{"loadSession", load},
                                                  {"sessionCapabilities", std::move(session)}})}});
}

JSONValue play(JSONValue initialize, JSONValue::Object answers)
{
    return JSONValue::object(
        {{"initialize", std::move(initialize)}, {"answers", JSONValue(std::move(answers))}});
}

JSONValue opened(const std::string& id)
{
    return JSONValue::array({answer(JSONValue::object({{"sessionId", id}}))});
}

const JSONValue kTurn = JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}))});

// One page of "session/list"; another follows when there is a next cursor.
JSONValue page(const std::vector<SessionInfo>& sessions,
               std::optional<std::string> next = std::nullopt)
{
    JSONValue::Array list;
    for (const SessionInfo& info : sessions)
        list.push_back(info.toJSON());
    JSONValue::Object result{{"sessions", list}};
    if (next)
        result["nextCursor"] = *next;
    return answer(result);
}

JSONValue listed(const std::vector<SessionInfo>& sessions)
{
    return JSONValue::array({page(sessions)});
}

// Node starts slowly on a busy machine.
constexpr int kPatience = 30000;

// The lab tools servers alive (not yet ended) that serve the database at `db`.
int toolServersServing(const std::filesystem::path& db)
{
    auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // The arguments, each ended by a NUL: "mcp" and the database's path among them.
        const std::string arguments = read(entry.path() / "cmdline");
        if (arguments.find(std::string(1, '\0') + "mcp" + '\0') == std::string::npos ||
            arguments.find(db.string() + '\0') == std::string::npos)
            continue;
        // A process that ended but that nobody has reaped yet is no server.
        const std::string stat = read(entry.path() / "stat");
        const std::size_t name = stat.rfind(')');
        if (name != std::string::npos && stat.size() > name + 2 && stat[name + 2] != 'Z')
            ++count;
    }
    return count;
}

// Whether the agent's process ends while the main thread goes on with its events.
bool endsWhileEventsRun(AgentProcess& process)
{
    std::future<int> exited = std::async(std::launch::async, [&] { return process.waitForExit(); });
    const bool ended = test::processEventsUntil(
        [&] { return exited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        kPatience);
    if (!ended)
        process.terminate();
    return ended;
}

// A workspace whose every agent is one scripted agent.
struct Live : test::WorkspaceFixture {
    explicit Live(const JSONValue& scenario, std::optional<std::filesystem::path> tools = {})
        : script(scenario)
    {
        make(scripted(std::move(tools)));
    }

    // A workspace whose every agent is the scripted one, as a later start of the application
    // makes it again.
    Options scripted(std::optional<std::filesystem::path> tools = {}) const
    {
        Options options;
        options.startsAgents = true;
        options.harness = script.harness("Scripted");
        options.harnesses = {options.harness};
        options.environment = script.environment();
        options.tools = std::move(tools);
        return options;
    }

    ~Live()
    {
        std::vector<std::shared_ptr<AgentProcess>> processes;
        for (const auto& [id, session] : workspace->sessions())
            if (session->process())
                processes.push_back(session->process());
        workspace->closeAll();
        for (const auto& process : processes)
            process->waitForExit();
        test::processEventsUntil([] { return false; }, 100);
    }

    bool settles(SessionModel* session)
    {
        return test::processEventsUntil([&] {
            auto is = session->state().is();
            return (is == State::Case::idle && session->sessionId()) ||
                   is == State::Case::failed || is == State::Case::ended;
        }, kPatience);
    }

    // Three conversations of one project, the first on screen, each with its session settled;
    // fewer when one does not settle.
    std::vector<std::pair<Conversation, SessionModel*>> threeSessions()
    {
        Project p = project("P");
        std::vector<std::pair<Conversation, SessionModel*>> sessions;
        for (const char* title : {"A", "B", "C"})
            sessions.emplace_back(conversation(p, title, "Scripted"), nullptr);
        workspace->reload();
        workspace->navigate(Screen::conversation(sessions[0].first.id));
        sessions[0].second = workspace->existingSession(sessions[0].first.id);
        for (auto& [conversation, session] : sessions) {
            if (!session)
                session = workspace->session(conversation.id);
            if (!session || !settles(session))
                return {};
        }
        return sessions;
    }

    // The conversation shown, and its session once settled; none when it does not settle.
    SessionModel* show(const Conversation& conversation)
    {
        workspace->reload();
        workspace->navigate(Screen::conversation(conversation.id));
        SessionModel* session = workspace->existingSession(conversation.id);
        return session && settles(session) ? session : nullptr;
    }

    // The conversation shown, its session given a second for each handshake step once its agent
    // runs (node starts slowly on a busy machine); none when the agent does not start.
    SessionModel* showImpatiently(const Conversation& conversation)
    {
        using namespace std::chrono_literals;
        workspace->reload();
        workspace->navigate(Screen::conversation(conversation.id));
        SessionModel* session = workspace->existingSession(conversation.id);
        if (!session || !reaches("initialize"))
            return nullptr;
        session->setHandshakeTimeout(1s);
        return session;
    }

    bool reaches(std::string_view method, std::size_t count = 1)
    {
        return test::processEventsUntil(
            [&] { return script.received(method).size() >= count; }, kPatience);
    }

    // The environment of the one tool server the agent was given in its first call of the method;
    // none when there was no such call or not one server.
    std::optional<std::vector<EnvVariable>> toolServerEnvironment(std::string_view method) const
    {
        const std::vector<JSONValue> calls = script.received(method);
        const JSONValue* params = calls.empty() ? nullptr : calls.front().member("params");
        const JSONValue* servers = params ? params->member("mcpServers") : nullptr;
        if (!servers || !servers->asArray() || servers->asArray()->size() != 1)
            return std::nullopt;
        return McpServerStdio::fromJSON(servers->asArray()->front()).env;
    }

    test::AgentScript script;
};

TEST(WorkspacePeer, SessionNewCarriesTheServerEntryAndThePromptWhenAnnounced)
{
    for (bool announces : {true, false}) {
        SCOPED_TRACE(announces);
        JSONValue::Object session;
        if (announces)
            session["systemPrompt"] = JSONValue::object({});
        Live live(play(capabilities(session), {{"session/new", opened("s1")}}),
                  std::filesystem::path("/opt/tollin/tollin-tools"));
        test::LogCapture log;
        Project p = live.project("P");
        Conversation c = live.conversation(p);
        live.workspace->reload();
        live.workspace->logsAgentTraffic = true;
        live.workspace->settingsFile = live.folder / "settings.toml";
        live.workspace->toolSecrets = [] {
            return Workspace::Secrets{{"OPENALEX_API_KEY", "oa-secret-key"},
                                      {"HF_TOKEN", "hf_secret_token"}};
        };
        live.workspace->navigate(Screen::conversation(c.id));
        SessionModel* model = live.workspace->existingSession(c.id);
        ASSERT_TRUE(model);
        ASSERT_TRUE(live.settles(model));
        ASSERT_EQ(model->sessionId(), "s1");

        const JSONValue params = *live.script.received("session/new").at(0).member("params");
        JSONValue::Array expected;
        for (const McpServerStdio& server : live.workspace->mcpServers(p, c.id))
            expected.push_back(server.toJSON());
        EXPECT_EQ(*params.member("mcpServers"), JSONValue(expected));
        EXPECT_EQ(expected.size(), 1u);
        EXPECT_EQ(params.member("systemPrompt") != nullptr, announces);
        if (announces) {
            EXPECT_EQ(*params.member("systemPrompt"),
                      SystemPrompt::appending(*live.workspace->systemPrompt()).toJSON());
        }
        // The agent's session id is kept with the conversation.
        EXPECT_EQ(live.workspace->conversation(c.id)->agentSessionID, "s1");
        // The traffic is logged, the secrets are not.
        const std::string lines = logged();
        EXPECT_THAT(lines, HasSubstr("session/new"));
        EXPECT_THAT(lines, Not(HasSubstr("hf_secret_token")));
        EXPECT_THAT(lines, Not(HasSubstr("oa-secret-key")));
    }
}

// The person's words and the agent's, in order, as one text.
std::string spoken(const SessionModel& session)
{
    std::string text;
    for (const TranscriptItem& item : session.transcript().items()) {
        if (const auto* user = std::get_if<TranscriptItem::User>(&item.kind))
            text += "[" + user->text + "]";
        else if (const auto* agent = std::get_if<TranscriptItem::Agent>(&item.kind))
            text += agent->text;
    }
    return text;
}

// A quit while the agent is halfway through its answer stores what came so far, with the
// prompt: the next start shows both, and no turn runs there.
TEST(WorkspacePeer, AQuitDuringATurnKeepsWhatStreamedForTheNextStart)
{
    const JSONValue halfway =
        answer(JSONValue::object({{"stopReason", "end_turn"}}),
               {test::textUpdate("Half an answer"), JSONValue::object({{"silent", true}})});
    Live live(play(capabilities({}), {{"session/new", opened("s1")},
                                      {"session/prompt", JSONValue::array({halfway})}}));
    Project p = live.project("P");
    Conversation c = live.conversation(p, "Talk", "Scripted");
    SessionModel* model = live.show(c);
    ASSERT_TRUE(model);
    model->send("Explain");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return spoken(*model) == "[Explain]Half an answer"; }, kPatience));
    ASSERT_EQ(model->state().is(), State::Case::running);
    std::shared_ptr<AgentProcess> process = model->process();

    live.workspace->closeAll();
    process->waitForExit();
    live.workspace.reset();

    live.make(live.scripted());
    SessionModel* restarted = live.show(c);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(spoken(*restarted), "[Explain]Half an answer");
    EXPECT_NE(restarted->state().is(), State::Case::running);
}

// A project folder missing when its conversation opens (a disk not mounted yet) fails that start
// only: the project and the conversation stay, and once the folder is back, opening the
// conversation again starts its agent there.
TEST(WorkspacePeer, AProjectFolderBackAfterAFailedStartIsUsedWhenShownAgain)
{
    Live live(play(capabilities({}), {{"session/new", opened("s1")}}));
    Project p = live.project("P");
    Conversation c = live.conversation(p, "Talk", "Scripted");
    const std::filesystem::path folder = p.folders.front();
    const std::filesystem::path away = live.folder / "away";
    std::filesystem::rename(folder, away);

    SessionModel* model = live.show(c);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->state().is(), State::Case::failed);
    EXPECT_THAT(model->state().failure()->message, HasSubstr(folder.string() + " is gone"));
    EXPECT_TRUE(live.script.received("initialize").empty());
    EXPECT_EQ(live.store->projects().size(), 1u);
    EXPECT_EQ(live.store->conversations(p.id).size(), 1u);

    std::filesystem::rename(away, folder);
    SessionModel* again = live.show(c);
    ASSERT_EQ(again, model);
    EXPECT_EQ(model->state(), State::idle());
    EXPECT_EQ(model->sessionId(), "s1");
}

TEST(WorkspacePeer, PastSessionsNoConversationHoldsAreOffered)
{
    test::TemporaryFolder here;
    const std::string work = here.path().string();
    const SessionInfo fresh{"s-new", work, std::nullopt, std::nullopt};
    const SessionInfo archivedElsewhere{"s-archived", work, "Old", std::nullopt};
    const SessionInfo one{"past-1", work, "Tune the LR", "2024-05-01T12:30:00.250Z"};
    const SessionInfo two{"past-2", work, std::nullopt, "yesterday"};
    const JSONValue canList = capabilities({{"list", JSONValue::object({})}});
    struct Case {
        const char* name;
        JSONValue initialize;
        JSONValue listing;
        bool dismissed = false;
        bool offeredBefore = false;
        bool asks = true;
        std::vector<SessionInfo> offered;
        bool logged = false;
    };
    const Case cases[] = {
        {"held ids are left out, the agent's order kept", canList,
         listed({two, fresh, archivedElsewhere, one}), false, false, true, {two, one}},
        {"nothing new", canList, listed({fresh, archivedElsewhere}), false, false, true, {}},
        {"dismissed for good", canList, listed({one}), true, false, false, {}},
        {"no listing announced", capabilities({}), listed({one}), false, false, false, {}},
        {"a failed listing is logged", canList,
         JSONValue::array({JSONValue::object(
             {{"steps", JSONValue::Array{}},
              {"error", JSONValue::object({{"code", -32603}, {"message", "boom"}})}})}),
         false, false, true, {}, true},
        {"an offer already made stays", canList, listed({one}), false, true, true, {two}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        Live live(play(c.initialize, {{"session/new", opened("s-new")}, {"session/list", c.listing}}));
        Project p = live.store->createProject("P", {work});
        Project other = live.project("Other");
        Conversation held = live.conversation(other);
        live.store->setAgentSession(held.id, "s-archived");
        live.store->setConversationArchived(held.id, true);
        Conversation first = live.conversation(p, "First", "Scripted");
        Conversation second = live.conversation(p, "Second", "Scripted");
        if (c.dismissed)
            live.store->dismissImport(p.id);
        live.workspace->reload();
        if (c.offeredBefore)
            live.workspace->setImportable({two}, Harness::codex(), p.id);

        SessionModel* model = live.workspace->session(first.id);
        ASSERT_TRUE(live.settles(model));
        if (c.asks) {
            ASSERT_TRUE(live.reaches("session/list"));
        }
        // A second session of the same agent kind in the project is not asked again.
        SessionModel* again = live.workspace->session(second.id);
        ASSERT_TRUE(live.settles(again));
        test::processEventsUntil([] { return false; }, 300);
        EXPECT_EQ(live.script.received("session/list").size(), c.asks ? 1u : 0u);

        if (c.offered.empty()) {
            EXPECT_FALSE(live.workspace->importable().count(p.id));
        } else {
            ASSERT_TRUE(live.workspace->importable().count(p.id));
            const PastSessions& offer = live.workspace->importable().at(p.id);
            EXPECT_EQ(offer.sessions, c.offered);
            EXPECT_EQ(offer.harness.name, c.offeredBefore ? "Codex" : "Scripted");
        }
        EXPECT_EQ(logged().find("session: could not list the agent's sessions: ") !=
                      std::string::npos,
                  c.logged);
    }
}

TEST(WorkspacePeer, AnImportedPastSessionIsLoadedWhenOpened)
{
    const JSONValue canLoad = capabilities({{"list", JSONValue::object({})}}, true);
    test::TemporaryFolder here;
    const std::string work = here.path().string();
    const SessionInfo one{"past-1", work, "Tune the LR\nand more", "2024-05-01T12:30:00.250Z"};
    const SessionInfo two{"past-2", work, std::nullopt, "yesterday"};
    Live live(play(canLoad, {{"session/new", opened("s-new")},
                             {"session/list", listed({one, two})},
                             {"session/load", JSONValue::array({answer(JSONValue::object({}))})}}));
    Project p = live.store->createProject("P", {work});
    Conversation c = live.conversation(p, "Talk", "Scripted");
    live.workspace->reload();
    SessionModel* model = live.workspace->session(c.id);
    ASSERT_TRUE(live.settles(model));
    ASSERT_TRUE(test::processEventsUntil([&] { return live.workspace->importable().count(p.id); }));

    live.workspace->importPastSessions(p.id);
    EXPECT_TRUE(live.workspace->importable().empty());
    std::vector<Conversation> all = live.workspace->conversations().at(p.id);
    ASSERT_EQ(all.size(), 3u);
    auto imported = [&](const std::string& id) {
        return *std::find_if(all.begin(), all.end(),
                             [&](const Conversation& x) { return x.agentSessionID == id; });
    };
    const Conversation tuned = imported("past-1");
    EXPECT_EQ(tuned.title, "Tune the LR");
    EXPECT_EQ(tuned.createdAt, *one.updatedDate());
    EXPECT_EQ(tuned.harness, "Scripted");
    const Conversation untitled = imported("past-2");
    EXPECT_EQ(untitled.title, "New conversation");
    EXPECT_EQ(untitled.createdAt, live.clock->now()); // an unreadable time is the import's
    // Imported conversations get no session until they are opened.
    EXPECT_FALSE(live.workspace->existingSession(tuned.id));

    live.workspace->navigate(Screen::conversation(tuned.id));
    ASSERT_TRUE(live.reaches("session/load"));
    const JSONValue params = *live.script.received("session/load").at(0).member("params");
    EXPECT_EQ(*params.member("sessionId"), JSONValue("past-1"));
    // Its ids are now held: a later listing offers nothing; dismissing sticks in the store.
    live.workspace->dismissImport(p.id);
    EXPECT_TRUE(live.store->projects().at(0).importDismissed);
}

// The agent answers in pages whose second repeats a session of the first (its list shifted
// meanwhile), and lists a session of another folder: the offer holds each session of the
// project's folder once, however the agent spells that folder.
TEST(WorkspacePeer, PastSessionsOverPagesAreOfferedOnceAndOnlyFromTheProjectsFolder)
{
    test::TemporaryFolder here;
    const std::filesystem::path work = here / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(here / "elsewhere");
    std::filesystem::create_directory_symlink(work, here / "link");
    const SessionInfo one{"past-1", work.string(), "One", "2024-05-01T12:30:00Z"};
    const SessionInfo two{"past-2", work.string() + "/", "Two", std::nullopt};
    const SessionInfo linked{"past-3", (here / "link").string(), "Linked", std::nullopt};
    const SessionInfo elsewhere{"past-x", (here / "elsewhere").string(), "Other", std::nullopt};
    const SessionInfo twoAgain{"past-2", work.string(), "Two, later", std::nullopt};
    Live live(play(capabilities({{"list", JSONValue::object({})}}),
                   {{"session/new", opened("s-new")},
                    {"session/list", JSONValue::array({page({one, elsewhere, two}, "2"),
                                                       page({twoAgain, linked})})}}));
    Project p = live.store->createProject("P", {work.string()});
    Conversation c = live.conversation(p, "Talk", "Scripted");
    live.workspace->reload();
    ASSERT_TRUE(live.settles(live.workspace->session(c.id)));
    ASSERT_TRUE(test::processEventsUntil([&] { return live.workspace->importable().count(p.id); },
                                         kPatience));
    EXPECT_EQ(live.script.received("session/list").size(), 2u);
    const PastSessions& offer = live.workspace->importable().at(p.id);
    std::vector<std::string> offered;
    for (const SessionInfo& info : offer.sessions)
        offered.push_back(info.sessionId);
    EXPECT_THAT(offered, ElementsAre("past-1", "past-2", "past-3"));
    EXPECT_EQ(offer.sessions.at(1), two); // the first listing of a session is kept

    live.workspace->importPastSessions(p.id);
    std::vector<std::string> held;
    for (const Conversation& conversation : live.workspace->conversations().at(p.id))
        held.push_back(conversation.agentSessionID.value_or("-"));
    EXPECT_THAT(held, UnorderedElementsAre("s-new", "past-1", "past-2", "past-3"));
}

// Two kinds of agent list their sessions for one project; the person dismisses the offer of the
// first to answer while the other is still listing. The offer stays dismissed.
TEST(WorkspacePeer, AListingThatEndsAfterTheOfferWasDismissedOffersNothing)
{
    test::TemporaryFolder here;
    const std::string work = here.path().string();
    const JSONValue sessions =
        JSONValue::array({SessionInfo{"past-1", work, "One", std::nullopt}.toJSON()});
    // The answers go on from one agent process to the next: the second listing is slow.
    Live live(JSONValue::object(
        {{"acrossProcesses", true},
         {"initialize", capabilities({{"list", JSONValue::object({})}})},
         {"answers",
          JSONValue::object(
              {{"session/new",
                JSONValue::array({answer(JSONValue::object({{"sessionId", "s-a"}})),
                                  answer(JSONValue::object({{"sessionId", "s-b"}}))})},
               {"session/list",
                JSONValue::array({answer(JSONValue::object({{"sessions", sessions}})),
                                  answer(JSONValue::object({{"sessions", sessions}}),
                                         {JSONValue::object({{"sleep", 3000}})})})}})}}));
    Live::Options options = live.scripted();
    options.harnesses.push_back(live.script.harness("Scripted too"));
    live.make(options);
    Project p = live.store->createProject("P", {work});
    Conversation one = live.conversation(p, "One", "Scripted");
    Conversation other = live.conversation(p, "Other", "Scripted too");
    live.workspace->reload();
    live.workspace->session(one.id);
    live.workspace->session(other.id);
    ASSERT_TRUE(live.reaches("session/list", 2));
    ASSERT_TRUE(test::processEventsUntil([&] { return live.workspace->importable().count(p.id); },
                                         kPatience));

    live.workspace->dismissImport(p.id);
    EXPECT_FALSE(test::processEventsUntil(
        [&] { return live.workspace->importable().count(p.id) > 0; }, 4000));
    EXPECT_TRUE(live.store->projects().at(0).importDismissed);
}

TEST(WorkspacePeer, IdleSessionsOffScreenSleepAndWakeWhenShown)
{
    Live live(play(capabilities({{"resume", JSONValue::object({})}}),
                   {{"session/new", opened("s1")},
                    {"session/prompt", kTurn},
                    {"session/resume", JSONValue::array({answer(JSONValue::object({}))})}}));
    const auto sessions = live.threeSessions();
    ASSERT_EQ(sessions.size(), 3u);
    SessionModel* onScreen = sessions[0].second;
    SessionModel* active = sessions[1].second;
    const auto [c, idle] = sessions[2];

    live.clock->set(1100);
    active->send("hi"); // active 500 seconds before the first sweep
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return active->state().is() == State::Case::ended; }));

    live.clock->set(1600);
    live.workspace->sweepIdleSessions();
    EXPECT_TRUE(idle->isAsleep());
    EXPECT_FALSE(active->isAsleep());
    EXPECT_FALSE(onScreen->isAsleep());

    live.clock->set(100000);
    live.workspace->sweepIdleSessions();
    EXPECT_TRUE(active->isAsleep());
    EXPECT_FALSE(onScreen->isAsleep()); // never while shown
    EXPECT_EQ(live.workspace->sessions().size(), 3u);

    // Leaving stamps the time seen, which keeps the one left awake for another 600 seconds.
    live.workspace->navigate(Screen::conversation(c.id));
    EXPECT_FALSE(idle->isAsleep());
    ASSERT_TRUE(live.reaches("session/resume"));
    ASSERT_TRUE(live.settles(idle));
    live.clock->set(100599);
    live.workspace->sweepIdleSessions();
    EXPECT_FALSE(onScreen->isAsleep());
    live.clock->set(100600);
    live.workspace->sweepIdleSessions();
    EXPECT_TRUE(onScreen->isAsleep());
    EXPECT_FALSE(idle->isAsleep());
}

// "Log agent traffic" changed while a session sleeps holds for its agent started again on waking:
// turned on, the woken agent's messages are logged; turned off, they no longer are.
TEST(WorkspacePeer, ALoggingChangeReachesTheAgentOfASessionWokenAfterIt)
{
    for (bool logs : {true, false}) {
        SCOPED_TRACE(logs ? "turned on" : "turned off");
        Live live(play(capabilities({{"resume", JSONValue::object({})}}),
                       {{"session/new", opened("s1")},
                        {"session/resume", JSONValue::array({answer(JSONValue::object({}))})}}));
        live.workspace->setLogsAgentTraffic(!logs);
        const auto sessions = live.threeSessions();
        ASSERT_EQ(sessions.size(), 3u);
        const auto [c, asleep] = sessions[1];
        asleep->sleep();
        ASSERT_TRUE(asleep->isAsleep());

        live.workspace->setLogsAgentTraffic(logs);
        test::LogCapture log;
        live.workspace->navigate(Screen::conversation(c.id));
        ASSERT_TRUE(live.reaches("session/resume"));
        ASSERT_TRUE(live.settles(asleep));
        EXPECT_EQ(logged().find("session/resume") != std::string::npos, logs) << logged();
    }
}

// A secret saved or removed in the keyring while a session sleeps reaches the tool server of its
// agent started again on waking, and through it the runs: a removed token is not handed on.
TEST(WorkspacePeer, TheToolServerOfAWokenSessionCarriesTheSecretsOfTheMoment)
{
    Live live(play(capabilities({{"resume", JSONValue::object({})}}),
                   {{"session/new", opened("s1")},
                    {"session/resume", JSONValue::array({answer(JSONValue::object({}))})}}),
              std::filesystem::path("/opt/tollin/tollin-tools"));
    Workspace::Secrets secrets{{"HF_TOKEN", "hf_old"}};
    live.workspace->toolSecrets = [&] { return secrets; };
    const auto sessions = live.threeSessions();
    ASSERT_EQ(sessions.size(), 3u);
    const auto [c, asleep] = sessions[1];
    asleep->sleep();
    ASSERT_TRUE(asleep->isAsleep());

    secrets = {{"OPENALEX_API_KEY", "oa-new"}};
    live.workspace->navigate(Screen::conversation(c.id));
    ASSERT_TRUE(live.reaches("session/resume"));
    EXPECT_EQ(live.toolServerEnvironment("session/resume"),
              (std::vector<EnvVariable>{{"OPENALEX_API_KEY", "oa-new"}}));
}

// The keyring may take its time over the tool server's secrets (its unlock prompt on the screen, a
// keyring that does not answer): the window goes on meanwhile, and the agent's session is opened
// with the secrets once they come.
TEST(WorkspacePeer, TheWindowGoesOnWhileTheToolSecretsAreRead)
{
    using namespace std::chrono_literals;
    Live live(play(capabilities({}), {{"session/new", opened("s1")}}),
              std::filesystem::path("/opt/tollin/tollin-tools"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> asked{false}, letGo{false};
    live.workspace->toolSecrets = [&asked, &letGo, released] {
        asked = true;
        // Only the main thread lets the reading go: one made there would wait here in vain.
        letGo = released.wait_for(10s) == std::future_status::ready;
        return Workspace::Secrets{{"HF_TOKEN", "hf_at_last"}};
    };
    Project p = live.project("P");
    Conversation c = live.conversation(p, "A", "Scripted");
    live.workspace->reload();
    live.workspace->navigate(Screen::conversation(c.id));
    SessionModel* model = live.workspace->existingSession(c.id);
    ASSERT_TRUE(model);
    ASSERT_TRUE(test::processEventsUntil([&] { return asked.load(); }, kPatience));
    release.set_value();
    ASSERT_TRUE(live.settles(model));
    EXPECT_TRUE(letGo) << "the secrets were read on the main thread";
    EXPECT_EQ(live.toolServerEnvironment("session/new"),
              (std::vector<EnvVariable>{{"HF_TOKEN", "hf_at_last"}}));
}

// The window closed while the keyring is still asked: the workspace and its sessions go at once,
// and the answer that comes later reaches nothing of theirs.
TEST(WorkspacePeer, AWorkspaceGoneWhileTheToolSecretsAreReadTakesNoHarm)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> asked{false}, answered{false};
    {
        Live live(play(capabilities({}), {{"session/new", opened("s1")}}),
                  std::filesystem::path("/opt/tollin/tollin-tools"));
        live.workspace->toolSecrets = [&asked, &answered, released] {
            asked = true;
            released.wait();
            answered = true;
            return Workspace::Secrets{{"HF_TOKEN", "hf_too_late"}};
        };
        Project p = live.project("P");
        Conversation c = live.conversation(p, "A", "Scripted");
        live.workspace->reload();
        live.workspace->navigate(Screen::conversation(c.id));
        ASSERT_TRUE(test::processEventsUntil([&] { return asked.load(); }, kPatience));
        EXPECT_TRUE(live.script.received("session/new").empty());
    }
    release.set_value();
    ASSERT_TRUE(test::processEventsUntil([&] { return answered.load(); }, kPatience));
    test::processEventsUntil([] { return false; }, 200);
}

// The clock set back an hour (a time server's correction, a virtual machine restored) leaves the
// times a session was last active or seen ahead of it, where they tell nothing of how long it
// has been idle. The sessions sleep once idle for the usual time from the first sweep that finds
// them so, not an hour later when the clock has caught up.
TEST(WorkspacePeer, IdleSessionsStillSleepAfterTheClockIsSetBack)
{
    Live live(play(capabilities({{"resume", JSONValue::object({})}}),
                   {{"session/new", opened("s1")}, {"session/prompt", kTurn}}));
    const auto sessions = live.threeSessions();
    ASSERT_EQ(sessions.size(), 3u);
    SessionModel* onScreen = sessions[0].second;
    SessionModel* active = sessions[1].second;
    const auto [c, seen] = sessions[2];

    live.clock->set(5000);
    active->send("hi");
    ASSERT_TRUE(
        test::processEventsUntil([&] { return active->state().is() == State::Case::ended; }));
    live.workspace->navigate(Screen::conversation(c.id));
    live.workspace->navigate(
        Screen::conversation(sessions[0].first.id)); // leaving C stamps it seen at 5000

    live.clock->set(5000 - 3600);
    live.workspace->sweepIdleSessions();
    live.clock->advance(Workspace::kIdleSeconds - 1);
    live.workspace->sweepIdleSessions();
    EXPECT_FALSE(active->isAsleep());
    EXPECT_FALSE(seen->isAsleep());
    live.clock->advance(1);
    live.workspace->sweepIdleSessions();
    EXPECT_TRUE(active->isAsleep());
    EXPECT_TRUE(seen->isAsleep());
    EXPECT_FALSE(onScreen->isAsleep());
}

// A conversation whose agent started a run sleeps while the run goes on: the sleep ends the agent
// and its lab tools server, never the run, which finishes and is recorded as it would have been
// with the agent awake.
TEST(WorkspacePeer, ARunGoesOnWhileTheConversationThatStartedItSleeps)
{
    using RunStatus = tollin::Run::Status; // the fixture's Run is the test's own
    test::GitSandbox sandbox;
    const std::filesystem::path go = sandbox.root() / "go";
    // The run waits for the test's word, a minute at the most: a test that fails before it leaves
    // no run behind.
    sandbox.commitFile("train.sh", "i=0; while [ ! -e '" + go.string() +
                                       "' ]; do [ $i -lt 600 ] || exit 1; i=$((i+1)); sleep 0.1; "
                                       "done\n");
    auto turnWith = [](const std::string& tool, JSONValue arguments) {
        return JSONValue::array({answer(
            JSONValue::object({{"stopReason", "end_turn"}}),
            {JSONValue::object(
                {{"mcp", JSONValue::object({{"tool", tool}, {"arguments", arguments}})}})})});
    };
    auto scenario = [&](JSONValue turn) {
        return play(capabilities({{"resume", JSONValue::object({})}}),
                    {{"session/new", opened("s1")},
                     {"session/prompt", std::move(turn)},
                     {"session/resume", JSONValue::array({answer(JSONValue::object({}))})}});
    };
    Live live(scenario(turnWith(
                  "create_experiment",
                  JSONValue::object({{"title", "Baseline"}, {"run_command", "sh train.sh"}}))),
              std::filesystem::path(TOLLIN_TOOLS_PATH));
    Conversation first = live.workspace->createProject("Lab", {sandbox.repository()});
    Conversation other = live.conversation(*live.workspace->project(first.id), "Other", "Scripted");
    live.workspace->reload();
    SessionModel* model = live.workspace->existingSession(first.id);
    ASSERT_TRUE(model);
    ASSERT_TRUE(live.settles(model));
    auto turnEnds = [&] {
        model->send("Go on");
        return test::processEventsUntil([&] { return model->state().is() == State::Case::ended; },
                                        kPatience);
    };
    // Off screen and idle long enough, the conversation sleeps at the next sweep.
    auto sleeps = [&] {
        live.workspace->navigate(Screen::conversation(other.id));
        live.clock->advance(Workspace::kIdleSeconds);
        live.workspace->sweepIdleSessions();
        return model->isAsleep();
    };
    ASSERT_TRUE(turnEnds()) << logged();
    const std::vector<Experiment> made = live.store->experiments(first.projectID);
    ASSERT_EQ(made.size(), 1u);

    // The agent woken next reads its next turn: the run of that experiment.
    std::ofstream(live.script.folder() / "scenario.json")
        << scenario(turnWith("run_experiment", JSONValue::object({{"experiment_id", made[0].id}})))
               .serialized();
    ASSERT_TRUE(sleeps());
    live.workspace->navigate(Screen::conversation(first.id));
    ASSERT_TRUE(live.settles(model));
    ASSERT_TRUE(turnEnds()) << logged();
    auto runStatus = [&] {
        const std::vector<tollin::Run> runs = live.store->runs(first.projectID);
        return runs.size() == 1 ? std::optional<RunStatus>(runs[0].status) : std::nullopt;
    };
    ASSERT_TRUE(
        test::processEventsUntil([&] { return runStatus() == RunStatus::running; }, kPatience));

    std::shared_ptr<AgentProcess> agent = model->process();
    ASSERT_TRUE(agent);
    ASSERT_TRUE(sleeps());
    agent->waitForExit();
    const std::filesystem::path db = live.store->url();
    EXPECT_TRUE(test::processEventsUntil([&] { return toolServersServing(db) == 0; }, kPatience))
        << toolServersServing(db) << " tool servers still serve";
    test::processEventsUntil([] { return false; }, 500);
    EXPECT_EQ(runStatus(), RunStatus::running);

    std::ofstream(go) << "";
    EXPECT_TRUE(
        test::processEventsUntil([&] { return runStatus() == RunStatus::succeeded; }, kPatience));
}

// Showing a conversation again starts afresh an agent that never answered its handshake (the
// conversation on screen opened again counts, as a click on its row does), and one that waits
// for a sign-in that only a terminal can give; the message it refused then goes out.
TEST(WorkspacePeer, ShowingAStuckConversationAgainStartsItAfresh)
{
    using namespace std::chrono_literals;
    const JSONValue noMethods = JSONValue::object({{"protocolVersion", 1},
                                                   {"agentCapabilities", JSONValue::object({})},
                                                   {"authMethods", JSONValue::array({})}});
    const JSONValue silent = JSONValue::object({{"silent", true}});
    const JSONValue refused = JSONValue::object(
        {{"steps", JSONValue::Array{}},
         {"error", JSONValue::object({{"code", -32000}, {"message", "Authentication required"}})}});
    // The answers go on from one agent process to the next: the first never answers
    // session/new.
    Live live(JSONValue::object(
        {{"acrossProcesses", true},
         {"answers",
          JSONValue::object(
              {{"initialize",
                JSONValue::array({answer(noMethods, {JSONValue::object({{"sleep", 1000}})}),
                                  answer(noMethods)})},
               {"session/new",
                JSONValue::array({answer(nullptr, {silent}),
                                  answer(JSONValue::object({{"sessionId", "s1"}}))})},
               {"session/prompt",
                JSONValue::array({refused, answer(JSONValue::object(
                                               {{"stopReason", "end_turn"}}))})}})}}));
    Project p = live.project("P");
    Conversation c = live.conversation(p, "C", "Scripted");
    SessionModel* model = live.showImpatiently(c);
    ASSERT_TRUE(model);
    ASSERT_TRUE(live.settles(model));
    ASSERT_EQ(model->state().is(), State::Case::failed);
    EXPECT_TRUE(model->restartsWhenShown());

    model->setHandshakeTimeout(60s); // the next agent has all the time node needs to start
    const std::size_t back = live.workspace->backStack().size();
    live.workspace->navigate(Screen::conversation(c.id));
    EXPECT_EQ(model->state(), State::starting());
    EXPECT_EQ(live.workspace->backStack().size(), back);
    ASSERT_TRUE(live.settles(model));
    EXPECT_EQ(model->state(), State::idle());
    EXPECT_EQ(live.script.received("session/new").size(), 2u);

    model->send("hello");
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model->state().is() == State::Case::needsSignIn; }, kPatience));
    EXPECT_TRUE(model->restartsWhenShown());
    live.workspace->navigate(Screen::home());
    EXPECT_EQ(model->state().is(), State::Case::needsSignIn); // nothing happens off screen
    live.workspace->navigate(Screen::conversation(c.id));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model->state().is() == State::Case::ended; }, kPatience));
    EXPECT_EQ(live.workspace->existingSession(c.id), model);
    const std::vector<JSONValue> prompts = live.script.received("session/prompt");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_THAT(prompts[1].serialized(), HasSubstr("hello"));
    EXPECT_EQ(live.script.received("initialize").size(), 3u);
}

// The agent of the conversation on screen is killed during a turn: opening the conversation
// again (its row clicked) starts the agent and resumes the stored session, where the next message
// goes.
TEST(WorkspacePeer, ShowingAConversationWhoseAgentEndedMidTurnResumesIt)
{
    JSONValue scenario =
        play(capabilities({{"resume", JSONValue::object({})}}),
             {{"session/new", opened("s1")},
              {"session/resume", JSONValue::array({answer(JSONValue::object({}))})},
              {"session/prompt",
               JSONValue::array(
                   {answer(nullptr, {JSONValue::object({{"exit", 137}, {"stderr", "Killed"}})}),
                    answer(JSONValue::object({{"stopReason", "end_turn"}}))})}});
    (*scenario.asObject())["acrossProcesses"] = true;
    Live live(scenario);
    Project p = live.project("P");
    Conversation c = live.conversation(p, "C", "Scripted");
    SessionModel* model = live.show(c);
    ASSERT_TRUE(model);
    model->send("first");
    ASSERT_TRUE(test::processEventsUntil([&] { return model->state().is() == State::Case::failed; },
                                         kPatience));

    live.workspace->navigate(Screen::conversation(c.id));
    EXPECT_EQ(model->state(), State::starting());
    ASSERT_TRUE(live.reaches("session/resume"));
    ASSERT_TRUE(live.settles(model));
    EXPECT_EQ(model->sessionId(), "s1");
    model->send("second");
    ASSERT_TRUE(test::processEventsUntil([&] { return model->state().is() == State::Case::ended; },
                                         kPatience));
    const std::vector<JSONValue> prompts = live.script.received("session/prompt");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_THAT(prompts[1].serialized(), HasSubstr("second"));
    EXPECT_EQ(live.script.received("session/new").size(), 1u);
}

// An imported session whose agent ended before it was asked for the history (or waited for a
// sign-in given in a terminal) is still loaded with it when the conversation is shown again, not
// replaced by a new session; the message typed meanwhile stays after the history and goes out.
// A load that itself failed is not tried again: the conversation goes on in a new session.
TEST(WorkspacePeer, AnImportedSessionWhoseFirstStartFailedIsLoadedWhenShownAgain)
{
    using namespace std::chrono_literals;
    const JSONValue canLoad = capabilities({}, true);
    const JSONValue said = JSONValue::object(
        {{"update", JSONValue::object({{"sessionUpdate", "user_message_chunk"},
                                       {"content", JSONValue::object({{"type", "text"},
                                                                      {"text", "Earlier"}})}})}});
    const JSONValue history = answer(JSONValue::object({}), {said, test::textUpdate("Remembered")});
    const JSONValue waits = JSONValue::object({{"sleep", 1000}});
    const JSONValue refused = JSONValue::object(
        {{"steps", JSONValue::Array{}},
         {"error", JSONValue::object({{"code", -32000}, {"message", "Authentication required"}})}});
    struct Case {
        const char* name;
        JSONValue initialize;
        JSONValue load;
        JSONValue opens;
        std::size_t loads;
        const char* spoken;
        const char* session;
    };
    const Case cases[] = {
        {"ended before the load",
         JSONValue::array(
             {answer(nullptr, {waits, JSONValue::object({{"exit", 1}})}), answer(canLoad)}),
         JSONValue::array({history}), opened("s-new"), 1, "[Earlier]Remembered[Go on]", "past-1"},
        {"the load unanswered", JSONValue::array({answer(canLoad, {waits}), answer(canLoad)}),
         JSONValue::array({answer(nullptr, {JSONValue::object({{"silent", true}})}), history}),
         opened("s-new"), 1, "[Go on]", "s-new"},
        // No way to sign in here: the person signs in from a terminal, then comes back.
        {"signed in elsewhere", JSONValue::array({answer(canLoad, {waits}), answer(canLoad)}),
         JSONValue::array({refused, history}), JSONValue::array({refused}), 2,
         "[Earlier]Remembered[Go on]", "past-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Live live(JSONValue::object({{"acrossProcesses", true},
                                     {"answers", JSONValue::object({{"initialize", c.initialize},
                                                                    {"session/new", c.opens},
                                                                    {"session/load", c.load},
                                                                    {"session/prompt", kTurn}})}}));
        Project p = live.project("P");
        Conversation imported = live.conversation(p, "Imported", "Scripted");
        live.store->setAgentSession(imported.id, "past-1");
        SessionModel* model = live.showImpatiently(imported);
        ASSERT_TRUE(model);
        model->send("Go on");
        ASSERT_TRUE(
            test::processEventsUntil([&] { return model->restartsWhenShown(); }, kPatience));

        model->setHandshakeTimeout(60s);
        live.workspace->navigate(Screen::conversation(imported.id));
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return model->state().is() == State::Case::ended; }, kPatience));
        const std::vector<JSONValue> loads = live.script.received("session/load");
        ASSERT_EQ(loads.size(), c.loads);
        EXPECT_EQ(*loads.back().member("params")->member("sessionId"), JSONValue("past-1"));
        EXPECT_EQ(spoken(*model), c.spoken);
        EXPECT_EQ(live.workspace->conversation(imported.id)->agentSessionID, c.session);
        EXPECT_EQ(live.workspace->conversation(imported.id)->title, "Imported");
        const std::vector<JSONValue> prompts = live.script.received("session/prompt");
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_THAT(prompts[0].serialized(), HasSubstr("Go on"));
    }
}

// A conversation left before its first message keeps the agent's session id, which alone does not
// mean anything was said: once the next start finds nothing said in that session (the agent
// loads it empty, or no longer has it), the first message still titles the conversation, also
// one typed while the session opens, and the agent may still be changed before it.
TEST(WorkspacePeer, AConversationLeftBeforeItsFirstMessageIsTitledByItAfterARestart)
{
    const JSONValue loaded = JSONValue::array({answer(JSONValue::object({}))});
    struct Case {
        const char* name;
        JSONValue initialize;
        bool typedWhileOpening;
    };
    const Case cases[] = {
        {"loaded empty", capabilities({}, true), false},
        {"loaded empty, typed while opening", capabilities({}, true), true},
        {"forgotten", capabilities({}), false},
        {"forgotten, typed while opening", capabilities({}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Live live(play(
            c.initialize,
            {{"session/new", opened("s1")}, {"session/load", loaded}, {"session/prompt", kTurn}}));
        Project p = live.project("P");
        live.workspace->reload();
        Conversation fresh = live.workspace->newConversation(p.id);
        SessionModel* model = live.workspace->existingSession(fresh.id);
        ASSERT_TRUE(model && live.settles(model));
        ASSERT_EQ(live.workspace->conversation(fresh.id)->agentSessionID, "s1");
        std::shared_ptr<AgentProcess> process = model->process();
        live.workspace->closeAll();
        process->waitForExit();
        live.workspace.reset();

        live.make(live.scripted());
        live.workspace->reload();
        live.workspace->navigate(Screen::conversation(fresh.id));
        SessionModel* restarted = live.workspace->existingSession(fresh.id);
        ASSERT_TRUE(restarted);
        if (c.typedWhileOpening) {
            ASSERT_TRUE(
                test::processEventsUntil([&] { return restarted->state() == State::starting(); }));
            restarted->send("Tune the learning rate");
            EXPECT_TRUE(restarted->queued());
        } else {
            ASSERT_TRUE(live.settles(restarted));
            EXPECT_FALSE(restarted->hasSent());
            restarted->send("Tune the learning rate");
        }
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return restarted->state().is() == State::Case::ended; }, kPatience));
        EXPECT_TRUE(restarted->hasSent());
        EXPECT_EQ(live.workspace->conversation(fresh.id)->title, "Tune the learning rate");
        EXPECT_EQ(live.script.received("session/prompt").size(), 1u);
    }
}

// A change of agent in a conversation where nothing was said ends the agent left, also one
// changed again before its agent has answered, and the new agent's transcript holds nothing of
// the old one's: here the old agent's notice that it could not take up its kept session.
TEST(WorkspacePeer, AChangeOfAgentEndsTheOldAgentAndKeepsNothingOfItsTranscript)
{
    Live live(play(capabilities({}), {{"session/new", opened("s1")}, {"session/prompt", kTurn}}));
    Live::Options options = live.scripted();
    const Harness one = live.script.harness("One");
    const Harness two = live.script.harness("Two");
    const Harness three = live.script.harness("Three");
    options.harnesses = {one, two, three};
    options.harness = one;
    live.make(options);
    Project p = live.project("P");
    Conversation c = live.conversation(p, "C", "One");
    live.store->setAgentSession(c.id, "kept-1"); // the agent cannot load it: it starts afresh
    SessionModel* first = live.show(c);
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->hasSent());
    ASSERT_EQ(first->transcript().items().size(), 1u);
    std::shared_ptr<AgentProcess> left = first->process();
    ASSERT_TRUE(left);

    live.workspace->setHarness(two, c.id);
    SessionModel* second = live.workspace->existingSession(c.id);
    ASSERT_TRUE(second);
    EXPECT_TRUE(left->waitForExit() != 0);
    ASSERT_TRUE(test::processEventsUntil([&] { return second->process() != nullptr; }));
    left = second->process();
    live.workspace->setHarness(three, c.id); // before the second agent has answered
    EXPECT_TRUE(left->waitForExit() != 0);
    SessionModel* third = live.workspace->existingSession(c.id);
    ASSERT_TRUE(third && live.settles(third));
    EXPECT_EQ(third->harness().name, "Three");
    EXPECT_EQ(live.workspace->sessions().size(), 1u);
    const Conversation now = *live.workspace->conversation(c.id);
    EXPECT_EQ(now.harness, "Three");
    EXPECT_EQ(now.agentSessionID, "s1");
    EXPECT_TRUE(third->transcript().items().empty());
    live.workspace->flushSaves();
    EXPECT_TRUE(decodeTranscript(live.store->transcript(c.id).value_or("[]")).empty());

    third->send("Tune the learning rate");
    ASSERT_TRUE(test::processEventsUntil([&] { return third->state().is() == State::Case::ended; },
                                         kPatience));
    EXPECT_EQ(live.workspace->conversation(c.id)->title, "Tune the learning rate");
}

// Archiving a conversation whose agent is still starting (not yet working) ends that agent, and
// the conversation on screen gives way to the home screen.
TEST(WorkspacePeer, ArchivingAConversationWhoseAgentStartsEndsTheAgent)
{
    const JSONValue slow =
        JSONValue::array({answer(capabilities({}), {JSONValue::object({{"sleep", 1000}})})});
    Live live(JSONValue::object(
        {{"answers", JSONValue::object({{"initialize", slow}, {"session/new", opened("s1")}})}}));
    Project p = live.project("P");
    Conversation c = live.conversation(p, "C", "Scripted");
    live.workspace->reload();
    live.workspace->navigate(Screen::conversation(c.id));
    SessionModel* starting = live.workspace->existingSession(c.id);
    ASSERT_TRUE(starting && live.reaches("initialize"));
    ASSERT_EQ(starting->state(), State::starting());
    ASSERT_FALSE(starting->isWorking());
    std::shared_ptr<AgentProcess> process = starting->process();
    ASSERT_TRUE(process);

    live.workspace->archive(c.id);
    EXPECT_TRUE(process->waitForExit() != 0);
    EXPECT_FALSE(live.workspace->existingSession(c.id));
    EXPECT_EQ(live.workspace->screen(), Screen::home());
    EXPECT_TRUE(live.workspace->conversation(c.id)->archivedAt);
    test::processEventsUntil([] { return false; }, 1500); // the answer the agent still owed
    EXPECT_TRUE(live.script.received("session/new").empty());
}

TEST(WorkspacePeer, WorkingAgentsAreCountedAndKeepTheirConversationsFromTheArchive)
{
    JSONValue waits = JSONValue::array(
        {answer(JSONValue::object({{"stopReason", "cancelled"}}),
                {JSONValue::object({{"waitForCancel", true}})})});
    Live live(play(capabilities({}), {{"session/new", opened("s1")}, {"session/prompt", waits}}));
    Project p = live.project("P");
    Project q = live.project("Q");
    Conversation a = live.conversation(p, "A", "Scripted");
    Conversation b = live.conversation(p, "B", "Scripted");
    live.workspace->reload();
    SessionModel* one = live.workspace->session(a.id);
    SessionModel* two = live.workspace->session(b.id);
    ASSERT_TRUE(live.settles(one));
    ASSERT_TRUE(live.settles(two));
    EXPECT_FALSE(live.workspace->hasWorkingAgent());
    one->send("first");
    two->send("second");
    ASSERT_TRUE(live.reaches("session/prompt", 2));
    EXPECT_EQ(live.workspace->isWorking(p.id), 2);
    EXPECT_EQ(live.workspace->isWorking(q.id), 0);
    EXPECT_TRUE(live.workspace->hasWorkingAgent());

    live.workspace->archive(a.id);
    EXPECT_EQ(live.workspace->existingSession(a.id), one);
    EXPECT_FALSE(live.workspace->conversation(a.id)->archivedAt);

    // Stale saves still on their way when the application quits: the closing saves win.
    Transcript stale;
    stale.notice("stale");
    for (int i = 0; i < 50; ++i) {
        live.workspace->saveTranscript(stale.items().copy(), a.id);
        live.workspace->saveTranscript(stale.items().copy(), b.id);
    }
    live.workspace->closeAll();
    EXPECT_EQ(one->state().is(), State::Case::idle);
    EXPECT_FALSE(live.workspace->hasWorkingAgent());
    EXPECT_EQ(decodeTranscript(*live.store->transcript(a.id)), one->transcript().items());
    EXPECT_EQ(decodeTranscript(*live.store->transcript(b.id)), two->transcript().items());
    EXPECT_EQ(live.workspace->sessions().size(), 2u); // closed, still listed
}

// Another window or process on the same database removes the project while this window's agent
// of its conversation is mid-turn. Once this window reads the store again, the agent ends, as it
// would had the project been removed here: it no longer runs unseen, nor keeps the computer awake.
TEST(WorkspacePeer, AnAgentOfAProjectRemovedElsewhereEndsAtTheNextRead)
{
    JSONValue waits = JSONValue::array({answer(JSONValue::object({{"stopReason", "cancelled"}}),
                                               {JSONValue::object({{"waitForCancel", true}})})});
    Live live(play(capabilities({}), {{"session/new", opened("s1")}, {"session/prompt", waits}}));
    Project p = live.project("P");
    Project q = live.project("Q");
    Conversation gone = live.conversation(p, "Gone", "Scripted");
    SessionModel* model = live.show(gone);
    ASSERT_TRUE(model);
    model->send("Train for a week");
    ASSERT_TRUE(live.reaches("session/prompt"));
    ASSERT_TRUE(live.workspace->hasWorkingAgent());
    std::shared_ptr<AgentProcess> process = model->process();
    ASSERT_TRUE(process);

    ProjectStore(live.folder / "tollin.sqlite").deleteProject(p.id);
    live.workspace->renameProject(q.id, "Q2"); // any change of this window reads the store again

    EXPECT_TRUE(live.workspace->sessions().empty());
    EXPECT_FALSE(live.workspace->hasWorkingAgent());
    EXPECT_EQ(live.workspace->screen(), Screen::home());
    EXPECT_TRUE(endsWhileEventsRun(*process));
    EXPECT_FALSE(live.store->transcript(gone.id));
}

// The same read made by the session's own hook: the first message of a conversation whose project
// another window removed retitles it, and the read that follows finds it gone while the send is
// still under way. The send finishes on a session that is then closed, never on one torn down
// beneath it.
TEST(WorkspacePeer, AFirstMessageInAProjectRemovedElsewhereEndsItsAgent)
{
    Live live(play(capabilities({}), {{"session/new", opened("s1")}, {"session/prompt", kTurn}}));
    Project p = live.project("P");
    Conversation gone = live.conversation(p, "Gone", "Scripted");
    SessionModel* model = live.show(gone);
    ASSERT_TRUE(model);
    std::shared_ptr<AgentProcess> process = model->process();
    ASSERT_TRUE(process);

    ProjectStore(live.folder / "tollin.sqlite").deleteProject(p.id);
    model->send("Start");

    EXPECT_TRUE(live.workspace->sessions().empty());
    EXPECT_EQ(live.workspace->screen(), Screen::home());
    EXPECT_TRUE(endsWhileEventsRun(*process));
    EXPECT_FALSE(live.store->transcript(gone.id));
}

// End to end: the agent starts the real tool from its entry, makes a node and asks a question
// that the test answers through the session model.
TEST(WorkspacePeer, TheAgentDrivesTheLabToolsThroughItsEntry)
{
    test::GitSandbox sandbox;
    const JSONValue ask = JSONValue::object(
        {{"questions",
          JSONValue::array({JSONValue::object(
              {{"question", "Which dataset?"},
               {"options", JSONValue::array({JSONValue::object({{"label", "CIFAR"}}),
                                             JSONValue::object({{"label", "MNIST"}})})}})})}});
    JSONValue turn = JSONValue::array({answer(
        JSONValue::object({{"stopReason", "end_turn"}}),
        {JSONValue::object(
             {{"mcp", JSONValue::object({{"tool", "create_experiment"},
                                         {"arguments",
                                          JSONValue::object({{"title", "Baseline"},
                                                             {"run_command", "sh train.sh"}})}})}}),
         JSONValue::object(
             {{"mcp", JSONValue::object({{"tool", "ask_user"}, {"arguments", ask}})}})})});
    Live live(play(capabilities({{"systemPrompt", JSONValue::object({})}}),
                   {{"session/new", opened("s1")}, {"session/prompt", turn}}),
              std::filesystem::path(TOLLIN_TOOLS_PATH));
    test::LogCapture log;
    const std::string token = "hf_FAKE_" + newId();
    live.workspace->logsAgentTraffic = true;
    live.workspace->toolSecrets = [&] { return Workspace::Secrets{{"HF_TOKEN", token}}; };
    Conversation first = live.workspace->createProject("Lab", {sandbox.repository()});
    SessionModel* model = live.workspace->existingSession(first.id);
    ASSERT_TRUE(model);
    ASSERT_TRUE(live.settles(model));

    model->send("Start a baseline");
    ASSERT_TRUE(test::processEventsUntil([&] { return model->questions().has_value(); }, 60000))
        << logged();
    EXPECT_EQ(model->questions()->questions.at(0).question, "Which dataset?");
    ExperimentTree* tree = live.workspace->tree(first.projectID);
    ASSERT_TRUE(tree);
    tree->read();
    ASSERT_EQ(tree->nodes().size(), 1u);
    EXPECT_EQ(tree->nodes()[0].experiment.title, "Baseline");
    EXPECT_EQ(tree->nodes()[0].experiment.conversationID, first.id);

    model->answerQuestions({Answer{{"CIFAR"}, std::nullopt}});
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model->state().is() == State::Case::ended; }, 60000));
    const std::string told = "1. Which dataset?\n   Chose: CIFAR";
    std::vector<JSONValue> results = live.script.received("_mcp/result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(*results[1].member("params")->member("text"), JSONValue(told));
    live.workspace->flushSaves();
    std::vector<TranscriptItem> stored = decodeTranscript(*live.store->transcript(first.id));
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const TranscriptItem& item) {
        auto* agent = std::get_if<TranscriptItem::Agent>(&item.kind);
        return agent && agent->text.find(told) != std::string::npos;
    }));
    EXPECT_EQ(live.workspace->conversation(first.id)->title, "Start a baseline");

    const std::string lines = logged();
    EXPECT_THAT(lines, HasSubstr("\"mcpServers\""));
    EXPECT_THAT(lines, Not(HasSubstr(token)));
}

} // namespace
} // namespace tollin
