#include "PaperFiles.h"

#include "Files.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr char kPDFMarker[] = "%PDF-";
constexpr size_t kPDFMarkerLength = sizeof kPDFMarker - 1;
constexpr std::string_view kEndMarker = "%%EOF";
// How far from its end a complete PDF has its end marker: what readers look through, with room
// for the line ends and padding some writers put after it.
constexpr off_t kEndMarkerReach = 1024;

// Creates the folder with every missing folder above it; returns those it made, deepest first.
std::vector<fs::path> createFolders(const fs::path& folder)
{
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path path = folder; !path.empty() && !fs::exists(path, error);
         path = path.parent_path()) {
        missing.push_back(path);
        if (path == path.parent_path())
            break;
    }
    fs::create_directories(folder);
    return missing;
}

// Removes the folders again, each only when it is still empty: another download may have put a
// file there meanwhile.
void removeEmptyFolders(const std::vector<fs::path>& folders)
{
    for (const fs::path& folder : folders)
        ::rmdir(folder.c_str());
}

// Flushes the file to the disk, so that the rename never leaves an empty file after a crash.
void syncToDisk(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw fs::filesystem_error("could not open", file,
                                   std::error_code(errno, std::generic_category()));
    int error = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (error != 0)
        throw fs::filesystem_error("could not write", file,
                                   std::error_code(error, std::generic_category()));
}

// Whether the file's last kilobyte holds "%%EOF", as every complete PDF's does: a download cut
// short has none.
bool endsLikePDF(const fs::path& file)
{
    int fd = openRegularFile(file);
    if (fd < 0)
        return false;
    std::string tail;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size >= 0 && ::lseek(fd, std::max<off_t>(0, size - kEndMarkerReach), SEEK_SET) >= 0)
        tail = readToEnd(fd, static_cast<size_t>(kEndMarkerReach));
    ::close(fd);
    return tail.find(kEndMarker) != std::string::npos;
}

// Why an answer of this status, not 200, brought no PDF.
PaperFileError::Kind failureOfStatus(long status)
{
    using Kind = PaperFileError::Kind;
    if (status == 401 || status == 403)
        return Kind::refused;
    if (status == 404 || status == 410)
        return Kind::gone;
    if (status == 429 || (status >= 500 && status <= 599))
        return Kind::unavailable;
    return Kind::unreachable;
}

} // namespace

std::string_view PaperFileError::description() const
{
    switch (m_kind) {
    case Kind::noPDF:
        return "This paper has no open-access PDF. Open it in the browser to read it there.";
    case Kind::notAPDF:
        return "The PDF link answered with a web page, not a PDF. Open it in the browser to read "
               "it there.";
    case Kind::unreachable:
        return "The PDF did not download. Check the connection and try again.";
    case Kind::notSaved:
        return "The PDF could not be saved on this computer. Check that the disk has room and "
               "try again.";
    case Kind::refused:
        return "The PDF's site refused the download; it may ask for a sign-in or a subscription. "
               "Open it in the browser to read it there.";
    case Kind::gone:
        return "The PDF is no longer at its link. Open the paper in the browser to find it there.";
    case Kind::unavailable:
        return "The PDF's site is busy or down just now. Try again later.";
    case Kind::tooLarge:
        return "The PDF is too large for Tollin to keep. Open it in the browser to read it there.";
    }
    return {};
}

const char* PaperFileError::what() const noexcept
{
    // Every description is a string literal, so it ends in a NUL.
    return description().data();
}

PaperFiles PaperFiles::forDatabase(const fs::path& database)
{
    return PaperFiles(database.parent_path() / "Papers", HTTPClient());
}

PaperFiles::PaperFiles(fs::path folder, HTTPClient session, std::int64_t limit)
    : m_folder(std::move(folder)), m_session(std::move(session)), m_sizeLimit(limit)
{
}

fs::path PaperFiles::file(const Paper& paper) const
{
    std::string name = keepingCodePoints(paper.id, &isLetterMarkOrNumber);
    if (name.empty())
        name = "paper";
    return m_folder / (name + ".pdf");
}

std::optional<fs::path> PaperFiles::localFile(const Paper& paper) const
{
    fs::path path = file(paper);
    std::error_code error;
    if (fs::exists(path, error))
        return path;
    return std::nullopt;
}

std::optional<fs::path> PaperFiles::keptPDF(const Paper& paper) const
{
    fs::path path = file(paper);
    if (looksLikePDF(path))
        return path;
    return std::nullopt;
}

