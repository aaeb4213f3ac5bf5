#include "HTTPClient.h"

#include "FileSizeLimit.h"
#include "Files.h"
#include "LoopbackHTTPServer.h"
#include "TemporaryFolder.h"
#include "URLs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tollin {
namespace {

using test::LoopbackHTTPServer;

TEST(HTTPClient, SendsHeadersFollowsRedirectsAndStreamsDownloads)
{
    LoopbackHTTPServer server;
    server.serve("/start", LoopbackHTTPServer::redirect("/end"));
    server.serve("/end", {200, "body bytes", {}, {}});

    HTTPResponse response =
        HTTPClient().get({server.url("/start?q=1"), {{"X-Token", "abc"}}, std::chrono::seconds(5)});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "body bytes");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/start?q=1");
    EXPECT_EQ(requests[0].header("x-token"), "abc");
    EXPECT_EQ(requests[1].path, "/end");

    test::TemporaryFolder folder;
    EXPECT_EQ(HTTPClient().download({server.url("/end")}, folder / "file"), 200);
    EXPECT_EQ(readFile(folder / "file"), "body bytes");
    EXPECT_EQ(HTTPClient().download({server.url("/missing")}, folder / "file"), 404);
}

// A body larger than libcurl's "100 Continue" threshold, so that the test also shows it is not held
// back; every redirect status sends the same POST on, never a GET without the body.
TEST(HTTPClient, PostsTheBodyAlsoAfterRedirects)
{
    LoopbackHTTPServer server;
    const std::string body = "{\"idea\":\"" + std::string(3000, 'x') + "\"}";
    for (int status : {301, 302, 303, 307, 308})
        server.serve("/moved-" + std::to_string(status),
                     LoopbackHTTPServer::redirect("/leads", status));
    server.serve("/leads", {201, "taken", {}, {}});

    HTTPRequest request{server.url("/leads"), {{"Content-Type", "application/json"}}};
    HTTPResponse response = HTTPClient().post(request, body);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "taken");
    for (int status : {301, 302, 303, 307, 308}) {
        request.url = server.url("/moved-" + std::to_string(status));
        EXPECT_EQ(HTTPClient().post(request, body).status, 201) << status;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 11u);
    for (const auto& received : requests) {
        EXPECT_EQ(received.method, "POST") << received.path;
        EXPECT_EQ(received.body, body) << received.path;
        EXPECT_EQ(received.header("content-type"), "application/json");
        EXPECT_EQ(received.header("expect"), std::nullopt);
    }
    EXPECT_THROW(HTTPClient().post({"file:///etc/passwd"}, body), HTTPTransferError);
}

// A body is taken up to the request's limit and no further, whether its length was announced
// or found while it arrives; the error carries the answer's status.
TEST(HTTPClient, StopsABodyLongerThanItsLimit)
{
    LoopbackHTTPServer server;
    server.serve("/announced", {404, std::string(2000, 'a'), {}, {}});
    server.serve("/unannounced", {200, std::string(2000, 'a'), {}, {}, false, true});
    test::TemporaryFolder folder;
    for (const char* path : {"/announced", "/unannounced"}) {
        HTTPRequest request{server.url(path)};
        request.bodyLimit = 1999;
        const long status = std::string(path) == "/announced" ? 404 : 200;
        try {
            HTTPClient().get(request);
            ADD_FAILURE() << path;
        } catch (const HTTPBodyTooLargeError& error) {
            EXPECT_EQ(error.status(), status) << path;
        }
        EXPECT_THROW(HTTPClient().download(request, folder / "file"), HTTPBodyTooLargeError);
        request.bodyLimit = 2000;
        EXPECT_EQ(HTTPClient().get(request).body.size(), 2000u) << path;
        EXPECT_EQ(HTTPClient().download(request, folder / "file"), status) << path;
    }
}

