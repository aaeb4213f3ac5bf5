/*
 * Checks how a token is judged by letting the real HTTP call go to a loopback server and comparing
 * the outcome with signedIn, rejected or unreachable. The fixture points TOLLIN_HUGGINGFACE_URL at
 * its own server; its tests script the answer for kPath, run check or checkNow, then look at the
 * requests the server recorded. The last two tests do without the fixture, since they need that
 * variable absent, empty or naming a dead address.
 */
#include "HuggingFaceToken.h"

#include "LoopbackHTTPServer.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::LoopbackHTTPServer;
using test::ScopedEnvironment;
using Kind = HuggingFaceToken::Outcome::Kind;
using Outcome = HuggingFaceToken::Outcome;

const std::string kPath = "/api/whoami-v2";
// 2,097,152 bytes of filler. With a 401 or 403 it must still give rejected, with a 200 it must
// give unreachable.
const std::string kLongPage(2 * 1024 * 1024, 'x');

class HuggingFaceTokenTest : public ::testing::Test {
protected:
    // Declared before address, whose initializer calls server.url(): members are built in this
    // order.
    LoopbackHTTPServer server;
    // The added slash makes the base end in one, while the tests expect the request path to be
    // exactly kPath, so joining the two must not double it.
    ScopedEnvironment address{"TOLLIN_HUGGINGFACE_URL", (server.url() + "/").c_str()};
};

TEST_F(HuggingFaceTokenTest, SortsTheAnswers)
{
    struct Case {
        const char* name;
        // The rows fill this by position, so reordering the fields of Response would silently
        // change what the stalled, closed and unannounced rows test.
        LoopbackHTTPServer::Response response;
        Outcome expected;
    };
    // Only 401 and 403 condemn the token. A 500 stays unreachable even though its body holds a
    // name, and a 200 needs a JSON object with a string under "name".
    const std::vector<Case> cases = {
        {"good", {200, R"({"name":"ada","type":"user","orgs":[]})"}, {Kind::signedIn, "ada"}},
        {"refused", {401, R"({"error":"Invalid credentials"})"}, {Kind::rejected, ""}},
        {"forbidden", {403, ""}, {Kind::rejected, ""}},
        {"unknown address", {404, ""}, {Kind::unreachable, ""}},
        {"too many", {429, ""}, {Kind::unreachable, ""}},
        {"server error", {500, R"({"name":"ada"})"}, {Kind::unreachable, ""}},
        {"not JSON", {200, "<html>"}, {Kind::unreachable, ""}},
        {"no name", {200, R"({"type":"user"})"}, {Kind::unreachable, ""}},
        {"a number for a name", {200, R"({"name":7})"}, {Kind::unreachable, ""}},
        {"an array", {200, R"(["ada"])"}, {Kind::unreachable, ""}},
        {"stalled", {200, R"({"name":"ada"})", {}, 0}, {Kind::unreachable, ""}},
        {"closed", {200, "", {}, {}, true}, {Kind::unreachable, ""}},
        // Only a 200's body is read, so a long page does not make a refusal unanswered.
        {"refused with a long page", {401, kLongPage}, {Kind::rejected, ""}},
        {"forbidden with a long unannounced page",
         {403, kLongPage, {}, {}, false, true},
         {Kind::rejected, ""}},
        {"a long page", {200, kLongPage}, {Kind::unreachable, ""}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Forgets the row before, or the count of one request below would fail from the second row
        // on.
        server.reset();
        server.serve(kPath, each.response);
        EXPECT_EQ(HuggingFaceToken::checkNow("hf_token", std::chrono::seconds(1)), each.expected);
        // One request also means no second try after a 429 or 500. It is an ASSERT because the
        // next lines index element 0.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].method, "GET");
        EXPECT_EQ(server.requests()[0].path, kPath);
    }
}

TEST_F(HuggingFaceTokenTest, SendsTheTokenAsItStands)
{
    server.serve(kPath, {200, R"({"name":"ada"})"});
    EXPECT_EQ(HuggingFaceToken::check(QStringLiteral("  hf_token ")).result(),
              (Outcome{Kind::signedIn, "ada"}));
    ASSERT_EQ(server.requests().size(), 1u);
    // Three spaces follow Bearer: the separator and the token's own two. Its trailing space must
    // arrive as well.
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer   hf_token ");
}

// A line break would end the header and start another of the token's choosing.
TEST_F(HuggingFaceTokenTest, NeverSendsATokenThatWouldBreakItsHeader)
{
    // The server would sign any token in, so a rejected outcome shows that the token was judged
    // before sending.
    server.serve(kPath, {200, R"({"name":"ada"})"});
    // The explicit length 4 keeps the NUL and the X; without it the string would end at "hf", a
    // harmless token.
    for (const std::string& token : {std::string("hf\r\nX-Evil: 1"), std::string("hf\nX"),
                                     std::string("hf\rX"), std::string("hf\0X", 4)}) {
        EXPECT_EQ(HuggingFaceToken::checkNow(token), (Outcome{Kind::rejected, ""}));
    }
    EXPECT_TRUE(server.requests().empty());
}

// A redirect's target would get the request without the token (it goes to no other host), so
// its refusal or its name says nothing about the token.
TEST_F(HuggingFaceTokenTest, ARedirectIsNoAnswer)
{
    LoopbackHTTPServer elsewhere;
    // Were the redirect followed and its answer believed, the first would come out as rejected and
    // the second as signed in under the name mallory.
    for (const LoopbackHTTPServer::Response& there :
         {LoopbackHTTPServer::Response{401, ""},
          LoopbackHTTPServer::Response{200, R"({"name":"mallory"})"}}) {
        SCOPED_TRACE(there.status);
        server.reset();
        elsewhere.reset();
        server.serve(kPath, LoopbackHTTPServer::redirect(elsewhere.url(kPath), 307));
        elsewhere.serve(kPath, there);
        EXPECT_EQ(HuggingFaceToken::checkNow("hf_token", std::chrono::seconds(1)),
                  (Outcome{Kind::unreachable, ""}));
        EXPECT_EQ(server.requests().size(), 1u);
        // Following the redirect is allowed, so no count is asked of the second server; only the
        // token must not arrive there.
        for (const auto& request : elsewhere.requests())
            EXPECT_FALSE(request.header("Authorization")) << "the token went to another host";
    }
}

TEST(HuggingFaceTokenAddress, DefaultsToHuggingFace)
{
    // A null value removes the variable, an empty one sets it to nothing; both must fall back to
    // the default address.
    ScopedEnvironment unset("TOLLIN_HUGGINGFACE_URL", nullptr);
    EXPECT_EQ(HuggingFaceToken::whoamiURL(), "https://huggingface.co/api/whoami-v2");
    ScopedEnvironment empty("TOLLIN_HUGGINGFACE_URL", "");
    EXPECT_EQ(HuggingFaceToken::whoamiURL(), "https://huggingface.co/api/whoami-v2");
}

TEST(HuggingFaceTokenAddress, NothingListeningIsUnreachable)
{
    std::string address;
    {
        // The server lives just long enough to yield a well-formed address. After the block
        // nothing listens on its port.
        LoopbackHTTPServer gone;
        address = gone.url();
    }
    ScopedEnvironment unset("TOLLIN_HUGGINGFACE_URL", address.c_str());
    EXPECT_EQ(HuggingFaceToken::checkNow("hf_token", std::chrono::seconds(1)).kind,
              Kind::unreachable);
}

} // namespace
} // namespace tollin
