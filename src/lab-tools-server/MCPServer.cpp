#include "MCPServer.h"

#include "Machine.h"

namespace tollin {

MCPServer::MCPServer(Lab lab, std::optional<std::string> conversation,
                     std::optional<std::filesystem::path> settings, std::optional<std::string> key)
    : m_tools{lab, std::move(conversation), std::move(settings)},
      m_papers{lab.store,
               std::make_shared<OpenAlex>([key] { return key; }, HTTPClient()),
               PaperFiles::forDatabase(lab.store->url()), lab}
{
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
        const JSONValue* given = params.member("arguments");
        const JSONValue arguments = given ? *given : JSONValue(JSONValue::Object{});
        const ToolAnswer answer = PaperTools::names().count(*name->asString())
                                      ? m_papers.call(*name->asString(), arguments)
                                      : m_tools.call(*name->asString(), arguments);
        return JSONValue::object(
            {{"content", JSONValue::array({JSONValue::object({{"type", "text"}, {"text", answer.text}})})},
             {"isError", answer.isError}});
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
                        [onClose = std::move(onClose)] {
                            if (onClose)
                                onClose();
                        });
}

} // namespace tollin
