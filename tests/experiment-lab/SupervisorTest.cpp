#include <gtest/gtest.h>

#include <unistd.h>

#include "Files.h"
#include "Supervisor.h"
#include "TemporaryFolder.h"

namespace tollin {
namespace {

constexpr const char* kResultMessage =
    "Tollin: result.json is not one JSON object of 64 KiB or less, so the run has no result.";
constexpr const char* kNonFiniteMessage =
    "Tollin: result.json holds NaN or Infinity, which JSON does not allow; write null or a "
    "string in their place (Python's json.dump writes them unless given allow_nan=False).";

TEST(SupervisorLog, AppendedLinesStandOnTheirOwnAndNeverReplaceTheLog)
{
    test::TemporaryFolder folder;
    const auto log = folder / "log";

    // A missing log is made holding just the line.
    Supervisor::appendLine("first", log);
    EXPECT_EQ(readFile(log), "first\n");

    // After a complete last line one empty line stands between; after a cut-off one, none.
    writeFileAtomically(log, "out\n");
    Supervisor::appendLine("second", log);
    EXPECT_EQ(readFile(log), "out\n\nsecond\n");
    writeFileAtomically(log, "partial");
    Supervisor::appendLine("third", log);
    EXPECT_EQ(readFile(log), "partial\nthird\n");

    // A log that cannot be written to is left as it is.
    writeFileAtomically(log, "kept\n");
    std::filesystem::permissions(log, std::filesystem::perms::owner_read);
    if (::access(log.c_str(), W_OK) != 0) { // root writes anyway
        Supervisor::appendLine("lost", log);
        EXPECT_EQ(readFile(log), "kept\n");
    }
}

// The run folder is the command's to write: a log it replaced by a link must not lead the
// supervisor's note anywhere else. The note is dropped, as for a FIFO without a reader.
TEST(SupervisorLog, ALogReplacedByALinkIsNotWrittenThrough)
{
    test::TemporaryFolder runs;
    test::TemporaryFolder elsewhere;
    const auto outside = elsewhere / "profile";
    const auto inside = runs / "other-file";
    struct Case {
        const char* name;
        std::filesystem::path target;
    } cases[] = {
        {"to a file outside the run folder", outside},
        {"to another file of the run folder", inside},
        {"to a missing file", elsewhere / "missing"},
        {"to itself", runs / "log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeTestFile(outside, "kept\n");
        test::writeTestFile(inside, "kept\n");
        std::filesystem::remove(runs / "log");
        std::filesystem::create_symlink(c.target, runs / "log");

        tollin::Run run;
        run.directory = runs.path();
        writeFileAtomically(run.resultURL(), "[1,2]");
        EXPECT_EQ(Supervisor::readResult(run), std::nullopt);
        Supervisor::appendLine("Tollin could not start the run", run.logURL());

        EXPECT_EQ(readFile(outside), "kept\n");
        EXPECT_EQ(readFile(inside), "kept\n");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing"));
        EXPECT_TRUE(std::filesystem::is_symlink(runs / "log"));
    }
}

TEST(SupervisorResult, OneJSONObjectOf64KiBOrLess)
{
    test::TemporaryFolder folder;
    tollin::Run run;
    run.directory = folder.path();

    // An object padded with spaces to exactly `size` bytes.
    auto padded = [](std::size_t size) {
        std::string text = "{\"a\":1}";
        text.insert(1, size - text.size(), ' ');
        return text;
    };
    const std::string huge = "-" + std::string(400, '9');
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> result;
        bool message;
    } cases[] = {
        {"object and a line feed", "{\"loss\": 0.5}\n", "{\"loss\": 0.5}", false},
        {"exactly 65536 bytes", padded(65536), padded(65536), false},
        {"65537 bytes", padded(65537), std::nullopt, true},
        // A command's text in Latin-1, a file name's bytes: the result keeps all but the byte.
        {"a byte that is not UTF-8", "{\"name\": \"caf\xe9\", \"loss\": 0.5}\n",
         "{\"name\": \"caf\uFFFD\", \"loss\": 0.5}", false},
        {"a sequence cut short", "{\"a\": \"\xF0\x9F\x98\"}", "{\"a\": \"\uFFFD\"}", false},
        // Half of a surrogate pair, as a string cut in the middle of an emoji is escaped: it reads
        // as U+FFFD like a bad byte; a whole pair stays as written.
        {"a lone escaped surrogate", R"({"note": "cut \ud83d", "end": "\udc00!", "loss": 0.5})",
         R"({"note": "cut \uFFFD", "end": "\uFFFD!", "loss": 0.5})", false},
        {"an escaped pair", R"({"note": "\ud83d\ude00 \\ud800"})", R"({"note": "\ud83d\ude00 \\ud800"})",
         false},
        // JSON sets no bound on numbers: one past a double's range (a Python integer of 400
        // digits, 1e400) is as much a result as any other, kept as written.
        {"numbers past a double's range",
         "{\"loss\": 0.5, \"count\": " + huge + ", \"big\": -1E+400, \"tiny\": 1e-400}\n",
         "{\"loss\": 0.5, \"count\": " + huge + ", \"big\": -1E+400, \"tiny\": 1e-400}", false},
        {"a huge number in a string and a list", "{\"n\": [\"1e400\", 1e400]}",
         "{\"n\": [\"1e400\", 1e400]}", false},
        // Text that is not a number stays refused, however large it would be.
        {"a huge number with a bare point", R"({"n": 1.e400})", std::nullopt, true},
        {"a huge number with a leading zero", R"({"n": 01e400})", std::nullopt, true},
        {"a huge number in a broken object", R"({"n": 1e400)", std::nullopt, true},
        // A NUL byte is not JSON, wherever it stands: what follows it is not the command's result.
        {"an object and zeros after it", std::string("{\"a\": 1}\n\0\0\0", 12), std::nullopt, true},
        {"an object, a NUL and more", std::string("{\"a\": 1}\0{\"b\": [", 16), std::nullopt, true},
        {"an array", "[1,2]", std::nullopt, true},
        {"a scalar", "3", std::nullopt, true},
        {"not JSON", "{", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(run.logURL());
        writeFileAtomically(run.resultURL(), c.content);
        EXPECT_EQ(Supervisor::readResult(run), c.result);
        EXPECT_EQ(readFile(run.logURL()),
                  c.message ? std::optional<std::string>(std::string(kResultMessage) + "\n")
                            : std::nullopt);
    }

    // NaN and the infinities, as Python writes a diverged loss, are not JSON: the result is
    // dropped as the description of the file says, and the log says why. Only numbers count:
    // the same words in a string, or a document broken anyway, give the message alone.
    struct NonFinite {
        const char* content;
        bool said;
    } nonFinite[] = {
        {R"({"loss": NaN, "best": -Infinity, "worst": Infinity})", true},
        {"{\"name\": \"NaN \\\"Infinity\", \"step\": [1, NaN]}\n", true},
        {R"({"loss": NaN, "count": 1e400})", true},
        {R"({"loss": NaN)", false},
        {R"([NaN])", false},
        {R"({"note": "NaN", "x": nan})", false},
    };
    for (const NonFinite& c : nonFinite) {
        SCOPED_TRACE(c.content);
        std::filesystem::remove(run.logURL());
        writeFileAtomically(run.resultURL(), c.content);
        EXPECT_EQ(Supervisor::readResult(run), std::nullopt);
        std::string log = std::string(kResultMessage) + "\n";
        if (c.said)
            log += std::string(kNonFiniteMessage) + "\n";
        EXPECT_EQ(readFile(run.logURL()), log);
    }

    // No result.json: no result and no message.
    std::filesystem::remove(run.resultURL());
    std::filesystem::remove(run.logURL());
    EXPECT_EQ(Supervisor::readResult(run), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(run.logURL()));
}

} // namespace
} // namespace tollin
