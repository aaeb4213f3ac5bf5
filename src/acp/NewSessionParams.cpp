/*
 * Converts the parameters and results of the session requests between JSON values and plain
 * structs. Each fromJSON wraps its value in a JSONReader and picks fields by key, descending into
 * nested structs and arrays through the same reader; each toJSON builds the object again, leaving
 * out optional fields that are not set. Results that carry config options share one tolerant
 * helper, so trouble there does not cost the caller the session. Timestamps stay as text in
 * SessionInfo and are parsed only when updatedDate() is called, so an odd date does not stop a
 * session from being read.
 */
#include "NewSessionParams.h"

#include <cctype>
#include <chrono>

#include "JSONReader.h"
#include "Time.h"

namespace tollin {

namespace {

// The config options of a session result, which never fail it.
std::vector<ConfigOption> lenientConfigOptions(const JSONReader& reader)
{
    // Checking for an array first turns a missing key and a value of another type, such as a
    // string or an object, into an empty list before the element reader sees it.
    const JSONValue* options = reader.optional("configOptions");
    if (!options || !options->asArray())
        return {};
    return LenientConfigOptions::fromJSON(*options).options;
}

// Reads `count` digits at `position`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& position, std::size_t count)
{
    if (position + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[position + i];
        // The cast matters because isdigit is undefined for a negative char, which a non-ASCII
        // byte can be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    position += count;
    return value;
}

// Consumes one given character, or leaves the position alone and returns false. That lets callers
// use it both for a mandatory separator and to test for an optional one.
bool expect(std::string_view text, std::size_t& position, char c)
{
    if (position >= text.size() || text[position] != c)
        return false;
    ++position;
    return true;
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or a signed offset.
std::optional<double> parseInternetDate(std::string_view text)
{
    std::size_t at = 0;
    auto year = digits(text, at, 4);
    if (!year || !expect(text, at, '-'))
        return std::nullopt;
    auto month = digits(text, at, 2);
    if (!month || !expect(text, at, '-'))
        return std::nullopt;
    auto day = digits(text, at, 2);
    if (!day || !expect(text, at, 'T'))
        return std::nullopt;
    auto hour = digits(text, at, 2);
    if (!hour || !expect(text, at, ':'))
        return std::nullopt;
    auto minute = digits(text, at, 2);
    if (!minute || !expect(text, at, ':'))
        return std::nullopt;
    auto second = digits(text, at, 2);
    // Month and day are left to the calendar check further down. A second of 60 is refused, so a
    // leap second does not parse.
    if (!second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    double fraction = 0;
    if (expect(text, at, '.')) {
        double scale = 0.1;
        std::size_t start = at;
        // Takes any number of digits, each worth a tenth of the one before: ".250" gives 2 * 0.1 +
        // 5 * 0.01 + 0 * 0.001 = 0.25.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A point with no digit after it makes the whole text unreadable.
        if (at == start)
            return std::nullopt;
    }

    int offsetSeconds = 0;
    // The zone is mandatory; a time without one is refused rather than taken as UTC or local time.
    if (!expect(text, at, 'Z')) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
            return std::nullopt;
        int sign = text[at++] == '-' ? -1 : 1;
        auto offsetHours = digits(text, at, 2);
        // The result is ignored on purpose: the colon is optional, so "+0200" and "+02:00" both
        // parse. The minutes are not optional, so "+02" fails at the next check.
        expect(text, at, ':');
        auto offsetMinutes = digits(text, at, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-03:30" gives -(3 * 3600 + 30 * 60) =
        // -12600.
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
    }
    // Anything left after the zone, even a space, makes the text unreadable.
    if (at != text.size())
        return std::nullopt;

    using namespace std::chrono;
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // Rejects days that do not exist, such as month 13 or 30 February, before they are turned into
    // a day count.
    if (!date.ok())
        return std::nullopt;
    // The offset is subtracted because local time runs ahead of UTC by that much.
    // "2024-05-01T12:30:00.250Z" is day 19844, so 19844 * 86400 + 45000 + 0.25 = 1714566600.25;
    // with "+02:00" it is 7200 less.
    double unixSeconds = static_cast<double>(sys_days(date).time_since_epoch().count()) * 86400.0 +
                         *hour * 3600 + *minute * 60 + *second - offsetSeconds + fraction;
    return since2001FromUnix(unixSeconds);
}

} // namespace

std::optional<double> SessionInfo::updatedDate() const
{
    if (!updatedAt)
        return std::nullopt;
    return parseInternetDate(*updatedAt);
}

SessionInfo SessionInfo::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    SessionInfo info;
    info.sessionId = reader.string("sessionId");
    info.cwd = reader.string("cwd");
    info.title = reader.optionalString("title");
    info.updatedAt = reader.optionalString("updatedAt");
    return info;
}

JSONValue SessionInfo::toJSON() const
{
    return JSONWriter()
        .set("sessionId", sessionId)
        .set("cwd", cwd)
        .setIfPresent("title", title)
        .setIfPresent("updatedAt", updatedAt)
        .value();
}

ListSessionsParams ListSessionsParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string cwd = reader.string("cwd");
    return ListSessionsParams{std::move(cwd), reader.optionalString("cursor")};
}

JSONValue ListSessionsParams::toJSON() const
{
    return JSONWriter().set("cwd", cwd).setIfPresent("cursor", cursor).value();
}

ListSessionsResult ListSessionsResult::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    auto sessions = reader.value<std::vector<SessionInfo>>("sessions");
    return ListSessionsResult{std::move(sessions), reader.optionalString("nextCursor")};
}

JSONValue ListSessionsResult::toJSON() const
{
    return JSONWriter().set("sessions", sessions).setIfPresent("nextCursor", nextCursor).value();
}

EnvVariable EnvVariable::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string name = reader.string("name");
    return EnvVariable{std::move(name), reader.string("value")};
}

