#include "Ids.h"

#include <uuid/uuid.h>

namespace tollin {

std::string newId()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

std::optional<std::string> parseId(std::string_view text)
{
    // The text UUID parsers take: hex digits of either case in groups of 8-4-4-4-12 joined by
    // hyphens. Checked by hand: the store reads every id of every row it lists through here, and
    // a parse into bytes and back costs several times as much.
    if (text.size() != 36)
        return std::nullopt;
    std::string canonical(text);
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        char& c = canonical[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
        } else if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'F')) {
            return std::nullopt;
        }
    }
    return canonical;
}

} // namespace tollin
