#include "TollinSettings.h"

#include "Files.h"
#include "Paths.h"
#include "Text.h"
#include "UTF8.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

namespace tollin {

namespace fs = std::filesystem;

const TollinSettings::Key TollinSettings::Key::send{"composer", "send"};
const TollinSettings::Key TollinSettings::Key::notifyTurns{"notifications", "turns"};
const TollinSettings::Key TollinSettings::Key::notifyRuns{"notifications", "runs"};
const TollinSettings::Key TollinSettings::Key::sound{"notifications", "sound"};
const TollinSettings::Key TollinSettings::Key::stayAwake{"power", "stay_awake"};
const TollinSettings::Key TollinSettings::Key::theme{"appearance", "theme"};
const TollinSettings::Key TollinSettings::Key::transcriptSize{"appearance", "transcript_size"};
const TollinSettings::Key TollinSettings::Key::codeFont{"appearance", "code_font"};
const TollinSettings::Key TollinSettings::Key::defaultAgent{"agents", "default"};
const TollinSettings::Key TollinSettings::Key::startInAuto{"agents", "start_in_auto"};
const TollinSettings::Key TollinSettings::Key::passAPIKeys{"agents", "pass_api_keys"};
const TollinSettings::Key TollinSettings::Key::maxRuns{"experiments", "max_runs"};
const TollinSettings::Key TollinSettings::Key::tree{"experiments", "tree"};
const TollinSettings::Key TollinSettings::Key::logAgentTraffic{"advanced", "log_agent_traffic"};

namespace {

using Field = TollinSettings::Field;
using Key = TollinSettings::Key;
using Value = TollinSettings::Value;

// The largest run limit is 9999; 10000 and more are refused like a negative number.
constexpr double kRunLimitBound = 10000;

template <typename T> Value valueOf(const T& setting)
{
    if constexpr (std::is_enum_v<T>)
        return Value(std::string(rawValue(setting)));
    else
        return Value(setting);
}

// A field whose setting takes what `accept` makes of a TOML value; when it makes nothing, the
// setting is left alone and `refusal` says why.
template <typename T>
Field makeField(Key key, std::string comment, T TollinSettings::*member,
                std::function<std::optional<T>(const TOML&)> accept,
                std::function<std::string(const TOML&)> refusal)
{
    return {std::move(key), std::move(comment),
            [member, accept, refusal](const TOML& value,
                                      TollinSettings& settings) -> std::optional<std::string> {
                std::optional<T> accepted = accept(value);
                if (!accepted)
                    return refusal(value);
                settings.*member = std::move(*accepted);
                return std::nullopt;
            },
            [member](const TollinSettings& settings) { return valueOf(settings.*member); }};
}

std::function<std::string(const TOML&)> always(std::string message)
{
    return [message](const TOML&) { return message; };
}

Field booleanField(Key key, std::string comment, bool TollinSettings::*member)
{
    return makeField<bool>(
        std::move(key), std::move(comment), member,
        [](const TOML& value) { return value.boolean(); }, always("must be true or false"));
}

// Any text but the empty one, spaces included, is taken as it stands.
Field nameField(Key key, std::string comment, std::string TollinSettings::*member)
{
    return makeField<std::string>(
        std::move(key), std::move(comment), member,
        [](const TOML& value) -> std::optional<std::string> {
            const std::string* name = value.string();
            if (!name || name->empty())
                return std::nullopt;
            return *name;
        },
        always("must be a name in quotes"));
}

Field wholeNumberField(Key key, std::string comment, std::int64_t TollinSettings::*member)
{
    return makeField<std::int64_t>(
        std::move(key), std::move(comment), member,
        [](const TOML& value) -> std::optional<std::int64_t> {
            std::optional<double> number = value.number();
            if (!number || !(*number >= 0 && *number < kRunLimitBound) ||
                *number != std::round(*number))
                return std::nullopt;
            return static_cast<std::int64_t>(*number);
        },
        always("must be a whole number, 0 or more"));
}

// Refused as "must be "a", "b" or "c"", followed by what was written when it was a text.
template <typename Choice>
Field choiceField(Key key, std::string comment, Choice TollinSettings::*member)
{
    return makeField<Choice>(
        std::move(key), std::move(comment), member,
        [](const TOML& value) -> std::optional<Choice> {
            const std::string* text = value.string();
            return text ? choiceFromRawValue<Choice>(*text) : std::nullopt;
        },
        [](const TOML& value) {
            const auto& cases = ChoiceCases<Choice>::all;
            std::string message = "must be ";
            for (size_t i = 0; i < cases.size(); ++i) {
                if (i > 0)
                    message += i + 1 == cases.size() ? " or " : ", ";
                message += "\"" + std::string(cases[i].second) + "\"";
            }
            if (const std::string* text = value.string())
                message += "; it is \"" + *text + "\"";
            return message;
        });
}

std::vector<Field> makeFields()
{
    using S = TollinSettings;
    std::vector<Field> fields;
    fields.push_back(
        choiceField(Key::send,
                    "The keys that send a prompt: \"enter\" (Shift+Enter adds a new line) or "
                    "\"command-enter\".",
                    &S::send));
    fields.push_back(booleanField(
        Key::notifyTurns,
        "A notification when an agent finishes a turn while Tollin is in the background.",
        &S::notifyTurns));
    fields.push_back(booleanField(Key::notifyRuns, "A notification when a run finishes or fails.",
                                  &S::notifyRuns));
    fields.push_back(nameField(Key::sound,
                               "Played when an agent finishes a turn: a system sound's name, one "
                               "Tollin ships, or \"none\".",
                               &S::sound));
    fields.push_back(booleanField(
        Key::stayAwake,
        "Keep the computer awake while a turn or a run is going. Off below 10% battery.",
        &S::stayAwake));
    fields.push_back(choiceField(Key::theme, "\"system\", \"light\" or \"dark\".", &S::theme));
    fields.push_back(choiceField(Key::transcriptSize,
                                 "Text in a conversation: \"small\", \"default\" or \"large\".",
                                 &S::transcriptSize));
    fields.push_back(
        nameField(Key::codeFont,
                  "The font for code, logs and diffs: a monospaced family's name, or \"system\".",
                  &S::codeFont));
    fields.push_back(nameField(Key::defaultAgent, "The agent a new conversation is had with.",
                               &S::defaultAgent));
    fields.push_back(booleanField(
        Key::startInAuto, "Start each session in the agent's Auto mode, where it offers one.",
        &S::startInAuto));
    fields.push_back(booleanField(Key::passAPIKeys,
                                  "Give agents the *_API_KEY variables from your login shell.",
                                  &S::passAPIKeys));
    fields.push_back(wholeNumberField(
        Key::maxRuns,
        "How many runs may go at once on this computer, across every project. 0 is no limit.",
        &S::maxRuns));
    fields.push_back(choiceField(
        Key::tree,
        "How the experiment tree is drawn: \"graph\", the line that went furthest straight down, "
        "or \"indented\", a step right for every generation.",
        &S::tree));
    fields.push_back(booleanField(Key::logAgentTraffic,
                                  "Write every message to and from an agent to the system log.",
                                  &S::logAgentTraffic));
    return fields;
}

const Field* fieldFor(std::string_view table, std::string_view name)
{
    for (const Field& field : TollinSettings::fields())
        if (field.key.table == table && field.key.name == name)
            return &field;
    return nullptr;
}

bool holdsSettings(std::string_view table)
{
    for (const Field& field : TollinSettings::fields())
        if (field.key.table == table)
            return true;
    return false;
}

void appendHex4(std::string& text, char32_t scalar)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        text.push_back(digits[(scalar >> shift) & 0xF]);
}

// A string in double quotes. Control characters are escaped too: written raw, a line feed would
// break the line and the others would make a file that no longer reads. The text is re-encoded,
// so bytes that are not UTF-8 become U+FFFD rather than a file that is not UTF-8.
std::string quotedString(std::string_view text)
{
    std::string quoted = "\"";
    for (char32_t c : utf8Scalars(text)) {
        switch (c) {
        case U'\\':
            quoted += "\\\\";
            break;
        case U'"':
            quoted += "\\\"";
            break;
        case U'\n':
            quoted += "\\n";
            break;
        case U'\r':
            quoted += "\\r";
            break;
        case U'\t':
            quoted += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                appendHex4(quoted, c);
            else
                appendUTF8(quoted, c);
        }
    }
    return quoted + "\"";
}

std::string writtenValue(const Value& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return quotedString(*text);
    if (const auto* boolean = std::get_if<bool>(&value))
        return *boolean ? "true" : "false";
    char digits[24];
    auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(value));
    (void)error;
    return std::string(digits, end);
}

