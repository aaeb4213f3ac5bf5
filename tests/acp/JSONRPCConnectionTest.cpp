/*
 * Drives a connection from the far end of a transport, mostly by sending raw lines and reading
 * back what it writes, so both its wire format and its threading are pinned. A line that arrives
 * completes a waiting request, runs a notification handler in order, or is handed to a request
 * handler whose answer goes back with the same id. Request ids count up from 0, and many tests
 * write them out, so adding a request to a test shifts the ids after it. Handlers run away from
 * the test's thread, hence the mutexes, the promises and the marker round trips that wait for
 * earlier lines to be handled.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "JSONRPCConnection.h"
#include "Log.h"
#include "LogCapture.h"

namespace tollin {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

using test::LogCapture;

using Outcome = std::future<RequestOutcome>;

// Turns the callback form of a request into a future. The callback shares ownership of the
// promise, so it stays alive until the outcome arrives, even after this function has returned. An
// exception thrown by the request itself, as for parameters JSON cannot carry, goes straight to
// the caller and not into the future.
Outcome send(JSONRPCConnection& connection, std::string_view method, JSONValue params = {})
{
    auto promise = std::make_shared<std::promise<RequestOutcome>>();
    auto future = promise->get_future();
    connection.request(method, params,
                       [promise](RequestOutcome outcome) { promise->set_value(std::move(outcome)); });
    return future;
}

bool isDone(Outcome& outcome)
{
    // A wait of zero only polls, so a request that is still open does not hold up the test.
    return outcome.wait_for(0s) == std::future_status::ready;
}

JSONValue resultOf(Outcome& outcome)
{
    EXPECT_EQ(outcome.wait_for(10s), std::future_status::ready);
    // Taking the outcome empties the future, so each one can be read once. A failed request
    // rethrows its error here and fails the test.
    return outcome.get().value();
}

// Returns the error so that the test can compare its contents. An error of another type passes
// through uncaught, and a request that succeeded ends in the runtime_error below, so neither can
// be mistaken for the expected failure.
template <typename Error>
Error errorOf(Outcome& outcome)
{
    EXPECT_EQ(outcome.wait_for(10s), std::future_status::ready);
    try {
        outcome.get().value();
    } catch (const Error& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail with the expected error");
}

// Our connection on one end of a memory pair; the test speaks raw lines on the other end.
class JSONRPCConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::tie(m_ours, m_theirs) = MemoryTransport::pair();
        // With false the traffic itself is not logged, which lets tests compare the captured log
        // lines exactly. The connection is not started yet, since each test chooses its handlers.
        connection = JSONRPCConnection::create(m_ours, false);
    }
    void TearDown() override
    {
        m_theirs->close();
        m_ours->close();
    }

    // Missing handlers get harmless defaults, but an empty end handler is passed on as it is:
    // whether one is given decides who fails the waiting requests when the input ends.
    void start(JSONRPCConnection::NotificationHandler notifications = {},
               JSONRPCConnection::RequestHandler requests = {},
               JSONRPCConnection::EndHandler onEnd = {})
    {
        if (!notifications)
            notifications = [](const std::string&, const JSONValue&) {};
        if (!requests)
            requests = [](const std::string& method, const JSONValue&) -> JSONValue {
                throw JSONRPCError::methodNotFound(method);
            };
        connection->start(std::move(notifications), std::move(requests), std::move(onEnd));
    }

    void peerSends(std::string_view line) { m_theirs->send(line); }
    // The end of the stream becomes "<end>", which is not JSON, so a test can compare it and a
    // parsed read cannot take it for a message.
    std::string peerReadsLine() { return m_theirs->lines()->next().value_or("<end>"); }
    JSONValue peerReads() { return JSONValue::parse(peerReadsLine()); }
    void peerCloses() { m_theirs->close(); }
    void weClose() { m_ours->close(); }
    // How many lines the peer's messages have made on our side so far.
    std::uint64_t linesArrived() { return m_ours->lines()->added(); }

    // Sends a request and answers it through the peer, so every line the peer sent before has
    // been handled once it returns.
    void roundTrip()
    {
        // The marker uses up one request id. Its line must also be the next one the peer reads, so
        // lines written before it have to be read first.
        auto marker = send(*connection, "marker");
        JSONValue request = peerReads();
        peerSends(R"({"jsonrpc":"2.0","id":)" + request.member("id")->serialized() +
                  R"(,"result":"marker"})");
        EXPECT_EQ(resultOf(marker), JSONValue("marker"));
    }

    // Declared ahead of the connection, so it is destroyed after the fixture lets go of the
    // connection.
    LogCapture logs;
    std::shared_ptr<JSONRPCConnection> connection;

private:
    std::shared_ptr<MemoryTransport> m_ours;
    std::shared_ptr<MemoryTransport> m_theirs;
};

TEST_F(JSONRPCConnectionTest, RequestsTakeIntegerIdsAndRepliesCompleteThem)
{
    start();
    auto first = send(*connection, "first", JSONValue::object({{"n", 1.0}}));
    auto second = send(*connection, "second");
    EXPECT_EQ(peerReadsLine().find(R"("id":0,)") != std::string::npos, true);
    // Parameters that are not given are written as null and not left out.
    EXPECT_EQ(peerReads(), JSONValue::object({{"jsonrpc", "2.0"},
                                              {"id", 1},
                                              {"method", "second"},
                                              {"params", nullptr}}));

    // Params that JSON cannot carry fail the call; the id stays used.
    EXPECT_THROW(send(*connection, "bad", JSONValue(std::nan(""))), JSONEncodingError);
    auto fourth = send(*connection, "fourth");
    EXPECT_EQ(*peerReads().member("id"), JSONValue(3));

    // The replies come in a different order from the requests, 1 before 0, so they can be matched
    // by id alone.
    peerSends(R"({"jsonrpc":"2.0","id":1,"result":null})");
    peerSends(R"({"jsonrpc":"2.0","id":0,"result":{"ok":true}})");
    // When a reply holds both a result and an error, the error decides.
    peerSends(R"({"jsonrpc":"2.0","id":3,"result":1,"error":{"code":-5,"message":"no","data":[1]}})");
    EXPECT_EQ(resultOf(second), JSONValue(nullptr));
    EXPECT_EQ(resultOf(first), JSONValue::object({{"ok", true}}));
    EXPECT_EQ(errorOf<JSONRPCError>(fourth), JSONRPCError(-5, "no", JSONValue::array({1})));

    auto fifth = send(*connection, "fifth");
    peerReads();
    // A reply with neither a result nor an error still completes its request, with null.
    peerSends(R"({"jsonrpc":"2.0","id":4})");
    EXPECT_EQ(resultOf(fifth), JSONValue(nullptr));
}

TEST_F(JSONRPCConnectionTest, RepliesWhoseIdNamesNoRequestMatchNothing)
{
    start();
    auto zero = send(*connection, "zero");
    auto one = send(*connection, "one");
    peerReads();
    peerReads();
    struct Case {
        const char* line;
        bool logged;
    };
    // An id that is a number but names no open request is dropped silently, while a missing id or
    // one of another type is logged. Fractions are not cut down to an integer, or 1.9 would answer
    // request 1 and 0.5 request 0. The large negative number lies 2048 below the smallest 64-bit
    // integer, so converting it without a range check would go wrong.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"0","result":"string id"})", true},
        {R"({"jsonrpc":"2.0","id":1.9,"result":"fraction"})", false},
        {R"({"jsonrpc":"2.0","id":0.5,"result":"fraction"})", false},
        {R"({"jsonrpc":"2.0","id":99,"result":"unknown"})", false},
        {R"({"jsonrpc":"2.0","id":1e300,"result":"out of range"})", false},
        {R"({"jsonrpc":"2.0","id":-9223372036854777856,"result":"out of range"})", false},
        {R"({"jsonrpc":"2.0","id":[0],"result":"array id"})", true},
        {R"({"jsonrpc":"2.0","result":"no id"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Clears what earlier cases logged, so the comparison below sees this case alone.
        LogCapture::clear();
        peerSends(c.line);
        roundTrip();
        EXPECT_FALSE(isDone(zero));
        EXPECT_FALSE(isDone(one));
        std::vector<std::string> expected;
        if (c.logged)
            expected.push_back("jsonrpc: skipped a message with neither a method nor a known id");
        EXPECT_EQ(LogCapture::lines(), expected);
    }
    // The number 1.0 is whole and therefore names request 1, unlike the fractions above.
    peerSends(R"({"jsonrpc":"2.0","id":1.0,"result":"one"})");
    peerSends(R"({"jsonrpc":"2.0","id":0,"result":"zero"})");
    EXPECT_EQ(resultOf(one), JSONValue("one"));
    EXPECT_EQ(resultOf(zero), JSONValue("zero"));
}

TEST_F(JSONRPCConnectionTest, LinesThatAreNotJSONRPCAreSkipped)
{
    std::vector<std::pair<std::string, JSONValue>> notifications;
    std::mutex mutex;
    start([&](const std::string& method, const JSONValue& params) {
        std::lock_guard lock(mutex);
        notifications.emplace_back(method, params);
    });
    using namespace std::string_literals;
    // The texts with a NUL are built as std::string, because a plain C string would end at the NUL
    // and hide the rest. The logged size counts the whole line, those bytes included, and an empty
    // line is reported with 0 bytes.
    const std::string skipped[] = {
        "",
        "not json",
        "[1]",
        R"({"id":0,"result":1})",
        R"({"jsonrpc":2,"method":"m"})",
        R"({"jsonrpc":"2.0","method":5})",
        R"({"id":0,"error":{"code":1.5,"message":"x"}})",
        // A NUL is no JSON; the message before it is not what the line holds.
        R"({"jsonrpc":"2.0","method":"before a NUL"})"s + '\0' + "junk",
        R"({"jsonrpc":"2.0","method":"joined by a NUL"})"s + '\0' +
            R"({"jsonrpc":"2.0","method":"lost"})",
    };
    for (const std::string& line : skipped) {
        SCOPED_TRACE(testing::PrintToString(line));
        LogCapture::clear();
        peerSends(line);
        roundTrip();
        EXPECT_EQ(LogCapture::lines(),
                  std::vector<std::string>{"jsonrpc: skipped a line that is not JSON-RPC (" +
                                           std::to_string(line.size()) + " bytes)"});
    }
    // The version has to be a string but its value is not compared, so "1.0" is accepted where the
    // number 2 was skipped. In the next line a null id makes the message a notification, its
    // absent params read as null, and the extra member is ignored.
    peerSends(R"({"jsonrpc":"1.0","method":"old","params":[1]})");
    peerSends(R"({"jsonrpc":"2.0","id":null,"method":"m","extra":true})");
    roundTrip();
    std::lock_guard lock(mutex);
    EXPECT_EQ(notifications, (std::vector<std::pair<std::string, JSONValue>>{
                                 {"old", JSONValue::array({1})}, {"m", JSONValue(nullptr)}}));
}

TEST_F(JSONRPCConnectionTest, AnErrorThatIsNoErrorObjectStillFailsItsRequest)
{
    start();
    struct Case {
        const char* error;
        const char* fault;
    };
    // Each fault is the beginning of the expected message and names the member at fault, or just
    // "error" when the value is no object at all. The code must be a whole number in range, and
    // 1e19 is more than a signed 64-bit integer can hold.
    const Case cases[] = {
        {R"({"code":1.5,"message":"x"})", "error.code: 1.5 is not a whole number"},
        {R"({"code":1e19,"message":"x"})", "error.code: "},
        {R"({"code":"E42","message":"x"})", "error.code: "},
        {R"({"code":1})", "error.message: "},
        {R"({"message":"x"})", "error.code: "},
        {R"("it broke")", "error: "},
        {R"([1,2])", "error: "},
        {R"(7)", "error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto asked = send(*connection, "ask");
        JSONValue request = peerReads();
        // Copies the id out of the request just read, so the cases need not count ids.
        peerSends(R"({"jsonrpc":"2.0","id":)" + request.member("id")->serialized() +
                  R"(,"error":)" + c.error + "}");
        // Must stop the test on a timeout, because taking the outcome of a request that never ends
        // would block for good.
        ASSERT_EQ(asked.wait_for(10s), std::future_status::ready) << "the request still waits";
        try {
            asked.get().value();
            ADD_FAILURE() << "the request succeeded";
        } catch (const JSONDecodingError& error) {
            EXPECT_THAT(error.what(), testing::StartsWith(c.fault));
        }
    }
    // A well-formed error after them is read as before.
    auto asked = send(*connection, "ask");
    JSONValue request = peerReads();
    peerSends(R"({"jsonrpc":"2.0","id":)" + request.member("id")->serialized() +
              R"(,"error":{"code":-1,"message":"no"}})");
    EXPECT_EQ(errorOf<JSONRPCError>(asked), JSONRPCError(-1, "no"));
}

TEST_F(JSONRPCConnectionTest, IncomingRequestsAreAnsweredWithTheirIdAsReceived)
{
    // Covers the ways a handler can end: a value, a protocol error with data, an ordinary
    // exception, and a value that cannot be written.
    start({}, [](const std::string& method, const JSONValue& params) -> JSONValue {
        if (method == "echo")
            return params;
        if (method == "refuse")
            throw JSONRPCError(-32602, "bad params", JSONValue::object({{"why", "test"}}));
        if (method == "crash")
            throw std::runtime_error("handler broke");
        if (method == "nan")
            return JSONValue(std::nan(""));
        throw JSONRPCError::methodNotFound(method);
    });
    struct Case {
        std::string request;
        JSONValue reply;
    };
    // The id goes back as it came, be it a string or an object. A JSONRPCError keeps its own code
    // and data, while another exception becomes -32603 with its text as the message.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"x","method":"echo","params":{"a":[1.5]}})",
         JSONValue::object({{"jsonrpc", "2.0"},
                            {"id", "x"},
                            {"result", JSONValue::object({{"a", JSONValue::array({1.5})}})}})},
        {R"({"jsonrpc":"2.0","id":7.0,"method":"echo"})",
         JSONValue::object({{"jsonrpc", "2.0"}, {"id", 7}, {"result", nullptr}})},
        {R"({"jsonrpc":"2.0","id":{"k":false},"method":"refuse"})",
         JSONValue::object(
             {{"jsonrpc", "2.0"},
              {"id", JSONValue::object({{"k", false}})},
              {"error", JSONValue::object({{"code", -32602},
                                           {"message", "bad params"},
                                           {"data", JSONValue::object({{"why", "test"}})}})}})},
        {R"({"jsonrpc":"2.0","id":2,"method":"nope"})",
         JSONValue::object({{"jsonrpc", "2.0"},
                            {"id", 2},
                            {"error", JSONValue::object({{"code", -32601},
                                                         {"message", "method not found: nope"}})}})},
        {R"({"jsonrpc":"2.0","id":3,"method":"crash"})",
         JSONValue::object({{"jsonrpc", "2.0"},
                            {"id", 3},
                            {"error", JSONValue::object({{"code", -32603},
                                                         {"message", "handler broke"}})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        peerSends(c.request);
        std::string reply = peerReadsLine();
        EXPECT_EQ(JSONValue::parse(reply), c.reply);
        // Looks for a null that is followed by another member. The null result for id 7 is real
        // and passes, because it stands last in its object.
        EXPECT_EQ(reply.find("null,"), std::string::npos) << "absent members are never null";
    }

    // A reply that JSON cannot carry is logged and not sent: the next line is the next reply.
    peerSends(R"({"jsonrpc":"2.0","id":4,"method":"nan"})");
    // Requests can be served side by side, so the pause lets the attempt for id 4 finish before id
    // 5 is sent. A line wrongly written for id 4 would then be the first one read.
    std::this_thread::sleep_for(100ms);
    peerSends(R"({"jsonrpc":"2.0","id":5,"method":"echo","params":5})");
    EXPECT_EQ(*peerReads().member("id"), JSONValue(5));
    EXPECT_THAT(LogCapture::lines(),
                testing::Contains(testing::StartsWith("jsonrpc: could not answer nan: ")));
}

TEST_F(JSONRPCConnectionTest, NotificationsKeepTheirOrderWhenAHandlerIsSlow)
{
    std::mutex mutex;
    std::vector<std::string> events;
    auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    // If notifications ran side by side, "second" would be recorded during this sleep, ahead of
    // "slow".
    start([&](const std::string& method, const JSONValue&) {
        if (method == "slow")
            std::this_thread::sleep_for(200ms);
        record(method);
    });
    auto promise = std::make_shared<std::promise<void>>();
    // Uses the callback directly, because the point at which it runs must take its place among the
    // recorded notifications. A future would show that the reply came, but not when.
    connection->request("call", JSONValue(), [&, promise](RequestOutcome) {
        record("reply");
        promise->set_value();
    });
    peerReads();
    peerSends(R"({"jsonrpc":"2.0","method":"slow"})");
    peerSends(R"({"jsonrpc":"2.0","method":"second"})");
    peerSends(R"({"jsonrpc":"2.0","id":0,"result":0})");
    peerSends(R"({"jsonrpc":"2.0","method":"third"})");
    ASSERT_EQ(promise->get_future().wait_for(10s), std::future_status::ready);
    // The promise is set by the reply, and "third" comes after it, so another wait is needed
    // before the events are compared.
    roundTrip();
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"slow", "second", "reply", "third"}));
}

TEST_F(JSONRPCConnectionTest, ARequestIsServedWhileAnotherWaits)
{
    // Serving the second request is what lets the first one finish. If requests were served one
    // after the other, the slow handler would give up after ten seconds and answer "timed out".
    std::promise<void> fastServed;
    auto fastServedFuture = fastServed.get_future().share();
    start({}, [&](const std::string& method, const JSONValue&) -> JSONValue {
        if (method == "slow") {
            // Waits for a request that arrives after it.
            if (fastServedFuture.wait_for(10s) != std::future_status::ready)
                return "timed out";
            return "slow";
        }
        // A promise can be set once, so this handler allows for a single fast request.
        fastServed.set_value();
        return "fast";
    });
    peerSends(R"({"jsonrpc":"2.0","id":1,"method":"slow"})");
    peerSends(R"({"jsonrpc":"2.0","id":2,"method":"fast"})");
    // Replies go out as their handlers finish, so either may come first.
    std::map<std::string, std::string> replies;
    for (int i = 0; i < 2; ++i) {
        JSONValue reply = peerReads();
        replies[reply.member("id")->serialized()] = *reply.member("result")->asString();
    }
    EXPECT_EQ(replies, (std::map<std::string, std::string>{{"1", "slow"}, {"2", "fast"}}));
}

TEST_F(JSONRPCConnectionTest, FailingFailsEveryWaitingRequestAndRefusesNewOnes)
{
    std::atomic<bool> served = false;
    start({}, [&](const std::string&, const JSONValue&) -> JSONValue {
        served = true;
        return "answer";
    });
    auto first = send(*connection, "first");
    auto second = send(*connection, "second");
    // Ends both open requests with the same error, without a word from the peer.
    connection->fail(ConnectionError::agentExited(3));
    EXPECT_EQ(errorOf<ConnectionError>(first), ConnectionError::agentExited(3));
    EXPECT_EQ(errorOf<ConnectionError>(second), ConnectionError::agentExited(3));

    connection->fail(ConnectionError::closed());
    try {
        send(*connection, "later");
        FAIL() << "a failed connection sent a request";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error, ConnectionError::agentExited(3)); // the first failure stays
    }
    // Notifications are refused as well, by an exception and not by silence.
    EXPECT_THROW(connection->notify("later", JSONValue()), ConnectionError);

    // Incoming requests are still served, but not answered.
    peerReads();
    // These two reads take the lines of the first two requests. The refused calls wrote nothing,
    // so the next thing the peer reads can only be an answer or the end.
    peerReads();
    peerSends(R"({"jsonrpc":"2.0","id":1,"method":"ask"})");
    while (!served)
        std::this_thread::sleep_for(1ms);
    // The flag is set before the handler returns, so this leaves time for an answer to be written
    // by mistake before the transport closes.
    std::this_thread::sleep_for(100ms);
    weClose();
    EXPECT_EQ(peerReadsLine(), "<end>");
}

TEST_F(JSONRPCConnectionTest, TheEndOfInputFailsWaitingRequestsUnlessTheOwnerHandlesIt)
{
    start();
    auto waiting = send(*connection, "waiting");
    // No end handler was given, so the connection itself fails the open request with the closed
    // error and refuses later ones.
    peerCloses();
    EXPECT_EQ(errorOf<ConnectionError>(waiting), ConnectionError::closed());
    EXPECT_THROW(send(*connection, "later"), ConnectionError);
}

TEST_F(JSONRPCConnectionTest, AnOwnerThatHandlesTheEndFailsTheRequestsItself)
{
    std::promise<void> ended;
    // Giving an end handler moves the duty to the owner: the open requests keep waiting until it
    // calls fail, which lets it report a more precise reason, here the exit status -9.
    start({}, {}, [&] { ended.set_value(); });
    auto waiting = send(*connection, "waiting");
    peerCloses();
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(isDone(waiting));
    connection->fail(ConnectionError::agentExited(-9));
    EXPECT_EQ(errorOf<ConnectionError>(waiting), ConnectionError::agentExited(-9));
}

TEST_F(JSONRPCConnectionTest, TextThatIsNotQuiteUnicodeIsReadWithReplacementsNotDropped)
{
    start({}, [](const std::string&, const JSONValue& params) { return params; });
    // Half an emoji as Node writes it, and a byte that is no UTF-8, in a request and a reply.
    peerSends(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":["\ud83d","a)"
              "\xff\"]}");
    // Each unreadable piece becomes one replacement character, and the text around it, such as the
    // "a", survives.
    EXPECT_EQ(*peerReads().member("result"), JSONValue::array({"\uFFFD", "a\uFFFD"}));

    auto waiting = send(*connection, "ask");
    peerReads();
    // An ordinary literal is needed to put the raw byte 0xC3 into the line. That byte opens a
    // two-byte sequence that the closing quote cuts short, and the quote must not be swallowed
    // with it.
    peerSends("{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"text\":\"\\ud83d \xc3\"}}");
    EXPECT_EQ(resultOf(waiting), JSONValue::object({{"text", "\uFFFD \uFFFD"}}));
}

// A member that nests too deeply or holds a number beyond a double (1e400), anywhere in a
// message, loses only that member: the request or reply it belongs to still ends at once.
TEST_F(JSONRPCConnectionTest, AMessageWithAnUnreadableMemberStillEndsItsRequest)
{
    std::vector<std::pair<std::string, JSONValue>> notifications;
    std::mutex mutex;
    start(
        [&](const std::string& method, const JSONValue& params) {
            std::lock_guard lock(mutex);
            notifications.emplace_back(method, params);
        },
        [](const std::string&, const JSONValue& params) { return params; });
    // Well-formed JSON, 600 arrays deep, so the depth is the sole reason to refuse it.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    struct Case {
        std::string value;
        std::string reason;
    } cases[] = {
        {deep, "the JSON nests too deeply"},
        {"1e400", "a number is out of range"},
        {R"({"a":[1,-2E+999]})", "a number is out of range"},
        {"1" + std::string(400, '0'), "a number is out of range"},
    };
    int next = 0; // the id of our next request
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        LogCapture::clear();
        // The params cannot be read, so the request is answered with -32602 and does not reach the
        // handler, which would have echoed something back.
        peerSends(R"({"jsonrpc":"2.0","id":5,"method":"fs/write_text_file","params":)" + c.value +
                  "}");
        // The same value in a member that the request does not depend on changes nothing, and the
        // handler still answers.
        peerSends(R"({"jsonrpc":"2.0","id":6,"method":"echo","params":1,"_meta":)" + c.value +
                  "}");
        const JSONValue invalidParams = JSONValue::object(
            {{"code", -32602}, {"message", "unreadable params: " + c.reason}});
        EXPECT_EQ(peerReads(),
                  JSONValue::object({{"jsonrpc", "2.0"}, {"id", 5}, {"error", invalidParams}}));
        EXPECT_EQ(peerReads(), JSONValue::object({{"jsonrpc", "2.0"}, {"id", 6}, {"result", 1}}));

        // Replies: a request fails at once when its result or error holds it; _meta is let be.
        auto result = send(*connection, "ask");
        // The three requests take the ids next, next + 1 and next + 2. With the marker that makes
        // four for each case, so the first pass uses 0 to 3 and the second starts at 4.
        auto error = send(*connection, "ask");
        auto meta = send(*connection, "ask");
        for (int i = 0; i < 3; ++i)
            peerReads();
        peerSends(R"({"jsonrpc":"2.0","id":)" + std::to_string(next) + R"(,"result":)" + c.value +
                  "}");
        peerSends(R"({"jsonrpc":"2.0","id":)" + std::to_string(next + 1) +
                  R"(,"error":{"code":1,"message":"m","data":)" + c.value + "}}");
        peerSends(R"({"jsonrpc":"2.0","id":)" + std::to_string(next + 2) +
                  R"(,"result":"ok","_meta":{"n":)" + c.value + "}}");
        EXPECT_EQ(errorOf<JSONDecodingError>(result).what(), "result: " + c.reason);
        EXPECT_EQ(errorOf<JSONDecodingError>(error).what(), "error: " + c.reason);
        EXPECT_EQ(resultOf(meta), JSONValue("ok"));
        next += 4; // and the marker of the round trip below

        // A notification whose params cannot be read is skipped, saying why.
        peerSends(R"({"jsonrpc":"2.0","method":"note","params":{"x":)" + c.value + "}}");
        // Without a readable id a request is answered as unreadable, a reply is skipped.
        peerSends(R"({"jsonrpc":"2.0","id":)" + c.value + R"(,"method":"m"})");
        // With no readable id to send back, the answer carries a null id and the code for a parse
        // error, as JSON-RPC provides.
        const JSONValue parseError = JSONValue::object(
            {{"code", -32700}, {"message", "the id cannot be read: " + c.reason}});
        EXPECT_EQ(peerReads(),
                  JSONValue::object({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", parseError}}));
        peerSends(R"({"jsonrpc":"2.0","id":)" + c.value + R"(,"result":1})");
        roundTrip();
        // An exact comparison: the unreadable params, result, error and _meta sent earlier in this
        // pass leave nothing in the log.
        EXPECT_EQ(LogCapture::lines(),
                  (std::vector<std::string>{
                      "jsonrpc: skipped note: its params cannot be read: " + c.reason,
                      "jsonrpc: could not answer m: its id cannot be read: " + c.reason,
                      "jsonrpc: skipped a reply whose id cannot be read: " + c.reason}));
    }
    std::lock_guard lock(mutex);
    // The notes with unreadable params were dropped before the handler, so it saw none of them.
    EXPECT_TRUE(notifications.empty());
}

// Where nothing of the message can be read, the line is skipped and the log says why.
TEST_F(JSONRPCConnectionTest, ALineHoldingANumberOutOfRangeOutsideAnyMemberIsSkippedSayingWhy)
{
    start();
    for (const char* line : {"1e400", "[1e400]", R"({"jsonrpc":1e400,"id":1,"method":"m"})"}) {
        SCOPED_TRACE(line);
        LogCapture::clear();
        peerSends(line);
        roundTrip();
        const std::string length = std::to_string(std::strlen(line));
        // The reason names a member just when the line is an object. For "1e400" the log ends in
        // "(5 bytes): a number is out of range", and for the last line "jsonrpc: " stands before
        // that reason.
        EXPECT_EQ(LogCapture::lines(),
                  std::vector<std::string>{
                      "jsonrpc: skipped a line that is not JSON-RPC (" + length + " bytes): " +
                      (line[0] == '{' ? "jsonrpc: " : "") + "a number is out of range"});
    }
}

TEST_F(JSONRPCConnectionTest, ARequestHandledLaterIsAnsweredThenAndOneLetGoIsAnsweredWithAnError)
{
    std::mutex mutex;
    std::vector<Reply> parked;
    // This form of handler receives the reply as an object and may return before it has answered.
    start({}, [&](const std::string& method, const JSONValue&, Reply reply) {
        if (method == "drop")
            return; // the last copy of the reply goes here, unanswered
        std::lock_guard lock(mutex);
        parked.push_back(std::move(reply));
    });
    peerSends(R"({"jsonrpc":"2.0","id":1,"method":"park"})");
    peerSends(R"({"jsonrpc":"2.0","id":2,"method":"drop"})");
    // The answer for id 2 comes first although id 1 was sent before it, because a parked request
    // holds up no other.
    EXPECT_EQ(peerReads(), JSONValue::parse(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,)"
                                            R"("message":"the request was not answered"}})"));
    // Takes a copy under the lock and leaves the original parked, so two copies of the same reply
    // exist while it is answered.
    Reply reply = [&] {
        std::lock_guard lock(mutex);
        return parked.at(0);
    }();
    reply.succeed("late");
    reply.fail(JSONRPCError(-1, "second")); // only the first answer counts
    EXPECT_EQ(peerReads(), JSONValue::parse(R"({"jsonrpc":"2.0","id":1,"result":"late"})"));
    // Destroys a copy of a reply that has been answered, which must not send the error for an
    // unanswered one. The next line read therefore has to belong to id 3.
    parked.clear();
    peerSends(R"({"jsonrpc":"2.0","id":3,"method":"drop"})");
    EXPECT_EQ(*peerReads().member("id"), JSONValue(3)) << "no second line for the first request";
}

TEST_F(JSONRPCConnectionTest, AFewThreadsServeAnyNumberOfRequests)
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    bool released = false;
    start({}, [&](const std::string&, const JSONValue& params) {
        std::unique_lock lock(mutex);
        // Counts this handler as running and keeps the highest number seen, both under the mutex.
        most = std::max(most, ++running);
        changed.notify_all();
        // The wait gives up the mutex while it blocks, so other handlers can enter and be counted.
        changed.wait(lock, [&] { return released; });
        --running;
        return params;
    });
    const int count = 40;
    for (int i = 0; i < count; ++i)
        peerSends(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"block"})");
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return running == int(JSONRPCConnection::servingThreads); });
        std::this_thread::sleep_for(100ms); // room for a thread too many to show
        EXPECT_EQ(most, int(JSONRPCConnection::servingThreads));
        released = true;
    }
    changed.notify_all();
    // The answers may come in any order, so they are counted and not compared.
    for (int i = 0; i < count; ++i)
        peerReads(); // every request is answered in the end
}

TEST_F(JSONRPCConnectionTest, AFailureAfterTheInputLetsTheLinesAlreadyReceivedEndTheirRequests)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    // Blocks the handling of received lines inside a notification, so the reply behind it stays
    // queued until the test lets go.
    start([&](const std::string&, const JSONValue&) { released.wait(); });
    auto answered = send(*connection, "answered");
    auto unanswered = send(*connection, "unanswered");
    peerReads();
    peerReads();
    // The partner's last words: a notification that keeps the reader busy, then one reply.
    peerSends(R"({"jsonrpc":"2.0","method":"busy"})");
    peerSends(R"({"jsonrpc":"2.0","id":0,"result":"done"})");
    // Both lines have to count as received before the failure is announced, or the reply for
    // request 0 could fall on the wrong side of it.
    while (linesArrived() < 2)
        std::this_thread::sleep_for(1ms);
    // New requests are refused from here on, but the open ones wait until the lines received so
    // far have been handled.
    connection->failAfterReceived(ConnectionError::agentExited(0));
    EXPECT_THROW(send(*connection, "later"), ConnectionError) << "refused at once";
    EXPECT_FALSE(isDone(answered));
    EXPECT_FALSE(isDone(unanswered));
    // Once the notification returns, the queued reply completes request 0. Request 1 has no reply
    // among the received lines and fails with the exit status.
    release.set_value();
    EXPECT_EQ(resultOf(answered), JSONValue("done"));
    EXPECT_EQ(errorOf<ConnectionError>(unanswered), ConnectionError::agentExited(0));
}

// Refuses to write lines that mention "unwritable"; passes the others to a memory transport.
class FlakyTransport : public LineTransport {
public:
    explicit FlakyTransport(std::shared_ptr<LineTransport> inner) : m_inner(std::move(inner)) {}
    void send(std::string_view line) override
    {
        // Searches the whole line, so a method name is enough to make a message fail.
        if (line.find("unwritable") != std::string_view::npos)
            throw std::system_error(EPIPE, std::generic_category(), "could not write a line");
        m_inner->send(line);
    }
    std::shared_ptr<LineStream> lines() override { return m_inner->lines(); }
    void close() override { m_inner->close(); }

private:
    std::shared_ptr<LineTransport> m_inner;
};

TEST(JSONRPCConnection, ALineThatCannotBeWrittenFailsOnlyItsRequest)
{
    LogCapture logs;
    auto [ours, theirs] = MemoryTransport::pair();
    auto connection = JSONRPCConnection::create(std::make_shared<FlakyTransport>(ours), false);
    connection->start([](const std::string&, const JSONValue&) {},
                      [](const std::string&, const JSONValue&) { return JSONValue(); });
    // The failed write does not throw here. It comes back through the outcome, as the transport's
    // own system_error, and the connection stays usable.
    auto failed = send(*connection, "unwritable");
    // A notification has no outcome that could carry the failure, so it goes to the log and the
    // call returns normally.
    connection->notify("unwritable", JSONValue());
    auto next = send(*connection, "next");
    EXPECT_EQ(errorOf<std::system_error>(failed).code().value(), EPIPE);
    JSONValue written = JSONValue::parse(*theirs->lines()->next());
    EXPECT_EQ(*written.member("method"), JSONValue("next"));
    // The request that failed had already taken id 0, so the next one is answered as 1.
    theirs->send(R"({"jsonrpc":"2.0","id":1,"result":true})");
    EXPECT_EQ(resultOf(next), JSONValue(true));
    EXPECT_THAT(LogCapture::lines(),
                testing::Contains("jsonrpc: could not send a notification or an answer: could not "
                                  "write a line: Broken pipe"));
    theirs->close();
    ours->close();
}

// Two connections, each serving the other.
class JSONRPCConnectionPair : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            // Each pipe carries one direction. The first descriptor is for reading and the second
            // for writing, so a reads from bToA[0] and writes to aToB[1], and b takes the two that
            // are left.
            int aToB[2];
            int bToA[2];
            ASSERT_EQ(pipe(aToB), 0);
            ASSERT_EQ(pipe(bToA), 0);
            m_a = PipeTransport::create(bToA[0], aToB[1]);
            m_b = PipeTransport::create(aToB[0], bToA[1]);
        } else {
            std::tie(m_a, m_b) = MemoryTransport::pair();
        }
        a = JSONRPCConnection::create(m_a, false);
        b = JSONRPCConnection::create(m_b, false);
    }
    void TearDown() override
    {
        m_a->close();
        m_b->close();
    }

    std::shared_ptr<JSONRPCConnection> a;
    std::shared_ptr<JSONRPCConnection> b;

private:
    std::shared_ptr<LineTransport> m_a;
    std::shared_ptr<LineTransport> m_b;
};

TEST_P(JSONRPCConnectionPair, ExchangeRequestsNotificationsAndReplies)
{
    std::mutex mutex;
    std::vector<JSONValue> notes;
    auto noteHandler = [&](const std::string&, const JSONValue& params) {
        std::lock_guard lock(mutex);
        notes.push_back(params);
    };
    auto adder = [&](const std::string& method, const JSONValue& params) -> JSONValue {
        if (method != "add")
            throw JSONRPCError::methodNotFound(method);
        return *params.member("a")->asNumber() + *params.member("b")->asNumber();
    };
    a->start(noteHandler, adder);
    // Sends its note before it looks at the method, so a request that ends in an error produces a
    // note as well.
    b->start([](const std::string&, const JSONValue&) {},
             [&](const std::string& method, const JSONValue& params) -> JSONValue {
                 // b tells a something while it serves a's request; the note reaches a
                 // before the reply does.
                 b->notify("note", params);
                 return adder(method, params);
             });

    // This form blocks until the reply is in and decodes the result to the named type, so the sum
    // 2 + 3 has to read as an integer.
    EXPECT_EQ((a->request<std::int64_t>("add", JSONValue::object({{"a", 2}, {"b", 3}}))), 5);
    EXPECT_EQ((b->request<double>("add", JSONValue::object({{"a", 0.5}, {"b", 1}}))), 1.5);
    try {
        // An error from the other side is rethrown to the caller with the same code and message.
        a->request<JSONValue>("subtract", JSONValue());
        FAIL() << "an unknown method was answered";
    } catch (const JSONRPCError& error) {
        EXPECT_EQ(error, JSONRPCError::methodNotFound("subtract"));
    }
    // The sum arrives as a number, so asking for a string fails in decoding although the request
    // itself succeeded.
    EXPECT_THROW(a->request<std::string>("add", JSONValue::object({{"a", 1}, {"b", 1}})),
                 JSONDecodingError);

    // Keeps fifty requests open together. Request i must yield i + 1, so an answer matched to the
    // wrong request shows at once.
    std::vector<Outcome> many;
    for (int i = 0; i < 50; ++i)
        many.push_back(send(*b, "add", JSONValue::object({{"a", i}, {"b", 1}})));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(resultOf(many[static_cast<std::size_t>(i)]), JSONValue(i + 1));
    std::lock_guard lock(mutex);
    // One note for each request that a made: the sum, the unknown method and the sum asked for as
    // a string. What b asked was served by a, which sends no notes.
    EXPECT_EQ(notes.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Transports, JSONRPCConnectionPair, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipes" : "Memory"; });

TEST(JSONRPCConnection, TrafficIsLoggedWithMcpEnvironmentValuesMasked)
{
    LogCapture logs;
    auto [ours, theirs] = MemoryTransport::pair();
    // Here true turns on the logging of traffic.
    auto connection = JSONRPCConnection::create(ours, true);
    connection->start([](const std::string&, const JSONValue&) {},
                      [](const std::string&, const JSONValue&) { return JSONValue(); });
    JSONValue params = JSONValue::object(
        {{"cwd", "/p"},
         {"mcpServers",
          JSONValue::array({JSONValue::object(
              {{"name", "tollin"},
               {"command", "/bin/tool"},
               {"args", JSONValue::array({"mcp"})},
               {"env", JSONValue::array({JSONValue::object(
                           {{"name", "HF_TOKEN"}, {"value", "hf_secret"}})})}})})}});
    connection->notify("session/new", params);
    std::string wire = *theirs->lines()->next();
    // Masking is for the log alone, and the peer must receive the real values.
    EXPECT_EQ(*JSONValue::parse(wire).member("params"), params);

    // The byte 0xFF is not valid UTF-8, so this line also shows how the log treats text it cannot
    // take as it is.
    theirs->send("{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":\"caf\xff\"}");
    theirs->close();
    // Received lines are logged from another thread, so the log is polled, for about five seconds
    // at most. Lines other than traffic may be among them, which is why the loop below picks by
    // prefix.
    for (int i = 0; i < 1000 && LogCapture::lines().size() < 3; ++i)
        std::this_thread::sleep_for(5ms);
    std::vector<std::string> lines;
    for (const auto& line : LogCapture::lines())
        if (line.starts_with("acp: "))
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], testing::StartsWith("acp: \u2192 {"));
    // The name of the variable stays readable and its value alone is replaced. An arrow to the
    // right marks a line sent, one to the left a line received.
    EXPECT_THAT(lines[0], HasSubstr(R"({"name":"HF_TOKEN","value":"<masked>"})"));
    EXPECT_THAT(lines[0], testing::Not(HasSubstr("hf_secret")));
    EXPECT_EQ(lines[1], "acp: \u2190 {\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":\"caf\uFFFD\"}");
    ours->close();
}

TEST(JSONRPCConnection, TrafficTextMasksOnlyMcpServerEnvironments)
{
    struct Case {
        const char* line;
        const char* logged;
    };
    // An env written as an object has each value masked and its keys kept. An env outside
    // mcpServers is left alone, as is an mcpServers that is no list. Text that is not JSON comes
    // back unchanged, even when it contains the word.
    const Case cases[] = {
        {R"({"params":{"mcpServers":[{"env":{"A":"1","B":"2"}}]}})",
         R"({"params":{"mcpServers":[{"env":{"A":"<masked>","B":"<masked>"}}]}})"},
        {R"({"params":{"mcpServers":[{"name":"x","env":[]}],"env":[{"value":"kept"}]}})",
         R"({"params":{"mcpServers":[{"name":"x","env":[]}],"env":[{"value":"kept"}]}})"},
        {R"({"params":{"mcpServers":"none"}})", R"({"params":{"mcpServers":"none"}})"},
        {R"(not json "mcpServers")", R"(not json "mcpServers")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trafficLogText(c.line), c.logged);
}

} // namespace
} // namespace tollin
