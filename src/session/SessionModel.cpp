#include "SessionModel.h"

#include "CompletionAwaitable.h"
#include "ConnectionError.h"
#include "DemoTranscript.h"
#include "Log.h"
#include "Mentions.h"
#include "Paths.h"
#include "ProjectStore.h"
#include "Property.h"
#include "ResumeGuard.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

namespace tollin {

namespace {

constexpr Logger logger("session");

// The JSON-RPC error the agent answered with, when that is what failed.
std::optional<JSONRPCError> agentError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const JSONRPCError& answered) {
        return answered;
    } catch (...) {
        return std::nullopt;
    }
}

// Whether the failure is the agent's end (its process or its output stream), rather than an
// answer of its own.
bool agentGone(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The option's current choice when it has one whose value is `value`'s.
bool choosesValue(const ConfigOption& option, const std::string& value)
{
    std::optional<ConfigChoice> current = option.currentChoice();
    return current && current->value == value;
}

bool offersValue(const ConfigOption& option, const std::string& value)
{
    for (const ConfigChoice& choice : option.choices)
        if (choice.value == value)
            return true;
    return false;
}

bool isUserItem(const TranscriptItem& item)
{
    return std::holds_alternative<TranscriptItem::User>(item.kind);
}

// A handshake step the agent did not answer in time.
class Unanswered : public std::runtime_error {
public:
    explicit Unanswered(std::string step)
        : std::runtime_error("no answer to " + step), m_step(std::move(step))
    {}
    const std::string& step() const { return m_step; }

private:
    std::string m_step;
};

std::optional<std::string> unansweredStep(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Unanswered& unanswered) {
        return unanswered.step();
    } catch (...) {
        return std::nullopt;
    }
}

// Starts the request and gives it the handshake's time: whichever comes first, the agent's
// answer or the deadline, completes it; the other is dropped. An agent that never answers would
// otherwise hold the conversation in "starting" for good.
template <typename T>
std::function<void(OutcomeHandler<T>)>
answeredInTime(std::string step, std::chrono::milliseconds timeout, QObject* owner,
               std::function<void(OutcomeHandler<T>)> start)
{
    return
        [step = std::move(step), timeout, owner, start = std::move(start)](OutcomeHandler<T> done) {
            auto completed = std::make_shared<std::atomic<bool>>(false);
            auto once = std::make_shared<OutcomeHandler<T>>(std::move(done));
            OutcomeHandler<T> finish = [completed, once](Outcome<T> outcome) {
                if (!completed->exchange(true))
                    (*once)(std::move(outcome));
            };
            // Started from the coroutine, on the main thread, whose event loop runs the deadline;
            // it goes with the model.
            QTimer::singleShot(timeout, owner, [finish, step] {
                finish(Outcome<T>::failure(std::make_exception_ptr(Unanswered(step))));
            });
            start(finish);
        };
}

std::string goneFolderMessage(const std::filesystem::path& folder)
{
    return "The source folder " + folder.string() +
           " is gone. It was moved or deleted, or is on a disk that is not connected: put it back "
           "at that path, then open the conversation again.";
}

} // namespace

