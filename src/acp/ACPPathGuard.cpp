#include "ACPPathGuard.h"

#include "Files.h"
#include "JSONRPCConnection.h"
#include "UTF8.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tollin {

namespace {

constexpr std::int64_t kInternalErrorCode = -32603;

JSONRPCError outside()
{
    return JSONRPCError::invalidParams("path is outside the project");
}

JSONRPCError systemFailure(int error)
{
    return JSONRPCError(kInternalErrorCode, std::generic_category().message(error));
}

// A folder, a FIFO, a socket or a device.
JSONRPCError notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return systemFailure(EISDIR);
    return JSONRPCError(kInternalErrorCode, "not a regular file");
}

// The most text one read gives: far more than any agent takes in, and few enough bytes that
// reading them, and the reply that carries them, cannot exhaust the memory of the app.
constexpr std::int64_t kLongestText = 64 * 1024 * 1024;

JSONRPCError tooLarge(std::optional<std::int64_t> size)
{
    if (size)
        return JSONRPCError(kInternalErrorCode, "the file is too large to read whole (" +
                                                    std::to_string(*size) +
                                                    " bytes); read a window of its lines");
    return JSONRPCError(kInternalErrorCode,
                        "the lines asked for are too large to read (more than " +
                            std::to_string(kLongestText) + " bytes)");
}

std::optional<std::string> canonical(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

std::string joined(const std::vector<std::string>& pieces, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path.append("/").append(pieces[i]);
    return path.empty() ? "/" : path;
}

} // namespace

std::filesystem::path guardedPath(const std::string& path, const std::filesystem::path& root)
{
    if (!path.starts_with('/'))
        throw JSONRPCError::invalidParams("path must be absolute");
    // The file system would read the path only as far as a NUL, and name another file.
    if (path.find('\0') != std::string::npos)
        throw JSONRPCError::invalidParams("path holds a NUL character");
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string_view piece(path.data() + start, slash - start);
        if (piece == "..")
            throw outside();
        if (!piece.empty() && piece != ".")
            pieces.emplace_back(piece);
        start = slash + 1;
    }
    auto canonicalRoot = canonical(root.string());
    if (!canonicalRoot)
        throw outside();

    std::size_t existing = pieces.size();
    struct stat info {};
    while (existing > 0 && ::lstat(joined(pieces, existing).c_str(), &info) != 0)
        --existing;
    auto prefix = canonical(joined(pieces, existing));
    if (!prefix)
        throw outside();
    std::string resolved = *prefix == "/" ? std::string() : *prefix;
    for (std::size_t i = existing; i < pieces.size(); ++i)
        resolved.append("/").append(pieces[i]);

    // The root itself is refused, and a root of "/" accepts nothing: no path begins with "//".
    if (!resolved.starts_with(*canonicalRoot + "/"))
        throw outside();
    return resolved;
}

std::string readText(const std::filesystem::path& file, std::optional<std::int64_t> line,
                     std::optional<std::int64_t> limit)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw systemFailure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        throw systemFailure(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw notRegular(info.st_mode);
    }
    const bool whole = !line && !limit;
    if (whole && info.st_size > kLongestText) {
        ::close(fd);
        throw tooLarge(info.st_size);
    }

    // The lines are counted as the file is read, and only the window's are kept: a window of a
    // file of any size holds no more than the window. A carriage return and a line feed are one
    // character, which ends no line.
    std::int64_t first = line && *line > 1 ? *line - 1 : 0;
    std::optional<std::int64_t> end; // none: to the end of the file
    if (limit && *limit <= 0)
        end = first;
    else if (limit && *limit <= INT64_MAX - first)
        end = first + *limit;
    std::string window;
    std::int64_t index = 0; // of the line being read
    char previous = 0;
    char chunk[65536];
    while (!end || index < *end) {
        ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int error = errno;
            ::close(fd);
            throw systemFailure(error);
        }
        if (count == 0)
            break;
        const char* at = chunk;
        const char* stop = chunk + count;
        while (at < stop && (!end || index < *end)) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', stop - at));
            bool ends = feed && (feed > at ? feed[-1] != '\r' : previous != '\r');
            if (index >= first) {
                // A line feed that ends no line is part of the line.
                window.append(at, !feed ? stop : ends ? feed : feed + 1);
                if (window.size() > static_cast<std::size_t>(kLongestText)) {
                    ::close(fd);
                    throw tooLarge(std::nullopt);
                }
            }
            if (!feed) {
                previous = stop[-1];
                break;
            }
            previous = '\n';
            at = feed + 1;
            if (ends) {
                ++index;
                if (index > first && (!end || index < *end))
                    window.push_back('\n');
            }
        }
    }
    ::close(fd);
    if (!isValidUTF8(window))
        throw JSONRPCError(kInternalErrorCode, "the file is not UTF-8 text");
    return window;
}

void writeText(const std::filesystem::path& file, const std::string& text)
{
    struct stat info {};
    bool existed = ::lstat(file.c_str(), &info) == 0;
    if (existed && !S_ISREG(info.st_mode))
        throw notRegular(info.st_mode);
    // The new file takes the old one's place by a rename, which only the folder's permissions
    // govern: a file the person made read-only (or one of another user's) would be replaced all
    // the same. It is refused as a write into it would be.
    if (existed && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
        throw systemFailure(errno);
    // The new file keeps the old one's permissions: an agent that edits a script must not take
    // away its executable bit.
    try {
        writeFileAtomically(file, text);
    } catch (const std::filesystem::filesystem_error& error) {
        throw JSONRPCError(kInternalErrorCode, error.code().message());
    }
}

} // namespace tollin
