#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollin {

// A new random identifier as upper-case UUID text ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
std::string newId();

// The canonical upper-case form of UUID text, or none when the text is not a UUID.
// Lower-case text is accepted, as any UUID parser would.
std::optional<std::string> parseId(std::string_view text);

inline bool isIdText(std::string_view text) { return parseId(text).has_value(); }

} // namespace tollin
