#include "Templates.h"

#include "Files.h"
#include "HTTPClient.h"
#include "Paths.h"
#include "Text.h"
#include "URLs.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultArchive =
    "https://codeload.github.com/vandrellabs/tollin-templates/tar.gz/refs/heads/main";

Templates::Failure noSuchTemplate(const std::string& name)
{
    return Templates::Failure("There is no template " + name + ".");
}

Templates::Failure unpackFailure(const std::string& output)
{
    return Templates::Failure("The template could not be unpacked: " + trimmedWhitespace(output));
}

// The URL's scheme in lower case ("https", "file"; schemes ignore letter case), or empty when the
// text has none.
std::string schemeOf(const std::string& url)
{
    static const std::regex scheme("^([A-Za-z][A-Za-z0-9+.-]*):");
    std::smatch match;
    if (std::regex_search(url, match, scheme))
        return lowercased(match[1].str());
    return {};
}

// The path of a file URL ("file:///a/b" or "file://localhost/a/b"), percent-escapes decoded.
std::string filePathOf(const std::string& url)
{
    std::string rest = url.substr(url.find(':') + 1);
    if (rest.rfind("//", 0) == 0) {
        rest.erase(0, 2);
        size_t slash = rest.find('/');
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            path.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

// The path inside the template of an archive path "<top>/<name>/<inside>", or empty when the
// entry lies elsewhere. Refuses paths that could leave the destination.
std::string pathInsideTemplate(const std::string& archivePath, const std::string& name)
{
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= archivePath.size()) {
        size_t slash = archivePath.find('/', start);
        if (slash == std::string::npos)
            slash = archivePath.size();
        std::string component = archivePath.substr(start, slash - start);
        if (!component.empty() && component != ".")
            components.push_back(component);
        start = slash + 1;
    }
    if (components.size() < 3 || components[1] != name || archivePath.front() == '/')
        return {};
    std::string inside;
    for (size_t i = 2; i < components.size(); ++i) {
        if (components[i] == "..")
            throw unpackFailure(archivePath + ": the path leaves the template's folder");
        inside += (inside.empty() ? "" : "/") + components[i];
    }
    return inside;
}

// libarchive leaves its text out for some failures, and an entry's name can be missing too.
std::string errorText(archive* a)
{
    if (const char* text = archive_error_string(a))
        return text;
    if (int code = archive_errno(a); code > 0)
        return std::error_code(code, std::generic_category()).message();
    return "the archive could not be read";
}

// The text of a failure of the system's (opening or reading the archive, making or writing a
// file) names only the step ("Failed to open '...'", "Could not stat ...", "Write failed"): the
// system's reason is added. Data of no format libarchive knows is marked with EILSEQ, whose text
// (a bad multibyte character) says nothing true of an archive: no reason of the system's.
std::string errorTextWithReason(archive* a)
{
    std::string text = errorText(a);
    if (int code = archive_errno(a); code > 0 && code != EILSEQ) {
        std::string reason = std::error_code(code, std::generic_category()).message();
        if (text.find(reason) == std::string::npos)
            text += ": " + reason;
    }
    return text;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchivePointer = std::unique_ptr<archive, ArchiveDeleter>;

// Closes the descriptors of this process that are open on the file. The disk writer leaves the
// file it was writing open when a write failed and padding the file out to its size fails as
// well (a limit on the size of files): freeing the writer does not close it. The descriptor
// would last as long as the process, and hold the room of the file on the disk after the failed
// install removes its folder. Called once the writer is freed: nothing else knows that file.
void closeDescriptorsLeftOn(const fs::path& file)
{
    struct stat wanted {};
    if (::lstat(file.c_str(), &wanted) != 0 || !S_ISREG(wanted.st_mode))
        return;
    std::vector<int> descriptors;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const std::string number = entry.path().filename().string();
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            descriptors.push_back(std::stoi(number));
    }
    for (int descriptor : descriptors) {
        struct stat open {};
        if (::fstat(descriptor, &open) == 0 && S_ISREG(open.st_mode) &&
            open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino)
            ::close(descriptor);
    }
}

void unpack(const fs::path& archivePath, const fs::path& givenFolder, const std::string& name)
{
    // The refusal to write through links is for links the archive makes. Links on the way to the
    // folder are the person's own (a linked home or projects folder), so the entries are written
    // below the folder's resolved path, where only the archive's own links can lie.
    std::error_code resolveError;
    fs::path folder = fs::weakly_canonical(givenFolder, resolveError);
    if (resolveError)
        folder = givenFolder;

    ArchivePointer reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw unpackFailure(errorTextWithReason(reader.get()));

    // Writing to disk reads the process's file mask by setting it to none for a moment, each
    // time it opens the writer and before each entry. Two unpackings at once can overlap those
    // moments so that the later one puts back the none the earlier one set, and every file the
    // application makes afterwards is writable by anyone: one unpacking at a time.
    static std::mutex diskWriting;
    std::lock_guard writing(diskWriting);
    // The file of the entry under way, from its header to its end. Should the unpacking fail
    // there, what the writer left open of it is closed once the writer is freed.
    fs::path current;
    struct CloseLeftOpen {
        const fs::path& file;
        ~CloseLeftOpen()
        {
            if (!file.empty())
                closeDescriptorsLeftOn(file);
        }
    } closeLeftOpen{current};
    // The files are made like any new file of the person's: their file mask applies, and no
    // set-user-ID, set-group-ID or sticky bit of the archive is kept.
    ArchivePointer writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A damaged header (ARCHIVE_RETRY) leaves an entry without a name: a failure, as for tar.
        const char* pathname = status == ARCHIVE_OK || status == ARCHIVE_WARN
                                   ? archive_entry_pathname(entry)
                                   : nullptr;
        if (!pathname)
            throw unpackFailure(errorText(reader.get()));
        std::string inside = pathInsideTemplate(pathname, name);
        if (inside.empty())
            continue;
        archive_entry_set_pathname(entry, (folder / inside).c_str());
        if (const char* target = archive_entry_hardlink(entry)) {
            std::string targetInside = pathInsideTemplate(target, name);
            if (targetInside.empty())
                throw unpackFailure(std::string(target) + ": the link leaves the template's folder");
            archive_entry_set_hardlink(entry, (folder / targetInside).c_str());
        }
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            throw unpackFailure(errorTextWithReason(writer.get()));
        current = folder / inside;
        if (archive_entry_size(entry) > 0) {
            const void* block;
            size_t size;
            la_int64_t offset;
            while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
                   ARCHIVE_OK) {
                // A write that failed comes back as a mere warning, and the file would then be
                // padded out to its size at the end of the entry: a cut-short file is a failure.
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    throw unpackFailure(errorTextWithReason(writer.get()));
            }
            if (status != ARCHIVE_EOF)
                throw unpackFailure(errorText(reader.get()));
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw unpackFailure(errorTextWithReason(writer.get()));
        current.clear();
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw unpackFailure(errorText(writer.get()));
}

bool isEmptyFolder(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    return error || it == fs::directory_iterator();
}

} // namespace

