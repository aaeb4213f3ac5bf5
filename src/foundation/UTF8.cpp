#include "UTF8.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace tollin {

std::string replacingInvalidUTF8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t offset = 0;
    while (offset < length) {
        std::int32_t start = offset;
        UChar32 codePoint;
        U8_NEXT(data, offset, length, codePoint);
        if (codePoint < 0)
            text.append("\xEF\xBF\xBD");
        else
            text.append(bytes.substr(start, offset - start));
    }
    return text;
}

} // namespace tollin
