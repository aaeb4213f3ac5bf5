#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tollin {

// What a template project's start file asks of the project's first conversation: the brief that
// goes to the agent with the first prompt, and the title that names that prompt.
struct TemplateStart {
    static constexpr const char* fileName = ".tollin-start.md";
    // A larger file is not a start file: it would swell every prompt it travels with.
    static constexpr std::size_t sizeLimit = 65536;

    std::optional<std::string> title;
    std::string brief; // the file's whole text, trimmed; never empty

    // The start file lying directly in `folder`; none when it is missing, unreadable, not a
    // regular file, a link that leads out of the folder, over the size limit, not UTF-8 or
    // blank. Never throws, never logs.
    static std::optional<TemplateStart> read(const std::filesystem::path& folder);

    // The visible first prompt made from the start.
    std::string prompt() const;

    bool operator==(const TemplateStart&) const = default;
};

} // namespace tollin