// Tab and the Unicode space separators (category Zs); line feeds and carriage returns stay.
bool isLineSpace(char32_t c)
{
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimmedSpaces(std::string_view text)
{
    return trimmedWhere(text, isLineSpace);
}

// A name as it stands in a header or before "=", without its quotes (escapes are not resolved).
std::string_view unquoted(std::string_view text)
{
    if (text.size() >= 2 && text.front() == text.back() &&
        (text.front() == '"' || text.front() == '\''))
        return text.substr(1, text.size() - 2);
    return text;
}

// The comment at the end of what follows "=", from its "#" to the end of the line, or none. A
// "#" inside a quoted value is part of the value.
std::optional<std::string_view> trailingComment(std::string_view afterEquals)
{
    char quote = 0;
    for (size_t i = 0; i < afterEquals.size(); ++i) {
        char c = afterEquals[i];
        if (quote != 0) {
            if (c == '\\' && quote == '"')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return afterEquals.substr(i);
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string joinedLines(const std::vector<std::string_view>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text.push_back('\n');
        text.append(lines[i]);
    }
    return text;
}

// The text with the key's line rewritten, inserted or appended: the walk over the lines, before
// any check of the result.
std::string rewrittenText(std::string_view text, const Key& key, const std::string& written)
{
    std::vector<std::string_view> lines = splitLines(text);
    std::optional<std::string_view> currentTable;
    std::optional<size_t> headerLine;
    std::optional<size_t> lastKeyLine;

    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::string_view trimmed = trimmedSpaces(line);
        if (trimmed.starts_with("[[")) {
            currentTable.reset();
        } else if (trimmed.starts_with("[")) {
            size_t close = trimmed.find(']');
            if (close == std::string_view::npos) {
                currentTable.reset();
                continue;
            }
            currentTable = unquoted(trimmedSpaces(trimmed.substr(1, close - 1)));
            if (*currentTable == key.table)
                headerLine = i;
        } else if (currentTable == key.table && !trimmed.empty() && !trimmed.starts_with('#') &&
                   trimmed.find('=') != std::string_view::npos) {
            size_t equals = line.find('=');
            if (unquoted(trimmedSpaces(line.substr(0, equals))) != key.name) {
                lastKeyLine = i;
                continue;
            }
            std::string rewritten = std::string(line.substr(0, equals)) + "= " + written;
            if (auto comment = trailingComment(line.substr(equals + 1)))
                rewritten += " " + std::string(*comment);
            lines[i] = rewritten;
            return joinedLines(lines);
        }
    }

    std::string newLine = key.name + " = " + written;
    if (headerLine) {
        size_t after = lastKeyLine ? *lastKeyLine : *headerLine;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, newLine);
        return joinedLines(lines);
    }
    std::string appended(text);
    if (!appended.empty() && appended.back() != '\n')
        appended.push_back('\n');
    appended += "\n[" + key.table + "]\n" + newLine + "\n";
    return appended;
}

// Why the text does not read, or none when it does.
std::optional<std::string> tomlFailure(std::string_view text)
{
    try {
        TOML::parse(text);
        return std::nullopt;
    } catch (const TOML::Failure& failure) {
        return failure.message();
    }
}

} // namespace

