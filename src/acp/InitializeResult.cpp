/*
 * Converts the messages of the "initialize" and "authenticate" steps to and from JSON, and answers
 * what an agent supports. Reading goes through JSONReader and writing through JSONWriter, with the
 * same keys on both sides. The support queries do not use typed fields: they follow a path of keys
 * through the JSON that InitializeResult keeps whole, so a capability that is absent or oddly
 * shaped reads as unsupported.
 */
#include "InitializeResult.h"

#include "JSONReader.h"

namespace tollin {

namespace {

// The value at the end of the path of keys, each step inside an object; none at the first step
// that finds no object or no key.
const JSONValue* walk(const std::optional<JSONValue>& root, std::initializer_list<const char*> keys)
{
    // The result points into `root`, so it is valid only as long as the caller's value is. An
    // absent root ends the walk at the first key.
    const JSONValue* value = root ? &*root : nullptr;
    for (const char* key : keys) {
        if (!value)
            return nullptr;
        // For {"steering": {}} and the keys "steering", "supported", the first step gives the
        // inner object and the second gives null, which is returned.
        value = value->member(key);
    }
    return value;
}

bool isTrue(const JSONValue* value)
{
    // The order of the tests matters: each one guards the dereference after it. A missing value,
    // one that is not a boolean, and false all give false.
    return value && value->asBool() && *value->asBool();
}

} // namespace

Implementation Implementation::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    // Members are read into locals one by one here and in the readers below, so the first faulty
    // member in that order is the one reported.
    std::string name = reader.string("name");
    return Implementation{std::move(name), reader.string("version")};
}

JSONValue Implementation::toJSON() const
{
    return JSONWriter().set("name", name).set("version", version).value();
}

FileSystemCapabilities FileSystemCapabilities::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    bool read = reader.boolean("readTextFile");
    return FileSystemCapabilities{read, reader.boolean("writeTextFile")};
}

JSONValue FileSystemCapabilities::toJSON() const
{
    return JSONWriter().set("readTextFile", readTextFile).set("writeTextFile", writeTextFile).value();
}

ClientCapabilities ClientCapabilities::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    auto fs = reader.value<FileSystemCapabilities>("fs");
    return ClientCapabilities{fs, reader.boolean("terminal")};
}

JSONValue ClientCapabilities::toJSON() const
{
    return JSONWriter().set("fs", fs).set("terminal", terminal).value();
}

InitializeParams InitializeParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::int64_t version = reader.integer("protocolVersion");
    auto capabilities = reader.value<ClientCapabilities>("clientCapabilities");
    return InitializeParams{version, capabilities, reader.value<Implementation>("clientInfo")};
}

JSONValue InitializeParams::toJSON() const
{
    return JSONWriter()
        .set("protocolVersion", protocolVersion)
        .set("clientCapabilities", clientCapabilities)
        .set("clientInfo", clientInfo)
        .value();
}

AuthMethod AuthMethod::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string id = reader.string("id");
    std::string name = reader.string("name");
    return AuthMethod{std::move(id), std::move(name), reader.optionalString("description")};
}

JSONValue AuthMethod::toJSON() const
{
    return JSONWriter()
        .set("id", id)
        .set("name", name)
        .setIfPresent("description", description)
        .value();
}

bool InitializeResult::supportsSteering() const
{
    return isTrue(walk(meta, {"steering", "supported"}));
}

bool InitializeResult::supportsLoad() const
{
    return isTrue(walk(agentCapabilities, {"loadSession"}));
}

bool InitializeResult::supportsResume() const
{
    // Only the presence of the key counts: {"resume": {}} and {"resume": false} both give true,
    // unlike the "loadSession" test, which needs the value true.
    return walk(agentCapabilities, {"sessionCapabilities", "resume"}) != nullptr;
}

bool InitializeResult::supportsList() const
{
    return walk(agentCapabilities, {"sessionCapabilities", "list"}) != nullptr;
}

bool InitializeResult::supportsSystemPrompt() const
{
    return walk(agentCapabilities, {"sessionCapabilities", "systemPrompt"}) != nullptr;
}

InitializeResult InitializeResult::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    InitializeResult result;
    result.protocolVersion = reader.integer("protocolVersion");
    // A null member is read as none, and toJSON() leaves out what is none, so a null is not
    // written back.
    result.agentCapabilities = reader.optionalValue<JSONValue>("agentCapabilities");
    // No list and an empty list stay distinct: the first is omitted when written, the second is
    // written as an empty array.
    result.authMethods = reader.optionalValue<std::vector<AuthMethod>>("authMethods");
    result.meta = reader.optionalValue<JSONValue>("_meta");
    return result;
}

JSONValue InitializeResult::toJSON() const
{
    return JSONWriter()
        .set("protocolVersion", protocolVersion)
        .setIfPresent("agentCapabilities", agentCapabilities)
        .setIfPresent("authMethods", authMethods)
        .setIfPresent("_meta", meta)
        .value();
}

AuthenticateParams AuthenticateParams::fromJSON(const JSONValue& value)
{
    return AuthenticateParams{JSONReader(value).string("methodId")};
}

JSONValue AuthenticateParams::toJSON() const
{
    return JSONWriter().set("methodId", methodId).value();
}

} // namespace tollin
