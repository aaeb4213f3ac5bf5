#include "HTTPClient.h"

#include "Log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tollin {

namespace {

constexpr Logger kLog("network");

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
    CURLM* (*multiInit)();
    CURLMcode (*multiCleanup)(CURLM* multi);
    CURLMcode (*multiAddHandle)(CURLM* multi, CURL* handle);
    CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* handle);
    CURLMcode (*multiPerform)(CURLM* multi, int* running);
    CURLMcode (*multiPoll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeout,
                           int* ready);
    CURLMcode (*multiWakeup)(CURLM* multi);
    CURLMsg* (*multiInfoRead)(CURLM* multi, int* left);
    const char* (*multiStrerror)(CURLMcode code);
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// OpenSSL, libcurl's TLS library here, frees its state from an exit handler by default. A worker
// thread that made a transfer keeps a part of that state, which it frees as it ends; a thread
// pool's thread may still be ending while the process exits, and then the part is freed twice
// and the process aborts as it quits. Asked before its first use, OpenSSL leaves its state alone
// at exit, and each thread frees its own part whenever it ends. Nothing to do for another TLS
// library.
void keepTLSStateUntilTheProcessEnds()
{
    constexpr std::uint64_t kNoExitHandler = 0x00080000; // OPENSSL_INIT_NO_ATEXIT
    for (const char* name : {"libcrypto.so.3", "libcrypto.so.1.1"}) {
        void* crypto = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (!crypto)
            continue;
        int (*initialise)(std::uint64_t options, const void* settings) = nullptr;
        if (resolve(crypto, "OPENSSL_init_crypto", initialise) &&
            initialise(kNoExitHandler, nullptr) != 1)
            kLog.error("OpenSSL would not start without its exit handler");
        ::dlclose(crypto); // libcurl keeps it loaded
        return;
    }
}

