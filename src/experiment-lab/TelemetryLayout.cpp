/*
 * Reads a run's chart layout from a TOML file in its worktree, or makes one up from the
 * telemetry's keys. Loading takes a bounded number of bytes, decodes them as UTF-8 and parses them
 * into tables, which small readers then turn into panels and stats. Each reader gets a possibly
 * null value and a phrase saying where it stands, and throws Invalid with that phrase at the first
 * thing it cannot accept, so a layout is returned whole or not at all. Unknown names are refused
 * before the values beside them are read.
 */
#include "TelemetryLayout.h"

#include "Files.h"
#include "TOML.h"
#include "Telemetry.h"
#include "UTF8.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

using Panel = TelemetryLayout::Panel;
using Stat = TelemetryLayout::Stat;
using Invalid = TelemetryLayout::Invalid;

// At most `limit` bytes of a regular file, or none when it cannot be read. Only a regular file,
// so that a FIFO in the file's place cannot stall a run's start or the application.
std::optional<std::string> readAtMost(const fs::path& path, std::size_t limit)
{
    const int descriptor = openRegularFile(path);
    if (descriptor < 0)
        return std::nullopt;
    // Closes the descriptor on every return below. The deleter reads it through a pointer to the
    // local above, which is declared first and so outlives the closer.
    std::unique_ptr<const int, void (*)(const int*)> closer(
        &descriptor, [](const int* each) { ::close(*each); });
    std::string bytes(limit, '\0');
    std::size_t size = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the limit or the
    // end of the file. A call interrupted by a signal is simply repeated.
    while (size < limit) {
        const ssize_t got = ::read(descriptor, bytes.data() + size, limit - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    bytes.resize(size);
    return bytes;
}

// The first `count` user-perceived characters (grapheme clusters) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count)
{
    // Every character takes at least one byte, so a text with no more bytes than `count` cannot
    // have too many characters, and ICU is not needed.
    if (text.size() <= count)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> closeText(utext, &utext_close);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // One check covers both calls above, because ICU functions do nothing once the status holds a
    // failure. If ICU fails, the text is returned uncut rather than refused.
    if (U_FAILURE(status))
        return text;
    characters->setText(utext, status);
    if (U_FAILURE(status))
        return text;
    int32_t end = characters->first();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t next = characters->next();
        // The text ended before `count` characters were passed, so there is nothing to cut.
        if (next == icu::BreakIterator::DONE)
            return text;
        end = next;
    }
    // Over a UTF-8 UText the iterator's positions are byte offsets, so the boundary can be used
    // directly to cut the string.
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator)
{
    std::string text;
    for (const std::string& each : texts) {
        if (!text.empty())
            text += separator;
        text += each;
    }
    return text;
}

// Built from the same table that lists the choices, so the error message names a newly added
// choice without a change here.
template <typename Choice> std::string textForms()
{
    std::vector<std::string> texts;
    for (const auto& [choice, text] : ChoiceCases<Choice>::all)
        texts.emplace_back(text);
    return joined(texts, ", ");
}

// Checks the text one name at a time. "eval.loss" is cut at offset 4, "eval" passes, and "loss" is
// then checked as the last name. An empty name is refused, so "eval..loss", "loss." and the empty
// text are not keys.
bool isKey(std::string_view text)
{
    while (true) {
        const std::size_t dot = text.find('.');
        if (!isTelemetryKeyName(text.substr(0, dot)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        text.remove_prefix(dot + 1);
    }
}

// The pointer leads into the table and is null when the key is absent, which the readers below
// take as "not given".
const TOML* find(const TOML::Table& table, std::string_view key)
{
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

// Refusing stray names makes a misspelt setting show up as an error instead of being silently
// ignored.
void checkKeys(const TOML::Table& table, const std::vector<std::string_view>& allowed,
               const std::string& where)
{
    // The table's keys are in text order, so the first stray one is the one to name.
    for (const auto& [key, value] : table) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            std::vector<std::string> names(allowed.begin(), allowed.end());
            throw Invalid(where + " has \"" + key + "\", which is not one of " +
                          joined(names, ", "));
        }
    }
}

// Gives none only when the value is absent and not required. Callers that pass `required` as true
// can therefore dereference the result without a check.
std::optional<std::string> readKey(const TOML* value, const std::string& where, bool required)
{
    if (!value) {
        if (required)
            throw Invalid(where + " is required");
        return std::nullopt;
    }
    const std::string* text = value->string();
    if (!text)
        throw Invalid(where + " must be a key, like \"loss\"");
    if (!isKey(*text))
        throw Invalid(where + ": \"" + *text +
                      "\" is not a key; use dots between names, like eval.loss");
    return *text;
}

// The tables of a [[name]] array, after checking their number against the limit.
const TOML::Tables& readTables(const TOML* value, const std::string& name, std::size_t limit)
{
    // The function returns a reference, so the empty case needs an object that outlives the call.
    // Otherwise the reference leads into the parsed value, which the caller must keep alive.
    static const TOML::Tables none;
    if (!value)
        return none;
    const TOML::Tables* tables = value->tables();
    if (!tables)
        throw Invalid("has " + name + " as a value; write each one as a [[" + name + "]] table");
    if (tables->size() > limit)
        throw Invalid("has " + std::to_string(tables->size()) + " [[" + name +
                      "]] tables; the maximum is " + std::to_string(limit));
    return *tables;
}

std::optional<std::string> readTitle(const TOML* value, const std::string& where)
{
    if (!value)
        return std::nullopt;
    const std::string* title = value->string();
    if (!title)
        throw Invalid(where + ": title must be a string");
    // A title that is too long is shortened, not refused. An empty one is kept as given, since
    // only an absent title makes the callers fall back to the keys.
    return firstCharacters(*title, TelemetryLayout::maximumTitleCharacters);
}

template <typename Choice>
Choice readChoice(const TOML* value, Choice absent, const std::string& where, const char* field)
{
    if (!value)
        return absent;
    const std::string* text = value->string();
    // A value that is not a string ends up like an unknown word: no choice, and the message below
    // lists the accepted ones.
    const std::optional<Choice> choice =
        text ? choiceFromRawValue<Choice>(*text) : std::optional<Choice>();
    if (!choice)
        throw Invalid(where + ": " + field + " must be one of " + textForms<Choice>());
    return *choice;
}

std::optional<double> readNumber(const TOML::Table& table, const char* field,
                                 const std::string& where)
{
    const TOML* value = find(table, field);
    if (!value)
        return std::nullopt;
    const std::optional<double> number = value->number();
    if (!number)
        throw Invalid(where + ": " + field + " must be a number");
    return number;
}

std::vector<std::string> readPanelKeys(const TOML* value, const std::string& where)
{
    std::vector<TOML> elements;
    if (!value)
        throw Invalid(where + " needs y, the key or keys to draw");
    // A single key is treated as a list of one, so both forms go through the same checks below.
    if (value->string()) {
        elements.push_back(*value);
    } else if (const TOML::Array* array = value->array()) {
        if (array->empty())
            throw Invalid(where + ": y names no keys");
        // The limit applies to the list as written, before repeated keys are dropped.
        if (array->size() > TelemetryLayout::maximumKeysPerPanel)
            throw Invalid(where + ": y has " + std::to_string(array->size()) +
                          " keys; a panel draws at most " +
                          std::to_string(TelemetryLayout::maximumKeysPerPanel));
        elements = *array;
    } else {
        throw Invalid(where + ": y must be a key or a list of keys");
    }
    std::vector<std::string> keys;
    for (const TOML& element : elements) {
        std::string key = *readKey(&element, where + ": y", true);
        // A repeated key would draw the same line twice, so only its first mention is kept. The
        // others stay in the order of the file, which is also the order of the panel's lines.
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(std::move(key));
    }
    return keys;
}

Panel readPanel(const TOML::Table& table, const std::string& where)
{
    checkKeys(table, {"title", "x", "y", "scale", "min", "max", "rule", "wide"}, where);
    Panel panel;
    // Read before the title, which falls back to these keys: y = ["loss", "eval.loss"] without a
    // title gives "loss, eval.loss".
    panel.y = readPanelKeys(find(table, "y"), where);
    panel.x = readKey(find(table, "x"), where + ": x", false);
    panel.title = readTitle(find(table, "title"), where).value_or(joined(panel.y, ", "));
    panel.scale = readChoice(find(table, "scale"), TelemetryLayout::Scale::linear, where, "scale");
    panel.min = readNumber(table, "min", where);
    panel.max = readNumber(table, "max", where);
    panel.rule = readNumber(table, "rule", where);
    if (const TOML* wide = find(table, "wide")) {
        // Tests whether the value is a boolean at all, not whether it is true, so `wide = false`
        // is accepted.
        if (!wide->boolean())
            throw Invalid(where + ": wide must be true or false");
        panel.wide = *wide->boolean();
    }
    // Equal bounds are refused too, as they would leave an empty range. Written as a negation, the
    // test also refuses a NaN in either bound, for which every ordering comparison is false.
    if (panel.min && panel.max && !(*panel.max > *panel.min))
        throw Invalid(where + ": min must be below max");
    // A logarithm exists only above zero. When max is given as well, the check above has already
    // put it above min, so it is positive too.
    if (panel.scale == TelemetryLayout::Scale::log && panel.min && *panel.min <= 0)
        throw Invalid(where + ": min must be above zero on a log scale");
    return panel;
}

Stat readStat(const TOML::Table& table, const std::string& where)
{
    checkKeys(table, {"title", "y", "reduce"}, where);
    Stat stat;
    // Required, so the result can be dereferenced at once. It is read first because an absent
    // title falls back to it.
    stat.y = *readKey(find(table, "y"), where + ": y", true);
    stat.title = readTitle(find(table, "title"), where).value_or(stat.y);
    stat.reduce = readChoice(find(table, "reduce"), TelemetryLayout::Reduce::last, where, "reduce");
    return stat;
}

} // namespace

std::optional<TelemetryLayout> TelemetryLayout::load(const fs::path& worktree)
{
    // One byte past the limit is enough to refuse the file: decoding never makes text shorter.
    const std::optional<std::string> bytes = readAtMost(worktree / fileName, maximumBytes + 1);
    // A file that cannot be opened or read counts as no layout, whereas one that is read but has
    // bad contents makes parse throw.
    if (!bytes)
        return std::nullopt;
    return parse(decodedUTF8(*bytes));
}

TelemetryLayout TelemetryLayout::parse(std::string_view text)
{
    if (text.size() > maximumBytes)
        throw Invalid("must be under 16 KiB");
    TOML::Table top;
    try {
        // Only the TOML parser's failure is translated, so that bad syntax and bad settings both
        // reach the caller as Invalid.
        top = TOML::parse(text);
    } catch (const TOML::Failure& failure) {
        throw Invalid("is not TOML: " + failure.message());
    }
    checkKeys(top, {"x", "panel", "stat"}, "the file");
    TelemetryLayout layout;
    layout.x = readKey(find(top, "x"), "x", false);
    // This reference and the one for the stats may lead into `top`, which therefore has to stay
    // unchanged until both loops are done.
    const TOML::Tables& panels = readTables(find(top, "panel"), "panel", maximumPanels);
    // Panels are numbered from 1 in messages, so the first one is "[[panel]] 1".
    for (std::size_t i = 0; i < panels.size(); ++i)
        layout.panels.push_back(readPanel(panels[i], "[[panel]] " + std::to_string(i + 1)));
    const TOML::Tables& stats = readTables(find(top, "stat"), "stat", maximumStats);
    for (std::size_t i = 0; i < stats.size(); ++i)
        layout.stats.push_back(readStat(stats[i], "[[stat]] " + std::to_string(i + 1)));
    return layout;
}

TelemetryLayout TelemetryLayout::defaultLayout(const std::vector<std::string>& keys)
{
    TelemetryLayout layout;
    // Only a key named exactly "step" becomes the axis; "train.step" gets a panel like the rest.
    // Without it x stays empty, and the charts run over sequence numbers.
    if (std::find(keys.begin(), keys.end(), "step") != keys.end())
        layout.x = "step";
    for (const std::string& key : keys) {
        if (key == "step")
            continue;
        // Once the panels are full the remaining keys are passed over, so the order of `keys`
        // decides which ones are drawn. TelemetryCharts counts those left out.
        if (layout.panels.size() == maximumPanels)
            break;
        Panel panel;
        panel.title = key;
        // Exactly one key per panel: TelemetryCharts looks only at the first key of each default
        // panel when it counts the undrawn ones.
        panel.y = {key};
        layout.panels.push_back(std::move(panel));
    }
    return layout;
}

} // namespace tollin
