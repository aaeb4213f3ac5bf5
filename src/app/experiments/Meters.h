#pragma once

#include "ExperimentTree.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tollin {

// The three resource meters of a running run, always shown in this order.
enum class Meter { cpu, memory, gpu };

namespace Meters {

inline constexpr std::array<Meter, 3> allCases = {Meter::cpu, Meter::memory, Meter::gpu};

QString label(Meter meter);
// The value a sparkline draws for one sample; none where the measure was unknown.
std::optional<double> value(Meter meter, const ExperimentTree::Usage& sample);
// The value text of one sample: "153%", "1.5 GiB", an em dash for an unknown GPU.
QString text(Meter meter, const ExperimentTree::Usage& sample);
// The value drawn at the top of the sparkline: at least 1.
double ceiling(Meter meter, const std::vector<ExperimentTree::Usage>& usage);
QString help(Meter meter);

// A byte count in binary units, as the memory meter writes it ("Zero KB", "512 KB", "1.5 GB").
QString memoryText(std::int64_t bytes);
// A percentage of a fraction, rounded half away from zero.
QString percentText(double fraction);

} // namespace Meters

// The elapsed time of a run: minutes and two-digit seconds, minutes not wrapped into hours
// ("75:04"); with `hours`, an hour and more reads "1:15:04" (the live clock's form).
QString durationText(double seconds, bool hours = false);

} // namespace tollin
