#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollin {

// An RFC 3986 reference read from outside text.
struct URLReference {
    // The reference with every character a URL may not hold (spaces, controls, non-ASCII, a '%'
    // that starts no escape, …) percent-encoded; otherwise the text as given.
    std::string text;
    std::string scheme;              // as written; empty for a relative reference
    std::optional<std::string> host; // in its percent-encoded form, when there is an authority
};

// The reference, or none when the text stays invalid after encoding: empty text, a bad scheme
// (or a ':' in the first segment of a relative reference), a broken IP literal, a port that is
// not a number.
std::optional<URLReference> parseURLReference(std::string_view text);

// A query item's name or value, percent-encoded so that the server reads back exactly the text:
// '&', '=', '+', ';', '#' and '%' are encoded along with everything a query may not hold.
std::string percentEncodedQueryComponent(std::string_view text);

// The file URL of an absolute path: "file://" and the path with every byte a path may not hold
// percent-encoded, '%' and spaces included, so that decoding gives back exactly the path.
std::string fileURL(std::string_view absolutePath);

// "name=value&…" of the items in order, each name and value encoded as above.
std::string queryString(const std::vector<std::pair<std::string, std::string>>& items);

} // namespace tollin
