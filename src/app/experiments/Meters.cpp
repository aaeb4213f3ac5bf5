/*
 * Turns a run's usage samples into what its meters show: a caption, a number to plot, the matching
 * text, a plot ceiling and a help sentence. CPU and GPU are fractions where 1 reads as 100%,
 * memory is bytes, and value() and ceiling() use the same unit per meter so the two can be
 * compared. The functions keep no state. In each switch the GPU case breaks out to the final
 * return, so every path yields a result. durationText works apart from the samples, on plain
 * seconds.
 */
#include "Meters.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tollin {

namespace Meters {

QString label(Meter meter)
{
    switch (meter) {
    case Meter::cpu:
        return QStringLiteral("CPU");
    case Meter::memory:
        return QStringLiteral("MEMORY");
    case Meter::gpu:
        break;
    }
    return QStringLiteral("GPU");
}

std::optional<double> value(Meter meter, const ExperimentTree::Usage& sample)
{
    switch (meter) {
    case Meter::cpu:
        return sample.cores;
    case Meter::memory:
        return static_cast<double>(sample.memory);
    case Meter::gpu:
        break;
    }
    return sample.gpu;
}

QString percentText(double fraction)
{
    return QString::number(static_cast<long long>(std::round(fraction * 100))) + "%";
}

QString memoryText(std::int64_t bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    // Binary multiples under the names people read, as the platform's memory style writes them.
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    double amount = static_cast<double>(bytes < 0 ? -bytes : bytes);
    int unit = 0;
    // The bound of 6 keeps the index inside the seven unit names. 1610612736 bytes divide three
    // times to 1.5, unit 3, and read "1.5 GB".
    while (amount >= 1024 && unit < 6) {
        amount /= 1024;
        ++unit;
    }
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    if (unit == 0)
        return sign + QString::number(bytes < 0 ? -bytes : bytes) + " " +
               (amount == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
    // Whole numbers from 100 up, one decimal below, as few digits as say the amount.
    const int decimals = amount >= 100 || unit == 1 ? 0 : (amount >= 10 ? 1 : 2);
    // KB amounts get no decimals at any size, so 2300 bytes read "2 KB".
    QString number = QString::number(amount, 'f', decimals);
    // Zeros are cut only after a decimal point: "1.50" becomes "1.5", while "100" must keep its
    // zeros.
    if (number.contains('.')) {
        while (number.endsWith('0'))
            number.chop(1);
        if (number.endsWith('.'))
            number.chop(1);
    }
    return sign + number + " " + units[unit];
}

QString text(Meter meter, const ExperimentTree::Usage& sample)
{
    switch (meter) {
    case Meter::cpu:
        return percentText(sample.cores);
    case Meter::memory:
        return memoryText(static_cast<std::int64_t>(sample.memory));
    case Meter::gpu:
        break;
    }
    return sample.gpu ? percentText(*sample.gpu) : QStringLiteral("\u2014");
}

double ceiling(Meter meter, const std::vector<ExperimentTree::Usage>& usage)
{
    switch (meter) {
    case Meter::cpu: {
        // Starting at 1 keeps the scale at one full core for a quiet run or an empty list; a
        // sample of 2.5 cores raises it to 2.5.
        double most = 1;
        for (const auto& sample : usage)
            most = std::max(most, sample.cores);
        return most;
    }
    case Meter::memory: {
        std::uint64_t most = 1;
        for (const auto& sample : usage)
            most = std::max(most, sample.memory);
        return static_cast<double>(most);
    }
    case Meter::gpu:
        break;
    }
    return 1;
}

QString help(Meter meter)
{
    switch (meter) {
    case Meter::cpu: {
        // sysconf returns -1 on failure, and the text then says 1.
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        return QStringLiteral("Cores busy, as the system monitor counts them: 100% is one core. "
                              "This computer has %1.")
            .arg(cores > 0 ? cores : 1);
    }
    case Meter::memory:
        return QStringLiteral("Memory held by the run and every process it started.");
    case Meter::gpu:
        break;
    }
    return QStringLiteral(
        "How busy this computer's GPU is. The system does not say which process the load is from.");
}

} // namespace Meters

QString durationText(double seconds, bool hours)
{
    // Fractions are dropped and negative times count as 0, so the remainders below are never
    // negative. 3725 seconds read "62:05", or "1:02:05" with hours.
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    const long long s = whole % 60;
    if (hours && whole >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg((whole / 60) % 60, 2, 10, QChar('0'))
            .arg(s, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(s, 2, 10, QChar('0'));
}

} // namespace tollin
