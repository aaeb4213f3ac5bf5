#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Cancellation.h"
#include "HTTPClient.h"
#include "Paper.h"

namespace tollin {

// How a PDF download failed, with the sentence the person reads and the agents are given.
class PaperFileError : public std::exception {
public:
    // notSaved: the PDF arrived, or was arriving, but this computer could not keep it (a full
    // disk, a limit on the size of files). The site of the PDF answered, but with no PDF:
    // refused (401, 403: a sign-in or a paywall), gone (404, 410), unavailable (429 or a server
    // error: for now), tooLarge (a PDF longer than the limit). Any other status, and a transfer
    // that failed or was cut short, is unreachable.
    enum class Kind { noPDF, notAPDF, unreachable, notSaved, refused, gone, unavailable, tooLarge };

    explicit PaperFileError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    std::string_view description() const;
    const char* what() const noexcept override;

    bool operator==(const PaperFileError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Where the PDF of a paper is kept, and its download from the paper's open-access link. The
// papers folder is shared by the application and the tool. A paper's file is either absent or a
// complete file that passed the PDF test when it was written: it starts with "%PDF-", and a
// download also has "%%EOF" in its last kilobyte, as a PDF that was not cut short has.
class PaperFiles {
public:
    static constexpr std::string_view userAgent = "VandrelTollin/0.1 (macOS)";
    // Nothing arriving for this long fails a download; a long one that keeps arriving goes on.
    static constexpr std::chrono::seconds timeout{60};
    // The largest PDF kept, in bytes; a longer answer fails as tooLarge, and what was written of
    // it is removed.
    static constexpr std::int64_t sizeLimit = 512LL * 1024 * 1024;

    // The folder "Papers" beside the database file.
    static PaperFiles forDatabase(const std::filesystem::path& database);

    PaperFiles(std::filesystem::path folder, HTTPClient session,
               std::int64_t limit = sizeLimit);

    const std::filesystem::path& folder() const { return m_folder; }

    // The paper's file, whether it exists or not: the letters, marks and numbers of its id, or
    // "paper" when there are none, followed by ".pdf". Touches nothing.
    std::filesystem::path file(const Paper& paper) const;

    // The paper's file when something exists at its path.
    std::optional<std::filesystem::path> localFile(const Paper& paper) const;

    // The paper's file when it is there and starts like a PDF: the file download() returns
    // without a request. Touches nothing.
    std::optional<std::filesystem::path> keptPDF(const Paper& paper) const;

    // The paper's file, downloaded first when it is not there yet; a file that is there and
    // starts like a PDF is returned without a request. A kept file that does not is moved aside
    // (moveAsideUnreadable) and the paper downloaded again. The folder is created by the first
    // download that succeeds.
    // Throws PaperFileError, CancelledError, or std::filesystem::filesystem_error unchanged.
    std::filesystem::path download(const Paper& paper, const CancelToken& cancel = {}) const;
    // The same through a completion, called exactly once: at once when there is nothing to
    // fetch, else on the network's thread once the transfer is over; no thread waits for it.
    void download(const Paper& paper, const CancelToken& cancel,
                  OutcomeHandler<std::filesystem::path> done) const;

    // Whether the file starts with "%PDF-".
    static bool looksLikePDF(const std::filesystem::path& file);

private:
    std::filesystem::path m_folder;
    HTTPClient m_session;
    std::int64_t m_sizeLimit;
};

} // namespace tollin
