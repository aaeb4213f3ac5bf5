/*
 * Carries JSON-RPC over a line transport in both directions. start() launches a writer thread that
 * drains the outbox and a reader thread that hands each line to handle(). Notifications run on the
 * reader thread, requests go to the worker threads through serve(), and a reply completes the
 * entry that sendRequest() left in m_pending. m_mutex guards that map, the failure and the line
 * count. Completions are called after it is released, so they may use the connection again.
 */
#include "JSONRPCConnection.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "JSONReader.h"
#include "Log.h"
#include "Outcome.h"
#include "UTF8.h"

namespace tollin {

namespace {

constexpr Logger kTraffic("acp");
constexpr Logger kLog("jsonrpc");

constexpr std::int64_t kInternalErrorCode = -32603;
constexpr std::int64_t kParseErrorCode = -32700;
constexpr std::int64_t kInvalidRequestCode = -32600;

// One incoming message, read by the envelope rules: "jsonrpc" must be a string (its value is not
// checked), a null member counts as absent, unknown members are ignored.
struct Envelope {
    std::optional<JSONValue> id;
    std::optional<std::string> method;
    std::optional<JSONValue> params;
    std::optional<JSONValue> result;
    std::optional<JSONRPCError> error;

    // Takes the members out of the message rather than copying them: a message can be large.
    static Envelope taking(JSONValue& message)
    {
        // The message must be an object, which handle() has checked. The reader does all its work
        // before anything is moved out, because it reads from the same message.
        JSONReader reader(message);
        reader.string("jsonrpc");
        Envelope envelope{reader.optionalValue<JSONValue>("id"), reader.optionalString("method"),
                          std::nullopt, std::nullopt, reader.optionalValue<JSONRPCError>("error")};
        JSONValue::Object& members = *message.asObject();
        auto take = [&members](std::string_view key) -> std::optional<JSONValue> {
            auto found = members.find(key);
            if (found == members.end() || found->second.isNull())
                return std::nullopt;
            // The key stays behind with a moved-from value, so these members must not be read from
            // the message again.
            return std::move(found->second);
        };
        envelope.params = take("params");
        envelope.result = take("result");
        return envelope;
    }
};

const std::string kMask = "<masked>";

// Masks the "value" of every entry of `env` (an array of name and value pairs, or an object of
// values); says whether anything was masked.
bool maskEnvironment(JSONValue& env)
{
    bool masked = false;
    if (const auto* entries = env.asArray()) {
        JSONValue::Array copy = *entries;
        for (auto& entry : copy) {
            // An entry without a "value" is left as it is and does not count as masked.
            if (const auto* object = entry.asObject(); object && object->contains("value")) {
                JSONValue::Object changed = *object;
                changed["value"] = kMask;
                entry = std::move(changed);
                masked = true;
            }
        }
        env = std::move(copy);
    } else if (const auto* values = env.asObject()) {
        JSONValue::Object copy = *values;
        for (auto& [name, value] : copy) {
            value = kMask;
            masked = true;
        }
        env = std::move(copy);
    }
    return masked;
}

// The line with its MCP servers' environment values masked, or none when it holds none.
std::optional<std::string> maskedMcpEnvironment(std::string_view line)
{
    // A plain text search comes first, so that lines without the key are not parsed just for the
    // log.
    if (line.find("\"mcpServers\"") == std::string_view::npos)
        return std::nullopt;
    JSONValue message;
    try {
        message = JSONValue::parse(line);
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
    const JSONValue* params = message.member("params");
    const JSONValue* servers = params ? params->member("mcpServers") : nullptr;
    if (!servers || !servers->asArray())
        return std::nullopt;
    bool masked = false;
    JSONValue::Array maskedServers = *servers->asArray();
    for (auto& server : maskedServers) {
        const auto* object = server.asObject();
        if (!object || !object->contains("env"))
            continue;
        JSONValue::Object changed = *object;
        // The call stands on the left of the "or": the other way round, once one server was
        // masked, the environments of the servers after it would be skipped.
        masked = maskEnvironment(changed["env"]) || masked;
        server = std::move(changed);
    }
    // With nothing masked the caller logs the text as it came, not a newly serialized form of it.
    if (!masked)
        return std::nullopt;
    // `params` points into `message`, which is therefore left untouched until this copy is made.
    // It is an object, since a member was found in it.
    JSONValue::Object maskedParams = *params->asObject();
    maskedParams["mcpServers"] = std::move(maskedServers);
    JSONValue::Object maskedMessage = *message.asObject();
    maskedMessage["params"] = std::move(maskedParams);
    return JSONValue(std::move(maskedMessage)).serialized();
}

void logTraffic(std::string_view arrow, std::string_view line)
{
    // Asked before the text is built, so that decoding and masking cost nothing when the level is
    // off.
    if (kTraffic.enabled(LogLevel::info))
        kTraffic.info("{} {}", arrow, trafficLogText(line));
}

} // namespace

std::string trafficLogText(std::string_view line)
{
    std::string text = decodedUTF8(line);
    if (auto masked = maskedMcpEnvironment(text))
        return *masked;
    return text;
}

JSONRPCError::JSONRPCError(std::int64_t code, std::string message, std::optional<JSONValue> data)
    : m_code(code), m_message(std::move(message)), m_data(std::move(data))
{
}

JSONRPCError JSONRPCError::methodNotFound(std::string_view method)
{
    return JSONRPCError(-32601, "method not found: " + std::string(method));
}

JSONRPCError JSONRPCError::invalidParams(std::string text)
{
    return JSONRPCError(-32602, std::move(text));
}

JSONRPCError JSONRPCError::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::int64_t code = reader.integer("code");
    std::string message = reader.string("message");
    return JSONRPCError(code, std::move(message), reader.optionalValue<JSONValue>("data"));
}

JSONValue JSONRPCError::toJSON() const
{
    JSONValue::Object object{{"code", m_code}, {"message", m_message}};
    if (m_data)
        object["data"] = *m_data;
    return object;
}

bool JSONRPCError::operator==(const JSONRPCError& other) const
{
    return m_code == other.m_code && m_message == other.m_message && m_data == other.m_data;
}

// An error takes precedence over the result and is rethrown with its own type: a ConnectionError,
// a JSONRPCError, a JSONDecodingError or whatever the transport threw.
const JSONValue& RequestOutcome::value() const
{
    if (error)
        std::rethrow_exception(error);
    return result;
}

void JSONRPCConnection::Outbox::push(Outgoing item)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    // Notified after the lock is released, so that the woken writer does not at once wait for the
    // mutex.
    m_changed.notify_one();
}

