#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ConnectionError.h"
#include "JSONValue.h"
#include "LineTransport.h"

namespace tollin {

// The error object of JSON-RPC 2.0, thrown by request handlers and received in error replies.
class JSONRPCError : public std::exception {
public:
    JSONRPCError(std::int64_t code, std::string message, std::optional<JSONValue> data = {});

    static JSONRPCError methodNotFound(std::string_view method);
    static JSONRPCError invalidParams(std::string text);

    // The code with which an agent refuses requests until the client has authenticated.
    static constexpr std::int64_t authRequiredCode = -32000;
    bool isAuthRequired() const { return m_code == authRequiredCode; }

    std::int64_t code() const { return m_code; }
    const std::string& message() const { return m_message; }
    const std::optional<JSONValue>& data() const { return m_data; }
    const char* what() const noexcept override { return m_message.c_str(); }

    // "code" must be a whole number in the signed 64-bit range and "message" a string.
    static JSONRPCError fromJSON(const JSONValue& value);
    JSONValue toJSON() const;

    bool operator==(const JSONRPCError& other) const;

private:
    std::int64_t m_code;
    std::string m_message;
    std::optional<JSONValue> m_data;
};

// How a request ended: its result, or the error it failed with (a JSONRPCError from the partner,
// a ConnectionError, or the transport's error when its line could not be written).
struct RequestOutcome {
    JSONValue result;
    std::exception_ptr error;

    // The result; throws the error.
    const JSONValue& value() const;
};

// The text logged for one line of traffic: the line as UTF-8 (ill-formed bytes become U+FFFD)
// with the values of MCP servers' environment variables masked, since they carry the person's
// tokens. The line on the wire is never changed.
std::string trafficLogText(std::string_view line);

// A JSON-RPC 2.0 peer over a line transport, one message a line.
//
// Threads: one reader thread takes one line at a time and, for a notification, waits until its
// handler has returned before taking the next, so notifications keep their order; each incoming
// request is served on a thread of its own; a writer thread sends the queued lines one at a time
// in queue order. The reader holds the connection until the incoming stream ends; the writer
// holds only the transport and still sends what was queued after the connection has gone.
class JSONRPCConnection : public std::enable_shared_from_this<JSONRPCConnection> {
public:
    // Runs on the reader thread; params are JSON null when the message had none.
    using NotificationHandler =
        std::function<void(const std::string& method, const JSONValue& params)>;
    // Runs on a thread of its own; returns the result or throws a JSONRPCError to answer with.
    using RequestHandler =
        std::function<JSONValue(const std::string& method, const JSONValue& params)>;
    // Runs on the reader thread once the incoming stream has ended.
    using EndHandler = std::function<void()>;
    // Called exactly once, on the thread that learns the outcome (the reader for a reply). It
    // must not wait for another reply of the same connection.
    using Completion = std::function<void(RequestOutcome outcome)>;

    static std::shared_ptr<JSONRPCConnection> create(std::shared_ptr<LineTransport> transport,
                                                     bool logsTraffic);
    ~JSONRPCConnection();
    JSONRPCConnection(const JSONRPCConnection&) = delete;
    JSONRPCConnection& operator=(const JSONRPCConnection&) = delete;

    // Starts the writer and the reader. Without `onEnd`, the end of the incoming stream fails the
    // connection with ConnectionError::closed(); with it, waiting requests keep waiting until the
    // owner calls fail(). To be called once; a second call throws std::logic_error.
    void start(NotificationHandler notifications, RequestHandler requests, EndHandler onEnd = {});

    // Sends a request with the next integer id; the completion gets the reply. Throws, without
    // queueing anything, the recorded failure, or the error of converting the params (the id is
    // then used up).
    template <typename Params>
    void request(std::string_view method, const Params& params, Completion completion)
    {
        sendRequest(method, [&] { return JSONValue::encoding(params); }, std::move(completion));
    }

    // The same, waiting for the reply and reading its result as `Result`; throws the failure or
    // the JSONDecodingError of the result as it is.
    template <typename Result, typename Params>
    Result request(std::string_view method, const Params& params)
    {
        auto reply = std::make_shared<std::promise<RequestOutcome>>();
        auto outcome = reply->get_future();
        request(method, params, [reply](RequestOutcome o) { reply->set_value(std::move(o)); });
        return outcome.get().value().template decode<Result>();
    }

    // Queues a notification and returns without waiting for the write. Throws the recorded
    // failure or the error of converting the params.
    template <typename Params>
    void notify(std::string_view method, const Params& params)
    {
        sendNotification(method, [&] { return JSONValue::encoding(params); });
    }

    // Records the first failure (later ones never replace it) and fails every waiting request
    // with the error given here. Reading and writing go on; replies to the partner's requests
    // are dropped from now on.
    void fail(const ConnectionError& error);

private:
    struct Outgoing {
        std::string line;
        std::optional<std::int64_t> id; // none for notifications and replies
    };

    // Unbounded first-in first-out queue of lines; ended when the connection goes.
    class Outbox {
    public:
        void push(Outgoing item);
        void end();
        std::optional<Outgoing> pop(); // waits; none once ended and empty

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<Outgoing> m_items;
        bool m_ended = false;
    };

    JSONRPCConnection(std::shared_ptr<LineTransport> transport, bool logsTraffic);

    void sendRequest(std::string_view method, const std::function<JSONValue()>& params,
                     Completion completion);
    void sendNotification(std::string_view method, const std::function<JSONValue()>& params);
    void handle(const std::string& line, const NotificationHandler& notifications,
                const RequestHandler& requests);
    void serve(const JSONValue& id, const std::string& method, const JSONValue& params,
               const RequestHandler& handler);
    void complete(std::int64_t id, RequestOutcome outcome);

    static void writeUntilEnd(std::weak_ptr<JSONRPCConnection> connection,
                              std::shared_ptr<Outbox> outbox,
                              std::shared_ptr<LineTransport> transport, bool logsTraffic);

    const std::shared_ptr<LineTransport> m_transport;
    const bool m_logsTraffic;
    const std::shared_ptr<Outbox> m_outbox = std::make_shared<Outbox>();

    std::mutex m_mutex; // guards the members below
    std::int64_t m_nextID = 0;
    std::map<std::int64_t, Completion> m_pending;
    std::optional<ConnectionError> m_failure;
    bool m_started = false;
};

} // namespace tollin