// A kept body grows as a string until its first megabyte, then gets its whole limit at once:
// bodies on either side of that step, announced or not, arrive byte for byte up to their limit
// and are refused one byte over it.
TEST(HTTPClient, KeepsABodyWholeOnEitherSideOfItsReservation)
{
    LoopbackHTTPServer server;
    for (const size_t size : {size_t(1) << 20, (size_t(1) << 20) + 1, (size_t(3) << 20) + 7}) {
        std::string body(size, '\0');
        for (size_t i = 0; i < size; ++i)
            body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        server.serve("/announced", {200, body, {}, {}});
        server.serve("/unannounced", {200, body, {}, {}, false, true});
        for (const char* path : {"/announced", "/unannounced"}) {
            HTTPRequest request{server.url(path)};
            request.bodyLimit = static_cast<std::int64_t>(size);
            const HTTPResponse response = HTTPClient().get(request);
            EXPECT_EQ(response.body.size(), size) << path << " " << size;
            EXPECT_TRUE(response.body == body) << path << " " << size;
            request.bodyLimit = static_cast<std::int64_t>(size) - 1;
            EXPECT_THROW(HTTPClient().get(request), HTTPBodyTooLargeError) << path << " " << size;
        }
    }
}

TEST(HTTPClient, SpeaksOnlyHTTPAndHTTPSAlsoOnRedirects)
{
    LoopbackHTTPServer server;
    server.serve("/to-file", LoopbackHTTPServer::redirect("file:///etc/passwd"));
    server.serve("/no-location", {302, "", {}, {}});

    EXPECT_THROW(HTTPClient().get({"file:///etc/passwd"}), HTTPTransferError);
    EXPECT_THROW(HTTPClient().get({server.url("/to-file")}), HTTPTransferError);
    // A redirect that cannot be followed reaches the caller as it is.
    EXPECT_EQ(HTTPClient().get({server.url("/no-location")}).status, 302);
}

TEST(HTTPClient, FailsWhenNothingArrivesForTheIdleTimeOut)
{
    LoopbackHTTPServer server;
    server.serve("/slow", {200, "0123456789", {}, 3});
    EXPECT_THROW(HTTPClient().get({server.url("/slow"), {}, std::chrono::seconds(1)}),
                 HTTPTransferError);
}

TEST(HTTPClient, CancelsFromAnotherThread)
{
    LoopbackHTTPServer server;
    server.serve("/slow", {200, "0123456789", {}, 3});
    CancelToken cancel;
    std::thread canceller([&] {
        server.waitForRequests(1);
        cancel.cancel();
    });
    EXPECT_THROW(HTTPClient().get({server.url("/slow")}, cancel), CancelledError);
    canceller.join();

    // A token cancelled beforehand sends nothing.
    EXPECT_THROW(HTTPClient().get({server.url("/slow")}, cancel), CancelledError);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HTTPClient, UnreachableServerIsATransferError)
{
    std::string address;
    {
        LoopbackHTTPServer server;
        address = server.url("/");
    }
    EXPECT_THROW(HTTPClient().get({address}), HTTPTransferError);
}

// A server whose certificate nothing here trusts (made on the spot, as an expired one or a
// captive portal's would be) fails the transfer with the reason: the check is never skipped.
TEST(HTTPClient, ACertificateNothingTrustsFailsTheTransfer)
{
    test::TemporaryFolder folder;
    const std::string certificate = (folder / "certificate.pem").string();
    const std::string key = (folder / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + certificate + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no openssl to make a certificate with";
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                 certificate.c_str(), "-key", key.c_str(), "-www", nullptr);
        ::_exit(127);
    }
    ::close(output[1]);
    struct Stop {
        pid_t server;
        int output;
        ~Stop()
        {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            ::close(output);
        }
    } stop{server, output[0]};
    // The server says its port on a line of its own: "ACCEPT 127.0.0.1:<port>".
    std::string line;
    std::string port;
    char c = 0;
    pollfd ready{output[0], POLLIN, 0};
    while (port.empty() && ::poll(&ready, 1, 30'000) == 1 && ::read(output[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.starts_with("ACCEPT "))
            port = line.substr(line.rfind(':') + 1);
        line.clear();
    }
    ASSERT_FALSE(port.empty()) << "the server did not say its port";
    const std::string address = "https://127.0.0.1:" + port + "/";
    try {
        HTTPClient().get({address});
        ADD_FAILURE() << "a certificate nothing trusts was accepted";
    } catch (const HTTPTransferError& error) {
        EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    }
}