TollinSettings::Reading::Reading(std::string_view text)
{
    TOML::Table top = TOML::parse(text);
    // The map iterates in code-point order, which is the order the warnings are listed in.
    for (const auto& [tableName, entry] : top) {
        if (!holdsSettings(tableName)) {
            warnings.push_back(tableName + " is not a setting");
            continue;
        }
        const TOML::Table* table = entry.table();
        if (!table) {
            warnings.push_back(tableName + " must be a [table]");
            continue;
        }
        for (const auto& [name, value] : *table) {
            std::string description = tableName + "." + name;
            const Field* field = fieldFor(tableName, name);
            if (!field)
                warnings.push_back(description + " is not a setting");
            else if (auto message = field->read(value, settings))
                warnings.push_back(description + " " + *message);
        }
    }
}

const std::vector<TollinSettings::Field>& TollinSettings::fields()
{
    static const std::vector<Field> fields = makeFields();
    return fields;
}

fs::path TollinSettings::fileURL()
{
    if (auto path = environmentValue("TOLLIN_SETTINGS_PATH"); path && !path->empty())
        return fs::absolute(fs::path(*path));
    return applicationConfigFolder() / "settings.toml";
}

TollinSettings TollinSettings::contentsOf(const fs::path& url)
{
    std::optional<std::string> bytes = readFile(url);
    if (!bytes || !isValidUTF8(*bytes))
        return {};
    try {
        return Reading(*bytes).settings;
    } catch (const TOML::Failure&) {
        return {};
    }
}

