#include "HTTPClient.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <dlfcn.h>

namespace tollin {

namespace {

// libcurl is loaded on first use rather than linked: with the many libraries it pulls in, linking
// it would add some ten milliseconds to every start of tollin-tools, which agents start for every
// session, while most sessions never fetch anything.
struct Curl {
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* handle);
    CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...);
    void (*easyCleanup)(CURL* handle);
    const char* (*easyStrerror)(CURLcode code);
    curl_slist* (*slistAppend)(curl_slist* list, const char* text);
    void (*slistFreeAll)(curl_slist* list);
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The loaded library, initialised once; none when it cannot be loaded.
const Curl* loadCurl()
{
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static Curl curl;
    bool complete = resolve(library, "curl_global_init", curl.globalInit) &&
                    resolve(library, "curl_easy_init", curl.easyInit) &&
                    resolve(library, "curl_easy_setopt", curl.easySetopt) &&
                    resolve(library, "curl_easy_perform", curl.easyPerform) &&
                    resolve(library, "curl_easy_getinfo", curl.easyGetinfo) &&
                    resolve(library, "curl_easy_cleanup", curl.easyCleanup) &&
                    resolve(library, "curl_easy_strerror", curl.easyStrerror) &&
                    resolve(library, "curl_slist_append", curl.slistAppend) &&
                    resolve(library, "curl_slist_free_all", curl.slistFreeAll);
    // curl_global_init may not run while another thread uses libcurl; this runs exactly once,
    // before the first transfer.
    if (!complete || curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return nullptr;
    return &curl;
}

const Curl& curlLibrary()
{
    static const Curl* loaded = loadCurl();
    if (!loaded)
        throw HTTPTransferError("could not load libcurl");
    return *loaded;
}

using BodySink = std::function<bool(const char* data, size_t size)>;

// The largest body limit for which get() reserves the whole limit up front.
constexpr std::int64_t kReservedLimit = 64 * 1024 * 1024;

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

// `post`: the body of a POST; none for a GET.
long perform(const HTTPRequest& request, const CancelToken& cancel, const BodySink& write,
             const std::string* post = nullptr)
{
    // The limit is kept where the body is read, so that no caller can hold more than it allows.
    std::int64_t taken = 0;
    bool tooLarge = false;
    BodySink sink = [&](const char* data, size_t size) {
        if (static_cast<std::int64_t>(size) > request.bodyLimit - taken) {
            tooLarge = true;
            return false;
        }
        taken += static_cast<std::int64_t>(size);
        return write(data, size);
    };
    const Curl& api = curlLibrary();
    if (cancel.isCancelled())
        throw CancelledError();

    std::unique_ptr<CURL, void (*)(CURL*)> handle(api.easyInit(), api.easyCleanup);
    if (!handle)
        throw HTTPTransferError("could not start a transfer");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, api.slistFreeAll);
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers)
        lines.push_back(name + ": " + value);
    // Without it libcurl holds a larger body back for a second, waiting for "100 Continue"; a
    // name with nothing after the colon removes the header.
    if (post)
        lines.emplace_back("Expect:");
    for (const std::string& line : lines) {
        curl_slist* appended = api.slistAppend(headers.get(), line.c_str());
        if (!appended)
            throw HTTPTransferError("could not add a header");
        headers.release();
        headers.reset(appended);
    }

    CURL* curl = handle.get();
    const long idleSeconds = static_cast<long>(request.idleTimeout.count());
    char errorText[CURL_ERROR_SIZE] = "";
    api.easySetopt(curl, CURLOPT_URL, request.url.c_str());
    if (post) {
        api.easySetopt(curl, CURLOPT_POST, 1L);
        api.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
        api.easySetopt(curl, CURLOPT_POSTFIELDS, post->data());
        // A redirect sends the same request on: never a GET that drops the body on the way.
        api.easySetopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    } else {
        api.easySetopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // Only http and https, also on redirects: a libcurl that cannot promise that is not used.
    if (api.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        api.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
        throw HTTPTransferError("this libcurl cannot limit transfers to http and https");
    api.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.easySetopt(curl, CURLOPT_MAXREDIRS, 16L);
    api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl can decode
    api.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // An idle time-out rather than a total one: fewer than one byte a second for that long.
    api.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    api.easySetopt(curl, CURLOPT_HTTPHEADER, headers.get());
    api.easySetopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
    api.easySetopt(curl, CURLOPT_WRITEDATA, &sink);
    api.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancelled);
    api.easySetopt(curl, CURLOPT_XFERINFODATA, &cancel);
    api.easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // An announced length over the limit ends the transfer before the body is read. A body
    // that is encoded (gzip) is announced by its encoded length, so the sink still counts.
    api.easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.bodyLimit));

    CURLcode code = api.easyPerform(curl);
    if (code == CURLE_ABORTED_BY_CALLBACK || (code != CURLE_OK && cancel.isCancelled()))
        throw CancelledError();
    if (tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        long status = 0;
        api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        throw HTTPBodyTooLargeError(status);
    }
    if (code != CURLE_OK)
        throw HTTPTransferError(errorText[0] ? errorText : api.easyStrerror(code));
    long status = 0;
    api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace

HTTPResponse HTTPClient::get(const HTTPRequest& request, const CancelToken& cancel) const
{
    HTTPResponse response;
    BodySink sink = [&response, &request](const char* data, size_t size) {
        // Under a modest limit the whole of it is reserved at once: only the pages written
        // become memory, and no doubling ever holds an old and a new copy of a long body.
        if (response.body.empty() && request.bodyLimit <= kReservedLimit)
            response.body.reserve(static_cast<size_t>(request.bodyLimit));
        response.body.append(data, size);
        return true;
    };
    response.status = perform(request, cancel, sink);
    return response;
}

HTTPResponse HTTPClient::post(const HTTPRequest& request, const std::string& body,
                              const CancelToken& cancel) const
{
    HTTPResponse response;
    BodySink sink = [&response](const char* data, size_t size) {
        response.body.append(data, size);
        return true;
    };
    response.status = perform(request, cancel, sink, &body);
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
