#include "OpenAlexWorks.h"
#include "OpenAlex.h"

#include <algorithm>
#include <map>

#include "JSONFields.h"
#include "Text.h"
#include "URLs.h"

namespace tollin::openalex {

namespace jf = json_fields;
using nlohmann::json;

namespace {

constexpr std::string_view kEntityPrefix = OpenAlex::workLinkPrefix;
constexpr std::string_view kDOIResolver = "https://doi.org/";
constexpr std::string_view kArXivHost = "arxiv.org";

// Each element of the list at the key, read by `read`; none when the key is missing or null.
template <typename Element, typename Read>
std::optional<std::vector<Element>> optionalList(const json& object, const char* key, Read read)
{
    const json* value = jf::field(object, key);
    if (!value)
        return std::nullopt;
    std::vector<Element> elements;
    for (const json& element : jf::array(*value))
        elements.push_back(read(element));
    return elements;
}

std::optional<std::string> displayName(const json& value)
{
    return jf::optionalString(jf::object(value), "display_name");
}

Location readLocation(const json& value)
{
    const json& object = jf::object(value);
    Location location;
    location.landingPage = jf::optionalString(object, "landing_page_url");
    location.pdf = jf::optionalString(object, "pdf_url");
    if (const json* source = jf::field(object, "source"))
        location.source = Source{displayName(*source)};
    return location;
}

std::optional<Location> optionalLocation(const json& object, const char* key)
{
    if (const json* value = jf::field(object, key))
        return readLocation(*value);
    return std::nullopt;
}

Work readWork(const json& value)
{
    const json& object = jf::object(value);
    Work work;
    work.id = jf::string(jf::required(object, "id"));
    work.title = jf::optionalString(object, "display_name");
    work.year = jf::optionalInteger(object, "publication_year");
    work.authorships = optionalList<Authorship>(object, "authorships", [](const json& element) {
        return Authorship{Author{displayName(jf::required(jf::object(element), "author"))}};
    });
    work.primaryLocation = optionalLocation(object, "primary_location");
    work.bestOpenAccessLocation = optionalLocation(object, "best_oa_location");
    work.locations = optionalList<Location>(object, "locations", &readLocation);
    work.citations = jf::optionalInteger(object, "cited_by_count");
    work.doi = jf::optionalString(object, "doi");
    if (const json* index = jf::field(object, "abstract_inverted_index")) {
        AbstractIndex words;
        for (const auto& [word, positions] : jf::object(*index).items()) {
            std::vector<std::int64_t> list;
            for (const json& position : jf::array(positions))
                list.push_back(jf::integer(position));
            words.emplace_back(word, std::move(list));
        }
        work.abstractIndex = std::move(words);
    }
    return work;
}

template <typename Result, typename Read>
Result decode(std::string_view body, Read read)
{
    try {
        return read(jf::parse(body, json::value_t::object));
    } catch (const jf::Unreadable&) {
        throw Undecodable();
    }
}

std::optional<std::string> addressText(std::string_view text)
{
    if (auto reference = parseURLReference(text))
        return std::move(reference->text);
    return std::nullopt;
}

std::string replacingAll(std::string text, std::string_view what, std::string_view with)
{
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The last non-empty piece between '/'s; the id itself when it has none.
std::string shortId(const std::string& id)
{
    size_t end = id.find_last_not_of('/');
    if (end == std::string::npos)
        return id;
    size_t start = id.find_last_of('/', end);
    start = start == std::string::npos ? 0 : start + 1;
    return id.substr(start, end + 1 - start);
}

std::string paperURL(const Paper& paper, const Work& work)
{
    if (paper.doi) {
        if (auto address = addressText(std::string(kDOIResolver) + *paper.doi))
            return *address;
    }
    if (work.primaryLocation && work.primaryLocation->landingPage) {
        if (auto address = addressText(*work.primaryLocation->landingPage))
            return *address;
    }
    if (auto address = addressText(std::string(kEntityPrefix) + paper.id))
        return *address;
    // Every paper gets an address, even one whose id holds what a path may not.
    return std::string(kEntityPrefix) + percentEncodedQueryComponent(paper.id);
}

std::optional<std::string> venue(const Work& work)
{
    const std::optional<Source>* source = nullptr;
    if (work.primaryLocation && work.primaryLocation->source)
        source = &work.primaryLocation->source;
    else if (work.bestOpenAccessLocation && work.bestOpenAccessLocation->source)
        source = &work.bestOpenAccessLocation->source;
    if (!source || !(*source)->name)
        return std::nullopt;
    return venueName(*(*source)->name);
}

std::string joined(const std::vector<std::string_view>& pieces, size_t from, size_t to)
{
    std::string text;
    for (size_t i = from; i < to; ++i)
        text.append(pieces[i]);
    return text;
}

} // namespace

Response decodeResponse(std::string_view body)
{
    return decode<Response>(body, [](const json& object) {
        Response response;
        response.meta.count =
            jf::integer(jf::required(jf::object(jf::required(object, "meta")), "count"));
        for (const json& work : jf::array(jf::required(object, "results")))
            response.results.push_back(readWork(work));
        return response;
    });
}

Work decodeWork(std::string_view body)
{
    return decode<Work>(body, &readWork);
}

std::optional<Paper> paperFromWork(const Work& work)
{
    if (!work.title)
        return std::nullopt;
    Paper paper;
    paper.title = trimmedWhitespace(*work.title);
    if (paper.title.empty())
        return std::nullopt;
    paper.id = shortId(work.id);
    if (work.doi)
        paper.doi = replacingAll(*work.doi, kDOIResolver, "");
    paper.url = paperURL(paper, work);
    if (work.authorships) {
        for (const Authorship& authorship : *work.authorships) {
            if (authorship.author.name)
                paper.authors.push_back(*authorship.author.name);
        }
    }
    paper.year = work.year;
    paper.venue = venue(work);
    paper.citations = work.citations.value_or(0);
    paper.pdfURL = pdfURL(work);
    if (work.abstractIndex)
        paper.abstract = abstractText(*work.abstractIndex);
    return paper;
}

std::string venueName(const std::string& name)
{
    // Counted in characters (grapheme clusters), as the person reads the name.
    std::vector<std::string_view> characters = graphemeClusters(name);
    // The first piece: the first run of characters between slashes that is not empty.
    auto pieceStart = characters.begin();
    while (pieceStart != characters.end() && *pieceStart == "/")
        ++pieceStart;
    if (pieceStart == characters.end())
        return name;
    auto pieceEnd = std::find(pieceStart, characters.end(), std::string_view("/"));
    auto pieceLength = static_cast<size_t>(pieceEnd - pieceStart);
    std::string piece = joined(characters, static_cast<size_t>(pieceStart - characters.begin()),
                               static_cast<size_t>(pieceEnd - characters.begin()));
    if (pieceLength < characters.size() &&
        joined(characters, pieceLength, characters.size()).find(piece) != std::string::npos)
        return std::string(trimmedWhere(piece, &isSpaceSeparatorOrTab));
    return name;
}

std::optional<std::string> pdfURL(const Work& work)
{
    std::vector<URLReference> candidates;
    if (work.locations) {
        for (const Location& location : *work.locations) {
            if (!location.pdf)
                continue;
            if (auto reference = parseURLReference(*location.pdf))
                candidates.push_back(std::move(*reference));
        }
    }
    for (const URLReference& candidate : candidates) {
        if (candidate.host == kArXivHost)
            return candidate.text;
    }
    const std::optional<std::string>* taken = nullptr;
    if (work.bestOpenAccessLocation && work.bestOpenAccessLocation->pdf)
        taken = &work.bestOpenAccessLocation->pdf;
    else if (work.primaryLocation && work.primaryLocation->pdf)
        taken = &work.primaryLocation->pdf;
    if (taken) {
        if (auto address = addressText(**taken))
            return address;
    }
    if (!candidates.empty())
        return candidates.front().text;
    return std::nullopt;
}

std::optional<std::string> abstractText(const AbstractIndex& index)
{
    std::vector<std::pair<std::int64_t, const std::string*>> words;
    for (const auto& [word, positions] : index) {
        for (std::int64_t position : positions)
            words.emplace_back(position, &word);
    }
    if (words.empty())
        return std::nullopt;
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = *words.front().second;
    for (size_t i = 1; i < words.size(); ++i) {
        text += ' ';
        text += *words[i].second;
    }
    return text;
}

std::vector<Paper> mergingDuplicateTitles(const std::vector<Paper>& papers)
{
    std::vector<Paper> merged;
    std::map<std::string, size_t> keptByKey;
    for (const Paper& paper : papers) {
        std::string key = keepingCodePoints(lowercased(paper.title), &isLetterOrNumber);
        auto [kept, isNew] = keptByKey.try_emplace(std::move(key), merged.size());
        if (isNew) {
            merged.push_back(paper);
            continue;
        }
        Paper& keptPaper = merged[kept->second];
        if (!keptPaper.pdfURL && paper.pdfURL)
            keptPaper.pdfURL = paper.pdfURL;
    }
    return merged;
}

} // namespace tollin::openalex
