/*
 * Checks the requests and results for reading and writing text files, above all which JSON numbers
 * pass as a line or a limit.
 */
#include <gtest/gtest.h>

#include "MessageCases.h"
#include "ReadTextFileParams.h"

namespace tollin {
namespace {

TEST(ReadTextFileParams, LineAndLimitAreOptionalWholeNumbers)
{
    // A number counts as whole by its value, so 10.0 reads as 10 while 1.5 and the string "10"
    // fail. Null means absent and is left out on writing.
    test::checkReads<ReadTextFileParams>({
        {R"({"sessionId":"s1","path":"/p/a.py"})", ReadTextFileParams{"s1", "/p/a.py", {}, {}},
         R"({"sessionId":"s1","path":"/p/a.py"})"},
        {R"({"sessionId":"s1","path":"/p/a.py","line":null,"limit":null})",
         ReadTextFileParams{"s1", "/p/a.py", {}, {}}, R"({"sessionId":"s1","path":"/p/a.py"})"},
        {R"({"sessionId":"s1","path":"/p/a.py","line":3,"limit":10.0})",
         ReadTextFileParams{"s1", "/p/a.py", 3, 10}},
        {R"({"sessionId":"s1","path":"/p/a.py","line":1.5})", std::nullopt},
        {R"({"sessionId":"s1","path":"/p/a.py","limit":"10"})", std::nullopt},
        // Past the signed 64-bit range: refused rather than converted.
        {R"({"sessionId":"s1","path":"/p/a.py","limit":1e19})", std::nullopt},
        {R"({"sessionId":"s1"})", std::nullopt},
    });
    // In the raw string \n is a JSON escape of two characters; parsing turns it into the one
    // newline expected on the next line.
    test::checkReads<WriteTextFileParams>({
        {R"({"sessionId":"s1","path":"/p/a.py","content":"x = 1\n"})",
         WriteTextFileParams{"s1", "/p/a.py", "x = 1\n"}},
        {R"({"sessionId":"s1","path":"/p/a.py"})", std::nullopt},
    });
    test::expectWritten(ReadTextFileResult{"a\nb"}, R"({"content":"a\nb"})");
}

} // namespace
} // namespace tollin
