#pragma once

#include "TOML.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tollin {

// The person's preferences, as kept in the hand-editable settings.toml. Fields are in the order
// of the file.
struct TollinSettings {
    enum class SendKey { enter, commandEnter };
    enum class Theme { system, light, dark };
    enum class TranscriptSize { small, standard, large };
    enum class Tree { graph, indented };

    // A setting's place in the file: its [table] and its key there.
    struct Key {
        std::string table;
        std::string name;

        std::string description() const { return table + "." + name; } // "experiments.max_runs"
        bool operator==(const Key&) const = default;

        static const Key send;
        static const Key notifyTurns;
        static const Key notifyRuns;
        static const Key sound;
        static const Key stayAwake;
        static const Key theme;
        static const Key transcriptSize;
        static const Key codeFont;
        static const Key defaultAgent;
        static const Key startInAuto;
        static const Key passAPIKeys;
        static const Key maxRuns;
        static const Key tree;
        static const Key logAgentTraffic;
    };

    // A value to be written into the file.
    using Value = std::variant<std::string, bool, std::int64_t>;

    // One setting of the catalogue. `read` stores a TOML value into its setting, or leaves the
    // settings alone and returns why it refused the value ("must be true or false").
    struct Field {
        Key key;
        std::string comment;
        std::function<std::optional<std::string>(const TOML& value, TollinSettings& settings)> read;
        std::function<Value(const TollinSettings& settings)> value;
    };

    struct Reading; // below: it holds a whole TollinSettings

    // The one-line update would have written a file that no longer reads, or the file on disk
    // does not read. Nothing is written.
    class UpdateFailure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    SendKey send = SendKey::enter;
    bool notifyTurns = true;
    bool notifyRuns = true;
    std::string sound = "Glass";
    bool stayAwake = false;
    Theme theme = Theme::system;
    TranscriptSize transcriptSize = TranscriptSize::standard;
    std::string codeFont = "system";
    std::string defaultAgent = "Claude Code";
    bool startInAuto = true;
    bool passAPIKeys = true;
    std::int64_t maxRuns = 2;
    Tree tree = Tree::graph;
    bool logAgentTraffic = false;

    bool operator==(const TollinSettings&) const = default;

    // The fourteen settings in file order; built once, shared read-only.
    static const std::vector<Field>& fields();

    // TOLLIN_SETTINGS_PATH when set and not empty (a relative path is made absolute against the
    // working folder), else settings.toml in the application's configuration folder.
    static std::filesystem::path fileURL();

    // The settings of a file, for readers that cannot show problems: the defaults when the file
    // cannot be read, is not UTF-8 or is not valid TOML; warnings are dropped.
    static TollinSettings contentsOf(const std::filesystem::path& url);

    // A complete file documenting every setting, with the given values.
    static std::string fileText(const TollinSettings& settings);

    // The text with only the key's line rewritten to the value (added to its table, or the table
    // appended, when missing); every other byte stays. Works on any text: one that already was
    // not valid TOML is rewritten all the same, but a valid one that the change would make
    // invalid throws UpdateFailure rather than being returned.
    static std::string updatingLine(std::string_view text, const Key& key, const Value& value);

    // The file writes of the settings store, each atomic. `writeFile` creates missing folders and
    // writes fileText; `updateFile` applies updatingLine to the file on disk (or to fileText of
    // `current` when the file cannot be read). Both throw std::filesystem::filesystem_error;
    // `updateFile` throws UpdateFailure and leaves the file untouched when the file on disk does
    // not read as TOML, or when the result would not. Two processes updating one file take turns,
    // so neither change is lost.
    static void writeFile(const std::filesystem::path& url, const TollinSettings& settings);
    static void updateFile(const std::filesystem::path& url, const Key& key, const Value& value,
                           const TollinSettings& current);
};

// Settings read from a text, with one sentence for each entry that was not taken, sorted by table
// and key.
struct TollinSettings::Reading {
    // Throws TOML::Failure when the text is not valid TOML.
    explicit Reading(std::string_view text);
    Reading(TollinSettings settings, std::vector<std::string> warnings)
        : settings(std::move(settings)), warnings(std::move(warnings))
    {}

    TollinSettings settings;
    std::vector<std::string> warnings;

    bool operator==(const Reading&) const = default;
};

// The text a choice is written as in the file, and the choice written as a text (exact match).
template <typename Choice> struct ChoiceCases;

template <> struct ChoiceCases<TollinSettings::SendKey> {
    using enum TollinSettings::SendKey;
    static constexpr std::array<std::pair<TollinSettings::SendKey, std::string_view>, 2> all{
        {{enter, "enter"}, {commandEnter, "command-enter"}}};
};

template <> struct ChoiceCases<TollinSettings::Theme> {
    using enum TollinSettings::Theme;
    static constexpr std::array<std::pair<TollinSettings::Theme, std::string_view>, 3> all{
        {{system, "system"}, {light, "light"}, {dark, "dark"}}};
};

template <> struct ChoiceCases<TollinSettings::TranscriptSize> {
    using enum TollinSettings::TranscriptSize;
    static constexpr std::array<std::pair<TollinSettings::TranscriptSize, std::string_view>, 3> all{
        {{small, "small"}, {standard, "default"}, {large, "large"}}};
};

template <> struct ChoiceCases<TollinSettings::Tree> {
    using enum TollinSettings::Tree;
    static constexpr std::array<std::pair<TollinSettings::Tree, std::string_view>, 2> all{
        {{graph, "graph"}, {indented, "indented"}}};
};

template <typename Choice> std::string_view rawValue(Choice choice)
{
    for (const auto& [each, text] : ChoiceCases<Choice>::all)
        if (each == choice)
            return text;
    return {};
}

template <typename Choice> std::optional<Choice> choiceFromRawValue(std::string_view text)
{
    for (const auto& [each, eachText] : ChoiceCases<Choice>::all)
        if (eachText == text)
            return each;
    return std::nullopt;
}

} // namespace tollin
