#include "OpenAlex.h"

#include <algorithm>

#include "OpenAlexWorks.h"
#include "Paths.h"
#include "URLs.h"

namespace tollin {

namespace {

constexpr const char* kPublicBase = "https://api.openalex.org/works";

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
    return {};
}

const char* PaperSearchError::what() const noexcept
{
    // Every description is a string literal, so it ends in a NUL.
    return description().data();
}

const std::string& OpenAlex::base()
{
    static const std::string address = [] {
        std::string value = environmentValue("TOLLIN_OPENALEX_URL").value_or("");
        if (value.empty())
            value = kPublicBase;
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

PaperPage OpenAlex::search(const std::string& words, const CancelToken& cancel) const
{
    std::optional<std::string> key = m_key();
    std::string cleaned = words;
    std::replace(cleaned.begin(), cleaned.end(), ',', ' ');
    std::replace(cleaned.begin(), cleaned.end(), '|', ' ');

    std::vector<std::pair<std::string, std::string>> items = {
        {"filter", "title_and_abstract.search:" + cleaned},
        {"per_page", std::to_string(pageSize)},
        {"select", std::string(fieldList)},
    };
    addKey(items, key);
    std::optional<std::string> body = fetch(base() + "?" + queryString(items), key.has_value(),
                                            cancel);
    if (!body)
        throw PaperSearchError(PaperSearchError::Kind::unreachable);

    openalex::Response response;
    try {
        response = openalex::decodeResponse(*body);
    } catch (const openalex::Undecodable&) {
        throw PaperSearchError(PaperSearchError::Kind::unreadable);
    }
    std::vector<Paper> papers;
    for (const openalex::Work& work : response.results) {
        if (auto paper = openalex::paperFromWork(work))
            papers.push_back(std::move(*paper));
    }
    return PaperPage{openalex::mergingDuplicateTitles(papers), response.meta.count};
}

std::optional<Paper> OpenAlex::paper(const std::string& id, const CancelToken& cancel) const
{
    if (!isShortWorkId(id))
        return std::nullopt;
    std::optional<std::string> key = m_key();
    std::vector<std::pair<std::string, std::string>> items = {{"select", std::string(fieldList)}};
    addKey(items, key);
    std::optional<std::string> body =
        fetch(base() + "/" + id + "?" + queryString(items), key.has_value(), cancel);
    if (!body)
        return std::nullopt;
    try {
        return openalex::paperFromWork(openalex::decodeWork(*body));
    } catch (const openalex::Undecodable&) {
        throw PaperSearchError(PaperSearchError::Kind::unreadable);
    }
}

std::optional<std::string> OpenAlex::fetch(const std::string& address, bool keyed,
                                           const CancelToken& cancel) const
{
    using Kind = PaperSearchError::Kind;
    HTTPResponse response;
    HTTPRequest request{address, {}};
    request.bodyLimit = answerLimit;
    try {
        response = m_session.get(request, cancel);
    } catch (const HTTPBodyTooLargeError& error) {
        // Only a 200's body is read: for any other status the length does not matter.
        if (error.status() == 200)
            throw PaperSearchError(Kind::unreadable);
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
        throw PaperSearchError(keyed ? Kind::keyRefused : Kind::unreachable);
    case 429:
        throw PaperSearchError(Kind::outOfSearches, keyed);
    default:
        throw PaperSearchError(Kind::unreachable);
    }
}

} // namespace tollin