void JSONRPCConnection::Outbox::end()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

std::optional<JSONRPCConnection::Outgoing> JSONRPCConnection::Outbox::pop()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_items.empty() || m_ended; });
    // Empty after the wait means that end() was called. Since this is tested rather than m_ended,
    // items still queued at the end are handed out first.
    if (m_items.empty())
        return std::nullopt;
    Outgoing item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

// The state shared by the copies of one Reply. It makes sure that a request gets one answer at the
// most, and that one dropped without an answer gets an error. The connection is held weakly, so a
// Reply kept for later does not keep the connection alive.
struct Reply::State {
    std::weak_ptr<JSONRPCConnection> connection;
    JSONValue id;
    std::string method;
    std::atomic<bool> answered = false;

    State(std::weak_ptr<JSONRPCConnection> c, JSONValue i, std::string m)
        : connection(std::move(c)), id(std::move(i)), method(std::move(m))
    {
    }
    // A copy would have its own flag and destructor, and could so send a second answer.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Runs when the last copy of the Reply is gone; until then a handler may still answer from
    // elsewhere.
    ~State()
    {
        if (!answered)
            give("error", JSONRPCError(kInternalErrorCode, "the request was not answered").toJSON());
    }

    void give(const char* key, JSONValue value)
    {
        // Exchanged in one atomic step: of two threads answering at once, one sees false and
        // sends, and the other returns.
        if (answered.exchange(true))
            return;
        if (auto alive = connection.lock())
            alive->answer(id, method, JSONValue::Object{{key, std::move(value)}});
    }
};

