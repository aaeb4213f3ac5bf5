#pragma once

#include <string>
#include <string_view>

namespace tollin {

// The bytes as valid UTF-8: every ill-formed sequence (each maximal subpart of one) becomes
// U+FFFD, as decoders with replacement do.
std::string decodedUTF8(std::string_view bytes);

} // namespace tollin