std::string TollinSettings::fileText(const TollinSettings& settings)
{
    std::string text = "# Vandrel Tollin's settings. Tollin reads this file whenever it changes, "
                       "and\n"
                       "# writes the line for a setting you change in the app. Your comments "
                       "stay.\n";
    const std::string* previousTable = nullptr;
    for (const Field& field : fields()) {
        if (!previousTable || *previousTable != field.key.table)
            text += "\n[" + field.key.table + "]\n";
        previousTable = &field.key.table;
        text += "# " + field.comment + "\n";
        text += field.key.name + " = " + writtenValue(field.value(settings)) + "\n";
    }
    return text;
}

std::string TollinSettings::updatingLine(std::string_view text, const Key& key, const Value& value)
{
    // A byte order mark stays where it is, out of the way of the first line's header.
    const bool marked = text.starts_with(utf8ByteOrderMark);
    std::string updated =
        (marked ? std::string(utf8ByteOrderMark) : std::string()) +
        rewrittenText(text.substr(marked ? utf8ByteOrderMark.size() : 0), key, writtenValue(value));
    // A readable file stays readable. Text that already did not read is rewritten all the same:
    // the walk was made for any text, and refusing would not make it read either.
    if (auto failure = tomlFailure(updated); failure && !tomlFailure(text))
        throw UpdateFailure("writing " + key.description() +
                            " would leave a file that does not read: " + *failure);
    return updated;
}

void TollinSettings::writeFile(const fs::path& url, const TollinSettings& settings)
{
    // A settings file kept elsewhere behind a link (a dotfiles folder) stays linked.
    fs::path target = followLinks(url);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path());
    writeFileAtomically(target, fileText(settings));
}

void TollinSettings::updateFile(const fs::path& url, const Key& key, const Value& value,
                                const TollinSettings& current)
{
    fs::path target = followLinks(url);
    // A second instance of the application changing a setting of the same file at this moment
    // reads the file after this write, or is done before this read: neither change is lost.
    FolderLock lock(target.parent_path());
    std::optional<std::string> text = readFile(target);
    // While the file does not read the person sees why, and a change made in the app waits
    // until it is mended rather than being written into a file nobody can read.
    if (auto failure = text ? tomlFailure(*text) : std::nullopt)
        throw UpdateFailure("the settings file does not read, so " + key.description() +
                            " was not written: " + *failure);
    writeFileAtomically(target, updatingLine(text ? *text : fileText(current), key, value));
}

} // namespace tollin
