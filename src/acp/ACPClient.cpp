/*
 * Speaks JSON-RPC with one agent process in both directions. Outgoing calls pass through send(),
 * which decodes the reply and hands it, often reduced by then(), to the caller's completion.
 * Incoming notifications and requests arrive through the handlers that start() installs, and go to
 * the delegate or to the file methods. A successful opening of a session records its roots and
 * options. File requests are resolved against those roots, so they are refused for a session that
 * has none recorded. Permission requests wait in a table until answer() or cancel() takes them
 * out, and whichever removes the entry is the one that replies.
 */
#include "ACPClient.h"

#include "ACPPathGuard.h"
#include "Ids.h"
#include "Log.h"
#include "ReadTextFileParams.h"

#include <algorithm>
#include <chrono>

#ifndef TOLLIN_VERSION
// Only a fallback for builds that do not define the version; initialize() sends it to the agent as
// part of the client info.
#define TOLLIN_VERSION "0.0.0"
#endif

namespace tollin {

namespace {

constexpr Logger kLog("acp");

// The JSON-RPC code for an internal error, used here when a result cannot be encoded or the client
// no longer exists.
constexpr std::int64_t kInternalErrorCode = -32603;

// How long the output of an agent that has ended is read on: a grandchild holding the pipe may
// go on writing for ever.
constexpr std::chrono::milliseconds kLastOutputBound(2000);

// The value of an agent request's params as the message type, or -32602.
template <typename Params> Params readParams(const JSONValue& params)
{
    // Only decoding errors are translated, so that the agent learns its params were at fault; any
    // other exception passes through unchanged.
    try {
        return fromJSONValue<Params>(params);
    } catch (const JSONDecodingError& error) {
        throw JSONRPCError::invalidParams(std::string("unreadable params: ") + error.what());
    }
}

// A result for the agent as a JSON value, or -32603.
template <typename Result> JSONValue resultValue(const Result& result)
{
    // The catch is wider than in readParams: whatever standard exception the encoding throws is
    // our failure, not the agent's, and so gets the internal error code.
    try {
        return JSONValue::encoding(result);
    } catch (const std::exception& error) {
        throw JSONRPCError(kInternalErrorCode, std::string("unencodable result: ") + error.what());
    }
}

// A completion of `From` that hands `transform` of the value, or the failure, to `completion`.
template <typename From, typename To, typename Transform>
OutcomeHandler<From> then(OutcomeHandler<To> completion, Transform transform)
{
    // The lambda is mutable so that `transform` can take the value by non-const reference and
    // `completion` can be called as a non-const object. A `transform` must not throw: send() runs
    // this handler outside its try block, so the completion would then never be called.
    return [completion = std::move(completion),
            transform = std::move(transform)](Outcome<From> outcome) mutable {
        if (!outcome.succeeded()) {
            // The error is passed on as it came, and `transform` is not run, so nothing is
            // recorded for a failed request.
            completion(Outcome<To>::failure(outcome.error()));
            return;
        }
        completion(Outcome<To>::success(transform(outcome.value())));
    };
}

std::vector<std::string> paths(const std::vector<std::filesystem::path>& folders)
{
    std::vector<std::string> texts;
    for (const auto& folder : folders)
        texts.push_back(folder.string());
    return texts;
}

std::optional<std::vector<std::string>>
additional(const std::vector<std::filesystem::path>& folders)
{
    // No extra folders leaves the optional unset, which is distinct from passing an empty list.
    if (folders.empty())
        return std::nullopt;
    return paths(folders);
}

std::optional<SystemPrompt> appended(const std::optional<std::string>& systemPrompt)
{
    // Only a missing prompt leaves the field unset; an empty string still counts as a prompt and
    // is wrapped.
    if (!systemPrompt)
        return std::nullopt;
    return SystemPrompt::appending(*systemPrompt);
}

std::vector<std::filesystem::path>
rootsOf(const std::filesystem::path& cwd,
        const std::vector<std::filesystem::path>& additionalDirectories)
{
    // The working folder comes first, so it is the first root resolve() tries: /a with extras /b
    // and /c gives /a, /b, /c. The result is never empty, which lets resolve() take an empty list
    // to mean an unknown session.
    std::vector<std::filesystem::path> roots{cwd};
    roots.insert(roots.end(), additionalDirectories.begin(), additionalDirectories.end());
    return roots;
}

} // namespace

// The connection is built from m_process, not from the parameter, which has been moved from by
// then. This depends on m_process being declared before m_connection in the class, since members
// are initialised in that order.
ACPClient::ACPClient(std::shared_ptr<AgentProcess> process,
                     std::weak_ptr<ACPClientDelegate> delegate, bool logsTraffic)
    : m_process(std::move(process)),
      m_connection(JSONRPCConnection::create(m_process->transport(), logsTraffic)),
      m_delegate(std::move(delegate))
{}

std::shared_ptr<ACPClient> ACPClient::create(std::shared_ptr<AgentProcess> process,
                                             std::weak_ptr<ACPClientDelegate> delegate,
                                             bool logsTraffic)
{
    // The constructor is private, so std::make_shared cannot reach it. The client must be owned by
    // a shared_ptr, because its methods call weak_from_this() and shared_from_this().
    return std::shared_ptr<ACPClient>(
        new ACPClient(std::move(process), std::move(delegate), logsTraffic));
}

void ACPClient::start()
{
    // The atomic exchange lets exactly one caller through, even when two threads call start() at
    // the same moment.
    if (m_started.exchange(true))
        return;
    // The connection belongs to the client, so handlers that held the client strongly would form a
    // cycle and keep both alive.
    std::weak_ptr<ACPClient> weak = weak_from_this();
    auto connection = m_connection;
    auto process = m_process;
    // Neither the end handler nor the exit watcher holds the client: the agent's end fails the
    // connection whether or not anybody still holds the client.
    auto failOnExit = [connection, process] {
        process->waitForExit([connection, transport = process->transport()](std::int32_t status) {
            // The agent's last lines (often the reply to the prompt) may still be in the pipe
            // when it has ended: they are read and handled before what still waits fails.
            transport->drain(kLastOutputBound);
            connection->failAfterReceived(ConnectionError::agentExited(status));
        });
    };
    m_connection->start(
        [weak](const std::string& method, const JSONValue& params) {
            // A notification that comes after the client has gone is dropped, as nobody waits for
            // a reply to it. A request in the same position is refused with an error instead, so
            // that the agent is not left waiting.
            if (auto client = weak.lock())
                client->handleNotification(method, params);
        },
        [weak](const std::string& method, const JSONValue& params, Reply reply) {
            auto client = weak.lock();
            if (!client)
                throw JSONRPCError(kInternalErrorCode, "the client is gone");
            client->handleRequest(method, params, std::move(reply));
        },
        failOnExit);
    // The exit is watched from now on, not only once the connection reports its end. This comes
    // after the connection's start, so the handlers are already in place when a failure arrives.
    failOnExit();
}

template <typename Result, typename Params>
void ACPClient::send(std::string_view method, const Params& params,
                     OutcomeHandler<Result> completion)
{
    // Both the reply handler and the catch below need the completion. Had it been moved into the
    // handler alone, it would be lost when request() throws.
    auto shared = std::make_shared<OutcomeHandler<Result>>(std::move(completion));
    try {
        m_connection->request(method, params, [shared](RequestOutcome reply) {
            std::optional<Outcome<Result>> outcome;
            try {
                // An error reply has no branch of its own: value() is left to throw, and lands in
                // the same catch as a reply that does not decode. The completion is called after
                // the try block, so an exception from the completion itself cannot cause a second
                // call.
                outcome = Outcome<Result>::success(fromJSONValue<Result>(reply.value()));
            } catch (...) {
                outcome = Outcome<Result>::currentFailure();
            }
            (*shared)(std::move(*outcome));
        });
    } catch (...) {
        // Handed over rather than called here, because a completion must not run on the caller's
        // thread, where the caller may hold locks that the completion needs.
        completeLater(std::move(*shared), Outcome<Result>::currentFailure());
    }
}

void ACPClient::initialize(OutcomeHandler<InitializeResult> completion)
{
    // Harmless if the client was started already. The other requests do not start the connection,
    // so this or start() has to come first.
    start();
    InitializeParams params;
    params.clientInfo = {"vandrel-tollin", TOLLIN_VERSION};
    send("initialize", params, std::move(completion));
}

void ACPClient::authenticate(const std::string& methodId, OutcomeHandler<Nothing> completion)
{
    // Decoding as a plain JSONValue accepts a result of whatever shape, since only the absence of
    // an error matters.
    send<JSONValue>("authenticate", AuthenticateParams{methodId},
                    then<JSONValue, Nothing>(std::move(completion),
                                             [](const JSONValue&) { return Nothing{}; }));
}

void ACPClient::record(const std::string& sessionId, std::vector<std::filesystem::path> roots,
                       std::vector<ConfigOption> options)
{
    // Assigning replaces the entries of an earlier opening, so a session opened again with other
    // folders does not keep its old roots.
    std::lock_guard lock(m_mutex);
    m_projects.insert_or_assign(sessionId, std::move(roots));
    m_options.insert_or_assign(sessionId, std::move(options));
}

void ACPClient::newSession(const std::filesystem::path& cwd,
                           const std::vector<std::filesystem::path>& additionalDirectories,
                           const std::vector<McpServerStdio>& mcpServers,
                           const std::optional<std::string>& systemPrompt,
                           OutcomeHandler<std::string> completion)
{
    NewSessionParams params{cwd.string(), mcpServers, additional(additionalDirectories),
                            appended(systemPrompt)};
    // A request still waiting does not keep the client alive. If the client is gone when the reply
    // comes, nothing is recorded but the caller still gets the session id.
    std::weak_ptr<ACPClient> weak = weak_from_this();
    auto roots = rootsOf(cwd, additionalDirectories);
    send<NewSessionResult>("session/new", params,
                           then<NewSessionResult, std::string>(
                               std::move(completion), [weak, roots](NewSessionResult& result) {
                                   // The transform runs before the completion, so by the time the
                                   // caller learns the id, configOptions() and resolve() already
                                   // know the session.
                                   if (auto client = weak.lock())
                                       client->record(result.sessionId, roots,
                                                      result.configOptions);
                                   return result.sessionId;
                               }));
}

void ACPClient::openSession(std::string_view method, const std::string& sessionId,
                            const std::filesystem::path& cwd,
                            const std::vector<std::filesystem::path>& additionalDirectories,
                            const std::vector<McpServerStdio>& mcpServers,
                            const std::optional<std::string>& systemPrompt,
                            OutcomeHandler<Nothing> completion)
{
    // Resuming and loading differ only in the method name. Unlike a new session, the id is known
    // beforehand, so the tables are filled under the caller's id, and only when the agent accepts;
    // a refusal leaves earlier entries as they were.
    ResumeSessionParams params{sessionId, cwd.string(), mcpServers,
                               additional(additionalDirectories), appended(systemPrompt)};
    std::weak_ptr<ACPClient> weak = weak_from_this();
    auto roots = rootsOf(cwd, additionalDirectories);
    send<ResumeSessionResult>(
        method, params,
        then<ResumeSessionResult, Nothing>(
            std::move(completion), [weak, sessionId, roots](ResumeSessionResult& result) {
                if (auto client = weak.lock())
                    client->record(sessionId, roots, result.configOptions);
                return Nothing{};
            }));
}

void ACPClient::resumeSession(const std::string& sessionId, const std::filesystem::path& cwd,
                              const std::vector<std::filesystem::path>& additionalDirectories,
                              const std::vector<McpServerStdio>& mcpServers,
                              const std::optional<std::string>& systemPrompt,
                              OutcomeHandler<Nothing> completion)
{
    openSession("session/resume", sessionId, cwd, additionalDirectories, mcpServers, systemPrompt,
                std::move(completion));
}

void ACPClient::loadSession(const std::string& sessionId, const std::filesystem::path& cwd,
                            const std::vector<std::filesystem::path>& additionalDirectories,
                            const std::vector<McpServerStdio>& mcpServers,
                            const std::optional<std::string>& systemPrompt,
                            OutcomeHandler<Nothing> completion)
{
    openSession("session/load", sessionId, cwd, additionalDirectories, mcpServers, systemPrompt,
                std::move(completion));
}

void ACPClient::listSessions(const std::filesystem::path& cwd,
                             OutcomeHandler<std::vector<SessionInfo>> completion)
{
    // The two shared vectors live through the whole chain of pages: one remembers the cursors
    // sent, the other collects the sessions.
    listPage(cwd, std::nullopt, std::make_shared<std::vector<std::string>>(),
             std::make_shared<std::vector<SessionInfo>>(), std::move(completion));
}

void ACPClient::listPage(std::filesystem::path cwd, std::optional<std::string> cursor,
                         std::shared_ptr<std::vector<std::string>> cursorsSent,
                         std::shared_ptr<std::vector<SessionInfo>> gathered,
                         OutcomeHandler<std::vector<SessionInfo>> completion)
{
    // Noted before sending, so that the reply's cursor is compared with this one too. If the
    // replies give cursors a, b, a, the list holds a and b when the third arrives; the second a is
    // found and the listing ends with three pages.
    if (cursor)
        cursorsSent->push_back(*cursor);
    // Held until the last page has come, so that a caller who lets go of the client meanwhile
    // still gets every page rather than the first ones passed off as the whole list.
    auto client = shared_from_this();
    auto next = [client, cwd, cursorsSent, gathered,
                 completion](Outcome<ListSessionsResult> outcome) mutable {
        if (!outcome.succeeded()) {
            // Sessions gathered from earlier pages are discarded, so that a partial list is not
            // mistaken for a full one.
            completion(Outcome<std::vector<SessionInfo>>::failure(outcome.error()));
            return;
        }
        ListSessionsResult& page = outcome.value();
        // Added before the cursor is looked at, so the sessions of the last page count even when
        // its cursor is a repeat.
        gathered->insert(gathered->end(), page.sessions.begin(), page.sessions.end());
        // An agent that gives a cursor again would be asked for the same pages for ever.
        bool repeated = page.nextCursor && std::find(cursorsSent->begin(), cursorsSent->end(),
                                                     *page.nextCursor) != cursorsSent->end();
        if (!page.nextCursor || repeated) {
            completion(Outcome<std::vector<SessionInfo>>::success(std::move(*gathered)));
            return;
        }
        // The next request is sent from within this reply's handler, without waiting for its
        // answer, which would block the reader thread that has to deliver it.
        client->listPage(cwd, page.nextCursor, cursorsSent, gathered, std::move(completion));
    };
    send<ListSessionsResult>("session/list", ListSessionsParams{cwd.string(), cursor},
                             std::move(next));
}

std::vector<ConfigOption> ACPClient::configOptions(const std::string& sessionId) const
{
    // The caller gets a copy made under the lock, as the reader thread may replace the stored list
    // at any time.
    std::lock_guard lock(m_mutex);
    auto found = m_options.find(sessionId);
    return found == m_options.end() ? std::vector<ConfigOption>() : found->second;
}

void ACPClient::setConfigOption(const std::string& sessionId, const std::string& id,
                                const std::string& value,
                                OutcomeHandler<std::vector<ConfigOption>> completion)
{
    std::weak_ptr<ACPClient> weak = weak_from_this();
    send<SetConfigOptionResult>(
        "session/set_config_option", SetConfigOptionParams{sessionId, id, value},
        then<SetConfigOptionResult, std::vector<ConfigOption>>(
            std::move(completion), [weak, sessionId](SetConfigOptionResult& result) {
                // Only a successful change reaches this point, so after a failed one the table
                // still holds the last options known. The lock ends with this block, before the
                // completion runs, so the completion may call configOptions() without a deadlock.
                if (auto client = weak.lock()) {
                    std::lock_guard lock(client->m_mutex);
                    client->m_options.insert_or_assign(sessionId, result.configOptions);
                }
                return result.configOptions;
            }));
}

void ACPClient::prompt(const std::string& sessionId, const std::string& text,
                       OutcomeHandler<StopReason> completion)
{
    prompt(sessionId, {ContentBlock::text(text)}, std::move(completion));
}

void ACPClient::prompt(const std::string& sessionId, std::vector<ContentBlock> content,
                       OutcomeHandler<StopReason> completion)
{
    send<PromptResult>(
        "session/prompt", PromptParams{sessionId, std::move(content)},
        then<PromptResult, StopReason>(std::move(completion),
                                       [](PromptResult& result) { return result.stopReason; }));
}

void ACPClient::steer(const std::string& sessionId, std::vector<ContentBlock> content,
                      OutcomeHandler<SteerOutcome> completion)
{
    SteerParams params;
    params.sessionId = sessionId;
    params.prompt = std::move(content);
    send<SteerResult>(
        "_session/steering", params,
        then<SteerResult, SteerOutcome>(std::move(completion),
                                        [](SteerResult& result) { return steerOutcome(result); }));
}

void ACPClient::cancel(const std::string& sessionId)
{
    // The session's asks are moved out under the lock and answered after it is released, so no
    // reply is sent while the tables are locked. Once erased, an ask cannot be answered again by a
    // late call to answer(). Asks of other sessions stay in the table.
    std::vector<PermissionAsk> resolved;
    {
        std::lock_guard lock(m_mutex);
        for (auto ask = m_asks.begin(); ask != m_asks.end();) {
            if (ask->second.sessionId == sessionId) {
                resolved.push_back(std::move(ask->second));
                // erase() returns the following entry, so the loop advances without touching the
                // iterator it has just invalidated.
                ask = m_asks.erase(ask);
            } else {
                ++ask;
            }
        }
    }
    for (auto& ask : resolved)
        ask.reply.succeed(resultValue(RequestPermissionResult{PermissionOutcome::cancelled()}));
    try {
        // A notification has no reply, so a failure to send can only be logged; there is no
        // completion to give it to.
        m_connection->notify("session/cancel", CancelParams{sessionId});
    } catch (const std::exception& error) {
        kLog.error("could not send session/cancel: {}", error.what());
    }
}

void ACPClient::handleNotification(const std::string& method, const JSONValue& params)
{
    // Other notifications are ignored without an error, as the agent expects no answer to them.
    if (method != "session/update")
        return;
    std::optional<SessionNotification> notification;
    try {
        notification = fromJSONValue<SessionNotification>(params);
    } catch (const JSONDecodingError& error) {
        // One unreadable update is skipped and the connection carries on, so later updates still
        // reach the delegate.
        kLog.error("skipped a session/update this build cannot read: {}", error.what());
        return;
    }
    // The agent's own change is the latest word on its options: a failed change made later
    // falls back to it, not to the list the session opened with.
    if (const std::vector<ConfigOption>* options = notification->update.asConfigOptions()) {
        std::lock_guard lock(m_mutex);
        m_options.insert_or_assign(notification->sessionId, *options);
    }
    // Called after the options are stored and the lock released, so a delegate that calls
    // configOptions() from here sees the new list and does not deadlock.
    if (auto delegate = m_delegate.lock())
        delegate->received(*this, *notification);
}

void ACPClient::handleRequest(const std::string& method, const JSONValue& params, Reply reply)
{
    // Permission requests take the reply away with them and may be answered much later, while file
    // requests are answered before this returns. Failures are thrown rather than given to `reply`,
    // so a handler must not throw once it has used it.
    if (method == "session/request_permission")
        askPermission(readParams<RequestPermissionParams>(params), std::move(reply));
    else if (method == "fs/read_text_file")
        reply.succeed(readTextFile(params));
    else if (method == "fs/write_text_file")
        reply.succeed(writeTextFile(params));
    else
        throw JSONRPCError::methodNotFound(method);
}

void ACPClient::askPermission(const RequestPermissionParams& params, Reply reply)
{
    // Each ask gets an id of its own, because one session may have several open at once and the
    // session id would not tell them apart.
    std::string askId = newId();
    {
        // Stored before anybody can answer, so that no answer finds the table without it.
        std::lock_guard lock(m_mutex);
        m_asks.emplace(askId, PermissionAsk{params.sessionId, std::move(reply)});
    }
    // The ask waits in the table, not on this thread: the person may take hours, and the agent
    // may ask many times at once.
    if (auto delegate = m_delegate.lock()) {
        // The delegate may keep the answer function for hours; holding the client weakly, it does
        // not prolong the client's life, and an answer after its end does nothing.
        std::weak_ptr<ACPClient> weak = weak_from_this();
        delegate->requestsPermission(*this, params, [weak, askId](PermissionOutcome chosen) {
            if (auto client = weak.lock())
                client->answer(askId, chosen);
        });
    } else {
        // With nobody to ask, the request is cancelled at once through the same path, which also
        // removes it from the table.
        answer(askId, PermissionOutcome::cancelled());
    }
}

void ACPClient::answer(const std::string& askId, const PermissionOutcome& outcome)
{
    // Finding and erasing under one lock makes the first answer win: of two threads answering the
    // same ask, the second finds no entry and returns. The reply is moved out so that it can be
    // sent after the lock is released.
    std::optional<Reply> reply;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_asks.find(askId);
        if (found == m_asks.end())
            return; // answered already, or cancelled
        reply = std::move(found->second.reply);
        m_asks.erase(found);
    }
    try {
        reply->succeed(resultValue(RequestPermissionResult{outcome}));
    } catch (const JSONRPCError& error) {
        // An outcome that cannot be encoded becomes an error reply; the entry has already left the
        // table, so nobody else could still answer the agent.
        reply->fail(error);
    }
}

