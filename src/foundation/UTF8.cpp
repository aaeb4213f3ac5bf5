#include "UTF8.h"

#include <unicode/utf8.h>

namespace tollin {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

} // namespace

bool isValidUTF8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::u32string utf8Scalars(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::u32string scalars;
    scalars.reserve(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        scalars.push_back(c < 0 ? kReplacementCharacter : static_cast<char32_t>(c));
    }
    return scalars;
}

std::string decodedUTF8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string text;
    text.reserve(bytes.size());
    for (int32_t index = 0; index < length;) {
        int32_t start = index;
        UChar32 c;
        U8_NEXT(data, index, length, c);
        if (c < 0)
            appendUTF8(text, kReplacementCharacter);
        else
            text.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUTF8(std::string& text, char32_t scalar)
{
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        scalar = kReplacementCharacter;
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(scalar));
    text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

} // namespace tollin