SessionModel::SessionModel(Harness harness, EnvironmentProvider environment,
                           std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_harness(std::move(harness)), m_environment(std::move(environment)),
      m_clock(std::move(clock)), m_questionWatch(new QTimer(this)), m_lastActive(m_clock->now())
{
    m_questionWatch->setInterval(kQuestionPollMilliseconds);
    QObject::connect(m_questionWatch, &QTimer::timeout, this, &SessionModel::watchQuestions);
    m_announcedCanSend = canSend();
}

SessionModel::~SessionModel()
{
    // The agent must not outlive its conversation, and nobody may wait on an ask any more.
    for (Ask& ask : m_asks)
        ask.answer(PermissionOutcome::cancelled());
    if (m_process)
        m_process->terminate();
}

// Derived values --------------------------------------------------------------------------------

bool SessionModel::isWorking() const
{
    switch (m_state.is()) {
    case State::Case::waitingForPermission:
    case State::Case::running:
        return true;
    case State::Case::starting:
        return m_queued.has_value();
    default:
        return false;
    }
}

std::optional<TranscriptActivity> SessionModel::activity() const
{
    if (!isWorking() || !m_turnBegan)
        return std::nullopt;
    TranscriptActivity::Phase phase = TranscriptActivity::Phase::working;
    if (m_state.is() == State::Case::waitingForPermission)
        phase = TranscriptActivity::Phase::waiting;
    else if (m_state.is() == State::Case::starting)
        phase = TranscriptActivity::Phase::starting;
    else if (m_questions)
        phase = TranscriptActivity::Phase::waiting;
    return TranscriptActivity{phase, *m_turnBegan};
}

bool SessionModel::canSend() const
{
    switch (m_state.is()) {
    case State::Case::waitingForPermission:
    case State::Case::running:
        return m_sessionId.has_value();
    case State::Case::idle:
    case State::Case::ended:
        if (m_sessionId)
            return true;
        break;
    default:
        break;
    }
    if (m_state.is() == State::Case::starting || m_isAsleep)
        return !m_queued.has_value();
    return false;
}

double SessionModel::lastActive()
{
    m_lastActive = std::min(m_lastActive, m_clock->now());
    return m_lastActive;
}

bool SessionModel::canSleep() const
{
    return !m_isAsleep && m_sessionId && m_agent && m_agent->supportsResume() && m_asks.empty() &&
           !m_questions && m_pending.empty() && !m_queued &&
           (m_state.is() == State::Case::idle || m_state.is() == State::Case::ended);
}

void SessionModel::derivedMayChange()
{
    if (bool working = isWorking(); working != m_announcedWorking) {
        m_announcedWorking = working;
        emit isWorkingChanged();
    }
    if (auto now = activity(); now != m_announcedActivity) {
        m_announcedActivity = now;
        emit activityChanged();
    }
    if (bool sends = canSend(); sends != m_announcedCanSend) {
        m_announcedCanSend = sends;
        emit canSendChanged();
    }
    if (bool sleeps = canSleep(); sleeps != m_announcedCanSleep) {
        m_announcedCanSleep = sleeps;
        emit canSleepChanged();
    }
}

// Setters ---------------------------------------------------------------------------------------

void SessionModel::setState(State state)
{
    if (setIfChanged(this, m_state, std::move(state), &SessionModel::stateChanged))
        derivedMayChange();
}

void SessionModel::setQueued(std::optional<std::string> queued)
{
    if (setIfChanged(this, m_queued, std::move(queued), &SessionModel::queuedChanged))
        derivedMayChange();
}

void SessionModel::setSessionId(std::optional<std::string> sessionId)
{
    m_sessionId = std::move(sessionId);
    derivedMayChange();
}

void SessionModel::setAgent(std::optional<InitializeResult> agent)
{
    m_agent = std::move(agent);
    derivedMayChange();
}

void SessionModel::setPending(std::vector<std::string> pending)
{
    if (setIfChanged(this, m_pending, std::move(pending), &SessionModel::pendingChanged))
        derivedMayChange();
}

void SessionModel::setSteers(bool steers)
{
    setIfChanged(this, m_steers, steers, &SessionModel::steersChanged);
}

void SessionModel::setCommands(std::vector<AvailableCommand> commands)
{
    setIfChanged(this, m_commands, std::move(commands), &SessionModel::commandsChanged);
}

void SessionModel::setConfigOptions(std::vector<ConfigOption> options)
{
    setIfChanged(this, m_configOptions, std::move(options), &SessionModel::configOptionsChanged);
}

void SessionModel::setQuestions(std::optional<AgentQuestions> questions)
{
    if (setIfChanged(this, m_questions, std::move(questions), &SessionModel::questionsChanged))
        derivedMayChange();
}

void SessionModel::setAsleep(bool asleep)
{
    if (setIfChanged(this, m_isAsleep, asleep, &SessionModel::isAsleepChanged))
        derivedMayChange();
}

void SessionModel::setFolders(std::vector<std::filesystem::path> folders)
{
    setIfChanged(this, m_folders, std::move(folders), &SessionModel::foldersChanged);
}

void SessionModel::setHasSent(bool hasSent)
{
    setIfChanged(this, m_hasSent, hasSent, &SessionModel::hasSentChanged);
}

void SessionModel::setTurnBegan(std::optional<double> turnBegan)
{
    if (setIfChanged(this, m_turnBegan, turnBegan, &SessionModel::turnBeganChanged))
        derivedMayChange();
}

void SessionModel::setFollowsTail(bool followsTail)
{
    setIfChanged(this, m_followsTail, followsTail, &SessionModel::followsTailChanged);
}

void SessionModel::setReveal(std::optional<TranscriptReveal> reveal)
{
    setIfChanged(this, m_reveal, std::move(reveal), &SessionModel::revealChanged);
}

void SessionModel::setTranscript(Transcript transcript)
{
    m_transcript = std::move(transcript);
    m_transcriptUnannounced = false;
    m_unannouncedFrom.reset();
    emit transcriptChanged(std::nullopt);
}

void SessionModel::changeTranscript(const std::function<Transcript::Change(Transcript&)>& change)
{
    noteTranscriptChange(change(m_transcript));
    // The folded updates that still waited for their batch go out with this change.
    m_transcriptUnannounced = true;
    announceTranscript();
}

void SessionModel::noteTranscriptChange(const Transcript::Change& change)
{
    if (change.change == Transcript::Change::Case::none)
        return;
    m_unannouncedFrom = std::min(m_unannouncedFrom.value_or(change.index), change.index);
}

std::size_t SessionModel::transcriptUnannouncedFrom() const
{
    return m_unannouncedFrom.value_or(m_transcript.items().size());
}

void SessionModel::announceTranscriptLater()
{
    if (m_transcriptUnannounced)
        return;
    m_transcriptUnannounced = true;
    m_channel->postAfterDrain([self = QPointer<SessionModel>(this)] {
        if (self)
            self->announceTranscript();
    });
}

void SessionModel::announceTranscript()
{
    if (!m_transcriptUnannounced)
        return;
    m_transcriptUnannounced = false;
    emit transcriptChanged(
        std::exchange(m_unannouncedFrom, std::nullopt).value_or(m_transcript.items().size()));
}

void SessionModel::settleToolCalls()
{
    const Transcript::Change settled = m_transcript.settleToolCalls();
    if (settled.change != Transcript::Change::Case::none)
        changeTranscript([&](Transcript&) { return settled; });
}

void SessionModel::save()
{
    if (onSave)
        onSave(m_transcript.items().copy());
}

// Lifecycle -------------------------------------------------------------------------------------

QCoro::Task<> SessionModel::start(std::vector<std::filesystem::path> folders,
                                  std::vector<TranscriptItem> items,
                                  std::optional<std::string> resuming,
                                  std::optional<TemplateStart> start)
{
    teardown();
    setFolders(std::move(folders));
    const bool replaying = items.empty();
    m_replaying = replaying;
    bool said = resuming.has_value();
    for (const TranscriptItem& item : items)
        said = said || isUserItem(item);
    // A turn that was going when the program last ended is not going now.
    Transcript stored(std::move(items));
    stored.settleToolCalls();
    setTranscript(std::move(stored));
    setHasSent(said);
    ResumeGuard<SessionModel> guard(this);
    if (start && !m_hasSent) {
        m_brief = start->brief;
        setState(State::starting());
        co_await send(start->prompt());
        if (!guard)
            co_return;
    }
    co_await connect(std::move(resuming), replaying);
}

QCoro::Task<> SessionModel::connect(std::optional<std::string> resuming, bool replaying)
{
    ResumeGuard<SessionModel> guard(this);
    if (m_folders.empty())
        co_return;
    const std::filesystem::path folder = m_folders.front();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        // The folder may be back soon (a disk not mounted yet, a move undone): opening the
        // conversation again then starts the agent, and a message that waits goes out then.
        // Removing the project would end its conversations, so that is not what the person is
        // sent to do.
        m_failedStarting = true;
        setState(State::failed(goneFolderMessage(folder), ""));
        co_return;
    }
    setState(State::starting());

    auto environmentReady = completionOf<Environment>(this, m_channel, m_environment);
    Outcome<Environment> environment = co_await environmentReady;
    if (!guard)
        co_return;

    std::exception_ptr failure;
    try {
        const Environment& variables = environment.value();
        const std::uint64_t connection = ++m_connection;
        m_delegate = std::make_shared<ChannelDelegate>(
            m_channel, this,
            [this, connection](const SessionNotification& notification) {
                received(connection, notification);
            },
            [this, connection](const RequestPermissionParams& params, PermissionAnswer answer) {
                requestsPermission(connection, params, std::move(answer));
            });
        m_process = AgentProcess::launch(m_harness, variables, folder);
        m_client = ACPClient::create(m_process, m_delegate, m_logsTraffic);
        m_process->waitForExit([channel = std::weak_ptr<MainThreadChannel>(m_channel),
                                self = QPointer<SessionModel>(this),
                                connection](std::int32_t status) {
            if (std::shared_ptr<MainThreadChannel> live = channel.lock())
                live->post([self, connection, status] {
                    if (self)
                        self->agentEnded(connection, status);
                });
        });
    } catch (const AgentProcess::Failure& missing) {
        // Once the program is installed, opening the conversation again starts it, and a
        // message typed meanwhile goes out then.
        m_failedStarting = true;
        setState(State::failed(missingExecutableMessage(m_harness, missing.name()), ""));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure);
        co_return;
    }

    auto client = m_client;
    auto handshake = completionOf<InitializeResult>(
        this, m_channel,
        answeredInTime<InitializeResult>(
            "initialize", m_handshakeTimeout, this,
            [client](auto done) { client->initialize(std::move(done)); }));
    Outcome<InitializeResult> initialized = co_await handshake;
    if (!guard)
        co_return;
    if (!initialized.succeeded()) {
        fail(initialized.error());
        co_return;
    }
    setAgent(initialized.value());
    setSteers(m_agent->supportsSteering());

    try {
        co_await openSession(std::move(resuming), replaying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && guard)
        fail(failure);
}

