#pragma once

#include "TollinSettings.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollin {

// A JSON value as telemetry needs it: objects keep their members in text order (a repeated name
// stays repeated), numbers are finite doubles, and everything else is only known to be valid.
struct OrderedJSON {
    enum class Kind { object, number, other };
    using Member = std::pair<std::string, OrderedJSON>;

    Kind kind = Kind::other;
    std::vector<Member> members; // an object's, in text order
    double number = 0;

    static OrderedJSON makeObject(std::vector<Member> members);
    static OrderedJSON makeNumber(double value);
    static OrderedJSON makeOther() { return {}; }

    // Any two `other` values are equal; nothing of them is kept to tell them apart.
    bool operator==(const OrderedJSON& value) const;
};

// The bytes as exactly one JSON value with optional whitespace around it, or none. Member names
// are decoded as UTF-8 with U+FFFD for ill-formed bytes. NaN, Infinity, -Infinity and numbers too
// large for a double are read as `other` rather than refused.
std::optional<OrderedJSON> parseOrderedJSON(std::string_view bytes);

// Whether the text may be one name of a telemetry key (keys join names with "."): non-empty, and
// only ASCII letters, digits, "_" and "-".
bool isTelemetryKeyName(std::string_view name);

// What has been read so far of a run's telemetry.jsonl: one JSON object per line, whose numbers
// (nested ones under dotted keys) make one point. Values are kept by column, sparse: a key that a
// point does not carry has no entry for it.
class Telemetry {
public:
    // Why a line, a key or a point was refused; ChoiceCases lists them in this order with their
    // text forms.
    enum class Drop {
        tooLong,
        notJSON,
        notObject,
        noNumbers,
        tooManyKeys,
        badKey,
        keysCap,
        pointsCap
    };

    struct Column {
        std::vector<std::int32_t> seqs; // sequence numbers of the points, from 1, ascending
        std::vector<double> values;     // one per entry of seqs
        bool operator==(const Column&) const = default;
    };

    static constexpr std::size_t maximumLineBytes = 4096;
    static constexpr std::size_t maximumNumbersPerLine = 64;
    static constexpr std::size_t maximumKeys = 256;
    static constexpr std::int64_t maximumPoints = 200'000;
    // The most bytes one read takes from the file (holes of a sparse file are passed over, not
    // read, and do not count): about a twentieth of a second of parsing, so that the thread
    // that polls a file of gigabytes takes it in over many polls instead of stalling on it.
    static constexpr std::uint64_t maximumBytesPerRead = 16 * 1024 * 1024;

    Telemetry() = default;

    // Reads what was appended to the file since `offset`, at most maximumBytesPerRead of it: the
    // rest is left to the next reads. A last line without a line feed is left for later unless
    // the run has finished and this read reached it. True when the stored points or the refusal
    // counts changed. Never throws: a file that cannot be opened or read gives false and changes
    // nothing.
    bool read(const std::filesystem::path& file, bool finished);

    // The words after a count of refusals in a sentence ("3 lines that were not JSON").
    static std::string_view phrase(Drop drop, std::int64_t count);

    const std::vector<std::string>& keys() const { return m_keys; }
    std::int64_t pointCount() const { return m_pointCount; }
    const std::map<Drop, std::int64_t>& dropped() const { return m_dropped; }
    const std::vector<Column>& columns() const { return m_columns; }
    const std::map<std::string, std::size_t, std::less<>>& known() const { return m_known; }
    std::uint64_t offset() const { return m_offset; }

    // Compares what was read, not the scanning state kept to save work on the next read.
    bool operator==(const Telemetry& other) const;

private:
    class Reading; // the work of one read

    // An unterminated last line already scanned, so that a run that writes one long line without
    // a line feed is not read from its start on every poll. Valid for one file (device, inode)
    // as long as it has not become shorter.
    struct Pending {
        std::uint64_t length = 0; // bytes scanned after `offset`
        std::string head;         // its first bytes, up to the line limit and a mark before it
        bool blank = true; // only spaces, tabs and carriage returns so far, past its first 3 bytes
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };

    void count(Drop drop, std::int64_t amount = 1) { m_dropped[drop] += amount; }

    std::vector<std::string> m_keys;
    std::int64_t m_pointCount = 0;
    std::map<Drop, std::int64_t> m_dropped;
    std::vector<Column> m_columns;
    std::map<std::string, std::size_t, std::less<>> m_known;
    std::uint64_t m_offset = 0;
    Pending m_pending;
};

template <> struct ChoiceCases<Telemetry::Drop> {
    using enum Telemetry::Drop;
    static constexpr std::array<std::pair<Telemetry::Drop, std::string_view>, 8> all{
        {{tooLong, "too_long"},
         {notJSON, "not_json"},
         {notObject, "not_object"},
         {noNumbers, "no_numbers"},
         {tooManyKeys, "too_many_keys"},
         {badKey, "bad_key"},
         {keysCap, "keys_cap"},
         {pointsCap, "points_cap"}}};
};

} // namespace tollin