// A pool's thread that made a transfer may still be ending while the process exits. Were the TLS
// library's state freed by its exit handler, the thread would free its own part of it a second
// time: the state must outlive every exit handler.
TEST(HTTPClient, TheTLSLibrarysStateOutlivesTheExitHandlers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before libcurl is loaded, so it runs after the TLS library's own
            // handler; once that has run, OpenSSL refuses to start again.
            std::atexit([] {
                void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
                auto initialise = crypto ? reinterpret_cast<int (*)(std::uint64_t, const void*)>(
                                               ::dlsym(crypto, "OPENSSL_init_crypto"))
                                         : nullptr;
                ::_exit(!initialise ? 2 : initialise(0, nullptr) == 1 ? 0 : 3);
            });
            std::string address;
            {
                LoopbackHTTPServer server;
                address = server.url("/");
            }
            std::thread([&] {
                try {
                    HTTPClient().get({address});
                } catch (const HTTPTransferError&) {
                }
            }).join();
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The outcome a transfer with a completion ends with, waited for by the test.
template <typename T> class Awaited {
public:
    OutcomeHandler<T> handler()
    {
        return [promise = m_promise](Outcome<T> outcome) { promise->set_value(std::move(outcome)); };
    }
    // The value, or what the transfer failed with, thrown.
    T get()
    {
        if (m_future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            throw std::runtime_error("no completion came");
        return std::move(m_future.get().value());
    }

private:
    std::shared_ptr<std::promise<Outcome<T>>> m_promise =
        std::make_shared<std::promise<Outcome<T>>>();
    std::future<Outcome<T>> m_future = m_promise->get_future();
};

// Transfers with a completion wait on the one network thread however many there are, and each
// completes with its own answer once it comes; the rules of the blocking calls hold for them.
TEST(HTTPClient, TransfersWithACompletionShareOneThreadAndEachGetsItsAnswer)
{
    LoopbackHTTPServer server;
    constexpr int stalled = 30;
    std::vector<Awaited<HTTPResponse>> answers(stalled);
    for (int i = 0; i < stalled; ++i) {
        server.serve("/s" + std::to_string(i), {200, "body " + std::to_string(i), {}, 0});
        HTTPClient().get({server.url("/s" + std::to_string(i))}, {}, answers[i].handler());
    }
    ASSERT_TRUE(server.waitForRequests(stalled));
    EXPECT_EQ(HTTPClient::networkThreads(), 1u);

    // While they wait, others come and go, cancelled or not.
    server.serve("/quick", {200, "quick", {}, {}});
    server.serve("/slow", {200, "never", {}, 0});
    server.serve("/large", {403, std::string(2000, 'a'), {}, {}, false, true});
    test::TemporaryFolder folder;
    Awaited<long> download;
    HTTPClient().download({server.url("/quick")}, folder / "file", {}, download.handler());
    EXPECT_EQ(download.get(), 200);
    EXPECT_EQ(readFile(folder / "file"), "quick");

    CancelToken cancel;
    Awaited<HTTPResponse> cancelled;
    HTTPClient().get({server.url("/slow")}, cancel, cancelled.handler());
    ASSERT_TRUE(server.waitForRequests(stalled + 2));
    cancel.cancel();
    EXPECT_THROW(cancelled.get(), CancelledError);

    HTTPRequest large{server.url("/large")};
    large.bodyLimit = 1999;
    Awaited<HTTPResponse> tooLarge;
    HTTPClient().get(large, {}, tooLarge.handler());
    try {
        tooLarge.get();
        ADD_FAILURE() << "a body over its limit was taken";
    } catch (const HTTPBodyTooLargeError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    for (const std::string address : {"file:///etc/passwd", "http://127.0.0.1:1/"}) {
        Awaited<HTTPResponse> refused;
        HTTPClient().get({address}, {}, refused.handler());
        EXPECT_THROW(refused.get(), HTTPTransferError) << address;
    }
    Awaited<long> unwritable;
    HTTPClient().download({server.url("/quick")}, folder / "none" / "file", {},
                          unwritable.handler());
    EXPECT_THROW(unwritable.get(), HTTPTransferError);

    server.releaseStalled();
    for (int i = 0; i < stalled; ++i) {
        const HTTPResponse response = answers[i].get();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "body " + std::to_string(i));
    }
    EXPECT_EQ(HTTPClient::networkThreads(), 1u);
}

// The descriptors open in this process on the file, with whether each closes on exec.
std::vector<bool> closedOnExec(const std::filesystem::path& file)
{
    std::vector<bool> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == file)
            found.push_back(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) &
                            FD_CLOEXEC);
    }
    return found;
}

