#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tollin::test {

// A small HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing, for tests that need
// a peer on the network. It answers each path with a canned response, records every request it
// gets, and closes each connection after one answer.
class LoopbackHTTPServer {
public:
    struct Response {
        int status = 200;
        std::string body{};
        std::vector<std::pair<std::string, std::string>> headers{};
        // Sends the head and this many bytes of the body, then waits until the stall is released
        // (the rest follows), the client goes away, or the server stops. None sends it at once.
        std::optional<size_t> stallAfter{};
        // Reads the request, then closes the connection without a word of answer.
        bool closeWithoutAnswer = false;
        // Sends no Content-Length: the body ends where the connection closes, so the client
        // cannot know its size before it has read it.
        bool withoutLength = false;
    };

    struct Request {
        std::string method;
        std::string target; // as sent: path and query
        std::string path;
        std::string query; // without '?'; empty when there is none
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body; // as many bytes as its Content-Length says

        // The value of the first header of that name (names compare without case), or none.
        std::optional<std::string> header(std::string_view name) const;
    };

    LoopbackHTTPServer();
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "") const;

    // Paths without a response get a 404 with an empty body.
    void serve(const std::string& path, Response response);
    static Response redirect(const std::string& location, int status = 302);
    // Answers the path with `response` when the request's Cookie header holds `cookie`
    // ("name=value"), and as `serve` says otherwise: a site that sets a cookie and asks again.
    void serveWithCookie(const std::string& path, const std::string& cookie, Response response);

    std::vector<Request> requests() const;
    // Waits until at least `count` requests have arrived; false after 30 seconds.
    bool waitForRequests(size_t count) const;
    // Lets stalled bodies go on.
    void releaseStalled();
    // Forgets every response and request, and releases stalled bodies.
    void reset();

private:
    // A pipe whose writing end closes at the next release (or the server's stop): every stalled
    // answer polls its reading end beside its connection and so goes on at once, all together.
    struct Gate {
        int read = -1;
        int write = -1;
        Gate();
        ~Gate();
        Gate(const Gate&) = delete;
        Gate& operator=(const Gate&) = delete;
    };

    void acceptLoop();
    void handle(int connection);
    bool waitWhileStalled(int connection, unsigned releases, const Gate& gate);
    // Opens the gate the stalled answers wait at and, unless the server stops, puts a closed one
    // in its place. Under the lock.
    void openGate(bool another = true);

    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    unsigned m_releases = 0;
    std::shared_ptr<Gate> m_gate;
    // Shared, not copied, by the connections that answer with it: a body may be large.
    std::map<std::string, std::shared_ptr<const Response>> m_responses;
    // By path: the cookie asked for, and the answer to a request that sends it.
    std::map<std::string, std::pair<std::string, std::shared_ptr<const Response>>> m_withCookie;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

// One server for the whole test program, whose address followed by the path is put into the
// environment variable before anything reads it: for service addresses that the code reads once
// per process. Tests share it and reset it.
LoopbackHTTPServer& processServer(const char* variable, const std::string& path);

} // namespace tollin::test
