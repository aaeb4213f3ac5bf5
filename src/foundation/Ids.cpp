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
    if (text.size() != 36)
        return std::nullopt;
    std::string copy(text);
    uuid_t uuid;
    if (uuid_parse(copy.c_str(), uuid) != 0)
        return std::nullopt;
    char canonical[37];
    uuid_unparse_upper(uuid, canonical);
    return std::string(canonical);
}

} // namespace tollin
