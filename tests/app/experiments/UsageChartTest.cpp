/*
 * Checks which sample a usage chart marks as its peak, the value text and ceiling it derives from
 * the samples, and how it looks when drawn. The first two tests feed on one helper that turns a
 * list of GPU readings into samples, and the last builds its own series for the grabs.
 */
#include "UsageChart.h"

#include "../ui/Grabs.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

using Measure = UsageChart::Measure;
using Usage = ExperimentTree::Usage;

// One list drives every measure: CPU copies the reading, or 0 where there is none, and memory is
// 1, 2, 3 and so on, so it rises even when the readings are equal.
std::vector<Usage> samples(std::vector<std::optional<double>> gpu)
{
    std::vector<Usage> usage;
    for (std::size_t i = 0; i < gpu.size(); ++i)
        usage.push_back({double(i), gpu[i].value_or(0), std::uint64_t(1 + i), gpu[i], 1});
    return usage;
}

TEST(UsageChart, PeakIsTheFirstLargestWithAValue)
{
    struct Case {
        const char* name;
        Measure measure;
        std::vector<Usage> usage;
        std::optional<std::size_t> peak;
    };
    // In the last case both samples count as 0, so the first wins the tie, and having no reading
    // it leaves no peak. A lone sample gives none either.
    const std::vector<Case> table = {
        {"no samples", Measure::cpu, {}, std::nullopt},
        {"one sample", Measure::cpu, samples({0.5}), std::nullopt},
        {"equal values: the first", Measure::cpu, samples({0.3, 0.7, 0.7}), 1},
        {"memory", Measure::memory, samples({0.1, 0.1, 0.1}), 2},
        {"gpu without readings counts 0", Measure::gpu, samples({std::nullopt, 0.2}), 1},
        {"gpu peak without a reading", Measure::gpu, samples({std::nullopt, 0.0}), std::nullopt},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsageChart::peak(c.measure, c.usage), c.peak);
    }
}

TEST(UsageChart, CaptionValueCeilingAndTexts)
{
    const QString dash(QChar(0x2014));
    UsageChart gpu(Measure::gpu);
    EXPECT_EQ(gpu.valueText(), dash);
    gpu.setUsage(samples({0.42, std::nullopt}));
    EXPECT_EQ(gpu.valueText(), dash); // the newest sample has no reading
    gpu.setUsage(samples({std::nullopt, 0.42}));
    EXPECT_EQ(gpu.valueText(), "42%");
    EXPECT_EQ(UsageChart::text(Measure::cpu, Usage{0, 1.53, 0, std::nullopt, 1}), "153%");
    EXPECT_EQ(Meters::ceiling(Measure::cpu, {}), 1);
    EXPECT_EQ(Meters::ceiling(Measure::cpu, samples({2, 4})), 4);
    EXPECT_EQ(Meters::ceiling(Measure::gpu, samples({0.5})), 1);
    // The helper's memory for two samples is 1 and 2, hence 2 whatever the readings.
    EXPECT_EQ(Meters::ceiling(Measure::memory, samples({0.1, 0.1})), 2);
    EXPECT_EQ(Meters::label(Measure::memory), "MEMORY");
}

TEST(UsageChart, CaptureInBothAppearances)
{
    grabInBothAppearances("usage-chart", [](QWidget& sheet, Appearance) {
        auto* chart = new UsageChart(Measure::cpu, &sheet);
        std::vector<Usage> usage;
        // Times run from 883 to 1000 in steps of 3, so the newest sample falls exactly on the time
        // set below; CPU cycles from 0.4 to 1.6, going past 100%.
        for (int i = 0; i < 40; ++i)
            usage.push_back({1000.0 - 117 + i * 3, 0.4 + (i % 7) * 0.2, 0, std::nullopt, 1});
        chart->setUsage(usage);
        chart->setNow(1000);
        sheet.resize(260, 118);
        chart->setGeometry(sheet.rect());
    });
}

} // namespace
} // namespace tollin
