#pragma once

#include "ACPClient.h"
#include "AgentQuestions.h"
#include "ChannelDelegate.h"
#include "Clock.h"
#include "Harness.h"
#include "MainThreadChannel.h"
#include "TemplateStart.h"
#include "Transcript.h"
#include "TranscriptRow.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tollin {

class ProjectStore;

// One conversation with one coding agent: owns the agent process and the ACP client over it,
// holds the transcript and the state the conversation view draws, and carries the conversation
// through launch, handshake, session opening, turns, sleep, wake, failure and close.
//
// Lives on the main thread. Its coroutines suspend at the environment and at every request to
// the agent; whatever they read before a suspension counts afterwards only while the model
// exists and its generation is unchanged (every teardown bumps it), so late results of an
// abandoned connection change nothing.
class SessionModel : public QObject {
    Q_OBJECT

public:
    class State {
    public:
        enum class Case {
            idle,
            starting,
            running,
            waitingForPermission,
            needsSignIn,
            ended,
            failed,
        };
        struct SignIn {
            std::vector<AuthMethod> methods;
            std::optional<std::string> failure; // the last failed attempt's message
            bool operator==(const SignIn&) const = default;
        };
        struct Failure {
            std::string message;
            std::string output; // the agent's last error output; may be empty
            bool operator==(const Failure&) const = default;
        };

        static State idle() { return State(Case::idle, {}); }
        static State starting() { return State(Case::starting, {}); }
        static State running() { return State(Case::running, {}); }
        static State waitingForPermission(RequestPermissionParams request)
        {
            return State(Case::waitingForPermission, std::move(request));
        }
        static State needsSignIn(std::vector<AuthMethod> methods,
                                 std::optional<std::string> failure = std::nullopt)
        {
            return State(Case::needsSignIn, SignIn{std::move(methods), std::move(failure)});
        }
        static State ended(StopReason reason) { return State(Case::ended, std::move(reason)); }
        static State failed(std::string message, std::string output)
        {
            return State(Case::failed, Failure{std::move(message), std::move(output)});
        }

        Case is() const { return m_case; }
        const RequestPermissionParams* request() const
        {
            return std::get_if<RequestPermissionParams>(&m_payload);
        }
        const SignIn* signIn() const { return std::get_if<SignIn>(&m_payload); }
        const StopReason* stopReason() const { return std::get_if<StopReason>(&m_payload); }
        const Failure* failure() const { return std::get_if<Failure>(&m_payload); }

        bool operator==(const State&) const = default;

    private:
        using Payload =
            std::variant<std::monostate, RequestPermissionParams, SignIn, StopReason, Failure>;
        State(Case c, Payload payload) : m_case(c), m_payload(std::move(payload)) {}

        Case m_case;
        Payload m_payload;
    };

    using Environment = std::map<std::string, std::string>;
    // The login shell's environment for the agent, given through the completion from any
    // thread; asked once per connection.
    using EnvironmentProvider = std::function<void(OutcomeHandler<Environment> completion)>;

    // The session opening that a sign-in request interrupted.
    struct PendingResume {
        std::optional<std::string> resuming;
        bool replaying = false;
        bool operator==(const PendingResume&) const = default;
    };

    // Where the agent's question sets of this conversation are kept.
    struct QuestionSource {
        std::shared_ptr<ProjectStore> store;
        std::string conversation;
    };

    using PermissionAnswer = ACPClientDelegate::PermissionAnswer;