// The loaded library, initialised once; none when it cannot be loaded.
const Curl* loadCurl()
{
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    keepTLSStateUntilTheProcessEnds();
    static Curl curl;
    bool complete = resolve(library, "curl_global_init", curl.globalInit) &&
                    resolve(library, "curl_easy_init", curl.easyInit) &&
                    resolve(library, "curl_easy_setopt", curl.easySetopt) &&
                    resolve(library, "curl_easy_perform", curl.easyPerform) &&
                    resolve(library, "curl_easy_getinfo", curl.easyGetinfo) &&
                    resolve(library, "curl_easy_cleanup", curl.easyCleanup) &&
                    resolve(library, "curl_easy_strerror", curl.easyStrerror) &&
                    resolve(library, "curl_slist_append", curl.slistAppend) &&
                    resolve(library, "curl_slist_free_all", curl.slistFreeAll) &&
                    resolve(library, "curl_multi_init", curl.multiInit) &&
                    resolve(library, "curl_multi_cleanup", curl.multiCleanup) &&
                    resolve(library, "curl_multi_add_handle", curl.multiAddHandle) &&
                    resolve(library, "curl_multi_remove_handle", curl.multiRemoveHandle) &&
                    resolve(library, "curl_multi_perform", curl.multiPerform) &&
                    resolve(library, "curl_multi_poll", curl.multiPoll) &&
                    resolve(library, "curl_multi_wakeup", curl.multiWakeup) &&
                    resolve(library, "curl_multi_info_read", curl.multiInfoRead) &&
                    resolve(library, "curl_multi_strerror", curl.multiStrerror);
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

// The largest body limit for which a long body is reserved whole.
constexpr std::int64_t kReservedLimit = 64 * 1024 * 1024;
// The part of a body that grows as any string does before the whole limit is reserved. Most
// bodies end within it and never pay for the mapping of a large block (and its first page,
// which the kernel clears whole when it is a huge one) on the network thread.
constexpr size_t kGrowingPart = 1024 * 1024;

// The longest the network thread sleeps between looks at its transfers: a cancelled token is
// noticed within it.
constexpr int kNetworkTick = 250; // milliseconds

size_t writeBody(char* data, size_t size, size_t count, void* context);
int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// libcurl makes its connections' sockets without close-on-exec. A child that another thread
// starts meanwhile and that does not close what it inherits (the browser a link opens) would
// hold the connection open, past our end of it, for as long as it runs.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address)
{
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// One transfer with all that libcurl reads from while it runs; it stays in one place until the
// transfer is over.
struct Transfer {
    HTTPRequest request;
    CancelToken cancel;
    BodySink write; // the caller's, given the bytes within the limit
    std::optional<std::string> post;
    // Called once the transfer is over, with the status or the error.
    std::function<void(Outcome<long>)> finished;

    std::int64_t taken = 0;
    bool tooLarge = false;
    char errorText[CURL_ERROR_SIZE] = "";
    std::unique_ptr<CURL, void (*)(CURL*)> handle{nullptr, nullptr};
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers{nullptr, nullptr};

    Transfer(const HTTPRequest& given, const CancelToken& token, BodySink sink,
             const std::string* body = nullptr)
        : request(given), cancel(token), write(std::move(sink))
    {
        if (body)
            post = *body;
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The limit is kept where the body is read, so that no caller can hold more than it allows.
    bool take(const char* data, size_t size)
    {
        if (static_cast<std::int64_t>(size) > request.bodyLimit - taken) {
            tooLarge = true;
            return false;
        }
        taken += static_cast<std::int64_t>(size);
        return write(data, size);
    }
};

size_t writeBody(char* data, size_t size, size_t count, void* context)
{
    size_t bytes = size * count;
    // Anything short of the whole chunk makes libcurl end the transfer with a write error.
    return static_cast<Transfer*>(context)->take(data, bytes) ? bytes : 0;
}

int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // libcurl calls this at least once a second, also while no byte arrives.
    return static_cast<const CancelToken*>(context)->isCancelled() ? 1 : 0;
}

// Makes the transfer's handle ready to run. Throws HTTPTransferError, CancelledError.
void prepare(const Curl& api, Transfer& transfer)
{
    if (transfer.cancel.isCancelled())
        throw CancelledError();
    const HTTPRequest& request = transfer.request;
    transfer.handle = {api.easyInit(), api.easyCleanup};
    if (!transfer.handle)
        throw HTTPTransferError("could not start a transfer");
    transfer.headers = {nullptr, api.slistFreeAll};
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers)
        lines.push_back(name + ": " + value);
    // Without it libcurl holds a larger body back for a second, waiting for "100 Continue"; a
    // name with nothing after the colon removes the header.
    if (transfer.post)
        lines.emplace_back("Expect:");
    for (const std::string& line : lines) {
        curl_slist* appended = api.slistAppend(transfer.headers.get(), line.c_str());
        if (!appended)
            throw HTTPTransferError("could not add a header");
        transfer.headers.release();
        transfer.headers.reset(appended);
    }

    CURL* curl = transfer.handle.get();
    const long idleSeconds = static_cast<long>(request.idleTimeout.count());
    api.easySetopt(curl, CURLOPT_URL, request.url.c_str());
    if (transfer.post) {
        api.easySetopt(curl, CURLOPT_POST, 1L);
        api.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(transfer.post->size()));
        api.easySetopt(curl, CURLOPT_POSTFIELDS, transfer.post->data());
        // A redirect sends the same request on: never a GET that drops the body on the way.
        api.easySetopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    } else {
        api.easySetopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // Only http and https, also on redirects: a libcurl that cannot promise that is not used.
    if (api.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        api.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
        throw HTTPTransferError("this libcurl cannot limit transfers to http and https");
    api.easySetopt(curl, CURLOPT_FOLLOWLOCATION, request.followsRedirects ? 1L : 0L);
    api.easySetopt(curl, CURLOPT_MAXREDIRS, 16L);
    // An empty file name starts the handle's own cookie store, read from no file; it goes with
    // the handle when the transfer ends.
    if (request.keepsCookies)
        api.easySetopt(curl, CURLOPT_COOKIEFILE, "");
    api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(curl, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    api.easySetopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl can decode
    api.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // An idle time-out rather than a total one: fewer than one byte a second for that long.
    api.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    api.easySetopt(curl, CURLOPT_HTTPHEADER, transfer.headers.get());
    api.easySetopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
    api.easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    api.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancelled);
    api.easySetopt(curl, CURLOPT_XFERINFODATA, &transfer.cancel);
    api.easySetopt(curl, CURLOPT_ERRORBUFFER, transfer.errorText);
    // An announced length over the limit ends the transfer before the body is read. A body
    // that is encoded (gzip) is announced by its encoded length, so the sink still counts.
    api.easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.bodyLimit));
}

