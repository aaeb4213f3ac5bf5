#include "Process.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::ScopedEnvironment;

TEST(Process, BothOutputsAreCollectedWhateverTheirSize)
{
    // Far more than a pipe holds, on standard error first: read one after the other, the child
    // would stall on its error pipe while standard output was waited for.
    ProcessStart start;
    start.executable = "/bin/sh";
    start.arguments = {"-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2;"
                             "head -c 1000000 /dev/zero | tr '\\0' o; exit 4"};
    start.environment = {{"PATH", "/usr/bin:/bin"}};
    ProcessOutput result = runProcess(start);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.error, std::string(1000000, 'e'));
    EXPECT_EQ(result.output, std::string(1000000, 'o'));
}

TEST(Process, EnvironmentIsReadAndAMissingProgramIsASystemError)
{
    ScopedEnvironment variable("TOLLIN_PROCESS_TEST", "a=b");
    EXPECT_EQ(processEnvironment().at("TOLLIN_PROCESS_TEST"), "a=b");

    ProcessStart start;
    start.executable = "/no/such/program";
    try {
        runProcess(start);
        FAIL() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

} // namespace
} // namespace tollin