std::string SessionModel::missingExecutableMessage(const Harness& harness,
                                                   const std::string& executable)
{
    return harness.name + " needs " + executable + ", which is not on your shell's PATH. " +
           "Install Node.js, then open the conversation again.";
}

std::string SessionModel::lastLines(const std::string& output, std::size_t count)
{
    std::vector<std::string_view> lines;
    std::string_view rest = output;
    for (;;) {
        std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first)
            joined += '\n';
        joined += lines[i];
    }
    return joined;
}

std::string SessionModel::unansweredMessage(const Harness& harness, const std::string& step,
                                            std::chrono::milliseconds timeout)
{
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
    return harness.name + " did not answer " + step + " within " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") +
           ". Open the conversation again to start it afresh.";
}

std::string SessionModel::failureOutput(const std::optional<JSONRPCError>& answered,
                                        const std::string& lastOutput)
{
    std::vector<std::string> parts;
    if (answered) {
        parts.push_back(answered->message());
        if (answered->data())
            if (const std::string* text = answered->data()->asString(); text && !text->empty())
                parts.push_back(*text);
    }
    if (!lastOutput.empty())
        parts.push_back(lastOutput);
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "\n") + part;
    return joined;
}

void SessionModel::fail(std::exception_ptr error)
{
    // An agent that ended or fell silent before its session was open (not signed in, a wrong
    // Node.js, no network for npx) starts afresh when the conversation is opened again, once the
    // person has mended the cause; the message typed while it started waits for that start. One
    // that answered with an error keeps its card. One that ended while the person signed in for a
    // message it had refused never took that message: it waits for the next start the same way.
    // An agent that ended during a turn (crashed, ran out of memory, was killed) starts again the
    // same way and resumes its session; the message of that turn is not sent again, as the agent
    // may have taken it.
    const std::optional<JSONRPCError> answered = agentError(error);
    m_failedStarting = (!m_sessionId || m_queued || agentGone(error)) && !answered;
    if (!m_failedStarting)
        setQueued(std::nullopt);
    settleToolCalls();
    save();
    logger.error("session failed: {}", describe(error));
    const std::string lastOutput = m_process ? lastLines(m_process->recentStderr()) : std::string();
    if (std::optional<std::string> step = unansweredStep(error)) {
        setState(
            State::failed(unansweredMessage(m_harness, *step, m_handshakeTimeout), lastOutput));
    } else {
        setState(State::failed(m_harness.name + " stopped. Its last output is below.",
                               failureOutput(answered, lastOutput)));
    }
    cancelAsks();
    retireConnection();
}

void SessionModel::retireConnection()
{
    // A failed model stays failed until it is started or closed again; an agent left running
    // could still ask for permission and pull it back into a turn.
    if (m_process)
        m_process->terminate();
    m_process.reset();
    m_client.reset();
    m_delegate.reset();
    derivedMayChange();
}

QCoro::Task<> SessionModel::restart(std::optional<std::string> resuming)
{
    // Only what the agent has not taken yet waits: a message refused for a sign-in, or one
    // typed while the agent started, and the follow-ups held behind it, which go out when its
    // turn ends.
    std::optional<std::string> waiting = m_queued;
    std::vector<std::string> held = m_pending;
    // A wake that failed before its session opened still owes the person's choices to the
    // session: they are set on it as the wake would have, not left to the start mode.
    std::vector<ConfigOption> restoring = m_restoring;
    teardown();
    setQueued(std::move(waiting));
    setPending(std::move(held));
    m_restoring = std::move(restoring);
    // A stored session whose history was never loaded (the start failed before it opened) is
    // still loaded now, not left behind for a new one.
    co_await connect(std::move(resuming), m_replaying);
}

bool SessionModel::restartsWhenShown() const
{
    if (m_state.is() == State::Case::failed)
        return m_failedStarting;
    if (m_state.is() == State::Case::needsSignIn)
        return m_state.signIn()->methods.empty();
    return false;
}

void SessionModel::teardown()
{
    ++m_generation;
    m_failedStarting = false;
    m_signedIn = false;
    m_stopping = false;
    cancelAsks();
    stopQuestionWatch();
    if (m_process)
        m_process->terminate();
    m_process.reset();
    m_client.reset();
    m_delegate.reset();
    m_sessionId.reset();
    m_agent.reset();
    m_replay.reset();
    setQueued(std::nullopt);
    setPending({});
    m_steering.clear();
    setCommands({});
    setSteers(false);
    m_pendingResume.reset();
    m_asleepIn.reset();
    m_restoring.clear();
    m_changedWhileRestoring.reset();
    setAsleep(false);
    derivedMayChange();
}

