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
#include <type_traits>
#include <utility>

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

class JSONRPCConnection;

// The answer to one incoming request, given once, from any thread, now or later: a request that
// waits for the person is parked here rather than holding a thread. Copies share the one answer;
// only the first counts. When the last copy goes unanswered, the request is answered with an
// internal error, so the partner is never left waiting.
class Reply {
public:
    void succeed(JSONValue result) const;
    void fail(JSONRPCError error) const;

private:
    friend class JSONRPCConnection;
    struct State;
    explicit Reply(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// A JSON-RPC 2.0 peer over a line transport, one message a line.
//
// Threads: one reader thread takes one line at a time and, for a notification, waits until its
// handler has returned before taking the next, so notifications keep their order; incoming
// requests are served by a small pool of threads, and a handler that has to wait answers later
// through its Reply instead of holding one; a writer thread sends the queued lines one at a time
// in queue order. The reader holds the connection until the incoming stream ends; the writer
// holds only the transport and still sends what was queued after the connection has gone.
class JSONRPCConnection : public std::enable_shared_from_this<JSONRPCConnection> {
public:
    // At most this many threads serve incoming requests at once; more requests wait their turn.
    static constexpr std::size_t servingThreads = 8;

    // Runs on the reader thread; params are JSON null when the message had none.
    using NotificationHandler =
        std::function<void(const std::string& method, const JSONValue& params)>;
    // Serves one incoming request on a thread of the pool, in one of two forms: returning the
    // result (or throwing a JSONRPCError to answer with), or answering through the Reply, now or
    // later, which frees the thread at once.
    class RequestHandler {
    public:
        using Answering = std::function<JSONValue(const std::string&, const JSONValue&)>;
        using Deferring = std::function<void(const std::string&, const JSONValue&, Reply)>;

        RequestHandler() = default;
        template <typename F>
            requires std::is_invocable_r_v<JSONValue, F&, const std::string&, const JSONValue&>
        RequestHandler(F answering) : m_answering(std::move(answering))
        {
        }
        template <typename F>
            requires std::is_invocable_v<F&, const std::string&, const JSONValue&, Reply>
        RequestHandler(F deferring) : m_deferring(std::move(deferring))
        {
        }

        explicit operator bool() const { return m_answering || m_deferring; }
        // Calls the handler; an answering one's result or error goes to the reply.
        void operator()(const std::string& method, const JSONValue& params, Reply reply) const;

    private:
        Answering m_answering;
        Deferring m_deferring;
    };
    // Runs on the reader thread once the incoming stream has ended.
    using EndHandler = std::function<void()>;
    // Called exactly once, on the thread that learns the outcome (the reader for a reply). It
    // must not wait for another reply of the same connection.
    using Completion = std::function<void(RequestOutcome outcome)>;
    // The side of the protocol this end speaks for, which decides what a line that is no single
    // message gets: a batch (the protocols spoken here have none), text that is not JSON, a value
    // that is not an object, an object with a method that is still no request. A server answers
    // each such line with one error (Parse error or Invalid Request, with the id null unless the
    // request's own id can be read), so that the client does not wait for a reply, and serves on;
    // a reply or a blank line gets no answer. A client only logs them: such a line from an agent
    // is its own stray output rather than a request, and an error it never asked for would reach
    // it as a reply to no request of its.
    enum class Role { client, server };
    static std::shared_ptr<JSONRPCConnection> create(std::shared_ptr<LineTransport> transport,
                                                     bool logsTraffic, Role role = Role::client);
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
    // The same once every line that the transport has received so far has been handled, so that
    // replies the partner wrote before it went still complete their requests. Later requests and
    // notifications are refused at once.
    void failAfterReceived(const ConnectionError& error);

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

    friend struct Reply::State;

    JSONRPCConnection(std::shared_ptr<LineTransport> transport, bool logsTraffic, Role role);

    void sendRequest(std::string_view method, const std::function<JSONValue()>& params,
                     Completion completion);
    void sendNotification(std::string_view method, const std::function<JSONValue()>& params);
    // A fixed number of threads that run tasks in order of arrival, started as they are needed.
    class Workers {
    public:
        explicit Workers(std::size_t limit) : m_limit(limit) {}
        // False when no thread is there to run it and none could be started.
        bool run(std::function<void()> task, const std::shared_ptr<Workers>& self);
        // The threads finish what is queued, then end.
        void end();

    private:
        void work();

        const std::size_t m_limit;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<std::function<void()>> m_tasks;
        std::size_t m_threads = 0;
        std::size_t m_idle = 0;
        bool m_ended = false;
    };

    void handle(std::string line, const NotificationHandler& notifications,
                const std::shared_ptr<const RequestHandler>& requests);
    void serve(JSONValue id, std::string method, JSONValue params,
               const std::shared_ptr<const RequestHandler>& handler);
    // Queues the reply to a request of the partner, unless the connection has failed.
    void answer(const JSONValue& id, const std::string& method, JSONValue::Object reply);
    // In the server role, answers a line that is no request with an error.
    void refuse(const JSONValue& id, const std::string& what, std::int64_t code,
                const std::string& message);
    void complete(std::int64_t id, RequestOutcome outcome);
    // Counts a line as handled and applies a failure that waited for it.
    void handled();

    static void writeUntilEnd(std::weak_ptr<JSONRPCConnection> connection,
                              std::shared_ptr<Outbox> outbox,
                              std::shared_ptr<LineTransport> transport, bool logsTraffic);

    const std::shared_ptr<LineTransport> m_transport;
    const bool m_logsTraffic;
    const Role m_role;
    const std::shared_ptr<Outbox> m_outbox = std::make_shared<Outbox>();
    const std::shared_ptr<Workers> m_workers = std::make_shared<Workers>(servingThreads);

    std::mutex m_mutex; // guards the members below
    std::int64_t m_nextID = 0;
    std::map<std::int64_t, Completion> m_pending;
    std::optional<ConnectionError> m_failure;
    bool m_started = false;
    std::uint64_t m_handled = 0; // lines the reader has handled
    bool m_readerEnded = false;
    // A failure that waits until the reader has handled this many lines.
    std::optional<std::pair<std::uint64_t, ConnectionError>> m_failAfter;
};

} // namespace tollin
