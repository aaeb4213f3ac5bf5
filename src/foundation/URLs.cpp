/*
 * Turns outside text into URLs. The parser cuts a reference from left to right into scheme,
 * authority, path, query and fragment, and hands most parts, each with its own character test, to
 * one shared encoder. The tests build on each other, from the host's set up to the query's. The
 * builders for query items and file paths encode byte by byte instead, since there a '%' belongs
 * to the text and starts no escape.
 */
#include "URLs.h"

#include <algorithm>
#include <cstring>

namespace tollin {

namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c)
{
    // strchr finds a NUL too: the terminator of its own string.
    return isAlpha(c) || isDigit(c) || (c != '\0' && std::strchr("-._~", c) != nullptr);
}

bool isSubDelimiter(char c)
{
    return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr;
}

bool inRegName(char c)
{
    return isUnreserved(c) || isSubDelimiter(c);
}

bool inUserInfo(char c)
{
    return inRegName(c) || c == ':';
}

bool inPath(char c)
{
    return inUserInfo(c) || c == '@' || c == '/';
}

bool inQueryOrFragment(char c)
{
    return inPath(c) || c == '?';
}

// Leaves out '&', '=', '+' and ';', which a form reader could take as separators or, for '+', as a
// space.
bool inFormQuery(char c)
{
    return isUnreserved(c) || (c != '\0' && std::strchr("!$'()*,:@/?", c) != nullptr);
}

void appendEscaped(std::string& out, char c)
{
    static const char hex[] = "0123456789ABCDEF";
    // Unsigned, so that a byte above 0x7F gives no negative index: 0xE9 takes hex[14] and hex[9]
    // and becomes "%E9".
    auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

// Appends the part, keeping the characters it may hold and well-formed escapes, and
// percent-encoding every other byte.
void appendEncoded(std::string& out, std::string_view part, bool (*allowed)(char))
{
    for (size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        // Both digits must lie within the part. In "%4" the '%' starts no escape, so the result is
        // "%254".
        if (c == '%' && i + 2 < part.size() && isHexDigit(part[i + 1]) &&
            isHexDigit(part[i + 2])) {
            out.append(part.substr(i, 3));
            i += 2;
        } else if (c != '%' && allowed(c)) {
            out += c;
        } else {
            appendEscaped(out, c);
        }
    }
}

bool isScheme(std::string_view text)
{
    if (text.empty() || !isAlpha(text.front()))
        return false;
    for (char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Appends the authority and sets the host; false when it cannot be a valid authority.
bool appendAuthority(std::string& out, std::string& host, std::string_view authority)
{
    // The last '@' ends the user info; earlier ones are encoded, so "a@b@c" becomes "a%40b@c".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        appendEncoded(out, authority.substr(0, at), &inUserInfo);
        out += '@';
        authority.remove_prefix(at + 1);
    }
    size_t hostEnd = 0;
    if (!authority.empty() && authority.front() == '[') {
        // An IP literal: only what an address or IPvFuture may hold, nothing encoded.
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        for (char c : authority.substr(1, close - 1)) {
            if (!inUserInfo(c))
                return false;
        }
        hostEnd = close + 1;
        host = std::string(authority.substr(0, hostEnd));
    } else {
        // Without a ':' find gives npos, and the minimum makes the whole authority the host.
        hostEnd = std::min(authority.find(':'), authority.size());
        appendEncoded(host, authority.substr(0, hostEnd), &inRegName);
    }
    std::string_view rest = authority.substr(hostEnd);
    if (!rest.empty()) {
        // Only a port may follow the host, also after a ']'. A ':' with no digits passes and is
        // kept.
        if (rest.front() != ':')
            return false;
        for (char c : rest.substr(1)) {
            if (!isDigit(c))
                return false;
        }
    }
    out += host;
    out.append(rest);
    return true;
}

} // namespace

std::optional<URLReference> parseURLReference(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    URLReference reference;
    std::string& out = reference.text;

    // The first delimiter decides: in "a/b:c" the '/' comes before the ':', so the text has no
    // scheme and is read as a path.
    size_t schemeEnd = text.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && text[schemeEnd] == ':') {
        // Either a scheme, or a relative reference whose first segment holds a ':', which RFC
        // 3986 does not allow.
        if (!isScheme(text.substr(0, schemeEnd)))
            return std::nullopt;
        reference.scheme = std::string(text.substr(0, schemeEnd));
        out.append(text.substr(0, schemeEnd + 1));
        text.remove_prefix(schemeEnd + 1);
    }

    if (text.substr(0, 2) == "//") {
        size_t end = text.find_first_of("/?#", 2);
        std::string_view authority = text.substr(2, end == std::string_view::npos ? end : end - 2);
        out += "//";
        std::string host;
        if (!appendAuthority(out, host, authority))
            return std::nullopt;
        reference.host = std::move(host);
        // appendAuthority shortened only its own copy of the view, so this size still covers user
        // info and port.
        text.remove_prefix(2 + authority.size());
    }

    // The fragment is split off first, because a '?' after the '#' belongs to it: "a#b?c" has no
    // query.
    size_t fragmentStart = text.find('#');
    std::string_view beforeFragment = text.substr(0, fragmentStart);
    size_t queryStart = beforeFragment.find('?');
    appendEncoded(out, beforeFragment.substr(0, queryStart), &inPath);
    if (queryStart != std::string_view::npos) {
        out += '?';
        appendEncoded(out, beforeFragment.substr(queryStart + 1), &inQueryOrFragment);
    }
    if (fragmentStart != std::string_view::npos) {
        out += '#';
        appendEncoded(out, text.substr(fragmentStart + 1), &inQueryOrFragment);
    }
    return reference;
}

std::string percentEncodedQueryComponent(std::string_view text)
{
    std::string out;
    // No escape is kept as it is: a '%' in the text is the text's own.
    for (char c : text) {
        if (inFormQuery(c))
            out += c;
        else
            appendEscaped(out, c);
    }
    return out;
}

std::string fileURL(std::string_view absolutePath)
{
    // The path must start with '/'; otherwise its first segment would stand where a URL has its
    // host.
    std::string url = "file://";
    // Every '%' is the path's own, so none is kept as an escape.
    for (char c : absolutePath) {
        if (c != '%' && inPath(c))
            url += c;
        else
            appendEscaped(url, c);
    }
    return url;
}

std::string queryString(const std::vector<std::pair<std::string, std::string>>& items)
{
    std::string query;
    for (const auto& [name, value] : items) {
        // Each item adds at least its '=', so the query is empty only before the first one.
        if (!query.empty())
            query += '&';
        query += percentEncodedQueryComponent(name) + '=' + percentEncodedQueryComponent(value);
    }
    return query;
}

} // namespace tollin
