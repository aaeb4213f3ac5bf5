/*
 * Prints an Answer readably in failed GoogleTest expectations; argument-dependent lookup finds the
 * function, so it belongs in Answer's namespace.
 */
#pragma once

#include "ActiveWindow.h"
#include "AgentQuestions.h"

#include <ostream>

namespace tollin {

inline void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << "{chosen:";
    for (const std::string& label : answer.chosen)
        *out << " \"" << label << "\"";
    *out << ", other: " << (answer.other ? "\"" + *answer.other + "\"" : "none") << "}";
}

} // namespace tollin
