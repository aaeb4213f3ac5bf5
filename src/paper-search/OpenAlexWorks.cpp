#include "OpenAlexWorks.h"
#include "OpenAlex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "JSONFields.h"
#include "Text.h"
#include "URLs.h"
#include "UTF8.h"

namespace tollin::openalex {

namespace jf = json_fields;
using nlohmann::json;

namespace {

constexpr std::string_view kEntityPrefix = OpenAlex::workLinkPrefix;
constexpr std::string_view kDOIResolver = "https://doi.org/";
constexpr std::string_view kArXivHost = "arxiv.org";

// Reads a body as nlohmann's parser walks it, straight into the records, by the rules of the
// stored JSON records (JSONFields): a missing key and null alike mean an absent optional; a
// required key that is missing, or a value of another type, makes the whole body undecodable;
// of a key given twice the last counts. Keys it does not know are passed over, whatever they
// hold, without keeping anything of them.
class WorksReader {
public:
    // Where a value lands, which says what it must be.
    enum class Slot {
        skip, response, meta, count, results,
        work, id, title, year, citations, doi,
        authorships, authorship, author, authorName,
        primaryLocation, bestLocation, locations, location, landingPage, pdf, source, sourceName,
        abstract, positions, position,
    };

    // Reads a response into `response`, or, given none, a single work into `work`.
    WorksReader(Response* response, Work* work) : m_response(response), m_work(work) {}

    void read(std::string_view body)
    {
        // The parser refuses a byte that is not UTF-8, or an escaped half of a surrogate pair
        // (a title cut in the middle of an emoji), and the whole body with it; such a piece
        // reads as U+FFFD instead, as in every other text from outside.
        std::optional<std::string> decoded = wellFormedJSONText(body);
        if (decoded)
            body = *decoded;
        bool read = false;
        try {
            read = json::sax_parse(body.begin(), body.end(), this);
        } catch (const Undecodable&) {
        }
        if (!read || !m_done)
            throw Undecodable();
    }

    // The parser's events; a false ends the reading.
    bool null()
    {
        if (m_skipping)
            return true;
        switch (next()) {
        case Slot::skip: return true;
        case Slot::title: frame().work->title.reset(); return true;
        case Slot::doi: frame().work->doi.reset(); return true;
        case Slot::year: frame().work->year.reset(); return true;
        case Slot::citations: frame().work->citations.reset(); return true;
        case Slot::authorships: frame().work->authorships.reset(); return true;
        case Slot::primaryLocation: frame().work->primaryLocation.reset(); return true;
        case Slot::bestLocation: frame().work->bestOpenAccessLocation.reset(); return true;
        case Slot::locations: frame().work->locations.reset(); return true;
        case Slot::abstract: frame().work->abstractIndex.reset(); return true;
        case Slot::authorName: frame().author->name.reset(); return true;
        case Slot::landingPage: frame().location->landingPage.reset(); return true;
        case Slot::pdf: frame().location->pdf.reset(); return true;
        case Slot::source: frame().location->source.reset(); return true;
        case Slot::sourceName: frame().source->name.reset(); return true;
        default: return false; // a required value
        }
    }
    bool boolean(bool) { return m_skipping || next() == Slot::skip; }
    bool number_integer(json::number_integer_t value) { return integer(value); }
    bool number_unsigned(json::number_unsigned_t value)
    {
        if (value > static_cast<std::uint64_t>(INT64_MAX))
            return integer(std::nullopt);
        return integer(static_cast<std::int64_t>(value));
    }
    bool number_float(json::number_float_t value, const json::string_t&)
    {
        // A whole number written with a fraction part ("12.0") still reads; nothing out of range.
        if (std::isfinite(value) && value == std::trunc(value) &&
            value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)
            return integer(static_cast<std::int64_t>(value));
        return integer(std::nullopt);
    }
    bool string(json::string_t& value)
    {
        if (m_skipping)
            return true;
        std::optional<std::string>* target = nullptr;
        switch (next()) {
        case Slot::skip:
            return true;
        case Slot::id:
            frame().work->id = std::move(value);
            frame().sawRequired = true;
            return true;
        case Slot::title: target = &frame().work->title; break;
        case Slot::doi: target = &frame().work->doi; break;
        case Slot::authorName: target = &frame().author->name; break;
        case Slot::landingPage: target = &frame().location->landingPage; break;
        case Slot::pdf: target = &frame().location->pdf; break;
        case Slot::sourceName: target = &frame().source->name; break;
        default:
            return false;
        }
        *target = std::move(value);
        return true;
    }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t)
    {
        if (m_skipping || next() == Slot::skip) {
            ++m_skipping;
            return true;
        }
        const Slot slot = next();
        Frame opened{slot, true};
        Frame* outer = m_stack.empty() ? nullptr : &m_stack.back();
        if (outer) {
            opened.work = outer->work;
            opened.author = outer->author;
            opened.location = outer->location;
        }
        switch (slot) {
        case Slot::response:
            break;
        case Slot::meta:
            outer->sawMeta = true;
            break;
        case Slot::work:
            if (m_response) {
                m_response->results.emplace_back();
                opened.work = &m_response->results.back();
            } else {
                opened.work = m_work;
            }
            break;
        case Slot::authorship:
            opened.work->authorships->emplace_back();
            opened.author = &opened.work->authorships->back().author;
            break;
        case Slot::author:
            outer->sawRequired = true;
            opened.author->name.reset();
            break;
        case Slot::primaryLocation:
            opened.location = &opened.work->primaryLocation.emplace();
            break;
        case Slot::bestLocation:
            opened.location = &opened.work->bestOpenAccessLocation.emplace();
            break;
        case Slot::location:
            opened.work->locations->emplace_back();
            opened.location = &opened.work->locations->back();
            break;
        case Slot::source:
            opened.source = &opened.location->source.emplace();
            break;
        case Slot::abstract:
            opened.index = &opened.work->abstractIndex.emplace();
            break;
        default:
            return false;
        }
        m_stack.push_back(opened);
        return true;
    }