    static constexpr std::uint64_t kDemoSeed = 42;
    static constexpr std::size_t kOutputLines = 40;
    static constexpr int kQuestionPollMilliseconds = 500;
    // How long one step of the handshake (initialize, session/new, session/load,
    // session/resume) may go unanswered: a first npx download can take a while.
    static constexpr std::chrono::milliseconds kHandshakeTimeout{120'000};

    SessionModel(Harness harness, EnvironmentProvider environment,
                 std::shared_ptr<Clock> clock = Clock::system(), QObject* parent = nullptr);
    ~SessionModel() override;

    // Observed values.
    const Harness& harness() const { return m_harness; }
    const std::vector<std::filesystem::path>& folders() const { return m_folders; }
    const Transcript& transcript() const { return m_transcript; }
    // The first item that changed since `transcriptChanged` last fired (folded updates wait for
    // their batch to be announced); the item count when none did.
    std::size_t transcriptUnannouncedFrom() const;
    const State& state() const { return m_state; }
    bool followsTail() const { return m_followsTail; }
    const std::vector<ConfigOption>& configOptions() const { return m_configOptions; }
    const std::optional<std::string>& queued() const { return m_queued; }
    const std::optional<std::string>& brief() const { return m_brief; }
    const std::vector<std::string>& pending() const { return m_pending; }
    bool steers() const { return m_steers; }
    const std::vector<AvailableCommand>& commands() const { return m_commands; }
    const std::optional<AgentQuestions>& questions() const { return m_questions; }
    const std::optional<double>& turnBegan() const { return m_turnBegan; }
    bool hasSent() const { return m_hasSent; }
    bool isAsleep() const { return m_isAsleep; }
    const std::optional<TranscriptReveal>& reveal() const { return m_reveal; }

    // Derived values, each with its own change signal.
    bool isWorking() const;
    std::optional<TranscriptActivity> activity() const;
    bool canSend() const;
    bool canSleep() const;

    // Unobserved values.
    const std::optional<std::string>& sessionId() const { return m_sessionId; }
    const std::optional<InitializeResult>& agent() const { return m_agent; }
    // When the session last did something. A time ahead of the clock, which has been set back
    // since, tells nothing of how long ago that was: it is moved to now, and idleness counts
    // from there.
    double lastActive();
    const std::optional<std::string>& asleepIn() const { return m_asleepIn; }
    const std::vector<ConfigOption>& restoring() const { return m_restoring; }
    const std::optional<PendingResume>& pendingResume() const { return m_pendingResume; }
    std::uint64_t generation() const { return m_generation; }
    // The running agent and its client; none without a connection.
    const std::shared_ptr<AgentProcess>& process() const { return m_process; }
    const std::shared_ptr<ACPClient>& client() const { return m_client; }

    // Settings, set by the owner before start; a later change holds from the agent's next start.
    // The tool servers are asked for at every opening of an agent session, so that the secrets
    // they carry are those of the moment, not of when the session was made. The completion may
    // come on any thread: the secrets are the keyring's, which may take its time.
    using McpServers = std::function<void(OutcomeHandler<std::vector<McpServerStdio>> completion)>;
    void setMcpServers(McpServers servers) { m_mcpServers = std::move(servers); }
    void setSystemPrompt(std::optional<std::string> prompt) { m_systemPrompt = std::move(prompt); }
    void setStartsInAuto(bool startsInAuto) { m_startsInAuto = startsInAuto; }
    void setLogsTraffic(bool logsTraffic) { m_logsTraffic = logsTraffic; }
    void setQuestionSource(std::optional<QuestionSource> source)
    {
        m_questionSource = std::move(source);
    }
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_handshakeTimeout = timeout; }

    // Hooks, set by the owner before start; the model never holds its owner otherwise.
    std::function<void(const std::string& text)> onFirstPrompt;
    std::function<void(const std::string& sessionId)> onAgentSession;
    std::function<void(std::vector<TranscriptItem> items)> onSave;
    std::function<void(const StopReason& reason)> onTurnEnd;

    // Set by the views.
    void setFollowsTail(bool followsTail);
    void setReveal(std::optional<TranscriptReveal> reveal);

    // Tears down, takes the stored transcript, sends a template's prompt into a fresh
    // conversation, then connects. Completes when the connection attempt has ended.
    QCoro::Task<> start(std::vector<std::filesystem::path> folders,
                        std::vector<TranscriptItem> items, std::optional<std::string> resuming,
                        std::optional<TemplateStart> start = std::nullopt);
    // Connects afresh over the same folders and transcript, resuming the given agent session; a
    // message that waits for a sign-in, or was typed while a start that failed went on, still
    // goes out once the session is open, and the options kept for a wake that failed are set on
    // it.
    QCoro::Task<> restart(std::optional<std::string> resuming);
    // Whether showing the conversation again should restart it: the agent failed before its
    // session was open (its program missing, the agent ended, a handshake step unanswered) or
    // ended by itself later on, or it waits for a sign-in it offers no way to give here (the
    // person signs in from a terminal, then comes back).
    bool restartsWhenShown() const;
    // Stops the agent and forgets the session; the transcript and the state stay.
    void teardown();
    // Ends an idle agent that can resume, keeping its session id to resume on wake.
    void sleep();
    // Reconnects a sleeping model in a task of its own and resumes its session.
    void wake();
    // Saves and ends the conversation's agent.
    void close();
    // A generated transcript and no agent, for the demo and the screenshot mode.
    void loadDemo(std::size_t count);
    // The screenshot mode's staging of a model without an agent. The first sets the options and,
    // when items are given, the transcript; the second sets what the composer shows and, when
    // running, a turn begun 42 seconds ago in a session "preview"; the third the question card.
    void preview(std::vector<ConfigOption> configOptions,
                 std::optional<std::vector<TranscriptItem>> items = std::nullopt);
    void preview(std::vector<std::filesystem::path> folders, std::vector<AvailableCommand> commands,
                 std::vector<std::string> pending, bool running, bool steers);
    void preview(std::optional<AgentQuestions> questions);

