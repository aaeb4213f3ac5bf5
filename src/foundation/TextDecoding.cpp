/*
 * Repairs UTF-8 in one pass, copying well-formed sequences byte for byte and writing U+FFFD for
 * the others.
 */
#include "TextDecoding.h"

#include <unicode/utf8.h>

namespace tollin {

std::string decodedUTF8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string text;
    text.reserve(bytes.size());
    int32_t index = 0;
    while (index < length) {
        int32_t start = index;
        UChar32 c;
        U8_NEXT(data, index, length, c);
        // U8_NEXT gives a negative value for an ill-formed sequence, with index already past it.
        if (c < 0)
            text += "\xEF\xBF\xBD";
        else
            text.append(
                bytes.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
    return text;
}

} // namespace tollin