// The status of a transfer that ended with the code. Throws HTTPTransferError, CancelledError.
long statusAfter(const Curl& api, Transfer& transfer, CURLcode code)
{
    CURL* curl = transfer.handle.get();
    if (code == CURLE_ABORTED_BY_CALLBACK || (code != CURLE_OK && transfer.cancel.isCancelled()))
        throw CancelledError();
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        long status = 0;
        api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        throw HTTPBodyTooLargeError(status);
    }
    if (code != CURLE_OK)
        throw HTTPTransferError(transfer.errorText[0] ? transfer.errorText
                                                      : api.easyStrerror(code));
    long status = 0;
    api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// `post`: the body of a POST; none for a GET.
long perform(const HTTPRequest& request, const CancelToken& cancel, BodySink write,
             const std::string* post = nullptr)
{
    const Curl& api = curlLibrary();
    Transfer transfer(request, cancel, std::move(write), post);
    prepare(api, transfer);
    return statusAfter(api, transfer, api.easyPerform(transfer.handle.get()));
}

// The transfers with a completion, all driven by one thread through libcurl's multi interface.
// It lives as long as the process: a transfer may still run while the process ends.
class Network {
public:
    static Network& shared()
    {
        static Network* network = new Network;
        return *network;
    }

    // Hands the prepared transfer to the network thread, starting it first when needed.
    // Throws HTTPTransferError when the thread cannot run.
    void add(std::unique_ptr<Transfer>&& transfer)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_multi) {
                m_api = &curlLibrary();
                m_multi = m_api->multiInit();
                if (!m_multi)
                    throw HTTPTransferError("could not start the network");
                try {
                    std::thread([this] { runUntilEnd(); }).detach();
                } catch (const std::system_error&) {
                    // No thread drives it: the next transfer tries again rather than waiting
                    // for one that never comes.
                    m_api->multiCleanup(std::exchange(m_multi, nullptr));
                    throw HTTPTransferError("could not start the network");
                }
                m_threads = 1;
            }
            m_incoming.push_back(std::move(transfer));
        }
        m_api->multiWakeup(m_multi);
    }

    std::size_t threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    void runUntilEnd()
    {
        std::map<CURL*, std::unique_ptr<Transfer>> running;
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            {
                std::lock_guard lock(m_mutex);
                incoming.swap(m_incoming);
            }
            for (auto& transfer : incoming) {
                CURL* handle = transfer->handle.get();
                CURLMcode code = m_api->multiAddHandle(m_multi, handle);
                if (code != CURLM_OK) {
                    finish(*transfer, Outcome<long>::failure(std::make_exception_ptr(
                                          HTTPTransferError(m_api->multiStrerror(code)))));
                    continue;
                }
                running.emplace(handle, std::move(transfer));
            }
            int active = 0;
            m_api->multiPerform(m_multi, &active);
            int left = 0;
            while (CURLMsg* message = m_api->multiInfoRead(m_multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                CURL* handle = message->easy_handle;
                const CURLcode result = message->data.result;
                auto found = running.find(handle);
                m_api->multiRemoveHandle(m_multi, handle);
                if (found == running.end())
                    continue;
                std::unique_ptr<Transfer> transfer = std::move(found->second);
                running.erase(found);
                Outcome<long> outcome = Outcome<long>::success(0);
                try {
                    outcome = Outcome<long>::success(statusAfter(*m_api, *transfer, result));
                } catch (...) {
                    outcome = Outcome<long>::currentFailure();
                }
                finish(*transfer, std::move(outcome));
            }
            m_api->multiPoll(m_multi, nullptr, 0, kNetworkTick, nullptr);
        }
    }

    static void finish(Transfer& transfer, Outcome<long> outcome)
    {
        try {
            transfer.finished(std::move(outcome));
        } catch (const std::exception& error) {
            kLog.error("a completion failed: {}", error.what());
        }
    }

    std::mutex m_mutex;
    const Curl* m_api = nullptr;
    CURLM* m_multi = nullptr;
    std::vector<std::unique_ptr<Transfer>> m_incoming;
    std::size_t m_threads = 0;
};

