/*
 * Runs a small HTTP server on the loopback address, giving tests prepared answers and recording
 * what was asked. One thread accepts connections and starts another for each, which reads a
 * request, looks up its answer by path, sends it and closes. The mutex guards the answers, the
 * recorded requests, the release count and the current gate. An answer may stall partway through
 * its body; a release raises the count and opens the gate, a pipe whose closing wakes the waiting
 * threads.
 */
#include "LoopbackHTTPServer.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <strings.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tollin::test {

namespace {

// Bounds how long the acceptor takes to notice that the server is stopping, and how long a stalled
// answer goes without looking at the count again.
constexpr int kPollMilliseconds = 20;

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool sendAll(int connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, a client that has closed its end could raise SIGPIPE and end the
        // whole test process; this way send just fails.
        ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Reads until the bytes hold the end of the head and `more` bytes after it; false when the
// client goes away first.
bool readUntil(int connection, std::string& bytes, size_t more)
{
    char buffer[4096];
    for (;;) {
        // With a head of 20 bytes and `more` at 5, 20 + 4 + 5 = 29 bytes are needed. The search
        // comes before the first read, as an earlier call may have read enough already.
        const size_t end = bytes.find("\r\n\r\n");
        if (end != std::string::npos && bytes.size() >= end + 4 + more)
            return true;
        pollfd entry{connection, POLLIN, 0};
        // The five seconds apply to each wait for data, not to the whole request; running out of
        // time also gives false.
        if (::poll(&entry, 1, 5000) <= 0)
            return false;
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        // The size is checked before appending, so the text can pass 1 MiB by at most one buffer.
        if (got <= 0 || bytes.size() > (1 << 20))
            return false;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

LoopbackHTTPServer::Request parseHead(const std::string& head)
{
    LoopbackHTTPServer::Request request;
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t firstSpace = line.find(' ');
    size_t secondSpace = line.find(' ', firstSpace + 1);
    request.method = line.substr(0, firstSpace);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so six characters from position 4 give
    // "/a?x=1".
    request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);
    // The head comes without its closing blank line, so the last field has no line end: the search
    // gives npos, substr takes the rest, and the loop ends after that field.
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string field = head.substr(start, lineEnd - start);
        size_t colon = field.find(':');
        if (colon == std::string::npos)
            continue;
        size_t valueStart = field.find_first_not_of(' ', colon + 1);
        request.headers.emplace_back(field.substr(0, colon),
                                     valueStart == std::string::npos ? ""
                                                                     : field.substr(valueStart));
    }
    return request;
}

} // namespace

std::optional<std::string> LoopbackHTTPServer::Request::header(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers) {
        // Field names match in any letter case. Comparing the sizes first keeps "Cookie" from
        // matching "Cookie2"; the first match wins.
        if (fieldName.size() == name.size() &&
            ::strncasecmp(fieldName.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

LoopbackHTTPServer::Gate::Gate()
{
    int ends[2];
    // Close-on-exec matters here: a program started meanwhile would otherwise inherit the write
    // end and keep the pipe from ending when the gate opens.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("could not create a pipe");
    read = ends[0];
    write = ends[1];
}

LoopbackHTTPServer::Gate::~Gate()
{
    ::close(read);
    if (write >= 0)
        ::close(write);
}

// The caller holds m_mutex. Threads waiting at the old gate share its ownership, so its read end
// stays open until the last of them is done; later requests get the new gate.
void LoopbackHTTPServer::openGate(bool another)
{
    if (m_gate->write >= 0)
        ::close(m_gate->write); // its waiters see the end of the pipe
    m_gate->write = -1;
    if (another)
        m_gate = std::make_shared<Gate>();
}

LoopbackHTTPServer::LoopbackHTTPServer() : m_gate(std::make_shared<Gate>())
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error("could not create a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, SOMAXCONN) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        throw std::runtime_error("could not listen on the loopback address");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer()
{
    {
        std::lock_guard lock(m_mutex);
        // The release count stays as it is, so a stalled answer that wakes finds m_stopping set
        // and gives up instead of sending the rest.
        m_stopping = true;
        openGate(false);
    }
    m_changed.notify_all();
    m_acceptor.join();
    // The acceptor has ended, so nobody adds to the list any more.
    for (std::thread& connection : m_connections)
        connection.join();
    ::close(m_listener);
}

std::string LoopbackHTTPServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackHTTPServer::serve(const std::string& path, Response response)
{
    std::lock_guard lock(m_mutex);
    // Answers are shared and constant, so a connection already sending one keeps it when the path
    // is served anew or reset() clears the map.
    m_responses[path] = std::make_shared<const Response>(std::move(response));
}

void LoopbackHTTPServer::serveWithCookie(const std::string& path, const std::string& cookie,
                                         Response response)
{
    std::lock_guard lock(m_mutex);
    m_withCookie[path] = {cookie, std::make_shared<const Response>(std::move(response))};
}

LoopbackHTTPServer::Response LoopbackHTTPServer::redirect(const std::string& location, int status)
{
    return Response{status, "", {{"Location", location}}, std::nullopt};
}

std::vector<LoopbackHTTPServer::Request> LoopbackHTTPServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool LoopbackHTTPServer::waitForRequests(size_t count) const
{
    std::unique_lock lock(m_mutex);
    // Generous: the requests may come from a sanitized program that starts slowly on a busy
    // machine; the wait ends as soon as they are here.
    return m_changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return m_requests.size() >= count; });
}

void LoopbackHTTPServer::releaseStalled()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
        openGate();
    }
    m_changed.notify_all();
}

void LoopbackHTTPServer::reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_responses.clear();
        m_withCookie.clear();
        m_requests.clear();
        ++m_releases;
        openGate();
    }
    m_changed.notify_all();
}