    bool key(json::string_t& name)
    {
        if (m_skipping)
            return true;
        Frame& current = frame();
        if (current.slot == Slot::abstract) {
            current.index->addWord(name);
            current.key = Slot::positions;
        } else {
            current.key = slotOf(current.slot, name);
        }
        return true;
    }

    bool end_object()
    {
        if (m_skipping) {
            --m_skipping;
            return true;
        }
        const Frame closed = m_stack.back();
        m_stack.pop_back();
        switch (closed.slot) {
        case Slot::response:
            if (!closed.sawMeta || !closed.sawResults)
                return false;
            break;
        case Slot::meta:
        case Slot::work:
        case Slot::authorship:
            if (!closed.sawRequired)
                return false;
            break;
        default:
            break;
        }
        m_done = m_stack.empty();
        return true;
    }

    bool start_array(std::size_t)
    {
        if (m_skipping || next() == Slot::skip) {
            ++m_skipping;
            return true;
        }
        const Slot slot = next();
        Frame opened{slot, false};
        if (m_stack.empty())
            return false;
        Frame& outer = m_stack.back();
        opened.work = outer.work;
        opened.index = outer.index;
        switch (slot) {
        case Slot::results:
            outer.sawResults = true;
            m_response->results.clear();
            break;
        case Slot::authorships:
            opened.work->authorships.emplace();
            break;
        case Slot::locations:
            opened.work->locations.emplace();
            break;
        case Slot::positions:
            break;
        default:
            return false;
        }
        m_stack.push_back(opened);
        return true;
    }

    bool end_array()
    {
        if (m_skipping) {
            --m_skipping;
            return true;
        }
        m_stack.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        return false;
    }

private:
    struct Frame {
        Slot slot;
        bool isObject;
        Slot key = Slot::skip; // where the next value of an object lands
        Work* work = nullptr;
        Author* author = nullptr;
        Location* location = nullptr;
        Source* source = nullptr;
        AbstractIndex* index = nullptr;
        // A work's id, a meta's count, an authorship's author.
        bool sawRequired = false;
        bool sawMeta = false;
        bool sawResults = false;
    };

    static Slot slotOf(Slot object, std::string_view name)
    {
        struct Entry {
            Slot object;
            std::string_view name;
            Slot slot;
        };
        static constexpr Entry entries[] = {
            {Slot::response, "meta", Slot::meta},
            {Slot::response, "results", Slot::results},
            {Slot::meta, "count", Slot::count},
            {Slot::work, "id", Slot::id},
            {Slot::work, "display_name", Slot::title},
            {Slot::work, "publication_year", Slot::year},
            {Slot::work, "authorships", Slot::authorships},
            {Slot::work, "primary_location", Slot::primaryLocation},
            {Slot::work, "best_oa_location", Slot::bestLocation},
            {Slot::work, "locations", Slot::locations},
            {Slot::work, "cited_by_count", Slot::citations},
            {Slot::work, "doi", Slot::doi},
            {Slot::work, "abstract_inverted_index", Slot::abstract},
            {Slot::authorship, "author", Slot::author},
            {Slot::author, "display_name", Slot::authorName},
            {Slot::primaryLocation, "landing_page_url", Slot::landingPage},
            {Slot::bestLocation, "landing_page_url", Slot::landingPage},
            {Slot::location, "landing_page_url", Slot::landingPage},
            {Slot::primaryLocation, "pdf_url", Slot::pdf},
            {Slot::bestLocation, "pdf_url", Slot::pdf},
            {Slot::location, "pdf_url", Slot::pdf},
            {Slot::primaryLocation, "source", Slot::source},
            {Slot::bestLocation, "source", Slot::source},
            {Slot::location, "source", Slot::source},
            {Slot::source, "display_name", Slot::sourceName},
        };
        for (const Entry& entry : entries) {
            if (entry.object == object && entry.name == name)
                return entry.slot;
        }
        return Slot::skip;
    }

    Frame& frame() { return m_stack.back(); }

