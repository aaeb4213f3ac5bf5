#include "Mentions.h"

#include "Paths.h"
#include "Text.h"
#include "URLs.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace tollin {

namespace fs = std::filesystem;

namespace {

bool isCharacter(std::string_view character, char c)
{
    return character.size() == 1 && character[0] == c;
}

// The most bytes a path can hold, as far as a quoted mention's closing quote is looked for.
constexpr std::size_t pathReach = 4096;

// Punctuation written right after a mention is not part of it.
bool isTrailingPunctuation(std::string_view character)
{
    return character.size() == 1 &&
           std::string_view(".,;:!?)").find(character[0]) != std::string_view::npos;
}

std::string joined(const std::vector<std::string_view>& characters, std::size_t start,
                   std::size_t end)
{
    std::string result;
    for (std::size_t i = start; i < end; ++i)
        result += characters[i];
    return result;
}

// A folder's path without a trailing "/", so that its last component is its name.
fs::path withoutTrailingSeparator(const fs::path& folder)
{
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        return normal.parent_path();
    return normal;
}

bool isHomePath(std::string_view path)
{
    return path == "~" || path.starts_with("~/");
}

std::vector<fs::path> candidatesFor(const std::string& mention,
                                    const std::vector<fs::path>& folders)
{
    if (mention.front() == '/')
        return {fs::path(mention)};
    // "~" and "~/..." are the home folder's. "~name" is a path in the project ("~draft.md", an
    // editor's "~$report.docx"), never another person's home folder.
    if (isHomePath(mention))
        return {fs::path(homeFolder().string() + mention.substr(1))};
    if (folders.empty())
        return {};
    std::vector<fs::path> candidates{
        fs::path(withoutTrailingSeparator(folders[0]).string() + "/" + mention)};
    for (std::size_t i = 1; i < folders.size(); ++i) {
        const fs::path folder = withoutTrailingSeparator(folders[i]);
        const std::string prefix = folder.filename().string() + "/";
        if (folder.has_filename() && mention.starts_with(prefix))
            candidates.push_back(fs::path(folder.string() + "/" + mention.substr(prefix.size())));
    }
    return candidates;
}

std::optional<fs::path> resolve(const std::string& mention, const std::vector<fs::path>& folders)
{
    for (const fs::path& candidate : candidatesFor(mention, folders)) {
        std::error_code error;
        // A trailing "/" after a file's name finds nothing, as it should.
        if (fs::exists(candidate, error) && !error)
            return candidate.lexically_normal();
    }
    return std::nullopt;
}

// What the mentions of the text name, in order of appearance; a mention that names nothing is
// left out.
std::vector<fs::path> namedIn(std::string_view text, const std::vector<fs::path>& folders)
{
    const std::vector<std::string_view> characters = graphemeClusters(text);
    const std::size_t count = characters.size();
    std::vector<fs::path> named;
    std::size_t i = 0;
    while (i < count) {
        const bool starts =
            isCharacter(characters[i], '@') && (i == 0 || isWhitespaceCharacter(characters[i - 1]));
        const std::size_t first = i + 1;
        if (!starts || first == count || isWhitespaceCharacter(characters[first])) {
            ++i;
            continue;
        }
        if (isCharacter(characters[first], '"')) {
            std::size_t close = first + 1;
            while (close < count && !isCharacter(characters[close], '"'))
                ++close;
            // Nothing is escaped, so a name may hold quotes itself ("the "final" cut.pdf", even
            // ""quoted" name"): each later quote, as far as a path can reach, is tried as the
            // closing one while the text up to it names nothing. The first quote closes a
            // mention that names nothing at all; right after the opening one, it closes none.
            const bool closes = close < count && close > first + 1;
            std::optional<fs::path> resolved;
            if (closes)
                resolved = resolve(joined(characters, first + 1, close), folders);
            std::size_t closing = close;
            std::size_t reach = 0;
            for (std::size_t later = close + 1; !resolved && later < count && reach < pathReach;
                 ++later) {
                reach += characters[later].size();
                if (!isCharacter(characters[later], '"'))
                    continue;
                resolved = resolve(joined(characters, first + 1, later), folders);
                if (resolved)
                    closing = later;
            }
            if (resolved)
                named.push_back(std::move(*resolved));
            if (resolved || closes) {
                i = closing + 1;
                continue;
            }
        }
        std::size_t end = first;
        while (end < count && !isWhitespaceCharacter(characters[end]))
            ++end;
        i = end;
        // Only the end is trimmed: a path may well begin with "." (".gitignore", "./x", "../x").
        const std::size_t start = first;
        while (end > start && isTrailingPunctuation(characters[end - 1]))
            --end;
        // "@" and punctuation alone would otherwise name the project folder itself.
        if (start < end)
            if (std::optional<fs::path> resolved = resolve(joined(characters, start, end), folders))
                named.push_back(std::move(*resolved));
    }
    return named;
}

std::string lastComponent(const fs::path& path)
{
    const fs::path named = withoutTrailingSeparator(path);
    return named.has_filename() ? named.filename().string() : named.string();
}

} // namespace

std::string Mentions::reference(std::string_view path)
{
    // Unquoted, punctuation at the end would be read as written after the mention, not in it.
    // A project file or folder named "~" is written as "./~": alone, "~" means the home folder.
    const std::string written = isHomePath(path) ? "./" + std::string(path) : std::string(path);
    const bool spaced = !keepingCodePoints(path, isWhitespaceOrNewline).empty() ||
                        (!path.empty() && isTrailingPunctuation(path.substr(path.size() - 1)));
    return spaced ? "@\"" + written + "\"" : "@" + written;
}

std::vector<ContentBlock> Mentions::blocks(std::string_view text,
                                           const std::vector<fs::path>& folders)
{
    std::vector<ContentBlock> blocks{ContentBlock::text(std::string(text))};
    // Compared without a trailing "/": "@data" and "@data/" name the same folder.
    std::vector<std::string> linked;
    for (const fs::path& path : namedIn(text, folders)) {
        std::string named = withoutTrailingSeparator(path).string();
        if (std::find(linked.begin(), linked.end(), named) != linked.end())
            continue;
        linked.push_back(std::move(named));
        blocks.push_back(ContentBlock::resourceLink(fileURL(path.string()), lastComponent(path)));
    }
    return blocks;
}

} // namespace tollin