void Reply::succeed(JSONValue result) const
{
    m_state->give("result", std::move(result));
}

void Reply::fail(JSONRPCError error) const
{
    m_state->give("error", error.toJSON());
}

void JSONRPCConnection::RequestHandler::operator()(const std::string& method,
                                                   const JSONValue& params, Reply reply) const
{
    // A deferring handler takes over the reply and may answer after it has returned. An answering
    // handler gives its result as the return value. With neither set, the exception is turned into
    // an error reply by serve().
    if (m_deferring) {
        m_deferring(method, params, std::move(reply));
        return;
    }
    if (!m_answering)
        throw JSONRPCError::methodNotFound(method);
    reply.succeed(m_answering(method, params));
}

// Queues a task and starts another thread when the waiting ones are too few for the queue. Returns
// false only when no thread exists and none could be started; the task is then not kept. At the
// limit, tasks wait in the queue.
bool JSONRPCConnection::Workers::run(std::function<void()> task,
                                     const std::shared_ptr<Workers>& self)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    // A woken thread counts as idle until it holds the mutex again, so the queue length is
    // compared, not just m_idle with zero. With one idle thread, a first task gives 1 > 1 and
    // starts nothing; a second one arriving before the thread wakes gives 2 > 1 and starts a
    // thread.
    if (m_tasks.size() > m_idle && m_threads < m_limit) {
        try {
            // The thread holds `self`, so the pool outlives the connection until its last thread
            // returns. It waits in work() for the mutex held here, so m_threads is raised before
            // it can lower it.
            std::thread([self] { self->work(); }).detach();
            ++m_threads;
        } catch (const std::system_error&) {
            // If other threads exist, the task stays queued for them. If not, it is taken back; it
            // is still the last one because the mutex has been held since the push.
            if (m_threads == 0) {
                m_tasks.pop_back();
                return false;
            }
        }
    }
    m_changed.notify_one();
    return true;
}

void JSONRPCConnection::Workers::end()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

void JSONRPCConnection::Workers::work()
{
    for (;;) {
        // Declared inside the loop, so that the task and what it captures are destroyed before the
        // next wait. A task holds the connection, and an idle worker keeping it would prevent the
        // destructor from ever calling end().
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_changed.wait(lock, [this] { return !m_tasks.empty() || m_ended; });
            --m_idle;
            // Empty after the wait means the pool has ended; tasks queued before that are still
            // run.
            if (m_tasks.empty()) {
                --m_threads;
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run without the mutex, so that other workers can take tasks and run() can add them
        // meanwhile.
        task();
    }
}

JSONRPCConnection::JSONRPCConnection(std::shared_ptr<LineTransport> transport, bool logsTraffic,
                                     Role role)
    : m_transport(std::move(transport)), m_logsTraffic(logsTraffic), m_role(role)
{
}

// A connection must be owned by a shared_ptr, because start(), handle() and serve() take shared or
// weak pointers from it.
std::shared_ptr<JSONRPCConnection> JSONRPCConnection::create(
    std::shared_ptr<LineTransport> transport, bool logsTraffic, Role role)
{
    return std::shared_ptr<JSONRPCConnection>(
        new JSONRPCConnection(std::move(transport), logsTraffic, role));
}

// Joins no thread, since it may itself run on a worker or on the reader, whichever lets go last.
// The outbox and the pool are shared with their threads, which finish what is queued and then
// return.
JSONRPCConnection::~JSONRPCConnection()
{
    m_outbox->end();
    m_workers->end();
}

void JSONRPCConnection::start(NotificationHandler notifications, RequestHandler requests,
                              EndHandler onEnd)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            throw std::logic_error("a JSON-RPC connection is started once");
        m_started = true;
    }
    // The writer has its own shares of the outbox and the transport but only a weak pointer to the
    // connection, so it does not keep the connection alive.
    std::thread(&JSONRPCConnection::writeUntilEnd, weak_from_this(), m_outbox, m_transport,
                m_logsTraffic)
        .detach();

    auto stream = m_transport->lines();
    // One shared handler serves all requests, so a task copies a pointer and not the handler.
    auto shared = std::make_shared<const RequestHandler>(std::move(requests));
    // The reader holds the connection strongly: once started, it lives at least until the lines
    // end, even if nobody else keeps it.
    std::thread([self = shared_from_this(), stream, notifications = std::move(notifications),
                 shared, onEnd = std::move(onEnd)] {
        for (;;) {
            std::optional<std::string> line;
            try {
                line = stream->next();
            } catch (...) {
                kLog.error("transport failed: {}", describe(std::current_exception()));
                break;
            }
            if (!line)
                break;
            if (self->m_logsTraffic)
                logTraffic("\u2190", *line);
            self->handle(std::move(*line), notifications, shared);
            // Counted only after handle() has returned, so that a reply in this line completes its
            // request before a failure waiting for the line takes effect.
            self->handled();
        }
        std::optional<ConnectionError> waiting;
        {
            std::lock_guard lock(self->m_mutex);
            // Set under the same lock that takes m_failAfter. A concurrent failAfterReceived()
            // either left its error here in time or sees the flag and fails at once, so its error
            // is not lost.
            self->m_readerEnded = true;
            if (self->m_failAfter)
                waiting = self->m_failAfter->second;
            self->m_failAfter.reset();
        }
        if (waiting)
            self->fail(*waiting);
        // With an end handler the connection is not failed here. Requests still pending then wait
        // until fail() or failAfterReceived() is called.
        if (onEnd)
            onEnd();
        else
            self->fail(ConnectionError::closed());
    }).detach();
}

