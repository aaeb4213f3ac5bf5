/*
 * Turns a Paper into JSON text and back. Writing leaves out unset optionals, and reading takes
 * their missing keys as unset. Reading is all or nothing: one unreadable field discards the whole
 * paper.
 */
#include "Paper.h"

#include "JSONFields.h"

namespace tollin {

namespace jf = json_fields;
using nlohmann::json;

namespace {

// What a URL field must look like to be read back: non-empty text without spaces or control
// characters (the writers only ever store absolute addresses).
bool isURLText(const std::string& text)
{
    if (text.empty())
        return false;
    // Read as unsigned, because a signed char would make UTF-8 bytes above 0x7f negative and so
    // reject them as control characters.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string urlField(const std::string& text)
{
    if (!isURLText(text))
        throw jf::Unreadable();
    return text;
}

} // namespace

std::string paperJSON(const Paper& paper)
{
    // These keys are the ones paperFromJSON looks up, so a renamed key must change in both.
    json object = {{"id", paper.id},
                   {"title", paper.title},
                   {"authors", paper.authors},
                   {"citations", paper.citations},
                   {"url", paper.url}};
    if (paper.year)
        object["year"] = *paper.year;
    if (paper.venue)
        object["venue"] = *paper.venue;
    if (paper.doi)
        object["doi"] = *paper.doi;
    if (paper.pdfURL)
        object["pdfURL"] = *paper.pdfURL;
    if (paper.abstract)
        object["abstract"] = *paper.abstract;
    return jf::dump(object);
}

std::optional<Paper> paperFromJSON(std::string_view text)
{
    try {
        json object = jf::parse(text, json::value_t::object);
        Paper paper;
        paper.id = jf::string(jf::required(object, "id"));
        paper.title = jf::string(jf::required(object, "title"));
        // An empty array gives no authors, but a missing key or one element that is not a string
        // fails the paper.
        for (const json& author : jf::array(jf::required(object, "authors")))
            paper.authors.push_back(jf::string(author));
        paper.year = jf::optionalInteger(object, "year");
        paper.venue = jf::optionalString(object, "venue");
        paper.citations = jf::integer(jf::required(object, "citations"));
        paper.doi = jf::optionalString(object, "doi");
        paper.url = urlField(jf::string(jf::required(object, "url")));
        // A missing or null pdfURL is accepted, while a present but empty one fails the whole
        // paper.
        if (auto pdf = jf::optionalString(object, "pdfURL"))
            paper.pdfURL = urlField(*pdf);
        paper.abstract = jf::optionalString(object, "abstract");
        return paper;
    } catch (const jf::Unreadable&) {
        // Other exceptions, such as std::bad_alloc, still reach the caller.
        return std::nullopt;
    }
}

} // namespace tollin