void SessionModel::sleep()
{
    if (!canSleep() || !m_sessionId)
        return;
    rest();
}

void SessionModel::rest()
{
    std::vector<AvailableCommand> commands = m_commands;
    std::vector<std::string> held = m_pending;
    // A steering message the agent has not answered yet would go down with the connection,
    // neither taken nor held: it waits with the held messages, as one the agent turned down.
    for (const auto& [request, text] : m_steering) {
        noteNotTaken(true);
        held.push_back(text);
    }
    std::string sessionId = *m_sessionId;
    save();
    teardown();
    setCommands(std::move(commands));
    setPending(std::move(held));
    m_asleepIn = std::move(sessionId);
    setAsleep(true);
}

void SessionModel::agentEnded(std::uint64_t connection, std::int32_t status)
{
    // During a start or a turn, the request the agent leaves unanswered fails and says so; a
    // failed or retired connection is no longer looked at.
    if (connection != m_connection || !m_process || !m_sessionId ||
        (m_state.is() != State::Case::idle && m_state.is() != State::Case::ended))
        return;
    if (m_agent && m_agent->supportsResume()) {
        // As if it had been put to sleep: the next message, or the next showing, starts it again
        // and resumes the session.
        logger.error("the agent ended between turns with status {}: {}", status,
                     lastLines(m_process->recentStderr()));
        rest();
        return;
    }
    // Its session cannot be taken up again without it: the failure card says so, and opening the
    // conversation again starts it afresh.
    fail(std::make_exception_ptr(ConnectionError::agentExited(status)));
}

bool SessionModel::endedUnnoticed()
{
    if (!m_process)
        return false;
    std::optional<std::int32_t> status = m_process->exitCode();
    if (!status)
        return false;
    agentEnded(m_connection, *status);
    return true;
}

void SessionModel::wake()
{
    if (!m_isAsleep || !m_asleepIn)
        return;
    std::string sessionId = std::move(*m_asleepIn);
    m_asleepIn.reset();
    setAsleep(false);
    m_restoring = m_configOptions;
    m_lastActive = m_clock->now();
    setState(State::starting());
    // A task of its own that nobody awaits: wake returns at its first suspension, and a
    // teardown meanwhile retires it through the generation like any connection.
    connect(std::move(sessionId), false);
}

void SessionModel::close()
{
    settleToolCalls();
    if (!m_transcript.items().empty())
        save();
    teardown();
    switch (m_state.is()) {
    case State::Case::waitingForPermission:
    case State::Case::running:
    case State::Case::starting:
        setState(State::idle());
        break;
    default:
        break;
    }
}

void SessionModel::loadDemo(std::size_t count)
{
    teardown();
    setFolders({});
    setTranscript(Transcript(DemoTranscript::items(count, kDemoSeed)));
    setFollowsTail(false);
    setState(State::idle());
}

void SessionModel::preview(std::vector<ConfigOption> configOptions,
                           std::optional<std::vector<TranscriptItem>> items)
{
    setConfigOptions(std::move(configOptions));
    if (items)
        setTranscript(Transcript(std::move(*items)));
}

void SessionModel::preview(std::vector<std::filesystem::path> folders,
                           std::vector<AvailableCommand> commands, std::vector<std::string> pending,
                           bool running, bool steers)
{
    setFolders(std::move(folders));
    setCommands(std::move(commands));
    setPending(std::move(pending));
    setSteers(steers);
    if (!running)
        return;
    setSessionId("preview");
    setTurnBegan(m_clock->now() - 42);
    setState(State::running());
}

void SessionModel::preview(std::optional<AgentQuestions> questions)
{
    setQuestions(std::move(questions));
}

// Opening the session ---------------------------------------------------------------------------