void JSONRPCConnection::writeUntilEnd(std::weak_ptr<JSONRPCConnection> connection,
                                      std::shared_ptr<Outbox> outbox,
                                      std::shared_ptr<LineTransport> transport, bool logsTraffic)
{
    while (auto item = outbox->pop()) {
        if (logsTraffic)
            logTraffic("\u2192", item->line);
        try {
            transport->send(item->line);
        } catch (...) {
            // Only requests carry an id in the outbox. Their failure goes to the waiting
            // completion, while for a notification or an answer nobody waits and it is just
            // logged. Either way the loop goes on with the next item.
            if (!item->id) {
                kLog.error("could not send a notification or an answer: {}",
                           describe(std::current_exception()));
            } else if (auto alive = connection.lock()) {
                alive->complete(*item->id, RequestOutcome{{}, std::current_exception()});
            }
        }
    }
}

void JSONRPCConnection::sendRequest(std::string_view method,
                                    const std::function<JSONValue()>& params,
                                    Completion completion)
{
    // Held from the failure check to the registration, so that no fail() can come between them
    // and leave a request waiting that nobody will fail.
    std::lock_guard lock(m_mutex);
    // Thrown to the caller directly; the completion is not called in this case.
    if (m_failure)
        throw *m_failure;
    std::int64_t id = m_nextID++;
    // params() is called with m_mutex held, so it must not wait for anything that needs this
    // connection.
    JSONValue envelope = JSONValue::object(
        {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", params()}});
    std::string line = envelope.serialized();
    // Registered only once the line exists: if params() or the serialization throws, no entry is
    // left behind. The push under the same lock puts requests into the outbox in the order of
    // their ids.
    m_pending.emplace(id, std::move(completion));
    m_outbox->push({std::move(line), id});
}

void JSONRPCConnection::sendNotification(std::string_view method,
                                         const std::function<JSONValue()>& params)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            throw *m_failure;
    }
    // Built outside the lock, unlike a request: a failure coming in between leaves nobody waiting.
    JSONValue envelope = JSONValue::object(
        {{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params()}});
    m_outbox->push({envelope.serialized(), std::nullopt});
}

