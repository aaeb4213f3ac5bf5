#include "JSONRPCConnection.h"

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

// One incoming message, read by the envelope rules: "jsonrpc" must be a string (its value is not
// checked), a null member counts as absent, unknown members are ignored.
struct Envelope {
    std::optional<JSONValue> id;
    std::optional<std::string> method;
    std::optional<JSONValue> params;
    std::optional<JSONValue> result;
    std::optional<JSONRPCError> error;

    static Envelope fromJSON(const JSONValue& value)
    {
        JSONReader reader(value);
        reader.string("jsonrpc");
        return Envelope{reader.optionalValue<JSONValue>("id"), reader.optionalString("method"),
                        reader.optionalValue<JSONValue>("params"),
                        reader.optionalValue<JSONValue>("result"),
                        reader.optionalValue<JSONRPCError>("error")};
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
        masked = maskEnvironment(changed["env"]) || masked;
        server = std::move(changed);
    }
    if (!masked)
        return std::nullopt;
    JSONValue::Object maskedParams = *params->asObject();
    maskedParams["mcpServers"] = std::move(maskedServers);
    JSONValue::Object maskedMessage = *message.asObject();
    maskedMessage["params"] = std::move(maskedParams);
    return JSONValue(std::move(maskedMessage)).serialized();
}

void logTraffic(std::string_view arrow, std::string_view line)
{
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
    if (m_items.empty())
        return std::nullopt;
    Outgoing item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

JSONRPCConnection::JSONRPCConnection(std::shared_ptr<LineTransport> transport, bool logsTraffic)
    : m_transport(std::move(transport)), m_logsTraffic(logsTraffic)
{
}

std::shared_ptr<JSONRPCConnection> JSONRPCConnection::create(
    std::shared_ptr<LineTransport> transport, bool logsTraffic)
{
    return std::shared_ptr<JSONRPCConnection>(
        new JSONRPCConnection(std::move(transport), logsTraffic));
}

JSONRPCConnection::~JSONRPCConnection()
{
    m_outbox->end();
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
    std::thread(&JSONRPCConnection::writeUntilEnd, weak_from_this(), m_outbox, m_transport,
                m_logsTraffic)
        .detach();

    auto stream = m_transport->lines();
    std::thread([self = shared_from_this(), stream, notifications = std::move(notifications),
                 requests = std::move(requests), onEnd = std::move(onEnd)] {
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
            self->handle(*line, notifications, requests);
        }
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
            if (!item->id) {
                kLog.error("could not send a notification: {}", describe(std::current_exception()));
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
    if (m_failure)
        throw *m_failure;
    std::int64_t id = m_nextID++;
    JSONValue envelope = JSONValue::object(
        {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", params()}});
    std::string line = envelope.serialized();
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
    JSONValue envelope = JSONValue::object(
        {{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params()}});
    m_outbox->push({envelope.serialized(), std::nullopt});
}

void JSONRPCConnection::fail(const ConnectionError& error)
{
    std::map<std::int64_t, Completion> pending;
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = error;
        pending.swap(m_pending);
    }
    auto failure = std::make_exception_ptr(error);
    for (auto& [id, completion] : pending)
        completion(RequestOutcome{{}, failure});
}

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

void JSONRPCConnection::handle(const std::string& line, const NotificationHandler& notifications,
                               const RequestHandler& requests)
{
    Envelope envelope;
    try {
        envelope = Envelope::fromJSON(JSONValue::parse(line));
    } catch (const JSONDecodingError&) {
        kLog.error("skipped a line that is not JSON-RPC ({} bytes)", line.size());
        return;
    }
    JSONValue params = envelope.params.value_or(nullptr);

    if (envelope.method && !envelope.id) {
        try {
            notifications(*envelope.method, params);
        } catch (const std::exception& error) {
            kLog.error("could not handle {}: {}", *envelope.method, error.what());
        }
        return;
    }
    if (envelope.method) {
        try {
            std::thread([self = shared_from_this(), id = *envelope.id,
                         method = *envelope.method, params, requests] {
                self->serve(id, method, params, requests);
            }).detach();
        } catch (const std::system_error& error) {
            kLog.error("could not answer {}: {}", *envelope.method, error.what());
        }
        return;
    }
    if (envelope.id && envelope.id->asNumber()) {
        // Ids are sent as integers: a number that is not one (1.9, 1e300) names no request.
        auto key = envelope.id->integerValue();
        if (!key)
            return;
        RequestOutcome outcome;
        if (envelope.error)
            outcome.error = std::make_exception_ptr(*envelope.error);
        else
            outcome.result = envelope.result.value_or(nullptr);
        complete(*key, std::move(outcome));
        return;
    }
    kLog.error("skipped a message with neither a method nor a known id");
}

void JSONRPCConnection::serve(const JSONValue& id, const std::string& method,
                              const JSONValue& params, const RequestHandler& handler)
{
    JSONValue::Object reply{{"jsonrpc", "2.0"}, {"id", id}};
    try {
        reply["result"] = handler(method, params);
    } catch (const JSONRPCError& error) {
        reply["error"] = error.toJSON();
    } catch (const std::exception& error) {
        // Handlers answer with JSONRPCError only; anything else is answered rather than left to
        // end the process.
        reply["error"] = JSONRPCError(kInternalErrorCode, error.what()).toJSON();
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return;
    }
    std::string line;
    try {
        line = JSONValue(std::move(reply)).serialized();
    } catch (const JSONEncodingError& error) {
        kLog.error("could not answer {}: {}", method, error.what());
        return;
    }
    m_outbox->push({std::move(line), std::nullopt});
}

} // namespace tollin