QCoro::Task<> SessionModel::openSession(std::optional<std::string> resuming, bool replaying)
{
    if (!m_client || !m_agent || m_folders.empty())
        co_return;
    ResumeGuard<SessionModel> guard(this);
    auto client = m_client;
    const std::filesystem::path cwd = m_folders.front();
    const std::vector<std::filesystem::path> more(m_folders.begin() + 1, m_folders.end());
    std::vector<McpServerStdio> servers;
    if (m_mcpServers) {
        auto serversReady =
            completionOf<std::vector<McpServerStdio>>(this, m_channel, m_mcpServers);
        Outcome<std::vector<McpServerStdio>> made = co_await serversReady;
        if (!guard)
            co_return;
        servers = std::move(made.value());
    }
    const std::optional<std::string> systemPrompt =
        m_agent->supportsSystemPrompt() ? m_systemPrompt : std::nullopt;
    const std::chrono::milliseconds timeout = m_handshakeTimeout;

    std::optional<std::string> opened;
    // Whether the stored session's history holds anything the person said; none while it is
    // unseen (a resumed session, or a transcript stored here).
    std::optional<bool> historySaid;
    if (resuming) {
        const std::string id = *resuming;
        if (replaying && m_agent->supportsLoad()) {
            m_replay.emplace();
            // Nothing was stored when the start asked for the history: what the transcript
            // holds now, or gets while the history arrives, the person added since (a message
            // typed while the agent started, also during a start that failed), and it is kept
            // after the replayed items.
            auto load = completionOf<Nothing>(
                this, m_channel,
                answeredInTime<Nothing>("session/load", timeout, this, [=](auto done) {
                    client->loadSession(id, cwd, more, servers, systemPrompt, std::move(done));
                }));
            Outcome<Nothing> loaded = co_await load;
            if (!guard)
                co_return;
            if (loaded.succeeded()) {
                Transcript replayed = std::move(*m_replay);
                m_replay.reset();
                replayed.settleToolCalls(); // the history holds no turn that is going
                historySaid = false;
                for (std::size_t i = 0; i < replayed.items().size(); ++i)
                    historySaid = *historySaid || isUserItem(replayed.items()[i]);
                const auto& items = m_transcript.items();
                for (std::size_t i = 0; i < items.size(); ++i) {
                    if (auto* user = std::get_if<TranscriptItem::User>(&items[i].kind))
                        replayed.appendUser(user->text);
                    else if (auto* notice = std::get_if<TranscriptItem::Notice>(&items[i].kind))
                        replayed.notice(notice->text);
                }
                setTranscript(std::move(replayed));
                save();
                opened = id;
            } else {
                m_replay.reset();
                // Opening the conversation again tries the history again only after a sign-in;
                // an agent that failed it otherwise would fail it again and never get going.
                const std::optional<JSONRPCError> refused = agentError(loaded.error());
                if (!refused || !refused->isAuthRequired())
                    m_replaying = false;
                // An agent that does not answer will not answer session/new either.
                if (unansweredStep(loaded.error()))
                    std::rethrow_exception(loaded.error());
                logger.error("could not load a session: {}", describe(loaded.error()));
            }
        } else if (m_agent->supportsResume()) {
            auto resume = completionOf<Nothing>(
                this, m_channel,
                answeredInTime<Nothing>("session/resume", timeout, this, [=](auto done) {
                    client->resumeSession(id, cwd, more, servers, systemPrompt, std::move(done));
                }));
            Outcome<Nothing> resumed = co_await resume;
            if (!guard)
                co_return;
            if (resumed.succeeded())
                opened = id;
            else if (unansweredStep(resumed.error()))
                std::rethrow_exception(resumed.error());
            else
                logger.error("could not resume a session: {}", describe(resumed.error()));
        }
    }

    if (!opened) {
        auto create = completionOf<std::string>(
            this, m_channel,
            answeredInTime<std::string>("session/new", timeout, this, [=](auto done) {
                client->newSession(cwd, more, servers, systemPrompt, std::move(done));
            }));
        Outcome<std::string> created = co_await create;
        if (!guard)
            co_return;
        if (!created.succeeded()) {
            std::optional<JSONRPCError> answered = agentError(created.error());
            if (!answered || !answered->isAuthRequired())
                std::rethrow_exception(created.error());
            m_pendingResume = PendingResume{resuming, replaying};
            askForSignIn(*answered);
            co_return;
        }
        if (resuming)
            changeTranscript([&](Transcript& transcript) {
                return transcript.notice(
                    m_harness.name + " starts afresh here. It does not remember the turns above.");
            });
        if (resuming && replaying)
            historySaid = false;
        opened = created.value();
        m_transcript.forgetToolCallIds();
    }

    setSessionId(opened);
    m_replaying = false;
    if (historySaid == false)
        settleHasSent();
    if (onAgentSession)
        onAgentSession(*opened);
    std::vector<ConfigOption> options = client->configOptions(*opened);
    if (m_restoring.empty()) {
        setConfigOptions(std::move(options));
        co_await applyStartMode();
    } else {
        std::vector<ConfigOption> kept = std::move(m_restoring);
        m_restoring.clear();
        m_changedWhileRestoring.emplace();
        std::vector<ConfigOption> restored =
            co_await restoreOptions(std::move(kept), std::move(options), client, *opened);
        if (guard) {
            m_changedWhileRestoring.reset();
            setConfigOptions(std::move(restored));
        }
    }
    if (!guard)
        co_return;
    setState(State::idle());
    m_lastActive = m_clock->now();
    co_await promptQueued();
}

void SessionModel::settleHasSent()
{
    // A stored session id alone counted as said until its history was known; with none said
    // there (a conversation left before its first message, or a session the agent lost), the
    // first message, perhaps typed while the session opened, is still the conversation's first.
    const TranscriptItems& items = m_transcript.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (const auto* user = std::get_if<TranscriptItem::User>(&items[i].kind)) {
            if (onFirstPrompt)
                onFirstPrompt(user->text);
            return;
        }
    }
    setHasSent(false);
}

QCoro::Task<> SessionModel::promptQueued()
{
    if (!m_queued)
        co_return;
    std::string text = std::move(*m_queued);
    setQueued(std::nullopt);
    co_await prompt(std::move(text));
}

QCoro::Task<> SessionModel::applyStartMode()
{
    if (!m_startsInAuto || !m_harness.autoMode)
        co_return;
    const std::string& autoMode = *m_harness.autoMode;
    const ConfigOption* mode = nullptr;
    for (const ConfigOption& option : m_configOptions)
        if (option.category == "mode" || option.id == "mode") {
            mode = &option;
            break;
        }
    if (!mode || choosesValue(*mode, autoMode) || !offersValue(*mode, autoMode))
        co_return;
    co_await setConfigOption(mode->id, autoMode);
}

QCoro::Task<std::vector<ConfigOption>>
SessionModel::restoreOptions(std::vector<ConfigOption> kept, std::vector<ConfigOption> current,
                             std::shared_ptr<ACPClient> client, std::string sessionId)
{
    // The model may be gone when a request returns: only what this frame holds is used, and
    // a superseded restore neither goes on nor reports.
    const std::shared_ptr<MainThreadChannel> channel = m_channel;
    ResumeGuard<SessionModel> guard(this);
    std::vector<ConfigOption> options = std::move(current);
    for (const ConfigOption& keptOption : kept) {
        std::optional<ConfigChoice> wanted = keptOption.currentChoice();
        if (!wanted)
            continue;
        auto same = std::find_if(options.begin(), options.end(),
                                 [&](const ConfigOption& o) { return o.id == keptOption.id; });
        if (same == options.end() || choosesValue(*same, wanted->value) ||
            !offersValue(*same, wanted->value))
            continue;
        // The person's change since the session opened is later than the kept one.
        if (m_changedWhileRestoring &&
            std::find(m_changedWhileRestoring->begin(), m_changedWhileRestoring->end(),
                      keptOption.id) != m_changedWhileRestoring->end())
            continue;
        const std::string id = keptOption.id;
        const std::string value = wanted->value;
        auto set = completionOf<std::vector<ConfigOption>>(this, channel, [=](auto done) {
            client->setConfigOption(sessionId, id, value, std::move(done));
        });
        Outcome<std::vector<ConfigOption>> answer = co_await set;
        if (!guard)
            co_return options;
        if (answer.succeeded())
            options = std::move(answer.value());
        else
            logger.error("could not set {} again: {}", id, describe(answer.error()));
    }
    co_return options;
}