// Ends every pending request with this error and makes later sends throw. It can be called again:
// m_failure keeps the first error, and a second call finds only what is still pending.
void JSONRPCConnection::fail(const ConnectionError& error)
{
    std::map<std::int64_t, Completion> pending;
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = error;
        // Taken out under the lock, as complete() does with a single entry, so each completion is
        // called once even when a reply and a failure meet.
        pending.swap(m_pending);
    }
    auto failure = std::make_exception_ptr(error);
    for (auto& [id, completion] : pending)
        completion(RequestOutcome{{}, failure});
}

// Refuses new sends at once, but lets the lines already received be handled first, so that replies
// among them still reach their requests. With 5 lines added and 3 handled, the error is kept with
// the count 5, and handled() raises the failure after two more lines.
void JSONRPCConnection::failAfterReceived(const ConnectionError& error)
{
    std::uint64_t received = m_transport->lines()->added();
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = error;
        // When the reader has ended or has caught up, no later call of handled() can be relied on,
        // so the failure happens right here.
        if (!m_readerEnded && m_handled < received) {
            m_failAfter.emplace(received, error);
            return;
        }
    }
    fail(error);
}

void JSONRPCConnection::handled()
{
    // Copied out because fail() takes the mutex itself.
    std::optional<ConnectionError> due;
    {
        std::lock_guard lock(m_mutex);
        ++m_handled;
        if (m_failAfter && m_handled >= m_failAfter->first) {
            due = m_failAfter->second;
            m_failAfter.reset();
        }
    }
    if (due)
        fail(*due);
}

// Runs on the reader thread for a reply and on the writer thread for a failed send. An id that is
// not pending, such as that of a second reply, is ignored.
void JSONRPCConnection::complete(std::int64_t id, RequestOutcome outcome)
{
    Completion completion;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(id);
        if (found == m_pending.end())
            return;
        completion = std::move(found->second);
        m_pending.erase(found);
    }
    completion(std::move(outcome));
}