JSONValue EnvVariable::toJSON() const
{
    return JSONWriter().set("name", name).set("value", value).value();
}

McpServerStdio McpServerStdio::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    McpServerStdio server;
    server.name = reader.string("name");
    server.command = reader.string("command");
    server.args = reader.value<std::vector<std::string>>("args");
    server.env = reader.value<std::vector<EnvVariable>>("env");
    return server;
}

JSONValue McpServerStdio::toJSON() const
{
    return JSONWriter()
        .set("name", name)
        .set("command", command)
        .set("args", args)
        .set("env", env)
        .value();
}

SystemPrompt SystemPrompt::appending(std::string text)
{
    return SystemPrompt{"append", {ContentBlock::text(std::move(text))}};
}

SystemPrompt SystemPrompt::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string mode = reader.string("mode");
    return SystemPrompt{std::move(mode), reader.value<std::vector<ContentBlock>>("content")};
}

JSONValue SystemPrompt::toJSON() const
{
    return JSONWriter().set("mode", mode).set("content", content).value();
}

NewSessionParams NewSessionParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    NewSessionParams params;
    params.cwd = reader.string("cwd");
    params.mcpServers = reader.value<std::vector<McpServerStdio>>("mcpServers");
    // Kept as an optional so that an absent list and an empty one remain different when written
    // back.
    params.additionalDirectories =
        reader.optionalValue<std::vector<std::string>>("additionalDirectories");
    params.systemPrompt = reader.optionalValue<SystemPrompt>("systemPrompt");
    return params;
}

JSONValue NewSessionParams::toJSON() const
{
    return JSONWriter()
        .set("cwd", cwd)
        .set("mcpServers", mcpServers)
        .setIfPresent("additionalDirectories", additionalDirectories)
        .setIfPresent("systemPrompt", systemPrompt)
        .value();
}

NewSessionResult NewSessionResult::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    // The session id is read strictly and the options leniently, since a session cannot be
    // addressed without its id but can be used without its options.
    return NewSessionResult{std::move(sessionId), lenientConfigOptions(reader)};
}

ResumeSessionParams ResumeSessionParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    // Reads the same object a second time as new-session parameters, so the fields the two
    // requests share follow one set of rules.
    NewSessionParams rest = NewSessionParams::fromJSON(value);
    // Members are filled by position, so this order has to match their declaration in the struct.
    return ResumeSessionParams{std::move(sessionId), std::move(rest.cwd), std::move(rest.mcpServers),
                               std::move(rest.additionalDirectories), std::move(rest.systemPrompt)};
}

JSONValue ResumeSessionParams::toJSON() const
{
    // The object is copied out within this one expression because asObject() refers into a
    // temporary that is gone when the statement ends. A field added to the shared parameters must
    // also be passed here, or resuming would not send it.
    JSONValue::Object object =
        *NewSessionParams{cwd, mcpServers, additionalDirectories, systemPrompt}.toJSON().asObject();
    object["sessionId"] = sessionId;
    return object;
}

ResumeSessionResult ResumeSessionResult::fromJSON(const JSONValue& value)
{
    return ResumeSessionResult{lenientConfigOptions(JSONReader(value))};
}

SetConfigOptionParams SetConfigOptionParams::fromJSON(const JSONValue& value)
{
    JSONReader reader(value);
    std::string sessionId = reader.string("sessionId");
    std::string configId = reader.string("configId");
    // All three members are strings, so swapping two of them would still compile; the order must
    // stay that of the struct.
    return SetConfigOptionParams{std::move(sessionId), std::move(configId), reader.string("value")};
}

JSONValue SetConfigOptionParams::toJSON() const
{
    return JSONWriter().set("sessionId", sessionId).set("configId", configId).set("value", value).value();
}

SetConfigOptionResult SetConfigOptionResult::fromJSON(const JSONValue& value)
{
    return SetConfigOptionResult{lenientConfigOptions(JSONReader(value))};
}

} // namespace tollin