// Prepares the transfer and hands it to the network; a transfer that cannot start completes at
// once with its error.
void start(std::unique_ptr<Transfer> transfer)
{
    try {
        prepare(curlLibrary(), *transfer);
        Network::shared().add(std::move(transfer));
    } catch (...) {
        transfer->finished(Outcome<long>::currentFailure());
    }
}

} // namespace

namespace {

// The sink of a GET that keeps the body in the answer. Under a modest limit, a body that grows
// past its first part gets the whole limit reserved at once: only the pages written become
// memory, and no doubling ever holds an old and a new copy of a long body.
BodySink keepingBody(HTTPResponse& response, std::int64_t limit)
{
    return [&response, limit](const char* data, size_t size) {
        const auto whole = static_cast<size_t>(limit);
        if (limit <= kReservedLimit && response.body.size() + size > kGrowingPart &&
            response.body.capacity() < whole)
            response.body.reserve(whole);
        response.body.append(data, size);
        return true;
    };
}

// The file a download writes the body to, with the error of its first write that failed.
struct BodyFile {
    std::FILE* stream = nullptr;
    int error = 0;

    explicit BodyFile(const std::filesystem::path& file)
        // "e": closed on exec, so that no child started meanwhile holds the file.
        : stream(std::fopen(file.c_str(), "wbe"))
    {
        if (!stream)
            throw HTTPFileError(std::error_code(errno, std::generic_category()));
    }
    ~BodyFile() { close(); }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    BodySink sink()
    {
        return [this](const char* data, size_t size) {
            if (std::fwrite(data, 1, size, stream) == size)
                return true;
            keepError();
            return false;
        };
    }

    // Closes the file; what it still held is written then, and may fail as any write.
    void close()
    {
        if (stream && std::fclose(stream) != 0)
            keepError();
        stream = nullptr;
    }

    // The first failure counts; one that set no error number is still one.
    void keepError()
    {
        if (error == 0)
            error = errno != 0 ? errno : EIO;
    }

    // The transfer's outcome once the file is closed: a body the file did not take fails the
    // download whatever the transfer says, unless it was cancelled, which the caller asked for.
    Outcome<long> outcome(Outcome<long> transfer)
    {
        close();
        if (error == 0)
            return transfer;
        if (!transfer.succeeded()) {
            try {
                std::rethrow_exception(transfer.error());
            } catch (const CancelledError&) {
                return transfer;
            } catch (...) {
            }
        }
        return Outcome<long>::failure(std::make_exception_ptr(
            HTTPFileError(std::error_code(error, std::generic_category()))));
    }
};

} // namespace

HTTPResponse HTTPClient::get(const HTTPRequest& request, const CancelToken& cancel) const
{
    HTTPResponse response;
    response.status = perform(request, cancel, keepingBody(response, request.bodyLimit));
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
    BodyFile body(file);
    return body.outcome(outcomeOf<long>([&] { return perform(request, cancel, body.sink()); }))
        .value();
}

void HTTPClient::get(const HTTPRequest& request, const CancelToken& cancel,
                     OutcomeHandler<HTTPResponse> done) const
{
    // The answer lives with the transfer's completion, which the transfer keeps until it ends.
    auto response = std::make_shared<HTTPResponse>();
    auto transfer = std::make_unique<Transfer>(request, cancel,
                                               keepingBody(*response, request.bodyLimit));
    transfer->finished = [response, done = std::move(done)](Outcome<long> outcome) {
        if (!outcome.succeeded()) {
            done(Outcome<HTTPResponse>::failure(outcome.error()));
            return;
        }
        response->status = outcome.value();
        done(Outcome<HTTPResponse>::success(std::move(*response)));
    };
    start(std::move(transfer));
}

void HTTPClient::download(const HTTPRequest& request, const std::filesystem::path& file,
                          const CancelToken& cancel, OutcomeHandler<long> done) const
{
    std::shared_ptr<BodyFile> body;
    try {
        body = std::make_shared<BodyFile>(file);
    } catch (...) {
        done(Outcome<long>::currentFailure());
        return;
    }
    auto transfer = std::make_unique<Transfer>(request, cancel, body->sink());
    transfer->finished = [body, done = std::move(done)](Outcome<long> outcome) {
        // The file is closed before the completion hears of it, whatever happened.
        done(body->outcome(std::move(outcome)));
    };
    start(std::move(transfer));
}

std::size_t HTTPClient::networkThreads()
{
    return Network::shared().threads();
}

} // namespace tollin
