/*
 * Checks the wording and scales of resource meters, and the text of durations, by calling the
 * functions on plain values with no widget shown. One helper builds the usage samples, and tables
 * of cases pair inputs with the exact text or number expected.
 */
#include "Meters.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tollin {
namespace {

ExperimentTree::Usage sample(double cores, std::uint64_t memory, std::optional<double> gpu)
{
    ExperimentTree::Usage usage;
    usage.cores = cores;
    usage.memory = memory;
    usage.gpu = gpu;
    return usage;
}

TEST(Meters, TextsOfOneSample)
{
    struct Case {
        Meter meter;
        ExperimentTree::Usage sample;
        QString text;
    };
    // Cores are counted in whole cores, so 1.53 reads 153%, and 0.005 is 0.5%, which rounds up to
    // 1%. Memory steps by 1024: 1536 bytes is 1.5 KB but shows as 2 KB, while gigabytes keep a
    // decimal. A missing GPU reading is a dash, distinct from 0%.
    const std::vector<Case> cases = {
        {Meter::cpu, sample(1.53, 0, {}), "153%"},
        {Meter::cpu, sample(0.005, 0, {}), "1%"}, // halves away from zero
        {Meter::cpu, sample(0, 0, {}), "0%"},
        {Meter::gpu, sample(0, 0, 0.42), "42%"},
        {Meter::gpu, sample(0, 0, std::nullopt), "\u2014"},
        {Meter::memory, sample(0, 0, {}), "Zero KB"},
        {Meter::memory, sample(0, 512, {}), "512 bytes"},
        {Meter::memory, sample(0, 1536, {}), "2 KB"},
        {Meter::memory, sample(0, 1536ull * 1024 * 1024, {}), "1.5 GB"},
        {Meter::memory, sample(0, 300ull * 1024 * 1024, {}), "300 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Meters::text(c.meter, c.sample), c.text);
    }
    EXPECT_EQ(Meters::label(Meter::cpu), "CPU");
    EXPECT_EQ(Meters::label(Meter::memory), "MEMORY");
    EXPECT_EQ(Meters::label(Meter::gpu), "GPU");
}

TEST(Meters, CeilingsGrowWithTheBusiestSampleAndNeverFallBelowOne)
{
    struct Case {
        const char* name;
        std::vector<ExperimentTree::Usage> usage;
        double cpu;
        double memory;
    };
    // Each meter takes its own maximum: in "busy" the CPU peak comes from the second sample and
    // the memory peak from the first. In "light" the CPU peak of 0.4 is lifted to 1.
    const std::vector<Case> cases = {
        {"none", {}, 1, 1},
        {"light", {sample(0.2, 100, {}), sample(0.4, 300, {})}, 1, 300},
        {"busy", {sample(2, 5, {}), sample(4, 1, {})}, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Meters::ceiling(Meter::cpu, c.usage), c.cpu);
        EXPECT_EQ(Meters::ceiling(Meter::memory, c.usage), c.memory);
        EXPECT_EQ(Meters::ceiling(Meter::gpu, c.usage), 1);
    }
}

TEST(Meters, CpuHelpNamesThisComputersCores)
{
    const QString help = Meters::help(Meter::cpu);
    EXPECT_TRUE(help.endsWith(QString("This computer has %1.").arg(sysconf(_SC_NPROCESSORS_ONLN))))
        << help.toStdString();
    EXPECT_FALSE(Meters::help(Meter::gpu).contains("mac", Qt::CaseInsensitive));
}

TEST(Meters, Durations)
{
    struct Case {
        double seconds;
        bool hours;
        QString text;
    };
    // Fractions of a second are dropped. Without hours the minutes run on: 4504 is 75 * 60 + 4.
    // With hours, the hour part appears only once there is one: 3700 is 3600 + 60 + 40.
    const std::vector<Case> cases = {
        {0, false, "0:00"},     {65, false, "1:05"},   {65.9, false, "1:05"},
        {4504, false, "75:04"}, {3599, true, "59:59"}, {3700, true, "1:01:40"},
        {-3, false, "0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(durationText(c.seconds, c.hours), c.text) << c.seconds;
}

} // namespace
} // namespace tollin
