#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tollin {

// A run's log and its side file of line times. The side file ("<log>.times") holds one 30-byte
// stamp for every line of the log, in order: the offset at which the line begins (15 digits), a
// space, when it was first seen as Unix milliseconds (13 digits) and a line feed. With it the end
// of a log can be shown with line numbers and times without reading the whole log.
//
// Times are seconds since 2001, as everywhere in the system (Time.h).
namespace RunLog {

struct Line {
    std::optional<int64_t> number; // in the whole log, from 1
    std::optional<double> at;      // when the line was first seen
    std::string text;              // valid UTF-8, without its line feed

    bool operator==(const Line&) const = default;
};

struct Stamp {
    uint64_t offset = 0;
    double at = 0;

    bool operator==(const Stamp&) const = default;
};

// A stamp read back from a side file: its number is its index in the file plus 1, which is the
// number of the line it belongs to.
struct NumberedStamp {
    uint64_t offset = 0;
    int64_t number = 0;
    double at = 0;

    bool operator==(const NumberedStamp&) const = default;
};

inline constexpr size_t kStampSize = 30;

// The side file of a log: in the same folder, the log's name followed by ".times".
std::filesystem::path timesFile(const std::filesystem::path& log);

// The 30 bytes of one stamp.
std::string stampRecord(uint64_t offset, double at);

// The stamp in the bytes, or none when they do not read as one.
std::optional<Stamp> parseStamp(std::string_view bytes);

// The stamps of the side file from the first whose offset is at least `from`, at most `count`
// records of it (to the end by default); none when the file cannot be read or is shorter than one
// stamp. Damaged records are skipped but keep their place in the numbering and in the count.
std::optional<std::vector<NumberedStamp>>
stamps(const std::filesystem::path& timesFile, uint64_t from,
       uint64_t count = std::numeric_limits<uint64_t>::max());

// What a terminal shows for one line of a program's output (the bytes between two line feeds):
// a carriage return starts the line over and later text overwrites it, as progress bars redraw
// themselves; escape sequences are taken out, those that erase part of the line applied first;
// other control characters are dropped, tabs kept. Invalid UTF-8 becomes U+FFFD.
std::string shownText(std::string_view line);

// The last `lines` lines of the log, oldest first, with their numbers and times where the side
// file has them, each as shownText() gives it. Reads a bounded window of the log; never fails ([]
// when nothing can be read). A line the window begins inside is left out, unless a carriage return
// in the window starts it over: what follows that return is its latest whole state, as of a
// progress bar that redraws one line for a whole epoch.
std::vector<Line> tail(const std::filesystem::path& log, int lines);

// Writes the whole side file for an existing log: line k (from 0) first seen at
// firstTime + k * spacing. Throws std::filesystem::filesystem_error.
void stampEvenly(const std::filesystem::path& log, double firstTime, double spacing);

// Watches a growing log and appends a stamp for every line as soon as its first byte is seen;
// all lines seen in one pass share one time. A log the program cuts short or empties starts the
// side file over. Its work runs on a thread of its own, between start() and stop().
class Stamper {
public:
    explicit Stamper(std::filesystem::path log) : m_log(std::move(log)) {}
    ~Stamper();
    Stamper(const Stamper&) = delete;
    Stamper& operator=(const Stamper&) = delete;

    const std::filesystem::path& log() const { return m_log; }

    // Creates the log and its side file when missing, stamps what the log holds already and
    // begins watching. Throws std::filesystem::filesystem_error; the stamper must still be stopped.
    void start();

    // Stamps what is left, stops watching and closes everything; returns once that is done.
    // Safe after a failed start and more than once.
    void stop();

private:
    void watch();
    void drain();
    void writeUnwritten();
    void closeAll();

    std::filesystem::path m_log;
    int m_reader = -1;
    int m_writer = -1;
    int m_notifier = -1; // inotify; -1 when it could not be had, and the log is polled instead
    int m_wake = -1;     // eventfd that tells the watching thread to stop
    uint64_t m_offset = 0;
    bool m_atLineStart = true;
    std::vector<char> m_buffer;
    std::string m_unwritten; // stamps not yet in the side file, oldest first
    std::thread m_thread;
};

} // namespace RunLog

} // namespace tollin