// Sorts one line by elimination: text that is not JSON, a value that is not an object, an envelope
// that cannot be read, then a notification, a request and a reply. parseMessage() lists members it
// could not read instead of failing the whole line, so that a request or reply with one bad member
// can still be matched by its id.
void JSONRPCConnection::handle(std::string line, const NotificationHandler& notifications,
                               const std::shared_ptr<const RequestHandler>& requests)
{
    std::vector<UnreadableMember> unreadable;
    JSONValue message;
    try {
        message = JSONValue::parseMessage(line, unreadable);
    } catch (const JSONDecodingError& error) {
        if (error.fault() == kNumberOutOfRange)
            kLog.error("skipped a line that is not JSON-RPC ({} bytes): {}", line.size(),
                       error.fault());
        else
            kLog.error("skipped a line that is not JSON-RPC ({} bytes)", line.size());
        // A blank line holds no message at all.
        if (line.find_first_not_of(" \t\r\n") != std::string::npos)
            refuse(nullptr, "a line that is not JSON", kParseErrorCode,
                   "Parse error: the line cannot be read as JSON");
        return;
    }
    // In the other role an array goes on to the next test, where it is logged and refuse() sends
    // nothing.
    if (message.asArray() && m_role == Role::server) {
        // Nothing in a batch is done: the whole of it is one invalid request.
        kLog.error("refused a batch ({} bytes)", line.size());
        refuse(nullptr, "a batch", kInvalidRequestCode,
               "Invalid Request: batches are not supported; send each request as a message of "
               "its own");
        return;
    }
    if (!message.asObject()) {
        kLog.error("skipped a line that is not JSON-RPC ({} bytes)", line.size());
        refuse(nullptr, "a value that is not a request", kInvalidRequestCode,
               "Invalid Request: a message is a JSON object");
        return;
    }
    // Kept for the log, since the line is emptied next.
    const std::size_t length = line.size();
    std::string().swap(line); // read once; the text is not needed any more
    auto reasonFor = [&](std::string_view key) -> const std::string* {
        for (const UnreadableMember& member : unreadable) {
            if (member.key == key)
                return &member.reason;
        }
        return nullptr;
    };
    // An object that names a method but is no request or notification is answered under its id
    // when that is one (a string or a number), so that the request it was meant as ends; an
    // object without a method may be a reply, which is never answered.
    auto skipInvalid = [&](const std::string& fault) {
        kLog.error("skipped a line that is not JSON-RPC ({} bytes){}", length, fault);
        const JSONValue* method = message.member("method");
        if ((!method || method->isNull()) && !reasonFor("method"))
            return;
        // With "jsonrpc" missing, {"id": 7, "method": "x"} is refused under 7, and {"id": true,
        // "method": "x"} under null.
        const JSONValue* id = reasonFor("id") ? nullptr : message.member("id");
        refuse(id && (id->asString() || id->asNumber()) ? *id : JSONValue(nullptr),
               "an invalid request", kInvalidRequestCode,
               "Invalid Request: the message is not a JSON-RPC request");
    };
    // Without these the message cannot be told apart: it is no message.
    for (const char* key : {"jsonrpc", "method"}) {
        if (const std::string* reason = reasonFor(key)) {
            skipInvalid(fmt::format(": {}: {}", key, *reason));
            return;
        }
    }
    const std::string* idUnreadable = reasonFor("id");
    const std::string* errorUnreadable = reasonFor("error");
    if (idUnreadable) {
        // A message whose id cannot be read cannot be matched or answered under its id.
        JSONReader reader(message);
        std::optional<std::string> method;
        try {
            reader.string("jsonrpc");
            method = reader.optionalString("method");
        } catch (const JSONDecodingError&) {
            skipInvalid("");
            return;
        }
        // Without a method it is a reply, and no request can be found for it.
        if (!method) {
            kLog.error("skipped a reply whose id cannot be read: {}", *idUnreadable);
            return;
        }
        kLog.error("could not answer {}: its id cannot be read: {}", *method, *idUnreadable);
        answer(
            JSONValue(nullptr), *method,
            {{"error",
              JSONRPCError(kParseErrorCode, "the id cannot be read: " + *idUnreadable).toJSON()}});
        return;
    }
    // An error that is not an error object (a code that is no whole number, no message, not an
    // object at all) is still the partner's answer: its request fails with what is wrong with it
    // rather than waiting for a reply that will never come.
    std::optional<JSONDecodingError> errorMisshapen;
    // A trial read whose result is dropped; it only finds out whether the error member has the
    // right shape.
    if (!errorUnreadable) {
        if (const JSONValue* error = message.member("error"); error && !error->isNull()) {
            try {
                JSONRPCError::fromJSON(*error);
            } catch (const JSONDecodingError& fault) {
                errorMisshapen = fault.within("error");
            }
        }
    }
    Envelope envelope;
    try {
        // Envelope::taking() would throw on such an error, and the reply would be skipped without
        // ending its request.
        if (errorUnreadable || errorMisshapen) {
            // Read the rest; the reply still fails its request below.
            message.asObject()->erase("error");
        }
        envelope = Envelope::taking(message);
    } catch (const JSONDecodingError&) {
        skipInvalid("");
        return;
    }
    JSONValue params = std::move(envelope.params).value_or(nullptr);

    // A null id counts as absent, so {"id": null, "method": "x"} is treated as a notification.
    if (envelope.method && !envelope.id) {
        if (const std::string* reason = reasonFor("params")) {
            kLog.error("skipped {}: its params cannot be read: {}", *envelope.method, *reason);
            return;
        }
        // Called on the reader thread: notifications are handled in the order they arrive, and a
        // slow handler holds up the lines after it. An exception is only logged, since a
        // notification has no answer.
        try {
            notifications(*envelope.method, params);
        } catch (const std::exception& error) {
            kLog.error("could not handle {}: {}", *envelope.method, error.what());
        }
        return;
    }
    if (envelope.method) {
        if (const std::string* reason = reasonFor("params")) {
            answer(*envelope.id, *envelope.method,
                   {{"error", JSONRPCError::invalidParams("unreadable params: " + *reason)
                                  .toJSON()}});
            return;
        }
        // The task keeps the connection alive until the request has been served. Requests run
        // beside each other on the workers, so they may finish in another order than they came.
        auto self = shared_from_this();
        // The id and the method are copied, not moved, because the error answer below still needs
        // them when no thread could be started.
        auto task = [self, id = *envelope.id, method = *envelope.method,
                     params = std::move(params), requests]() mutable {
            self->serve(std::move(id), std::move(method), std::move(params), requests);
        };
        if (!m_workers->run(std::move(task), m_workers)) {
            kLog.error("could not answer {}: no thread could serve it", *envelope.method);
            answer(*envelope.id, *envelope.method,
                   {{"error", JSONRPCError(kInternalErrorCode, "the request could not be served")
                                  .toJSON()}});
        }
        return;
    }
    if (envelope.id && envelope.id->asNumber()) {
        // Ids are sent as integers: a number that is not one (1.9, 1e300) names no request.
        auto key = envelope.id->integerValue();
        if (!key)
            return;
        // The first case that fits decides, and any error wins over a result. A reply with
        // neither, or with "result": null, succeeds with null.
        RequestOutcome outcome;
        if (errorUnreadable)
            outcome.error =
                std::make_exception_ptr(JSONDecodingError(*errorUnreadable).within("error"));
        else if (errorMisshapen)
            outcome.error = std::make_exception_ptr(*errorMisshapen);
        else if (envelope.error)
            outcome.error = std::make_exception_ptr(*envelope.error);
        else if (const std::string* reason = reasonFor("result"))
            outcome.error = std::make_exception_ptr(JSONDecodingError(*reason).within("result"));
        else
            outcome.result = std::move(envelope.result).value_or(nullptr);
        complete(*key, std::move(outcome));
        return;
    }
    kLog.error("skipped a message with neither a method nor a known id");
}

