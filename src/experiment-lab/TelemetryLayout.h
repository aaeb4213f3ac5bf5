#pragma once

#include "TollinSettings.h"

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollin {

// Which charts a run's telemetry is drawn as, and which single numbers go with them: the layout
// of a telemetry.toml beside the run's code, or the default one made from the run's keys.
// Keys are telemetry keys: names of ASCII letters, digits, "_" and "-" joined by ".".
struct TelemetryLayout {
    enum class Scale { linear, log };
    enum class Reduce { last, min, max };

    // One chart.
    struct Panel {
        std::string title;
        std::optional<std::string> x; // none: the layout's x
        std::vector<std::string> y;   // 1 to 4 distinct keys, one line each
        Scale scale = Scale::linear;
        std::optional<double> min;
        std::optional<double> max;
        std::optional<double> rule; // where a horizontal reference line is drawn
        bool wide = false;
        bool operator==(const Panel&) const = default;
    };

    // One number computed from a key's values.
    struct Stat {
        std::string title;
        std::string y;
        Reduce reduce = Reduce::last;
        bool operator==(const Stat&) const = default;
    };

    // Why a telemetry.toml is refused. The message does not name the file: callers put the
    // file name in front.
    class Invalid : public std::runtime_error {
    public:
        explicit Invalid(const std::string& message)
            : std::runtime_error(message), m_message(message)
        {
        }
        // The whole message: what() ends at a NUL byte that a key from the file may hold.
        std::string message() const { return m_message; }

    private:
        std::string m_message;
    };

    static constexpr std::string_view fileName = "telemetry.toml";
    static constexpr std::size_t maximumBytes = 16384;
    static constexpr std::size_t maximumPanels = 32;
    static constexpr std::size_t maximumStats = 16;
    static constexpr std::size_t maximumKeysPerPanel = 4;
    static constexpr std::size_t maximumTitleCharacters = 80;

    // The layout of the telemetry.toml in the folder, or none when there is none that can be
    // read. Throws Invalid when the file is there but not valid.
    static std::optional<TelemetryLayout> load(const std::filesystem::path& worktree);

    // The layout of a file's text. Throws Invalid.
    static TelemetryLayout parse(std::string_view text);

    // The layout of a run without a telemetry.toml: one panel per key, against step when the run
    // has a step key, else against the points' sequence numbers.
    static TelemetryLayout defaultLayout(const std::vector<std::string>& keys);

    std::optional<std::string> x; // none: the points' sequence numbers
    std::vector<Panel> panels;
    std::vector<Stat> stats;

    bool operator==(const TelemetryLayout&) const = default;
};

template <> struct ChoiceCases<TelemetryLayout::Scale> {
    using enum TelemetryLayout::Scale;
    static constexpr std::array<std::pair<TelemetryLayout::Scale, std::string_view>, 2> all{
        {{linear, "linear"}, {log, "log"}}};
};

template <> struct ChoiceCases<TelemetryLayout::Reduce> {
    using enum TelemetryLayout::Reduce;
    static constexpr std::array<std::pair<TelemetryLayout::Reduce, std::string_view>, 3> all{
        {{last, "last"}, {min, "min"}, {max, "max"}}};
};

} // namespace tollin