QCoro::Task<> SessionModel::authenticate(std::string methodId)
{
    if (m_state.is() != State::Case::needsSignIn || !m_client)
        co_return;
    const std::vector<AuthMethod> methods = m_state.signIn()->methods;
    ResumeGuard<SessionModel> guard(this);
    setState(State::starting());
    auto client = m_client;
    auto signIn = completionOf<Nothing>(
        this, m_channel, [=](auto done) { client->authenticate(methodId, std::move(done)); });
    Outcome<Nothing> signedIn = co_await signIn;
    if (!guard)
        co_return;
    std::exception_ptr failure = signedIn.error();
    m_signedIn = m_signedIn || !failure;
    if (!failure && m_sessionId) {
        // Only the prompt asked for the sign-in: the session is open and the message waits.
        setState(State::idle());
        co_await promptQueued();
        co_return;
    }
    if (!failure) {
        std::optional<PendingResume> taken = std::move(m_pendingResume);
        m_pendingResume.reset();
        PendingResume reopen = taken.value_or(PendingResume{});
        try {
            co_await openSession(reopen.resuming, reopen.replaying);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!guard)
            co_return;
        // The stored session is still the one to continue: a further sign-in resumes it and
        // tells the person when it cannot.
        if (failure && !m_pendingResume)
            m_pendingResume = taken;
    }
    if (!failure)
        co_return;
    if (std::optional<JSONRPCError> answered = agentError(failure))
        setState(State::needsSignIn(methods, answered->message()));
    else
        fail(failure);
}

void SessionModel::askForSignIn(const JSONRPCError& refused)
{
    // Once the agent has taken a sign-in, a further refusal means it did not take or did not
    // last: the card says so in the agent's words, or it would come back just as it was.
    std::optional<std::string> failure;
    if (m_signedIn)
        failure = refused.message();
    setState(State::needsSignIn(m_agent->authMethods.value_or(std::vector<AuthMethod>{}),
                                std::move(failure)));
}

// Sending ---------------------------------------------------------------------------------------

QCoro::Task<> SessionModel::send(std::string text)
{
    if (!canSend())
        co_return;
    if (m_state.is() == State::Case::running || m_state.is() == State::Case::waitingForPermission) {
        // A turn being stopped takes nothing more: steered into it, the message would go with
        // the turn, and an agent that took it would drop it.
        if (m_steers && !m_stopping)
            co_await steer(std::move(text));
        else
            hold(std::move(text));
        co_return;
    }
    if (!m_hasSent) {
        setHasSent(true);
        if (onFirstPrompt)
            onFirstPrompt(text);
    }
    changeTranscript([&](Transcript& transcript) { return transcript.appendUser(text); });
    setTurnBegan(m_clock->now());
    setFollowsTail(true);
    save();
    m_lastActive = m_clock->now();
    endedUnnoticed();
    if ((m_state.is() == State::Case::idle || m_state.is() == State::Case::ended) && m_sessionId) {
        co_await prompt(std::move(text));
        co_return;
    }
    setQueued(std::move(text));
    wake();
}