std::filesystem::path ACPClient::resolve(const std::string& path,
                                         const std::string& sessionId) const
{
    // The roots are copied so that the path checks below run without holding the lock.
    std::vector<std::filesystem::path> roots;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_projects.find(sessionId); found != m_projects.end())
            roots = found->second;
    }
    if (roots.empty())
        throw JSONRPCError::invalidParams("no session " + sessionId);
    // The loop covers all roots but the last, whose error is not caught. With roots /a and /b, a
    // refusal by /a is swallowed and /b decides; with a single root the loop does not run at all.
    // Writing `i + 1 < size` avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < roots.size(); ++i) {
        try {
            return guardedPath(path, roots[i]);
        } catch (const JSONRPCError&) {
            // the last root's answer is the one the agent gets
        }
    }
    return guardedPath(path, roots.back());
}

JSONValue ACPClient::readTextFile(const JSONValue& params)
{
    auto request = readParams<ReadTextFileParams>(params);
    // Held over both the path check and the read, so no write by this client comes between them.
    // resolve() takes m_mutex while m_files is held, so code holding m_mutex must never take
    // m_files.
    std::lock_guard lock(m_files);
    auto file = resolve(request.path, request.sessionId);
    return resultValue(ReadTextFileResult{readText(file, request.line, request.limit)});
}

JSONValue ACPClient::writeTextFile(const JSONValue& params)
{
    auto request = readParams<WriteTextFileParams>(params);
    std::lock_guard lock(m_files);
    // The path is resolved first, so a refused path throws before anything is written. The lock is
    // the one reads use, so a read served here never sees a half-finished write of this client.
    writeText(resolve(request.path, request.sessionId), request.content);
    // A JSON null: the agent needs only to learn that the write succeeded.
    return nullptr;
}

} // namespace tollin
