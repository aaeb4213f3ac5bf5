#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Cancellation.h"
#include "HTTPClient.h"
#include "Paper.h"

namespace tollin {

// One page of search results.
struct PaperPage {
    std::vector<Paper> papers; // at most one page, after the merge of duplicate titles
    // Every work that matches, as the service counts them; never fewer than the page's works.
    std::int64_t total = 0;

    bool operator==(const PaperPage&) const = default;
};

// How a search or lookup failed, with the sentence the person reads and the agents are given.
class PaperSearchError : public std::exception {
public:
    enum class Kind { outOfSearches, keyRefused, unreachable, unreadable };

    // `keyed` tells whose searches ran out; it is kept for outOfSearches only.
    explicit PaperSearchError(Kind kind, bool keyed = false);

    Kind kind() const { return m_kind; }
    bool keyed() const { return m_keyed; }
    std::string_view description() const;
    const char* what() const noexcept override;

    bool operator==(const PaperSearchError& other) const { return m_kind == other.m_kind && m_keyed == other.m_keyed; }

private:
    Kind m_kind;
    bool m_keyed;
};

// What callers hold, so that another implementation can stand in for the OpenAlex client. Each
// operation comes in two forms: one blocks its thread, the other answers through a completion.
// Cancelling the token ends them with CancelledError, never with a PaperSearchError.
class PaperSearch {
public:
    virtual ~PaperSearch() = default;

    // The forms with a completion, called exactly once with what the blocking forms below
    // return or throw. These run the blocking form on a thread of their own; a client that can
    // wait without a thread answers from its network instead.
    virtual void startSearch(const std::string& words, const CancelToken& cancel,
                             OutcomeHandler<PaperPage> done) const;
    virtual void startLookup(const std::string& id, const CancelToken& cancel,
                             OutcomeHandler<std::optional<Paper>> done) const;

    // One page of the works whose title or abstract matches the words. A request goes out for
    // every call, also for empty words. Throws PaperSearchError, CancelledError.
    virtual PaperPage search(const std::string& words, const CancelToken& cancel = {}) const = 0;

    // The work with the short id ("W" and digits), or none when the id has another form (then
    // nothing is sent), the service knows no such work, or the work has no title. Throws
    // PaperSearchError, CancelledError.
    virtual std::optional<Paper> paper(const std::string& id,
                                       const CancelToken& cancel = {}) const = 0;
};

// The client of the OpenAlex works service. It keeps no state between calls: no cache, no
// counter, no retry; any number of calls may run at once.
class OpenAlex : public PaperSearch {
public:
    // Asked once before every request, from the calling thread; none means no key.
    using KeySource = std::function<std::optional<std::string>()>;

    // The environment variable the tool reads the key from, and the keyring account under which
    // the application keeps it.
    static constexpr std::string_view keyName = "OPENALEX_API_KEY";
    // The fields asked for with every request.
    static constexpr std::string_view fieldList =
        "id,display_name,publication_year,authorships,primary_location,cited_by_count,doi,"
        "abstract_inverted_index,best_oa_location,locations";
    static constexpr int pageSize = 25;
    // The longest answer read, in bytes: a page of 25 works is a few hundred kilobytes, and a
    // longer answer counts as unreadable rather than being held and decoded whole.
    static constexpr std::int64_t answerLimit = 32 * 1024 * 1024;
    // What the service writes before a work id when it gives the work as a link.
    static constexpr std::string_view workLinkPrefix = "https://openalex.org/";

    // The works address: TOLLIN_OPENALEX_URL when set, else the public service. Read once per
    // process, on first use.
    static const std::string& base();

    OpenAlex(KeySource key, HTTPClient session);

    // The network answers these: no thread waits for it. The completion runs on the network's
    // thread (see HTTPClient).
    void startSearch(const std::string& words, const CancelToken& cancel,
                     OutcomeHandler<PaperPage> done) const override;
    void startLookup(const std::string& id, const CancelToken& cancel,
                     OutcomeHandler<std::optional<Paper>> done) const override;
    PaperPage search(const std::string& words, const CancelToken& cancel = {}) const override;
    std::optional<Paper> paper(const std::string& id,
                               const CancelToken& cancel = {}) const override;

private:
    // Hands `done` the body of a 200 answer, or none for a 404; fails with PaperSearchError,
    // CancelledError.
    void fetch(const std::string& address, bool keyed, const CancelToken& cancel,
               OutcomeHandler<std::optional<std::string>> done) const;

    KeySource m_key;
    HTTPClient m_session;
};

} // namespace tollin
