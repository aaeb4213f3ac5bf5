#pragma once

#include <string>
#include <string_view>

namespace tollin {

// The short title of a conversation made from its first prompt, or from the title an agent gave
// one of its past sessions: the first line that is not empty, trimmed of spaces and tabs, cut
// after at most 60 characters at the last white space and then marked with "…"; "New
// conversation" when nothing is left. Characters are what the person sees (grapheme clusters).
std::string conversationTitle(std::string_view text);

} // namespace tollin
