#include "Ids.h"

#include <uuid/uuid.h>

#include <array>
#include <cstdint>

namespace tollin {

std::string newId()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

namespace {

// For each byte: bit 0 set for a hex digit, bit 1 too for a lower-case one.
constexpr std::array<std::uint8_t, 256> kHexDigits = [] {
    std::array<std::uint8_t, 256> digits{};
    for (char c = '0'; c <= '9'; ++c)
        digits[static_cast<unsigned char>(c)] = 1;
    for (char c = 'A'; c <= 'F'; ++c)
        digits[static_cast<unsigned char>(c)] = 1;
    for (char c = 'a'; c <= 'f'; ++c)
        digits[static_cast<unsigned char>(c)] = 3;
    return digits;
}();

} // namespace

std::optional<std::string> parseId(std::string_view text)
{
    // The text UUID parsers take: hex digits of either case in groups of 8-4-4-4-12 joined by
    // hyphens. Checked by hand: the store reads every id of every row it lists through here, and
    // a parse into bytes and back costs several times as much. Checked before it is copied, and
    // only lower-case digits rewritten: ids are stored in upper case.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return std::nullopt;
    std::uint8_t all = 1;
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        const std::uint8_t digit = kHexDigits[static_cast<unsigned char>(text[i])];
        all &= digit;
        any |= digit;
    }
    if (!all)
        return std::nullopt;
    std::string canonical(text);
    if (any & 2) {
        for (char& c : canonical)
            c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return canonical;
}

} // namespace tollin
