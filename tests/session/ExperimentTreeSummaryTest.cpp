#include "ExperimentTree.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(ExperimentTreeSummary, PicksTheNumberWhoseKeyIsWrittenFirst)
{
    struct Case {
        std::optional<std::string> result;
        std::optional<std::string> summary;
    };
    const std::nullopt_t none = std::nullopt;
    const std::vector<Case> cases = {
        {none, none},
        {"not json", none},
        {"[1, 2]", none},
        {"3", none},
        {R"({"status": "done"})", none},
        {R"({"metrics": {"val_loss": 0.25, "acc": 0.9}, "epochs": 3})", "metrics.val_loss 0.25"},
        {R"({"ok": true, "score": 1})", "score 1"},
        {R"({"scores": [0.1, 0.2], "n": 3})", "n 3"},
        {R"({"eval": {"acc": 0.9}, "loss": 1.5})", "eval.acc 0.9"},
        // A key that first appears as a string value ranks by that place.
        {R"({"name": "acc", "loss": 0.5, "acc": 0.9})", "acc 0.9"},
        // Both have the place of the first quoted "loss": the first collected wins.
        {R"({"train": {"loss": 1.5}, "val": {"loss": 0.7}})", "train.loss 1.5"},
        // An escaped key is not found verbatim and loses to one that is.
        {R"({"l\u006fss": 0.1, "acc": 0.9})", "acc 0.9"},
        {R"({"l\u006fss": 0.1, "\u0061cc": 0.9})", "loss 0.1"},
        // Numbers in their shortest form; integers as written.
        {R"({"x": 3.0})", "x 3"},
        {R"({"x": -2})", "x -2"},
        {R"({"x": 12345678901234567})", "x 12345678901234567"},
        {R"({"x": 0.1})", "x 0.1"},
        {R"({"x": 1e-7})", "x 1e-07"},
        {R"({"x": 18446744073709551615})", "x 18446744073709551615"},
        // Integers past 64 bits, which are read as doubles, keep every digit.
        {R"({"x": 18446744073709551616})", "x 18446744073709551616"},
        {R"({"x": 123456789012345678901, "y": 1})", "x 123456789012345678901"},
        {R"({"x": -9223372036854775809})", "x -9223372036854775809"},
        {R"({"deep": {"a": {"b": {"c": {"d": 4}}}}})", "deep.a.b.c.d 4"},
        // A number beyond a double, which JSON allows and a kept result may hold, as written;
        // numbers before it in arrays and strings do not shift which one it is.
        {R"({"loss": 1e400, "acc": 0.5})", "loss 1e400"},
        {R"({"steps": [1e999, 2], "note": "-1e400", "x": {"y": -12e3000}, "z": 1})",
         "x.y -12e3000"},
        {R"({"n": )" + std::string(400, '9') + R"(, "m": 1e-400})", "n " + std::string(400, '9')},
        {R"({"m": 1e-400})", "m 0"},
    };
    for (const Case& c : cases) {
        tollin::Run run;
        run.result = c.result;
        EXPECT_EQ(ExperimentTree::resultSummary(run), c.summary) << c.result.value_or("(none)");
    }
}

// A result nested deeper than any call stack would allow gives its answer without recursion.
TEST(ExperimentTreeSummary, WalksVeryDeepResults)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += R"({"a":)";
    text += "1";
    text += std::string(100000, '}');
    tollin::Run run;
    run.result = R"({"first": 2, "rest": )" + text + "}";
    EXPECT_EQ(ExperimentTree::resultSummary(run), "first 2");
}

} // namespace
} // namespace tollin