std::string Templates::archiveURL()
{
    auto value = environmentValue("TOLLIN_TEMPLATES_ARCHIVE");
    if (!value)
        return kDefaultArchive;
    if (!schemeOf(*value).empty())
        return *value;
    // An empty value is a path as well, the working folder's, rather than a throw here.
    return fileURL((value->empty() ? fs::current_path() : fs::absolute(*value)).string());
}

void Templates::install(const std::string& name, const fs::path& folder,
                        const std::string& archiveURL, const CancelToken& cancel)
{
    static const std::regex pattern("[a-z0-9][a-z0-9-]*");
    if (!std::regex_match(name, pattern))
        throw noSuchTemplate(name);

    fs::path archivePath;
    bool downloaded = schemeOf(archiveURL) != "file";
    // A downloaded archive is removed however this ends; a local one is never touched.
    struct RemoveDownload {
        const fs::path& path;
        const bool& remove;
        ~RemoveDownload()
        {
            if (remove && !path.empty())
                removeFileIfPresent(path);
        }
    } removeDownload{archivePath, downloaded};

    if (downloaded) {
        int fd = createTemporaryFileBeside(fs::temp_directory_path() / "tollin-templates.tar.gz",
                                           archivePath);
        ::close(fd);
        // The whole collection of templates is a few megabytes; a larger answer is no archive
        // of ours and must not fill the disk.
        HTTPRequest request{archiveURL};
        request.bodyLimit = 256 * 1024 * 1024;
        long status = 0;
        try {
            status = HTTPClient().download(request, archivePath, cancel);
        } catch (const HTTPBodyTooLargeError&) {
            throw Failure("The templates could not be downloaded: the archive is larger than "
                          "256 MB.");
        }
        if (status != 200)
            throw Failure("The templates could not be downloaded: HTTP " + std::to_string(status) +
                          ".");
    } else {
        archivePath = filePathOf(archiveURL);
    }
    if (cancel.isCancelled())
        throw CancelledError();
    unpack(archivePath, folder, name);
    if (isEmptyFolder(folder))
        throw noSuchTemplate(name);
}

} // namespace tollin