QCoro::Task<> SessionModel::prompt(std::string text)
{
    if (!m_client || !m_sessionId)
        co_return;
    ResumeGuard<SessionModel> guard(this);
    m_stopping = false;
    setState(State::running());
    const auto began = std::chrono::steady_clock::now();
    restartQuestionWatch();
    std::vector<ContentBlock> blocks = Mentions::blocks(text, m_folders);
    if (m_brief)
        blocks.push_back(ContentBlock::text(*m_brief));
    auto client = m_client;
    const std::string sessionId = *m_sessionId;
    auto turn = completionOf<StopReason>(this, m_channel, [=](auto done) mutable {
        client->prompt(sessionId, std::move(blocks), std::move(done));
    });
    Outcome<StopReason> answered = co_await turn;
    if (!guard)
        co_return;
    if (!answered.succeeded()) {
        std::optional<JSONRPCError> refused = agentError(answered.error());
        if (refused && refused->isAuthRequired() && m_agent) {
            // Some agents ask for a sign-in only at the first prompt; the message goes out
            // once the person has signed in. The turn is over: nothing reports the end of a
            // call it started.
            cancelAsks();
            stopQuestionWatch();
            settleToolCalls();
            setQueued(std::move(text));
            askForSignIn(*refused);
            co_return;
        }
        fail(answered.error());
        if (guard)
            stopQuestionWatch();
        co_return;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    co_await endTurn(answered.value(), took.count());
}

QCoro::Task<> SessionModel::endTurn(StopReason reason, double seconds)
{
    ResumeGuard<SessionModel> guard(this);
    // An ask the agent left open would hold the next turn's asks behind it and keep the
    // session from ever sleeping.
    cancelAsks();
    m_brief.reset();
    changeTranscript([&](Transcript& transcript) {
        // A tool call whose end the agent never reported (a stop, most often) has no end to
        // wait for once the turn is over.
        noteTranscriptChange(transcript.settleToolCalls());
        const Transcript::Change ended = transcript.endTurn(seconds, m_clock->now());
        switch (reason.kind()) {
        case StopReason::Case::maxTokens:
        case StopReason::Case::maxTurnRequests:
            transcript.notice(m_harness.name + " stopped at its limit for one turn.");
            break;
        case StopReason::Case::refusal:
            transcript.notice(m_harness.name + " declined.");
            break;
        case StopReason::Case::cancelled:
            transcript.notice("Stopped.");
            break;
        default:
            break;
        }
        return ended; // the notices come after it
    });
    setState(State::ended(reason));
    m_lastActive = m_clock->now();
    save();
    if (onTurnEnd)
        onTurnEnd(reason);
    // A stop keeps the held messages for the person to send, edit or withdraw.
    if (reason.kind() != StopReason::Case::cancelled)
        co_await flushPending();
    if (guard)
        stopQuestionWatch();
}

QCoro::Task<> SessionModel::steer(std::string text)
{
    if (!m_client || !m_sessionId)
        co_return;
    ResumeGuard<SessionModel> guard(this);
    changeTranscript([&](Transcript& transcript) { return transcript.appendUser(text); });
    setFollowsTail(true);
    save();
    auto client = m_client;
    const std::string sessionId = *m_sessionId;
    std::vector<ContentBlock> blocks = Mentions::blocks(text, m_folders);
    const std::uint64_t request = ++m_steeringCount;
    m_steering.emplace(request, text);
    auto steering = completionOf<SteerOutcome>(this, m_channel, [=](auto done) mutable {
        client->steer(sessionId, std::move(blocks), std::move(done));
    });
    Outcome<SteerOutcome> answered = co_await steering;
    if (!guard)
        co_return;
    m_steering.erase(request);
    const bool turnOver =
        (m_state.is() == State::Case::ended || m_state.is() == State::Case::idle) && m_sessionId;
    // Nothing goes out after a stopped turn, as nothing held for it does: what the agent did not
    // take waits with the held messages for the person.
    const bool stopped = turnOver ? m_state.stopReason() &&
                                        m_state.stopReason()->kind() == StopReason::Case::cancelled
                                  : m_stopping;
    if (!answered.succeeded()) {
        logger.error("could not steer: {}", describe(answered.error()));
        // An agent that failed (its end fails the steering after the turn) sends nothing more.
        const bool sentLater = !stopped && m_state.is() != State::Case::failed;
        noteNotTaken(sentLater);
        hold(std::move(text));
        if (turnOver && !stopped)
            co_await flushPending();
        co_return;
    }
    if (answered.value() == SteerOutcome::injected)
        co_return;
    // An agent that has ended since would never take it: it waits with the held messages.
    if (turnOver && !stopped && !endedUnnoticed())
        co_await prompt(std::move(text));
    else
        hold(std::move(text));
}

QCoro::Task<> SessionModel::flushPending()
{
    if (m_pending.empty() || !m_sessionId ||
        (m_state.is() != State::Case::ended && m_state.is() != State::Case::idle))
        co_return;
    // They stay held for the next session, as for an agent whose end was noticed already.
    if (endedUnnoticed())
        co_return;
    std::string joined;
    for (const std::string& text : m_pending) {
        if (!joined.empty())
            joined += "\n\n";
        joined += text;
    }
    setPending({});
    changeTranscript([&](Transcript& transcript) { return transcript.appendUser(joined); });
    setTurnBegan(m_clock->now());
    setFollowsTail(true);
    save();
    co_await prompt(std::move(joined));
}

void SessionModel::hold(std::string text)
{
    std::vector<std::string> held = m_pending;
    held.push_back(std::move(text));
    setPending(std::move(held));
}

void SessionModel::noteNotTaken(bool sentLater)
{
    changeTranscript([&](Transcript& transcript) {
        return transcript.notice(m_harness.name + " did not take that message." +
                                 (sentLater ? " It is sent when the turn ends." : ""));
    });
}

std::vector<std::string> SessionModel::takePending()
{
    std::vector<std::string> taken = m_pending;
    setPending({});
    return taken;
}

void SessionModel::withdrawPending(std::size_t index)
{
    if (index >= m_pending.size())
        return;
    std::vector<std::string> held = m_pending;
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
    setPending(std::move(held));
}

void SessionModel::cancel()
{
    if (m_queued) {
        setQueued(std::nullopt);
        changeTranscript([](Transcript& transcript) { return transcript.notice("Stopped."); });
        save();
        return;
    }
    if ((m_state.is() == State::Case::running ||
         m_state.is() == State::Case::waitingForPermission) &&
        m_client && m_sessionId) {
        m_stopping = true;
        cancelAsks();
        // The turn ends through the prompt's answer, "cancelled".
        m_client->cancel(*m_sessionId);
    }
}

// The agent's traffic ---------------------------------------------------------------------------

void SessionModel::received(std::uint64_t connection, const SessionNotification& notification)
{
    if (!m_client || connection != m_connection)
        return;
    // Once the session is open, an update for any other session is not this conversation's.
    if (m_sessionId && notification.sessionId != *m_sessionId) {
        logger.error("skipped an update for a session that is not this conversation's: {}",
                     notification.sessionId);
        return;
    }
    const SessionUpdate& update = notification.update;
    if (auto* commands = update.asAvailableCommands()) {
        setCommands(*commands);
    } else if (auto* options = update.asConfigOptions()) {
        setConfigOptions(*options);
    } else if (m_replay) {
        m_replay->apply(update);
    } else {
        const Transcript::Change folded = m_transcript.apply(update);
        noteTranscriptChange(folded);
        // A call reported once its turn is over (the agent answered the prompt first, as after a
        // stop) has nothing left to report its end; an end it does report still shows.
        const bool inTurn = m_state.is() == State::Case::running ||
                            m_state.is() == State::Case::waitingForPermission;
        if (!inTurn && folded.change != Transcript::Change::Case::none)
            m_transcript.settleToolCall(folded.index);
        announceTranscriptLater();
    }
}

void SessionModel::requestsPermission(std::uint64_t connection,
                                      const RequestPermissionParams& params,
                                      PermissionAnswer answer)
{
    // Outside a turn nobody would ever answer: the agent would wait for good. A stopped turn
    // asks nothing more of the person: an ask the agent sent before it heard of the stop, or
    // on its way out, would hold the end of the turn behind a sheet.
    const bool inTurn = (m_state.is() == State::Case::running ||
                         m_state.is() == State::Case::waitingForPermission) &&
                        !m_stopping;
    // Nor may an ask for another session be answered on this conversation's behalf.
    const bool ours = m_sessionId && params.sessionId == *m_sessionId;
    if (!m_client || connection != m_connection || !inTurn || !ours) {
        answer(PermissionOutcome::cancelled());
        return;
    }
    m_asks.push_back({params, std::move(answer)});
    if (m_asks.size() == 1)
        setState(State::waitingForPermission(params));
    derivedMayChange();
}

void SessionModel::answerPermission(PermissionOutcome outcome)
{
    if (m_asks.empty())
        return;
    Ask taken = std::move(m_asks.front());
    m_asks.erase(m_asks.begin());
    if (!m_asks.empty())
        setState(State::waitingForPermission(m_asks.front().request));
    else if (m_state.is() == State::Case::waitingForPermission)
        setState(State::running());
    derivedMayChange();
    taken.answer(std::move(outcome));
}

void SessionModel::cancelAsks()
{
    std::vector<Ask> taken = std::move(m_asks);
    m_asks.clear();
    if (m_state.is() == State::Case::waitingForPermission)
        setState(State::running());
    derivedMayChange();
    for (Ask& ask : taken)
        ask.answer(PermissionOutcome::cancelled());
}

void SessionModel::restartQuestionWatch()
{
    if (!m_questionSource || !m_questionSource->store)
        return;
    try {
        m_questionSource->store->withdrawOpenQuestions(m_questionSource->conversation);
    } catch (...) {
        // The waiting tool learns of it at its next look; nothing to show here.
    }
    m_questionWatch->stop();
    watchQuestions();
    m_questionWatch->start();
}

void SessionModel::stopQuestionWatch()
{
    m_questionWatch->stop();
    if (m_questionSource && m_questionSource->store) {
        try {
            m_questionSource->store->withdrawOpenQuestions(m_questionSource->conversation);
        } catch (...) {
            // As above.
        }
    }
    setQuestions(std::nullopt);
}

void SessionModel::watchQuestions()
{
    setQuestions(firstOpenQuestions());
}

std::optional<AgentQuestions> SessionModel::firstOpenQuestions() const
{
    if (!m_questionSource || !m_questionSource->store)
        return std::nullopt;
    try {
        std::vector<AgentQuestions> open =
            m_questionSource->store->openQuestions(m_questionSource->conversation);
        if (!open.empty())
            return std::move(open.front());
    } catch (...) {
        // A failed poll shows nothing until the next read succeeds.
    }
    return std::nullopt;
}

namespace {

// Logs the store's failure that is being handled and returns what the person may be told of it:
// SQLite's short text rather than the statement.
std::string storeFailure(std::string_view action)
{
    try {
        throw;
    } catch (const DatabaseError& error) {
        logger.error("could not {}: {}", action, error.what());
        return error.reason();
    } catch (...) {
        const std::string reason = describe(std::current_exception());
        logger.error("could not {}: {}", action, reason);
        return reason;
    }
}

} // namespace

std::optional<std::string> SessionModel::answerQuestions(const std::vector<Answer>& answers)
{
    if (!m_questions || !m_questionSource || !m_questionSource->store)
        return std::nullopt;
    // A failed save leaves the set as it is, not read again: a store that cannot write may not
    // read either, and the questions must stay before the person, who has not been heard.
    try {
        m_questionSource->store->answerQuestions(m_questions->id, answers);
    } catch (...) {
        return storeFailure("answer questions");
    }
    setQuestions(firstOpenQuestions());
    return std::nullopt;
}

std::optional<std::string> SessionModel::dismissQuestions()
{
    if (!m_questions || !m_questionSource || !m_questionSource->store)
        return std::nullopt;
    try {
        m_questionSource->store->dismissQuestions(m_questions->id);
    } catch (...) {
        return storeFailure("dismiss questions");
    }
    setQuestions(firstOpenQuestions());
    return std::nullopt;
}

QCoro::Task<> SessionModel::setConfigOption(std::string configId, std::string value)
{
    auto changedLocally = [&] {
        std::vector<ConfigOption> options = m_configOptions;
        for (ConfigOption& option : options)
            if (option.id == configId)
                option = option.choosing(value);
        return options;
    };
    if (m_isAsleep) {
        setConfigOptions(changedLocally());
        co_return;
    }
    if (!m_sessionId) {
        if (!m_restoring.empty()) {
            setConfigOptions(changedLocally());
            // Only this option changes among those kept: what is shown may meanwhile be the
            // reopening agent's own announcement, which is not the person's choice.
            auto kept = std::find_if(m_restoring.begin(), m_restoring.end(),
                                     [&](const ConfigOption& o) { return o.id == configId; });
            if (kept != m_restoring.end()) {
                *kept = kept->choosing(value);
            } else {
                for (const ConfigOption& option : m_configOptions)
                    if (option.id == configId)
                        m_restoring.push_back(option);
            }
        }
        co_return;
    }
    if (!m_client)
        co_return;
    if (m_changedWhileRestoring)
        m_changedWhileRestoring->push_back(configId);
    ResumeGuard<SessionModel> guard(this);
    setConfigOptions(changedLocally());
    auto client = m_client;
    const std::string sessionId = *m_sessionId;
    auto set = completionOf<std::vector<ConfigOption>>(this, m_channel, [=](auto done) {
        client->setConfigOption(sessionId, configId, value, std::move(done));
    });
    Outcome<std::vector<ConfigOption>> answer = co_await set;
    if (!guard)
        co_return;
    if (answer.succeeded()) {
        setConfigOptions(std::move(answer.value()));
    } else {
        setConfigOptions(client->configOptions(sessionId));
        logger.error("could not set {}: {}", configId, describe(answer.error()));
    }
}

// Past sessions ---------------------------------------------------------------------------------

QCoro::Task<std::vector<SessionInfo>> SessionModel::listPastSessions()
{
    if (!m_client || !m_agent || !m_agent->supportsList() || m_folders.empty())
        co_return std::vector<SessionInfo>{};
    ResumeGuard<SessionModel> guard(this);
    auto client = m_client;
    const std::filesystem::path folder = m_folders.front();
    auto listing = completionOf<std::vector<SessionInfo>>(
        this, m_channel, [=](auto done) { client->listSessions(folder, std::move(done)); });
    Outcome<std::vector<SessionInfo>> listed = co_await listing;
    if (!guard)
        co_return std::vector<SessionInfo>{};
    if (!listed.succeeded()) {
        logger.error("could not list the agent's sessions: {}", describe(listed.error()));
        co_return std::vector<SessionInfo>{};
    }
    // An agent may answer with its sessions of every folder; one of another folder, imported
    // here, would be reopened in this folder.
    std::vector<SessionInfo> here;
    for (SessionInfo& info : listed.value())
        if (sameFolder(info.cwd, folder))
            here.push_back(std::move(info));
    co_return here;
}

} // namespace tollin