    // The sign-in card: signs in with the chosen method and opens the interrupted session.
    QCoro::Task<> authenticate(std::string methodId);

    // The composer's send: echoed, saved and prompted at once with an open session, queued
    // while the agent starts or sleeps. During a turn the text is steered into it when the agent
    // steers and the turn is not being stopped, and held in `pending` otherwise. Completes when
    // what it started has finished.
    QCoro::Task<> send(std::string text);
    // The stop button: drops a queued message, or cancels the running turn and its asks.
    void cancel();
    // The held messages, taken back by the composer for editing.
    std::vector<std::string> takePending();
    // Withdraws one held message; an index out of range does nothing.
    void withdrawPending(std::size_t index);

    // The permission sheet's answer to the shown ask.
    void answerPermission(PermissionOutcome outcome);
    // The question card's answers to the shown set, and its close button. An answer or a close
    // the store could not save leaves the set shown as it was and returns why, for the card to
    // show the person; none once it is saved.
    std::optional<std::string> answerQuestions(const std::vector<Answer>& answers);
    std::optional<std::string> dismissQuestions();
    // Changes one config option; while asleep only locally.
    QCoro::Task<> setConfigOption(std::string configId, std::string value);

    // The agent's own sessions for the conversation's first folder; empty when the agent is not
    // connected, does not list sessions, or the listing fails (logged).
    QCoro::Task<std::vector<SessionInfo>> listPastSessions();

    // The harness's message when its executable is missing from the shell's PATH.
    static std::string missingExecutableMessage(const Harness& harness,
                                                const std::string& executable);
    // The last lines of an agent's error output as the failure card shows them.
    static std::string lastLines(const std::string& output, std::size_t count = kOutputLines);
    // The failure card's message when a handshake step went unanswered.
    static std::string unansweredMessage(const Harness& harness, const std::string& step,
                                         std::chrono::milliseconds timeout);
    // What the failure card's box shows: the agent's own answer to the failed request (its
    // message, and its data when that is text), then the agent's last output.
    static std::string failureOutput(const std::optional<JSONRPCError>& answered,
                                     const std::string& lastOutput);

signals:
    void foldersChanged();
    // `unchangedBefore`: the items before this index are those of the last announcement, so a
    // view may keep what it drew of them; none when the whole transcript was replaced.
    void transcriptChanged(std::optional<std::size_t> unchangedBefore);
    void stateChanged();
    void followsTailChanged();
    void configOptionsChanged();
    void queuedChanged();
    void pendingChanged();
    void steersChanged();
    void commandsChanged();
    void questionsChanged();
    void turnBeganChanged();
    void hasSentChanged();
    void isAsleepChanged();
    void revealChanged();
    void isWorkingChanged();
    void activityChanged();
    void canSendChanged();
    void canSleepChanged();

private:
    struct Ask {
        RequestPermissionParams request;
        PermissionAnswer answer;
    };

    QCoro::Task<> connect(std::optional<std::string> resuming, bool replaying);
    QCoro::Task<> openSession(std::optional<std::string> resuming, bool replaying);
    QCoro::Task<> applyStartMode();
    // Sends one prompt, with the template brief while there is one, and ends its turn.
    QCoro::Task<> prompt(std::string text);
    QCoro::Task<> endTurn(StopReason reason, double seconds);
    QCoro::Task<> steer(std::string text);
    // Sends the held messages as one prompt once the turn has ended.
    QCoro::Task<> flushPending();
    void hold(std::string text);
    // The notice for a steering message the agent did not take, which is held.
    void noteNotTaken(bool sentLater);
    // Called once the opened session's history is known to hold nothing the person said.
    void settleHasSent();
    // Sends the message that waited for the session to open or for a sign-in.
    QCoro::Task<> promptQueued();
    // Waits for the person to sign in, after the agent refused a session or a prompt so.
    void askForSignIn(const JSONRPCError& refused);
    QCoro::Task<std::vector<ConfigOption>> restoreOptions(std::vector<ConfigOption> kept,
                                                          std::vector<ConfigOption> current,
                                                          std::shared_ptr<ACPClient> client,
                                                          std::string sessionId);
    // Runs the session opening and turns its failures into states, as connect and
    // authenticate both need.
    void fail(std::exception_ptr error);
    // Ends the agent, keeping its session id, the commands and the held messages for the wake.
    void rest();
    // The agent of the connection ended by itself; between turns its session is kept to resume.
    void agentEnded(std::uint64_t connection, std::int32_t status);
    // An agent that has ended, though the notice has yet to come, would never take a message:
    // its end is handled now. Whether it had ended.
    bool endedUnnoticed();
    // Lets go of the agent after a failure: no request of its is answered and none of its
    // traffic reaches the model any more.
    void retireConnection();

