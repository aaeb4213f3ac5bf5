#pragma once

#include <string>
#include <string_view>

namespace tollin {

// The bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, valid text is unchanged.
std::string replacingInvalidUTF8(std::string_view bytes);

} // namespace tollin