    // Where the value that comes now lands.
    Slot next() const
    {
        if (m_stack.empty())
            return m_response ? Slot::response : Slot::work;
        const Frame& current = m_stack.back();
        if (current.isObject)
            return current.key;
        switch (current.slot) {
        case Slot::results: return Slot::work;
        case Slot::authorships: return Slot::authorship;
        case Slot::locations: return Slot::location;
        case Slot::positions: return Slot::position;
        default: return Slot::skip;
        }
    }

    bool integer(std::optional<std::int64_t> value)
    {
        if (m_skipping)
            return true;
        const Slot slot = next();
        if (slot == Slot::skip)
            return true;
        if (!value)
            return false;
        switch (slot) {
        case Slot::count:
            m_response->meta.count = *value;
            frame().sawRequired = true;
            return true;
        case Slot::year: frame().work->year = value; return true;
        case Slot::citations: frame().work->citations = value; return true;
        case Slot::position: frame().index->addPosition(*value); return true;
        default: return false;
        }
    }

    Response* m_response;
    Work* m_work;
    std::vector<Frame> m_stack;
    // How deep inside a value that nothing is taken from.
    std::size_t m_skipping = 0;
    bool m_done = false;
};

std::optional<std::string> addressText(std::string_view text)
{
    if (auto reference = parseURLReference(text))
        return std::move(reference->text);
    return std::nullopt;
}

// The text with each occurrence of `what`, from left to right, replaced by `with`. Built anew
// in one pass: replacing in place would move the rest of the text once per occurrence, and a text
// from the service may hold millions.
std::string replacingAll(const std::string& text, std::string_view what, std::string_view with)
{
    std::string replaced;
    size_t from = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        replaced.append(text, from, at - from);
        replaced.append(with);
        from = at + what.size();
    }
    replaced.append(text, from);
    return replaced;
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
        // A '#' or '?' in a DOI is part of its name, not where the resolver's path ends: left
        // as it is, the browser would ask the resolver for the DOI cut short there.
        const std::string doi = replacingAll(replacingAll(*paper.doi, "#", "%23"), "?", "%3F");
        if (auto address = addressText(std::string(kDOIResolver) + doi))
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

// Whether the text holds the part, in time linear in both: a name from the service may be
// megabytes of one letter, where a plain search compares the whole part at every place.
bool contains(const std::string& text, const std::string& part)
{
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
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
    Response response;
    WorksReader(&response, nullptr).read(body);
    return response;
}

Work decodeWork(std::string_view body)
{
    Work work;
    WorksReader(nullptr, &work).read(body);
    return work;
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
        contains(joined(characters, pieceLength, characters.size()), piece))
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

AbstractIndex::AbstractIndex(
    std::initializer_list<std::pair<std::string_view, std::vector<std::int64_t>>> words)
{
    for (const auto& [word, positions] : words) {
        addWord(word);
        for (std::int64_t position : positions)
            addPosition(position);
    }
}

void AbstractIndex::addWord(std::string_view word)
{
    // An answer is far shorter than four gigabytes; a text that is not cannot be an abstract.
    if (m_letters.size() + word.size() > UINT32_MAX)
        throw Undecodable();
    m_wordStart = static_cast<std::uint32_t>(m_letters.size());
    m_wordLength = static_cast<std::uint32_t>(word.size());
    m_hasWord = true;
    m_letters.append(word);
}

void AbstractIndex::addPosition(std::int64_t position)
{
    if (!m_hasWord)
        return;
    if (m_count == UINT32_MAX)
        throw Undecodable();
    // A block grows as it fills: an answer may hold a great many works of a word or two each,
    // and a block reserved whole would cost each of them a megabyte.
    if (m_count % kBlock == 0)
        m_places.emplace_back();
    m_places.back().push_back({position, m_wordStart, m_wordLength});
    ++m_count;
}

std::optional<std::string> AbstractIndex::text() const
{
    if (m_count == 0)
        return std::nullopt;
    // The places in the order of their positions, those of one position in the order they came.
    std::vector<std::uint32_t> order(m_count);
    std::size_t length = m_count - 1;
    for (std::size_t i = 0; i < m_count; ++i) {
        order[i] = static_cast<std::uint32_t>(i);
        length += place(i).length;
    }
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        const std::int64_t first = place(a).position, second = place(b).position;
        return first != second ? first < second : a < b;
    });
    std::string text;
    text.reserve(std::min(length, kLongestText));
    for (std::size_t i = 0; i < m_count; ++i) {
        const Place& at = place(order[i]);
        if (text.size() + (i ? 1 : 0) + at.length > kLongestText)
            break;
        if (i)
            text += ' ';
        text.append(m_letters, at.start, at.length);
    }
    if (text.empty() && place(order[0]).length > kLongestText)
        return std::nullopt;
    return text;
}

std::vector<Paper> mergingDuplicateTitles(const std::vector<Paper>& papers)
{
    std::vector<Paper> merged;
    std::map<std::string, size_t> keptByKey;
    for (const Paper& paper : papers) {
        // By character, in one composition: an accent written as its own code point or as a
        // letter and a combining mark is one title, and a mark never falls away from its letter.
        std::string key =
            keepingCharacters(canonicallyComposed(lowercased(paper.title)), &isLetterOrNumber);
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
