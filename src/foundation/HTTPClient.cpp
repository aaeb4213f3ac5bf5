#include "HTTPClient.h"

#include <cstdio>
#include <functional>
#include <memory>

#include <curl/curl.h>

namespace tollin {

namespace {

using BodySink = std::function<bool(const char* data, size_t size)>;

void initializeCurlOnce()
{
    // curl_global_init may not run while another thread uses libcurl; a function-local static
    // runs it exactly once before the first transfer.
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialized != CURLE_OK)
        throw HTTPTransferError("could not initialize libcurl");
}

size_t writeBody(char* data, size_t size, size_t count, void* context)
{
    const auto& sink = *static_cast<const BodySink*>(context);
    size_t bytes = size * count;
    // Anything short of the whole chunk makes libcurl end the transfer with a write error.
    return sink(data, bytes) ? bytes : 0;
}

int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // libcurl calls this at least once a second, also while no byte arrives.
    return static_cast<const CancelToken*>(context)->isCancelled() ? 1 : 0;
}

long perform(const HTTPRequest& request, const CancelToken& cancel, const BodySink& sink)
{
    initializeCurlOnce();
    if (cancel.isCancelled())
        throw CancelledError();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle)
        throw HTTPTransferError("could not start a transfer");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                       &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        curl_slist* appended = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (!appended)
            throw HTTPTransferError("could not add a header");
        headers.release();
        headers.reset(appended);
    }

    CURL* curl = handle.get();
    const long idleSeconds = static_cast<long>(request.idleTimeout.count());
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl can decode
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // An idle time-out rather than a total one: fewer than one byte a second for that long.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancel);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_ABORTED_BY_CALLBACK || (code != CURLE_OK && cancel.isCancelled()))
        throw CancelledError();
    if (code != CURLE_OK)
        throw HTTPTransferError(errorText[0] ? errorText : curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace

HTTPResponse HTTPClient::get(const HTTPRequest& request, const CancelToken& cancel) const
{
    HTTPResponse response;
    BodySink sink = [&response](const char* data, size_t size) {
        response.body.append(data, size);
        return true;
    };
    response.status = perform(request, cancel, sink);
    return response;
}

long HTTPClient::download(const HTTPRequest& request, const std::filesystem::path& file,
                          const CancelToken& cancel) const
{
    std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(std::fopen(file.c_str(), "wb"),
                                                              &std::fclose);
    if (!stream)
        throw HTTPTransferError("could not open the file for the body");
    BodySink sink = [&stream](const char* data, size_t size) {
        return std::fwrite(data, 1, size, stream.get()) == size;
    };
    long status = perform(request, cancel, sink);
    if (std::fclose(stream.release()) != 0)
        throw HTTPTransferError("could not write the body to the file");
    return status;
}

} // namespace tollin