void LoopbackHTTPServer::acceptLoop()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, kPollMilliseconds) <= 0)
            continue;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Only the acceptor touches this list until the destructor has joined it, so no lock is
        // needed.
        m_connections.emplace_back([this, connection] {
            // Closing here covers each early return in handle().
            handle(connection);
            ::close(connection);
        });
    }
}

void LoopbackHTTPServer::handle(int connection)
{
    std::string bytes;
    if (!readUntil(connection, bytes, 0))
        return;
    const size_t headEnd = bytes.find("\r\n\r\n");
    Request request = parseHead(bytes.substr(0, headEnd));
    // Without this field the body stays empty; a value that is no number counts as 0.
    if (auto length = request.header("Content-Length")) {
        const size_t size = std::strtoul(length->c_str(), nullptr, 10);
        if (!readUntil(connection, bytes, size))
            return;
        request.body = bytes.substr(headEnd + 4, size);
    }
    std::shared_ptr<const Response> found;
    unsigned releases = 0; // a release from now on lets this answer's stall go on
    std::shared_ptr<const Gate> gate; // and opens this gate
    {
        std::lock_guard lock(m_mutex);
        // Taken under the same lock that records the request: a test that sees the request and
        // then releases is certain to free this answer. If the count was 0 and the release comes
        // before the stall begins, the wait finds 1 and ends at once.
        releases = m_releases;
        gate = m_gate;
        m_requests.push_back(request);
        auto entry = m_responses.find(request.path);
        found = entry != m_responses.end() ? entry->second
                                           : std::make_shared<const Response>(Response{404});
        const auto gated = m_withCookie.find(request.path);
        const auto cookie = request.header("Cookie");
        // A cookie that contains the expected text anywhere wins over the plain answer for the
        // path.
        if (gated != m_withCookie.end() && cookie &&
            cookie->find(gated->second.first) != std::string::npos)
            found = gated->second.second;
    }
    const Response& response = *found;
    m_changed.notify_all();
    if (response.closeWithoutAnswer)
        return;

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      reasonPhrase(response.status) + "\r\n";
    if (!response.withoutLength)
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    // With a body of 10 bytes and stallAfter 4, 4 bytes go out before the stall and 6 after it. A
    // stallAfter of 50 is cut to 10, yet the answer still stalls before closing.
    size_t first = std::min(response.stallAfter.value_or(response.body.size()),
                            response.body.size());
    if (!sendAll(connection, out) ||
        !sendAll(connection, std::string_view(response.body).substr(0, first)))
        return;
    if (response.stallAfter && !waitWhileStalled(connection, releases, *gate))
        return;
    sendAll(connection, std::string_view(response.body).substr(first));
}

// True once the stall is released; false when the client went away or the server stops.
bool LoopbackHTTPServer::waitWhileStalled(int connection, unsigned releases, const Gate& gate)
{
    std::unique_lock lock(m_mutex);
    while (m_releases == releases) {
        if (m_stopping)
            return false;
        // The lock must be free during the poll, or releaseStalled() and other connections would
        // have to wait for it.
        lock.unlock();
        // The gate wakes the wait at the release; the time-out only bounds a look at the client.
        pollfd entries[2] = {{connection, POLLIN, 0}, {gate.read, POLLIN, 0}};
        char byte;
        // The read runs only when the client's socket has something to report, so a gate opening
        // alone is not taken for a lost client. Bytes the client still sends are dropped.
        bool gone = ::poll(entries, 2, kPollMilliseconds) > 0 && (entries[0].revents != 0) &&
                    ::recv(connection, &byte, 1, MSG_DONTWAIT) <= 0;
        lock.lock();
        if (gone)
            return false;
    }
    return true;
}

LoopbackHTTPServer& processServer(const char* variable, const std::string& path)
{
    // Created on the first call and shared by later ones, whatever their variable or path, so
    // answers and recorded requests carry over between tests until reset().
    static LoopbackHTTPServer server;
    const std::string address = server.url(path);
    const char* current = std::getenv(variable);
    if ((!current || address != current) && ::setenv(variable, address.c_str(), 1) != 0)
        throw std::runtime_error("could not set the server's address");
    return server;
}

} // namespace tollin::test
