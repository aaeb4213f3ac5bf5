#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tollin {

// The machine's GPU utilisation for the usage samples, read by a worker so that the main thread
// never waits for it: asking for it a GPU query tool may be started, which can take long.
// Gives the last value read and, when that is older than the maximum age, has the worker read a
// new one for later askers; one read at a time. A value older than ten maximum ages (read before
// the samples paused, or before the query hung) is not given: it tells nothing of the GPU now.
class GPUReading : public std::enable_shared_from_this<GPUReading> {
public:
    // The busiest GPU's busy fraction (0 to 1), or none; may block.
    using Source = std::function<std::optional<double>()>;

    static std::shared_ptr<GPUReading> create(Source source, double maximumAge = 1.0);
    GPUReading(const GPUReading&) = delete;
    GPUReading& operator=(const GPUReading&) = delete;

    // Never waits: none until the first read has finished, and none while the last value read is
    // too old.
    std::optional<double> value();
    // A read is in flight; for tests.
    bool reading() const;

private:
    GPUReading(Source source, double maximumAge);

    const Source m_source;
    const double m_maximumAge;
    mutable std::mutex m_mutex; // guards the fields below; never held while reading
    std::optional<double> m_value;
    std::optional<double> m_readAt; // monotonic seconds
    bool m_reading = false;
};

} // namespace tollin