    void received(std::uint64_t connection, const SessionNotification& notification);
    void requestsPermission(std::uint64_t connection, const RequestPermissionParams& params,
                            PermissionAnswer answer);
    void cancelAsks();
    // Withdraws the sets left open and polls the conversation's open sets until the turn ends.
    void restartQuestionWatch();
    void stopQuestionWatch();
    void watchQuestions();
    std::optional<AgentQuestions> firstOpenQuestions() const;

    void setState(State state);
    void setQueued(std::optional<std::string> queued);
    void setSessionId(std::optional<std::string> sessionId);
    void setAgent(std::optional<InitializeResult> agent);
    void setPending(std::vector<std::string> pending);
    void setSteers(bool steers);
    void setCommands(std::vector<AvailableCommand> commands);
    void setConfigOptions(std::vector<ConfigOption> options);
    void setQuestions(std::optional<AgentQuestions> questions);
    void setAsleep(bool asleep);
    void setFolders(std::vector<std::filesystem::path> folders);
    void setHasSent(bool hasSent);
    void setTurnBegan(std::optional<double> turnBegan);
    void setTranscript(Transcript transcript);
    // `change` returns the earliest of the changes it made.
    void changeTranscript(const std::function<Transcript::Change(Transcript&)>& change);
    void noteTranscriptChange(const Transcript::Change& change);
    // The agent's updates are folded as they come but announced once per drained batch: a
    // streamed answer would otherwise redraw the transcript for every chunk.
    void announceTranscriptLater();
    void announceTranscript();
    // Takes the status from the tool calls still pending or in progress once nothing will
    // report their end (the turn ended, the agent failed, the conversation closes).
    void settleToolCalls();
    void save();
    // Fires the signals of the derived values that changed since they were last announced.
    void derivedMayChange();

    const Harness m_harness;
    const EnvironmentProvider m_environment;
    const std::shared_ptr<Clock> m_clock;
    const std::shared_ptr<MainThreadChannel> m_channel = MainThreadChannel::create();

    std::vector<std::filesystem::path> m_folders;
    Transcript m_transcript;
    State m_state = State::idle();
    bool m_followsTail = true;
    std::vector<ConfigOption> m_configOptions;
    std::optional<std::string> m_queued;
    std::optional<std::string> m_brief;
    std::vector<std::string> m_pending;
    // Steering messages whose request awaits the agent's answer, by request, in sending order.
    std::map<std::uint64_t, std::string> m_steering;
    std::uint64_t m_steeringCount = 0;
    bool m_steers = false;
    std::vector<AvailableCommand> m_commands;
    std::optional<AgentQuestions> m_questions;
    std::optional<QuestionSource> m_questionSource;
    QTimer* m_questionWatch; // runs from each prompt until its turn ends
    std::shared_ptr<AgentProcess> m_process;
    std::shared_ptr<ACPClient> m_client;
    std::shared_ptr<ChannelDelegate> m_delegate; // the client holds it weakly
    std::uint64_t m_connection = 0;              // which connection's traffic counts
    std::optional<std::string> m_sessionId;
    std::optional<InitializeResult> m_agent;
    std::optional<Transcript> m_replay;
    std::vector<Ask> m_asks;
    std::uint64_t m_generation = 0;
    std::optional<double> m_turnBegan;
    bool m_hasSent = false;
    bool m_isAsleep = false;
    double m_lastActive;
    std::optional<std::string> m_asleepIn;
    std::vector<ConfigOption> m_restoring;
    // While the opened session is set to the kept options: the options the person changed
    // meanwhile, which the restore leaves as they are now.
    std::optional<std::vector<std::string>> m_changedWhileRestoring;
    McpServers m_mcpServers;
    std::optional<std::string> m_systemPrompt;
    bool m_startsInAuto = true;
    bool m_logsTraffic = false;
    std::optional<PendingResume> m_pendingResume;
    std::chrono::milliseconds m_handshakeTimeout = kHandshakeTimeout;
    bool m_failedStarting = false; // failed before its session was open
    bool m_signedIn = false;       // the agent took a sign-in on this connection
    bool m_stopping = false;       // the running turn was stopped; its agent has yet to end it
    // The start had no stored transcript, no session has opened since and no load failed but
    // for a sign-in: a restart still loads the stored session's history.
    bool m_replaying = false;
    std::optional<TranscriptReveal> m_reveal;
    bool m_transcriptUnannounced = false; // folded updates that no signal has told of yet
    std::optional<std::size_t> m_unannouncedFrom; // the first item those updates changed

    // The derived values as last announced.
    bool m_announcedWorking = false;
    std::optional<TranscriptActivity> m_announcedActivity;
    bool m_announcedCanSend = false;
    bool m_announcedCanSleep = false;
};

} // namespace tollin