// A download holds its file open while the body comes, for minutes on a slow line: a child that
// another thread starts meanwhile (a link opened in the browser) must not inherit it.
TEST(HTTPClient, ADownloadsFileIsClosedOnExec)
{
    LoopbackHTTPServer server;
    test::TemporaryFolder folder;
    for (bool withCompletion : {false, true}) {
        SCOPED_TRACE(withCompletion ? "with a completion" : "blocking");
        server.reset();
        server.serve("/slow", {200, "0123456789", {}, 3});
        const std::filesystem::path file = folder / (withCompletion ? "async" : "blocking");
        Awaited<long> done;
        std::future<long> blocking;
        if (withCompletion)
            HTTPClient().download({server.url("/slow")}, file, {}, done.handler());
        else
            blocking = std::async(std::launch::async, [&] {
                return HTTPClient().download({server.url("/slow")}, file);
            });
        ASSERT_TRUE(server.waitForRequests(1));
        EXPECT_EQ(closedOnExec(file), std::vector<bool>{true});
        server.releaseStalled();
        EXPECT_EQ(withCompletion ? done.get() : blocking.get(), 200);
        EXPECT_EQ(readFile(file), "0123456789");
    }
}

// A body the file cannot take (a full disk, a limit on the size of files) fails the download with
// the file's own error, whether the write that fails is one during the transfer or the last one,
// when the file is closed: never a success, never taken for a failure of the network.
TEST(HTTPClient, ABodyTheFileCannotTakeFailsTheDownloadWithTheFilesError)
{
    LoopbackHTTPServer server;
    server.serve("/short", {200, "0123456789", {}, {}});
    server.serve("/long", {200, std::string(256 * 1024, 'x'), {}, {}});
    test::TemporaryFolder folder;
    struct Case {
        std::filesystem::path file;
        int error;
    } cases[] = {{"/dev/full", ENOSPC}, {folder / "limited", EFBIG}};
    for (const Case& c : cases) {
        for (const char* path : {"/short", "/long"}) {
            for (bool withCompletion : {false, true}) {
                SCOPED_TRACE(c.file.string() + " " + path +
                             (withCompletion ? " with a completion" : " blocking"));
                // Nothing of the body fits in the limited file.
                std::optional<test::FileSizeLimit> limit;
                if (c.error == EFBIG)
                    limit.emplace(0);
                try {
                    if (withCompletion) {
                        Awaited<long> done;
                        HTTPClient().download({server.url(path)}, c.file, {}, done.handler());
                        done.get();
                    } else {
                        HTTPClient().download({server.url(path)}, c.file);
                    }
                    ADD_FAILURE() << "downloaded";
                } catch (const HTTPFileError& error) {
                    EXPECT_EQ(error.code(), std::error_code(c.error, std::generic_category()));
                }
            }
        }
    }
}

// The network sockets open in this process (the test server's among them), by descriptor, with
// whether each closes on exec.
std::map<int, bool> networkSocketsClosedOnExec()
{
    std::map<int, bool> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int domain = 0;
        socklen_t size = sizeof domain;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
            (domain == AF_INET || domain == AF_INET6))
            found[fd] = ::fcntl(fd, F_GETFD) & FD_CLOEXEC;
    }
    return found;
}

