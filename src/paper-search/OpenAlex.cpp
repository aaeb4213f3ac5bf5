/*
 * Turns a search or a single work id into requests to the OpenAlex works address, and the answers
 * into papers or a PaperSearchError. Both start forms read the key, build the query and go through
 * fetch, which sorts the HTTP outcome by status; their completions then decode the body. Errors
 * thrown inside a completion reach the caller as a failed outcome. In OpenAlex the blocking forms
 * wait on the start forms, while the PaperSearch defaults run the blocking forms on a thread, so a
 * client that overrides neither side with real work would call itself in a circle.
 */
#include "OpenAlex.h"

#include <algorithm>

#include "OpenAlexWorks.h"
#include "Paths.h"
#include "URLs.h"

namespace tollin {

namespace {

constexpr const char* kPublicBase = "https://api.openalex.org/works";

// The id goes into the request's path unescaped, so nothing but "W" and ASCII digits may pass:
// "W123" does, while "W", "w123" and "W12/3" do not. The size test comes first because front()
// needs a string that is not empty.
bool isShortWorkId(const std::string& id)
{
    return id.size() >= 2 && id.front() == 'W' &&
           std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void addKey(std::vector<std::pair<std::string, std::string>>& items,
            const std::optional<std::string>& key)
{
    if (key && !key->empty())
        items.emplace_back("api_key", *key);
}

} // namespace

// The flag is dropped for the other kinds, so two errors of such a kind compare equal whatever was
// passed here.
PaperSearchError::PaperSearchError(Kind kind, bool keyed)
    : m_kind(kind), m_keyed(kind == Kind::outOfSearches && keyed)
{
}

std::string_view PaperSearchError::description() const
{
    switch (m_kind) {
    case Kind::outOfSearches:
        return m_keyed ? "This OpenAlex key's searches are used up for today. Search again "
                         "tomorrow."
                       : "OpenAlex's free searches from this network are used up for today. Add "
                         "an OpenAlex key in Settings \u203a Literature, or search again "
                         "tomorrow.";
    case Kind::keyRefused:
        return "OpenAlex refused the key. Check it in Settings \u203a Literature.";
    case Kind::unreachable:
        return "OpenAlex did not answer. Check the connection and search again.";
    case Kind::unreadable:
        return "OpenAlex answered with something Tollin could not read. Search again.";
    }
    // Reached only by a kind without a case above. The data() of this empty view is null, so
    // what() would return null: a new kind needs its own sentence in the switch.
    return {};
}

const char* PaperSearchError::what() const noexcept
{
    // Every description is a string literal, so it ends in a NUL.
    return description().data();
}

const std::string& OpenAlex::base()
{
    // A local static is initialized once even when several threads arrive together; a later change
    // of the variable goes unnoticed.
    static const std::string address = [] {
        std::string value = environmentValue("TOLLIN_OPENALEX_URL").value_or("");
        if (value.empty())
            value = kPublicBase;
        // A lookup appends "/" and the id, so "host/works//" is cut to "host/works". A value of
        // "/" alone stays as it is.
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return value;
    }();
    return address;
}

OpenAlex::OpenAlex(KeySource key, HTTPClient session)
    : m_key(std::move(key)), m_session(std::move(session))
{
}

void PaperSearch::startSearch(const std::string& words, const CancelToken& cancel,
                              OutcomeHandler<PaperPage> done) const
{
    // The words and the token are copied because the caller's references may be gone when the
    // thread runs. The object itself is held by plain pointer and must outlive the call.
    runOnAThread<PaperPage>([this, words, cancel] { return search(words, cancel); },
                            std::move(done));
}

void PaperSearch::startLookup(const std::string& id, const CancelToken& cancel,
                              OutcomeHandler<std::optional<Paper>> done) const
{
    runOnAThread<std::optional<Paper>>([this, id, cancel] { return paper(id, cancel); },
                                       std::move(done));
}

PaperPage OpenAlex::search(const std::string& words, const CancelToken& cancel) const
{
    // Capturing by reference is fine here since this frame stays until the answer is in. Calling
    // it on the network's thread would block the thread that has to deliver that answer.
    return waitFor<PaperPage>(
        [&](OutcomeHandler<PaperPage> done) { startSearch(words, cancel, std::move(done)); });
}

std::optional<Paper> OpenAlex::paper(const std::string& id, const CancelToken& cancel) const
{
    return waitFor<std::optional<Paper>>([&](OutcomeHandler<std::optional<Paper>> done) {
        startLookup(id, cancel, std::move(done));
    });
}

void OpenAlex::startSearch(const std::string& words, const CancelToken& cancel,
                           OutcomeHandler<PaperPage> done) const
{
    std::optional<std::string> key;
    // A key source that throws is answered through the completion, not to the caller; the return
    // keeps the completion from being called a second time.
    try {
        key = m_key();
    } catch (...) {
        done(Outcome<PaperPage>::currentFailure());
        return;
    }
    // In an OpenAlex filter a comma starts another filter and "|" means "or", so both become
    // spaces: "trees|graphs" is searched as "trees graphs".
    std::string cleaned = words;
    std::replace(cleaned.begin(), cleaned.end(), ',', ' ');
    std::replace(cleaned.begin(), cleaned.end(), '|', ' ');

    std::vector<std::pair<std::string, std::string>> items = {
        {"filter", "title_and_abstract.search:" + cleaned},
        {"per_page", std::to_string(pageSize)},
        {"select", std::string(fieldList)},
    };
    addKey(items, key);
    fetch(base() + "?" + queryString(items), key.has_value(), cancel,
          [done = std::move(done)](Outcome<std::optional<std::string>> fetched) {
              done(outcomeOf<PaperPage>([&] {
                  std::optional<std::string>& body = fetched.value();
                  // No body means a 404. A search names no single work, so this says the address
                  // is wrong, not that nothing matched.
                  if (!body)
                      throw PaperSearchError(PaperSearchError::Kind::unreachable);
                  openalex::Response response;
                  try {
                      response = openalex::decodeResponse(*body);
                  } catch (const openalex::Undecodable&) {
                      throw PaperSearchError(PaperSearchError::Kind::unreadable);
                  }
                  // The body is not needed while the papers are made from the works.
                  body.reset();
                  std::vector<Paper> papers;
                  for (const openalex::Work& work : response.results) {
                      if (auto paper = openalex::paperFromWork(work))
                          papers.push_back(std::move(*paper));
                  }
                  // A count below the works the page holds (none, or negative) cannot be
                  // right; the page itself shows there are at least that many.
                  const auto works = static_cast<std::int64_t>(response.results.size());
                  // The floor is the number of works received, not of papers left after skipping
                  // and merging: 3 works with a count of 0 give a total of 3, even if only 2
                  // papers remain.
                  return PaperPage{openalex::mergingDuplicateTitles(papers),
                                   std::max(response.meta.count, works)};
              }));
          });
}

void OpenAlex::startLookup(const std::string& id, const CancelToken& cancel,
                           OutcomeHandler<std::optional<Paper>> done) const
{
    // Answered on the calling thread before this returns, without asking for the key.
    if (!isShortWorkId(id)) {
        done(Outcome<std::optional<Paper>>::success(std::nullopt));
        return;
    }
    std::optional<std::string> key;
    try {
        key = m_key();
    } catch (...) {
        done(Outcome<std::optional<Paper>>::currentFailure());
        return;
    }
    std::vector<std::pair<std::string, std::string>> items = {{"select", std::string(fieldList)}};
    addKey(items, key);
    fetch(base() + "/" + id + "?" + queryString(items), key.has_value(), cancel,
          [done = std::move(done)](Outcome<std::optional<std::string>> fetched) {
              done(outcomeOf<std::optional<Paper>>([&]() -> std::optional<Paper> {
                  std::optional<std::string>& body = fetched.value();
                  // Unlike in a search, a 404 is an ordinary answer here: the service has no such
                  // work.
                  if (!body)
                      return std::nullopt;
                  openalex::Work work;
                  try {
                      work = openalex::decodeWork(*body);
                  } catch (const openalex::Undecodable&) {
                      throw PaperSearchError(PaperSearchError::Kind::unreadable);
                  }
                  // The body is not needed while the paper is made from the work.
                  body.reset();
                  return openalex::paperFromWork(work);
              }));
          });
}

void OpenAlex::fetch(const std::string& address, bool keyed, const CancelToken& cancel,
                     OutcomeHandler<std::optional<std::string>> done) const
{
    HTTPRequest request{address, {}};
    request.bodyLimit = answerLimit;
    m_session.get(request, cancel, [keyed, done = std::move(done)](Outcome<HTTPResponse> got) {
        done(outcomeOf<std::optional<std::string>>([&]() -> std::optional<std::string> {
            using Kind = PaperSearchError::Kind;
            HTTPResponse response;
            try {
                // Rethrows a failed transfer. A cancellation matches neither handler below and so
                // passes on unchanged.
                response = std::move(got.value());
            } catch (const HTTPBodyTooLargeError& error) {
                // Only a 200's body is read: for any other status the length does not matter.
                if (error.status() == 200)
                    throw PaperSearchError(Kind::unreadable);
                // The status alone goes on to the switch, so a 429 with an oversized body still
                // counts as used-up searches.
                response.status = error.status();
            } catch (const HTTPTransferError&) {
                throw PaperSearchError(Kind::unreachable);
            }
            switch (response.status) {
            case 200:
                return std::move(response.body);
            case 404:
                return std::nullopt;
            case 401:
            case 403:
                // Without a key there is none to blame, so the refusal is told as a service that
                // did not answer.
                throw PaperSearchError(keyed ? Kind::keyRefused : Kind::unreachable);
            case 429:
                throw PaperSearchError(Kind::outOfSearches, keyed);
            // Covers server errors and also other success codes, such as 204, which bring no work
            // to decode.
            default:
                throw PaperSearchError(Kind::unreachable);
            }
        }));
    });
}

} // namespace tollin