fs::path PaperFiles::download(const Paper& paper, const CancelToken& cancel) const
{
    return waitFor<fs::path>(
        [&](OutcomeHandler<fs::path> done) { download(paper, cancel, std::move(done)); });
}

void PaperFiles::download(const Paper& paper, const CancelToken& cancel,
                          OutcomeHandler<fs::path> done) const
{
    if (auto kept = keptPDF(paper)) {
        done(Outcome<fs::path>::success(*kept));
        return;
    }
    if (auto existing = localFile(paper)) {
        // A kept file that is no PDF (cut short, or a page saved by hand) would fail every later
        // reading; it is kept aside, never deleted, and the paper is fetched again.
        try {
            moveAsideUnreadable(*existing);
        } catch (const fs::filesystem_error& error) {
            // Another download may have moved or replaced it meanwhile.
            if (error.code() != std::errc::no_such_file_or_directory) {
                done(Outcome<fs::path>::currentFailure());
                return;
            }
            if (auto kept = keptPDF(paper)) {
                done(Outcome<fs::path>::success(*kept));
                return;
            }
        }
    }
    if (!paper.pdfURL) {
        done(Outcome<fs::path>::failure(
            std::make_exception_ptr(PaperFileError(PaperFileError::Kind::noPDF))));
        return;
    }

    // The body goes to a temporary file in the papers folder and reaches the paper's name by one
    // rename, which replaces an earlier file only once the new one is complete and checked.
    // Folders made for it go again when the download fails, so a failure leaves the disk as it
    // was.
    const fs::path target = file(paper);
    std::vector<fs::path> madeFolders;
    fs::path temporary;
    auto undo = [](const fs::path& temporary, const std::vector<fs::path>& madeFolders) {
        if (!temporary.empty())
            removeFileIfPresent(temporary);
        removeEmptyFolders(madeFolders);
    };
    HTTPRequest request{*paper.pdfURL, {{"User-Agent", std::string(userAgent)}}, timeout};
    request.bodyLimit = m_sizeLimit;
    // Publishers' sites often set a cookie and send the client round again before the PDF.
    request.keepsCookies = true;
    try {
        madeFolders = createFolders(m_folder);
        ::close(createTemporaryFileBeside(target, temporary));
    } catch (...) {
        undo(temporary, madeFolders);
        done(Outcome<fs::path>::currentFailure());
        return;
    }
    auto downloaded = [target, temporary, madeFolders, undo,
                       done = std::move(done)](Outcome<long> transfer) {
        done(outcomeOf<fs::path>([&] {
            try {
                long status = 0;
                try {
                    status = transfer.value();
                } catch (const HTTPFileError&) {
                    throw PaperFileError(PaperFileError::Kind::notSaved);
                } catch (const HTTPBodyTooLargeError& error) {
                    // A long page with a refusal says what the status says.
                    throw PaperFileError(error.status() == 200 ? PaperFileError::Kind::tooLarge
                                                               : failureOfStatus(error.status()));
                } catch (const HTTPTransferError&) {
                    throw PaperFileError(PaperFileError::Kind::unreachable);
                }
                if (status != 200)
                    throw PaperFileError(failureOfStatus(status));
                if (!looksLikePDF(temporary))
                    throw PaperFileError(PaperFileError::Kind::notAPDF);
                // A body that ends where the connection closed, or at a Content-Length shorter
                // than the file, arrives without an error: only its missing end tells.
                if (!endsLikePDF(temporary))
                    throw PaperFileError(PaperFileError::Kind::unreachable);
                try {
                    syncToDisk(temporary);
                } catch (const fs::filesystem_error&) {
                    // The disk may find it full only now, when what it was promised is written.
                    throw PaperFileError(PaperFileError::Kind::notSaved);
                }
                if (::rename(temporary.c_str(), target.c_str()) != 0)
                    throw fs::filesystem_error("could not move", temporary, target,
                                               std::error_code(errno, std::generic_category()));
            } catch (...) {
                undo(temporary, madeFolders);
                throw;
            }
            return target;
        }));
    };
    m_session.download(request, temporary, cancel, std::move(downloaded));
}

bool PaperFiles::looksLikePDF(const fs::path& file)
{
    // Only a regular file: opening a FIFO left at a paper's name would wait for a writer for ever.
    int fd = openRegularFile(file);
    if (fd < 0)
        return false;
    const std::string head = readToEnd(fd, kPDFMarkerLength);
    ::close(fd);
    return head.starts_with(kPDFMarker);
}

} // namespace tollin
