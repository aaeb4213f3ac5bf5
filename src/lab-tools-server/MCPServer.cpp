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
    m_tools.ending = m_changes->ending();
    m_papers.ending = m_changes->ending();
}

JSONValue MCPServer::handle(const std::string& method, const JSONValue& params) const
{
    if (method == "initialize") {
        const JSONValue* version = params.member("protocolVersion");
        return JSONValue::object(
            {{"protocolVersion", version ? *version : JSONValue(kDefaultProtocolVersion)},
             {"capabilities", JSONValue::object({{"tools", JSONValue::Object{}}})},
             {"serverInfo", JSONValue::object({{"name", "vandrel-tollin"}, {"version", "0.1.0"}})},
             {"instructions", Playbook::instructions(Machine::current())}});
    }
    if (method == "ping")
        return JSONValue::Object{};
    if (method == "tools/list") {
        JSONValue::Array list;
        for (const auto* catalogue : {&LabTools::tools(), &PaperTools::tools()}) {
            for (const LabTools::Tool& tool : *catalogue)
                list.push_back(JSONValue::object({{"name", tool.name},
                                                  {"description", tool.description},
                                                  {"inputSchema", tool.schema}}));
        }
        return JSONValue::object({{"tools", std::move(list)}});
    }
    if (method == "tools/call") {
        const JSONValue* name = params.member("name");
        if (!name || !name->asString())
            throw JSONRPCError(-32602, "tools/call needs a name");
        // The arguments are handed on where they lie in the request, whatever their size.
        static const JSONValue noArguments = JSONValue::Object{};
        const JSONValue* given = params.member("arguments");
        const JSONValue& arguments = given ? *given : noArguments;
        const std::string& tool = *name->asString();
        const bool changing = isChange(tool);
        const auto change = changing ? m_changes->begin() : std::nullopt;
        if (changing && !change)
            return wrapped(failureAnswer(CancelledError()));
        return wrapped(PaperTools::names().count(tool) ? m_papers.call(tool, arguments)
                                                       : m_tools.call(tool, arguments));
    }
    throw JSONRPCError::methodNotFound(method);
}

void MCPServer::serve(std::shared_ptr<LineTransport> transport, std::function<void()> onClose)
{
    m_connection = JSONRPCConnection::create(std::move(transport), false);
    m_connection->start([](const std::string&, const JSONValue&) {},
                        [this](const std::string& method, const JSONValue& params) {
                            return handle(method, params);
                        },
                        [changes = m_changes, onClose = std::move(onClose)] {
                            changes->end(kChangesGrace);
                            if (onClose)
                                onClose();
                        });
}

} // namespace tollin
