/*
 * Checks the messages of the opening handshake: the exact JSON written for the client's
 * parameters, the decoding of the agent's result, and the capability queries asked of that result.
 * Decoding keeps the capabilities and the metadata as plain JSON, so an oddly shaped capability
 * does not fail the read, and it is the queries that judge it. A last test covers telling a demand
 * for authentication from other errors.
 */
#include <gtest/gtest.h>

#include "InitializeResult.h"
#include "JSONRPCConnection.h"
#include "MessageCases.h"

namespace tollin {
namespace {

TEST(InitializeParams, AreWrittenWithTheDefaultCapabilities)
{
    // Neither the protocol version nor the single capabilities are set here, so the expected text
    // also fixes their defaults: version 1, both file calls on, terminal off.
    test::expectWritten(
        InitializeParams{.clientCapabilities = {}, .clientInfo = {"Vandrel Tollin", "0.1.0"}},
        R"({"protocolVersion":1,
                            "clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},
                                                  "terminal":false},
                            "clientInfo":{"name":"Vandrel Tollin","version":"0.1.0"}})");
    test::expectWritten(AuthenticateParams{"oauth"}, R"({"methodId":"oauth"})");
}

TEST(InitializeResult, ReadsAndKeepsCapabilitiesWhole)
{
    // Left as constructed, this must equal what a message with nothing but the protocol version
    // decodes to.
    InitializeResult bare;
    InitializeResult full;
    full.agentCapabilities = JSONValue::object({{"loadSession", true}});
    full.authMethods = std::vector<AuthMethod>{{"oauth", "Sign in", std::nullopt},
                                               {"key", "API key", "Paste a key"}};
    full.meta = JSONValue::object({{"x", 1}});
    // Optional members that are null read as absent and are left out when written again. The
    // version must be a whole number within range, so "1", 1.5 and 1e300 are refused, and one
    // sign-in method without a name fails the whole result.
    test::checkReads<InitializeResult>({
        {R"({"protocolVersion":1})", bare, R"({"protocolVersion":1})"},
        {R"({"protocolVersion":1,"agentCapabilities":null,"_meta":null,"authMethods":null})",
         bare, R"({"protocolVersion":1})"},
        {R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true},"_meta":{"x":1},
             "authMethods":[{"id":"oauth","name":"Sign in"},
                            {"id":"key","name":"API key","description":"Paste a key"}]})",
         full},
        {R"({"protocolVersion":1,"authMethods":[{"id":"oauth"}]})", std::nullopt},
        {R"({"protocolVersion":"1"})", std::nullopt},
        {R"({"protocolVersion":1.5})", std::nullopt},
        {R"({"protocolVersion":1e300})", std::nullopt},
        {R"({})", std::nullopt},
    });
}

TEST(InitializeResult, CapabilityQueriesLookOnlyWhereTheySay)
{
    struct Case {
        const char* json;
        bool steering, load, resume, list, systemPrompt;
    };
    // Two rules apply. Loading and steering need the boolean true in their exact place, so 1,
    // "true" and "yes" do not count. The session capabilities count by mere presence, so a null
    // resume and a false list both read as supported. A resume outside sessionCapabilities is
    // ignored, and a container of the wrong type gives false instead of throwing.
    const Case cases[] = {
        {R"({"protocolVersion":1})", false, false, false, false, false},
        {R"({"protocolVersion":1,"agentCapabilities":null})", false, false, false, false, false},
        {R"({"protocolVersion":1,"agentCapabilities":{"sessionCapabilities":
             {"resume":null,"list":false,"systemPrompt":{}}}})",
         false, false, true, true, true},
        {R"({"protocolVersion":1,"agentCapabilities":{"sessionCapabilities":{}}})", false, false,
         false, false, false},
        {R"({"protocolVersion":1,"agentCapabilities":{"resume":{},"sessionCapabilities":[]}})",
         false, false, false, false, false},
        {R"({"protocolVersion":1,"agentCapabilities":{"loadSession":"true"}})", false, false,
         false, false, false},
        {R"({"protocolVersion":1,"agentCapabilities":{"loadSession":1}})", false, false, false,
         false, false},
        {R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true}})", false, true, false,
         false, false},
        {R"({"protocolVersion":1,"_meta":{"steering":true}})", false, false, false, false, false},
        {R"({"protocolVersion":1,"_meta":{"steering":{"supported":true}}})", true, false, false,
         false, false},
        {R"({"protocolVersion":1,"_meta":{"steering":{"supported":"yes"}}})", false, false, false,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto result = JSONValue::parse(c.json).decode<InitializeResult>();
        EXPECT_EQ(result.supportsSteering(), c.steering);
        EXPECT_EQ(result.supportsLoad(), c.load);
        EXPECT_EQ(result.supportsResume(), c.resume);
        EXPECT_EQ(result.supportsList(), c.list);
        EXPECT_EQ(result.supportsSystemPrompt(), c.systemPrompt);
    }
}

TEST(JSONRPCError, TellsADemandForAuthenticationApart)
{
    // The code -32603 marks an ordinary internal error and must not be taken for a demand to sign
    // in.
    EXPECT_TRUE(JSONRPCError(JSONRPCError::authRequiredCode, "Authentication required").isAuthRequired());
    EXPECT_FALSE(JSONRPCError(-32603, "Internal error").isAuthRequired());
    EXPECT_EQ(JSONRPCError::invalidParams("bad").code(), -32602);
}

} // namespace
} // namespace tollin