// A connection stays open while its body comes and is kept for the next request after: a browser
// that a link starts meanwhile must not hold it, or the connection outlives our end of it for as
// long as the browser runs.
TEST(HTTPClient, AConnectionIsClosedOnExec)
{
    LoopbackHTTPServer server;
    for (bool withCompletion : {false, true}) {
        SCOPED_TRACE(withCompletion ? "with a completion" : "blocking");
        server.reset();
        server.serve("/slow", {200, "body", {}, 3});
        Awaited<HTTPResponse> done;
        std::future<HTTPResponse> blocking;
        if (withCompletion)
            HTTPClient().get({server.url("/slow")}, {}, done.handler());
        else
            blocking = std::async(std::launch::async,
                                  [&] { return HTTPClient().get({server.url("/slow")}); });
        ASSERT_TRUE(server.waitForRequests(1));
        const std::map<int, bool> sockets = networkSocketsClosedOnExec();
        EXPECT_GE(sockets.size(), 3u) << "the server's two and the client's one";
        for (const auto& [fd, closed] : sockets)
            EXPECT_TRUE(closed) << "socket " << fd;
        server.releaseStalled();
        EXPECT_EQ((withCompletion ? done.get() : blocking.get()).body, "body");
    }
}

TEST(URLs, ParsesReferencesAndEncodesWhatAURLMayNotHold)
{
    struct Case {
        const char* given;
        const char* text; // nullptr: refused
        const char* host; // nullptr: no authority
    } cases[] = {
        {"https://arxiv.org/pdf/1706.03762", "https://arxiv.org/pdf/1706.03762", "arxiv.org"},
        {"https://a.org/x y?q=a b#f#g", "https://a.org/x%20y?q=a%20b#f%23g", "a.org"},
        {"http://user@[::1]:8080/p", "http://user@[::1]:8080/p", "[::1]"},
        {"https://a.org/caf\u00e9%2F%zz", "https://a.org/caf%C3%A9%2F%25zz", "a.org"},
        {"https://ex ample.org/", "https://ex%20ample.org/", "ex%20ample.org"},
        {"mailto:a@b.org", "mailto:a@b.org", nullptr},
        {"relative/path", "relative/path", nullptr},
        {"", nullptr, nullptr},
        {"1http://a.org", nullptr, nullptr},
        {"a b:c", nullptr, nullptr},
        {"http://[::1/p", nullptr, nullptr},
        {"http://a.org:80x/", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto parsed = parseURLReference(c.given);
        ASSERT_EQ(parsed.has_value(), c.text != nullptr) << c.given;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->text, c.text) << c.given;
        EXPECT_EQ(parsed->host.has_value(), c.host != nullptr) << c.given;
        if (c.host && parsed->host) {
            EXPECT_EQ(*parsed->host, c.host) << c.given;
        }
    }
}

// A NUL from outside text (a paper's address in a service's answer, a search) is encoded like
// any other control: kept as it is, it ended the address where libcurl read it, and a host
// would hold it.
TEST(URLs, ANulIsEncodedLikeEveryControl)
{
    using namespace std::string_literals;
    auto parsed = parseURLReference("https://a\0b.org/x\0y?q=\0#\0"s);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, "https://a%00b.org/x%00y?q=%00#%00");
    EXPECT_EQ(parsed->host, "a%00b.org");
    EXPECT_EQ(percentEncodedQueryComponent("a\0b"s), "a%00b");
    EXPECT_EQ(queryString({{"search", "owls\0"s}, {"per-page", "25"}}),
              "search=owls%00&per-page=25");
    EXPECT_EQ(fileURL("/a\0b"s), "file:///a%00b");
}

TEST(URLs, QueryComponentsKeepOnlyWhatAFormDecoderReadsBackUnchanged)
{
    EXPECT_EQ(percentEncodedQueryComponent("title_and_abstract.search:a,b c"),
              "title_and_abstract.search:a,b%20c");
    EXPECT_EQ(percentEncodedQueryComponent("a+b&c=d;e#f%g\u00e9"),
              "a%2Bb%26c%3Dd%3Be%23f%25g%C3%A9");
}

} // namespace
} // namespace tollin
