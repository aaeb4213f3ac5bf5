/*
 * Copies text byte by byte into a quoted literal, which Git::Failure uses to put its command and
 * output into its description.
 */
#include "DebugText.h"

namespace tollin {

std::string debugQuoted(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        // Doubled, so a backslash followed by n in the text stays distinct from an escaped line
        // break.
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\0':
            quoted += "\\0";
            break;
        // Bytes of multi-byte UTF-8 characters and other control characters pass through
        // unchanged.
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace tollin
