#pragma once

#include <string>
#include <string_view>

namespace tollin {

// One string or number written onto `out` exactly as JSONValue::serialized() writes it, for
// writers that know their shape and need not build a value first. appendJSONNumber throws
// JSONEncodingError for a NaN or an infinity.
void appendJSONString(std::string& out, std::string_view text);
void appendJSONNumber(std::string& out, double number);

} // namespace tollin