// Runs one request on a worker thread and turns what the handler throws into an error reply. If
// the handler has already answered, that reply.fail() does nothing. If it returns without an
// answer, the request stays open for as long as some copy of the Reply exists.
void JSONRPCConnection::serve(JSONValue id, std::string method, JSONValue params,
                              const std::shared_ptr<const RequestHandler>& handler)
{
    // The method is copied into the state, as it is passed to the handler afterwards.
    Reply reply(std::make_shared<Reply::State>(weak_from_this(), std::move(id), method));
    try {
        (*handler)(method, params, reply);
    } catch (const JSONRPCError& error) {
        reply.fail(error);
    } catch (const std::exception& error) {
        // Handlers answer with JSONRPCError only; anything else is answered rather than left to
        // end the process.
        reply.fail(JSONRPCError(kInternalErrorCode, error.what()));
    }
}

void JSONRPCConnection::refuse(const JSONValue& id, const std::string& what, std::int64_t code,
                               const std::string& message)
{
    // Only a server sends the refusal; in the other role the log entry written by the caller is
    // all that happens.
    if (m_role == Role::server)
        answer(id, what, {{"error", JSONRPCError(code, message).toJSON()}});
}

void JSONRPCConnection::answer(const JSONValue& id, const std::string& method,
                               JSONValue::Object reply)
{
    {
        std::lock_guard lock(m_mutex);
        // Once a failure is set, answers are dropped. This includes the time in which
        // failAfterReceived() still lets received lines be handled.
        if (m_failure)
            return;
    }
    reply.insert_or_assign("jsonrpc", "2.0");
    reply.insert_or_assign("id", id);
    std::string line;
    try {
        // A result that cannot be serialized is logged with the method, which is passed in for the
        // log alone.
        line = JSONValue(std::move(reply)).serialized();
    } catch (const JSONEncodingError& error) {
        kLog.error("could not answer {}: {}", method, error.what());
        return;
    }
    // Without an id, so a failed send is logged by the writer and completes nothing.
    m_outbox->push({std::move(line), std::nullopt});
}

} // namespace tollin
