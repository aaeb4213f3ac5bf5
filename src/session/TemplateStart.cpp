#include "TemplateStart.h"

#include "Files.h"
#include "Text.h"
#include "UTF8.h"

#include <algorithm>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tollin {

namespace {

// The file's bytes when it is a regular file within the limit. The size is looked at before
// anything is read, and the read itself stops past the limit, so a file that grows meanwhile is
// never taken whole into memory.
std::optional<std::string> startFileBytes(const std::filesystem::path& file)
{
    // Only a regular file: a FIFO of that name would otherwise hold the caller until a writer came.
    struct stat status {};
    int fd = openRegularFile(file, &status);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    if (static_cast<std::size_t>(status.st_size) <= TemplateStart::sizeLimit) {
        std::string read = readToEnd(fd, TemplateStart::sizeLimit);
        if (read.size() <= TemplateStart::sizeLimit)
            bytes = std::move(read);
    }
    ::close(fd);
    return bytes;
}

// Whether the file, its links followed, lies inside the folder (reached through links or not).
bool liesInside(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    std::error_code error;
    const std::filesystem::path resolvedFile = std::filesystem::canonical(file, error);
    if (error)
        return false;
    const std::filesystem::path resolvedFolder = std::filesystem::canonical(folder, error);
    if (error)
        return false;
    auto [inFolder, inFile] = std::mismatch(resolvedFolder.begin(), resolvedFolder.end(),
                                            resolvedFile.begin(), resolvedFile.end());
    return inFolder == resolvedFolder.end() && inFile != resolvedFile.end();
}

// The title of the first line that opens with "#" and a space (as characters, so "#" followed
// by a combining mark does not count), trimmed of spaces; none when that heading is blank.
std::optional<std::string> titleOf(std::string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A file written with CRLF line ends reads line by line like any other.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.substr(0, 2) != "# ")
            continue;
        std::vector<std::string_view> characters = graphemeClusters(line);
        if (characters.size() < 2 || characters[0] != "#" || characters[1] != " ")
            continue;
        std::string_view title = trimmedWhere(line.substr(2), isSpaceSeparatorOrTab);
        if (title.empty())
            return std::nullopt;
        return std::string(title);
    }
    return std::nullopt;
}

} // namespace

std::optional<TemplateStart> TemplateStart::read(const std::filesystem::path& folder)
{
    // Its text goes to the agent unasked: a link out of the project (to a key, say) is no start.
    const std::filesystem::path file = folder / fileName;
    if (!liesInside(file, folder))
        return std::nullopt;
    std::optional<std::string> bytes = startFileBytes(file);
    if (!bytes || !isValidUTF8(*bytes))
        return std::nullopt;
    // The byte order mark some editors put before the first line is no part of the text: it
    // would hide the heading that opens the file.
    std::string_view text = *bytes;
    if (text.starts_with(utf8ByteOrderMark))
        text.remove_prefix(utf8ByteOrderMark.size());
    std::string brief = trimmedWhitespace(text);
    if (brief.empty())
        return std::nullopt;
    std::optional<std::string> title = titleOf(brief);
    return TemplateStart{std::move(title), std::move(brief)};
}

std::string TemplateStart::prompt() const
{
    if (title)
        return "Run the " + *title + " template.";
    return "Run this template.";
}

} // namespace tollin
