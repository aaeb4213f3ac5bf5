#pragma once

#include "Cancellation.h"
#include "Outcome.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tollin {

struct HTTPRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers = {}; // name, value
    // The transfer fails when nothing arrives for this long. There is no limit on the whole
    // transfer, so a large file on a slow line still arrives.
    std::chrono::seconds idleTimeout{60};
    // The largest body taken, in bytes, after decoding. A longer one, announced or found so
    // while it arrives, fails the transfer with HTTPBodyTooLargeError before more is read.
    std::int64_t bodyLimit = std::numeric_limits<std::int64_t>::max();
    // Off: a redirect is not followed but is the answer, status and all.
    bool followsRedirects = true;
    // On: a cookie an answer sets is sent again on the redirects that follow it, as a browser
    // does, for sites that set one and send the client round to ask again. Cookies live only as
    // long as the transfer: none is stored, and none is sent on a later call.
    bool keepsCookies = false;
};

struct HTTPResponse {
    long status = 0;
    std::string body;
};

// A transfer that did not complete: an address of another scheme, no connection, TLS, an idle
// time-out, a body cut off, a body that could not be stored.
class HTTPTransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A body longer than the request's limit: the transfer stopped there. The status is the
// answer's, so that a caller that reads bodies only for some statuses can tell.
class HTTPBodyTooLargeError : public HTTPTransferError {
public:
    explicit HTTPBodyTooLargeError(long status)
        : HTTPTransferError("the body is longer than its limit"), m_status(status)
    {
    }
    long status() const { return m_status; }

private:
    long m_status;
};

// A body that could not be written to the file of a download: a full disk, a limit on the size
// of files, a file that could not be opened. The code is the system's.
class HTTPFileError : public HTTPTransferError {
public:
    explicit HTTPFileError(std::error_code code)
        : HTTPTransferError("could not write the body to the file: " + code.message()), m_code(code)
    {}
    std::error_code code() const { return m_code; }

private:
    std::error_code m_code;
};

// The one HTTP client of the system, over libcurl. GET and POST; redirects are followed (a POST
// stays a POST with its body); only http
// and https are spoken, on redirects too, so an address from outside can never make us read a
// local file or another protocol. Every call may be cancelled from any other thread through its
// token. The client holds no state: any number of calls may run at once.
//
// Two forms: the blocking calls hold their own thread for the transfer; the calls that take a
// completion return at once, and their transfers are all driven by one network thread of the
// process, which also runs the completions. A waiting transfer thus costs no thread, however
// many wait; a completion must be short (decode an answer, write a row) and hand anything longer
// to a thread of its own.
class HTTPClient {
public:
    // Starts the transfer and returns; `done` is called exactly once with the answer, or with
    // HTTPTransferError or CancelledError, on the network thread (or at once, on the calling
    // thread, when the transfer cannot even start).
    void get(const HTTPRequest& request, const CancelToken& cancel,
             OutcomeHandler<HTTPResponse> done) const;
    // Streams the body into the file as `download` below does; `done` gets the status.
    void download(const HTTPRequest& request, const std::filesystem::path& file,
                  const CancelToken& cancel, OutcomeHandler<long> done) const;

    // Threads the process runs for transfers with a completion: none before the first one.
    static std::size_t networkThreads();

    // The answer with its whole body. Throws HTTPTransferError, CancelledError.
    HTTPResponse get(const HTTPRequest& request, const CancelToken& cancel = {}) const;
    // Sends the body as it is; the request's headers say what it is. Throws as get does.
    HTTPResponse post(const HTTPRequest& request, const std::string& body,
                      const CancelToken& cancel = {}) const;

    // Streams the body of the answer into the file (created or truncated) and returns the
    // status. Throws HTTPTransferError (HTTPFileError when the file could not take the body),
    // CancelledError; the file may then hold part of a body.
    long download(const HTTPRequest& request, const std::filesystem::path& file,
                  const CancelToken& cancel = {}) const;
};

} // namespace tollin
