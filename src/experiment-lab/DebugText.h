#pragma once

#include <string>
#include <string_view>

namespace tollin {

// The text in double quotes with quote marks, backslashes, line breaks, tabs and NUL escaped, as
// errors show their text fields: `"a \"b\"\n"`.
std::string debugQuoted(std::string_view text);

} // namespace tollin
