/*
 * Turns one agent's JSON-RPC requests into tool calls and the tools' answers into results. serve
 * puts a connection on the transport, and its requests go to handle, which answers the protocol
 * methods itself and passes tools/call to the lab tools or the paper tools by name. A call that
 * changes something first takes a ticket from m_changes; end and the connection's close handler
 * close that same object. A tool that fails still gives a successful result with isError set,
 * while an unknown method or a tools/call without a name gives a failed outcome.
 */
#include "MCPServer.h"

#include "LabToolNames.h"
#include "Machine.h"

#include <set>

namespace tollin {

namespace {

// The tools that write the repository, the database or the papers folder in more than one step.
// The rest only read, or wait, or write one row in one transaction, which an exit cannot cut.
bool isChange(const std::string& tool)
{
    // A tool left out of this set takes no ticket, so the end of the input would neither refuse it
    // nor wait for it. A new tool that writes in several steps has to be added here.
    static const std::set<std::string, std::less<>> changing = {
        labToolName::createExperiment, labToolName::setExperimentNotes, labToolName::runExperiment,
        labToolName::cancelRun,        labToolName::archiveExperiment,  labToolName::savePaper,
        labToolName::citePaper,        labToolName::downloadPaper};
    return changing.count(tool) != 0;
}

// The tools/call result: the answer as one text block and its error flag. The text is moved in,
// never copied: it may repeat an argument of any length.
JSONValue wrapped(ToolAnswer answer)
{
    JSONValue::Object block;
    block.emplace("type", "text");
    block.emplace("text", std::move(answer.text));
    JSONValue::Array content;
    content.emplace_back(std::move(block));
    JSONValue::Object result;
    result.emplace("content", std::move(content));
    result.emplace("isError", answer.isError);
    return result;
}

} // namespace

MCPServer::MCPServer(Lab lab, std::optional<std::string> conversation,
                     std::optional<std::filesystem::path> settings, std::optional<std::string> key)
    : m_tools{lab, std::move(conversation), std::move(settings)},
      m_papers{lab.store, std::make_shared<OpenAlex>([key] { return key; }, HTTPClient()),
               PaperFiles::forDatabase(lab.store->url()), lab}
{
    // Both tool families get the same token, so one close of m_changes reaches queued lab changes
    // and paper transfers alike.
    m_tools.ending = m_changes->closing();
    m_papers.ending = m_changes->closing();
}

JSONValue MCPServer::handle(const std::string& method, const JSONValue& params) const
{
    return waitFor<JSONValue>(
        [&](ResultHandler done) { handle(method, params, std::move(done)); });
}

void MCPServer::handle(const std::string& method, const JSONValue& params,
                       ResultHandler done) const
{
    if (method == "initialize") {
        // The client's version is sent back as it came; the default stands in only when the
        // request names none.
        const JSONValue* version = params.member("protocolVersion");
        done(Outcome<JSONValue>::success(JSONValue::object(
            {{"protocolVersion", version ? *version : JSONValue(kDefaultProtocolVersion)},
             {"capabilities", JSONValue::object({{"tools", JSONValue::Object{}}})},
             {"serverInfo", JSONValue::object({{"name", "vandrel-tollin"}, {"version", "0.1.0"}})},
             {"instructions", Playbook::instructions(Machine::current())}})));
        return;
    }
    if (method == "ping") {
        done(Outcome<JSONValue>::success(JSONValue::Object{}));
        return;
    }
    if (method == "tools/list") {
        JSONValue::Array list;
        for (const auto* catalogue : {&LabTools::tools(), &PaperTools::tools()}) {
            for (const LabTools::Tool& tool : *catalogue)
                list.push_back(JSONValue::object({{"name", tool.name},
                                                  {"description", tool.description},
                                                  {"inputSchema", tool.schema}}));
        }
        done(Outcome<JSONValue>::success(JSONValue::object({{"tools", std::move(list)}})));
        return;
    }
    if (method != "tools/call") {
        done(Outcome<JSONValue>::failure(
            std::make_exception_ptr(JSONRPCError::methodNotFound(method))));
        return;
    }
    const JSONValue* name = params.member("name");
    if (!name || !name->asString()) {
        done(Outcome<JSONValue>::failure(
            std::make_exception_ptr(JSONRPCError(-32602, "tools/call needs a name"))));
        return;
    }
    // Static, so that the reference below has something lasting to bind to when the request
    // carries no arguments, and nothing is copied when it does.
    static const JSONValue noArguments = JSONValue::Object{};
    const JSONValue* given = params.member("arguments");
    const JSONValue& arguments = given ? *given : noArguments;
    const std::string& tool = *name->asString();
    auto answered = [done](ToolAnswer answer) {
        done(Outcome<JSONValue>::success(wrapped(std::move(answer))));
    };
    // An empty `change` has two meanings: the tool changes nothing, or the server is ending and
    // begin refused it. That is why isChange is asked again before the call is turned away.
    auto change = isChange(tool) ? m_changes->begin() : std::nullopt;
    if (isChange(tool) && !change) {
        answered(failureAnswer(CancelledError()));
        return;
    }
    // The arguments are read where they lie in the request, whatever their size.
    if (!PaperTools::names().count(tool)) {
        // The ticket stays in the local `change` until this call returns. That is long enough,
        // because the two lab tools that answer later, wait_for_runs and ask_user, are not in the
        // changing set.
        m_tools.call(tool, arguments, answered);
        return;
    }
    // A paper tool waits for the network without a thread: its answer comes from the network's
    // completion, which holds the change's ticket until then.
    auto ticket = std::make_shared<std::optional<InFlight::Ticket>>(std::move(change));
    m_papers.call(tool, arguments, [answered, ticket](ToolAnswer answer) {
        // The answer is handed on before the ticket goes, so the grace period also covers passing
        // on the reply. For a tool that changes nothing the holder is empty and the reset does
        // nothing.
        answered(std::move(answer));
        ticket->reset();
    });
}

void MCPServer::end() const { m_changes->close(kChangesGrace); }

void MCPServer::serve(std::shared_ptr<LineTransport> transport, std::function<void()> onClose)
{
    m_connection =
        JSONRPCConnection::create(std::move(transport), false, JSONRPCConnection::Role::server);
    // The request handler keeps a plain `this`, so the server must outlive the requests its
    // connection delivers. Messages that come without a Reply are dropped.
    m_connection->start([](const std::string&, const JSONValue&) {},
                        [this](const std::string& method, const JSONValue& params, Reply reply) {
                            handle(method, params, [reply](Outcome<JSONValue> outcome) {
                                if (outcome.succeeded()) {
                                    reply.succeed(std::move(outcome.value()));
                                    return;
                                }
                                try {
                                    // A protocol error keeps its own code; any other standard
                                    // exception becomes -32603, the JSON-RPC code for an internal
                                    // error.
                                    std::rethrow_exception(outcome.error());
                                } catch (const JSONRPCError& error) {
                                    reply.fail(error);
                                } catch (const std::exception& error) {
                                    reply.fail(JSONRPCError(-32603, error.what()));
                                }
                            });
                        },
                        [changes = m_changes, onClose = std::move(onClose)] {
                            // The close handler holds its own share of the changes instead of
                            // `this`. The wait comes first because onClose may end the process.
                            changes->close(kChangesGrace);
                            if (onClose)
                                onClose();
                        });
}

} // namespace tollin
