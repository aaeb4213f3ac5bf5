#include "Telemetry.h"

#include "Files.h"
#include "UTF8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tollin {

namespace fs = std::filesystem;

namespace {

// Objects and arrays together; deeper text is refused so that a line cannot exhaust the stack.
constexpr int kMaximumDepth = 63;

// How much of the file one step reads: big enough to cost little in calls, small enough that a
// huge file never sits in memory whole.
constexpr std::size_t kChunkBytes = 256 * 1024;

// The first bytes of an unterminated line that are kept until it ends: all of a line within the
// limit, with room for a mark before it.
constexpr std::size_t kHeadBytes = Telemetry::maximumLineBytes + utf8ByteOrderMark.size();

bool isJSONWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The bytes that end a run of plain bytes in a string: the closing quote, an escape, and the
// control characters, which a string may not hold.
constexpr std::array<bool, 256> kStringStops = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = true;
    table['_'] = true;
    table['-'] = true;
    return table;
}();

// The four bytes after "\u" read as an unsigned hexadecimal number, leniently as common readers
// do: a leading "+" is allowed, and a leading "-" when the value is zero.
std::optional<char32_t> escapedScalar(const char* bytes)
{
    int start = 0;
    bool negative = false;
    if (bytes[0] == '+' || bytes[0] == '-') {
        negative = bytes[0] == '-';
        start = 1;
    }
    char32_t value = 0;
    for (int i = start; i < 4; ++i) {
        const int digit = hexDigit(bytes[i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

// The decimal literal rounded to the nearest double, infinite when it overflows. from_chars
// reports overflow and underflow alike, so those rare cases go to strtod in the C locale, which
// tells them apart whatever locale the application set.
double decimalValue(const char* first, const char* last)
{
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc() && end == last)
        return value;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string literal(first, last);
    return strtod_l(literal.c_str(), nullptr, cLocale);
}

// The value of a decimal literal whose digits, read as one integer, are exactly held (at most
// 19 digits, below 2^53) and whose exponent is small: one multiplication or division of two
// exactly held doubles, rounded to nearest as the literal must be. False for the others.
inline bool exactDecimal(std::uint64_t mantissa, std::size_t digits, long exponent, double& value)
{
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (digits > 19 || mantissa > (std::uint64_t(1) << 53) || exponent < -22 || exponent > 22)
        return false;
    value = static_cast<double>(mantissa);
    value = exponent < 0 ? value / powers[-exponent] : value * powers[exponent];
    return true;
}

// Whether two short texts (keys) are equal; cheaper than a call to memcmp for a few bytes.
inline bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// A reader of one JSON text that reports what it meets to a handler: beginObject(), name(),
// endObject(), number() and other(). Arrays are checked but their contents are not reported:
// telemetry keeps nothing of them. Names are handed over decoded; a view into the text when they
// hold no escape, else into a buffer that the next name overwrites.
template <typename Handler> class JSONReader {
public:
    JSONReader(std::string_view text, Handler& handler)
        : m_position(text.data()), m_end(text.data() + text.size()), m_handler(handler)
    {}

    // Whether the text is exactly one value with optional whitespace around it.
    bool readWhole()
    {
        skipWhitespace();
        if (!readValue())
            return false;
        skipWhitespace();
        return m_position == m_end;
    }

private:
    void skipWhitespace()
    {
        // Whitespace is rare inside a line's values, common before them: test the cheap bound
        // first.
        while (m_position != m_end && static_cast<unsigned char>(*m_position) <= ' ' &&
               isJSONWhitespace(*m_position))
            ++m_position;
    }

    bool atEnd() const { return m_position == m_end; }

    void reportOther()
    {
        if (m_quiet == 0)
            m_handler.other();
    }

    bool readValue()
    {
        if (atEnd())
            return false;
        switch (*m_position) {
        case '{':
            return readObject();
        case '[':
            return readArray();
        case '"':
            if (!readString(false))
                return false;
            reportOther();
            return true;
        case 't':
            return readWord("true");
        case 'f':
            return readWord("false");
        case 'n':
            return readWord("null");
        case 'N':
            return readWord("NaN");
        case 'I':
            return readWord("Infinity");
        default:
            return readNumber();
        }
    }

    bool readWord(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_position) < word.size() ||
            std::memcmp(m_position, word.data(), word.size()) != 0)
            return false;
        m_position += word.size();
        reportOther();
        return true;
    }

    // Digits of a number, added to `mantissa` (which wraps when there are too many of them).
    std::size_t readDigits(std::uint64_t& mantissa)
    {
        const char* start = m_position;
        while (m_position != m_end) {
            const auto digit = static_cast<unsigned char>(*m_position - '0');
            if (digit > 9)
                break;
            mantissa = mantissa * 10 + digit;
            ++m_position;
        }
        return static_cast<std::size_t>(m_position - start);
    }

    bool readNumber()
    {
        const char* start = m_position;
        bool negative = false;
        if (*m_position == '-') {
            negative = true;
            ++m_position;
            constexpr std::string_view infinity = "Infinity";
            if (static_cast<std::size_t>(m_end - m_position) >= infinity.size() &&
                std::memcmp(m_position, infinity.data(), infinity.size()) == 0) {
                m_position += infinity.size();
                reportOther();
                return true;
            }
        }
        std::uint64_t mantissa = 0;
        std::size_t digits = readDigits(mantissa);
        if (digits == 0)
            return false;
        long exponent = 0;
        if (!atEnd() && *m_position == '.') {
            ++m_position;
            const std::size_t fraction = readDigits(mantissa);
            if (fraction == 0)
                return false;
            digits += fraction;
            exponent = -static_cast<long>(fraction);
        }
        if (!atEnd() && (*m_position == 'e' || *m_position == 'E')) {
            ++m_position;
            bool negativeExponent = false;
            if (!atEnd() && (*m_position == '+' || *m_position == '-'))
                negativeExponent = *m_position++ == '-';
            std::uint64_t written = 0;
            const std::size_t exponentDigits = readDigits(written);
            if (exponentDigits == 0)
                return false;
            // Past 5 digits the exponent only matters to the slow path.
            if (exponentDigits > 5)
                written = 100'000;
            exponent += negativeExponent ? -static_cast<long>(written) : static_cast<long>(written);
        }
        if (m_quiet > 0)
            return true;
        double value;
        if (exactDecimal(mantissa, digits, exponent, value))
            value = negative ? -value : value;
        else
            value = decimalValue(start, m_position);
        if (std::isfinite(value))
            m_handler.number(value);
        else
            m_handler.other();
        return true;
    }

    // A string from its opening quote; with `decode`, its bytes go to m_name.
    bool readString(bool decode)
    {
        ++m_position;
        const char* run = m_position;
        bool escaped = false;
        if (decode)
            m_nameBuffer.clear();
        while (true) {
            while (m_position != m_end && !kStringStops[static_cast<unsigned char>(*m_position)])
                ++m_position;
            if (atEnd() || static_cast<unsigned char>(*m_position) < 0x20)
                return false;
            if (*m_position == '"')
                break;
            if (decode)
                m_nameBuffer.append(run, m_position);
            escaped = true;
            ++m_position;
            if (atEnd())
                return false;
            const char escape = *m_position++;
            if (escape == 'u') {
                if (m_end - m_position < 4)
                    return false;
                const std::optional<char32_t> scalar = escapedScalar(m_position);
                if (!scalar)
                    return false;
                m_position += 4;
                if (decode) {
                    if (*scalar >= 0xD800 && *scalar <= 0xDFFF)
                        m_nameBuffer.push_back('?');
                    else
                        appendUTF8(m_nameBuffer, *scalar);
                }
            } else if (decode) {
                switch (escape) {
                case 'b':
                    m_nameBuffer.push_back('\b');
                    break;
                case 'f':
                    m_nameBuffer.push_back('\f');
                    break;
                case 'n':
                    m_nameBuffer.push_back('\n');
                    break;
                case 'r':
                    m_nameBuffer.push_back('\r');
                    break;
                case 't':
                    m_nameBuffer.push_back('\t');
                    break;
                default:
                    m_nameBuffer.push_back(escape);
                    break;
                }
            }
            run = m_position;
        }
        if (decode) {
            if (escaped) {
                m_nameBuffer.append(run, m_position);
                m_name = m_nameBuffer;
            } else {
                m_name = std::string_view(run, static_cast<std::size_t>(m_position - run));
            }
        }
        ++m_position;
        return true;
    }

    bool enter()
    {
        ++m_position;
        return ++m_depth <= kMaximumDepth;
    }

    // The items of an object or array after its opening bracket, separated by "," and ended by
    // `close`; `readItem` reads one.
    template <typename ReadItem> bool readItems(char close, ReadItem readItem)
    {
        skipWhitespace();
        if (!atEnd() && *m_position == close) {
            ++m_position;
            return true;
        }
        while (true) {
            if (!readItem())
                return false;
            skipWhitespace();
            if (atEnd())
                return false;
            const char next = *m_position++;
            if (next == close)
                return true;
            if (next != ',')
                return false;
            skipWhitespace();
        }
    }

    bool readMember()
    {
        if (atEnd() || *m_position != '"' || !readString(m_quiet == 0))
            return false;
        if (m_quiet == 0)
            m_handler.name(m_name);
        skipWhitespace();
        if (atEnd() || *m_position != ':')
            return false;
        ++m_position;
        skipWhitespace();
        return readValue();
    }

    bool readObject()
    {
        if (!enter())
            return false;
        if (m_quiet == 0)
            m_handler.beginObject();
        if (!readItems('}', [this] { return readMember(); }))
            return false;
        --m_depth;
        if (m_quiet == 0)
            m_handler.endObject();
        return true;
    }

    bool readArray()
    {
        if (!enter())
            return false;
        ++m_quiet;
        if (!readItems(']', [this] { return readValue(); }))
            return false;
        --m_depth;
        --m_quiet;
        reportOther();
        return true;
    }

    const char* m_position;
    const char* m_end;
    Handler& m_handler;
    int m_depth = 0;
    int m_quiet = 0; // inside an array: checked, not reported
    std::string_view m_name;
    std::string m_nameBuffer;
};

// The name as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string wellFormedName(std::string_view bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
    return decodedUTF8(bytes);
}

// Builds the OrderedJSON tree of a text.
class TreeBuilder {
public:
    void beginObject() { m_open.push_back(OrderedJSON::makeObject({})); }
    void name(std::string_view name) { m_names.push_back(wellFormedName(name)); }
    void endObject()
    {
        OrderedJSON object = std::move(m_open.back());
        m_open.pop_back();
        attach(std::move(object));
    }
    void number(double value) { attach(OrderedJSON::makeNumber(value)); }
    void other() { attach(OrderedJSON::makeOther()); }

    OrderedJSON result() { return std::move(m_result); }

private:
    void attach(OrderedJSON value)
    {
        if (m_open.empty()) {
            m_result = std::move(value);
            return;
        }
        m_open.back().members.emplace_back(std::move(m_names.back()), std::move(value));
        m_names.pop_back();
    }

    std::vector<OrderedJSON> m_open;
    std::vector<std::string> m_names; // the names of the members whose values are being read
    OrderedJSON m_result;
};

// Flattens one line's object into (key, number) pairs as it is read, with nested names joined
// by "." and the first number of a key winning. A member with a bad name is counted once and
// everything below it is passed over.
class LineFlattener {
public:
    struct Pair {
        std::uint32_t keyStart;
        std::uint32_t keyLength;
        double value;
    };

    void reset()
    {
        m_depth = 0;
        m_badDepth = 0;
        m_path.clear();
        m_pathLengths.clear();
        m_keys.clear();
        m_pairs.clear();
        rootIsObject = false;
        tooManyNumbers = false;
        badKeys = 0;
    }

    void beginObject()
    {
        if (m_depth++ == 0) {
            rootIsObject = true;
            return;
        }
        if (m_badDepth > 0) {
            ++m_badDepth;
            return;
        }
        if (!isTelemetryKeyName(m_name)) {
            ++badKeys;
            m_badDepth = 1;
            return;
        }
        m_pathLengths.push_back(m_path.size());
        if (!m_path.empty())
            m_path.push_back('.');
        m_path.append(m_name);
    }

    void endObject()
    {
        if (--m_depth == 0)
            return;
        if (m_badDepth > 0) {
            --m_badDepth;
            return;
        }
        m_path.resize(m_pathLengths.back());
        m_pathLengths.pop_back();
    }

    void name(std::string_view name) { m_name = name; }

    void number(double value)
    {
        if (m_depth == 0 || m_badDepth > 0)
            return;
        if (!isTelemetryKeyName(m_name)) {
            ++badKeys;
            return;
        }
        if (tooManyNumbers)
            return;
        const std::size_t start = m_keys.size();
        if (!m_path.empty()) {
            m_keys.append(m_path);
            m_keys.push_back('.');
        }
        m_keys.append(m_name);
        const std::string_view key(m_keys.data() + start, m_keys.size() - start);
        for (const Pair& pair : m_pairs) {
            if (sameText(keyOf(pair), key)) {
                m_keys.resize(start);
                return;
            }
        }
        if (m_pairs.size() == Telemetry::maximumNumbersPerLine) {
            tooManyNumbers = true;
            m_keys.resize(start);
            return;
        }
        m_pairs.push_back({static_cast<std::uint32_t>(start),
                           static_cast<std::uint32_t>(m_keys.size() - start), value});
    }

    void other() {}

    const std::vector<Pair>& pairs() const { return m_pairs; }
    std::string_view keyOf(const Pair& pair) const
    {
        return std::string_view(m_keys.data() + pair.keyStart, pair.keyLength);
    }

    bool rootIsObject = false;
    bool tooManyNumbers = false; // a line with more than the limit of numbers
    std::int64_t badKeys = 0;

private:
    int m_depth = 0;
    int m_badDepth = 0; // inside a nested object with a bad name, counting its levels
    std::string_view m_name;
    std::string m_path; // the key of the object being read
    std::vector<std::size_t> m_pathLengths;
    std::string m_keys; // the text of every pair's key, one after another
    std::vector<Pair> m_pairs;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

} // namespace

bool isTelemetryKeyName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!kNameBytes[static_cast<unsigned char>(c)])
            return false;
    return true;
}

OrderedJSON OrderedJSON::makeObject(std::vector<Member> members)
{
    OrderedJSON value;
    value.kind = Kind::object;
    value.members = std::move(members);
    return value;
}

OrderedJSON OrderedJSON::makeNumber(double number)
{
    OrderedJSON value;
    value.kind = Kind::number;
    value.number = number;
    return value;
}

bool OrderedJSON::operator==(const OrderedJSON& value) const
{
    if (kind != value.kind)
        return false;
    switch (kind) {
    case Kind::object:
        return members == value.members;
    case Kind::number:
        return number == value.number;
    case Kind::other:
        return true;
    }
    return false;
}

std::optional<OrderedJSON> parseOrderedJSON(std::string_view bytes)
{
    TreeBuilder builder;
    JSONReader<TreeBuilder> reader(bytes, builder);
    if (!reader.readWhole())
        return std::nullopt;
    return builder.result();
}

// The work of one read: the lines of new bytes, parsed and stored into the Telemetry.
class Telemetry::Reading {
public:
    explicit Reading(Telemetry& telemetry) : m_telemetry(telemetry) {}

    bool changed() const { return m_changed; }

    void take(std::string_view line)
    {
        const auto firstByte =
            std::find_if(line.begin(), line.end(), [](char c) { return !isBlank(c); });
        if (firstByte == line.end())
            return;
        if (line.size() > maximumLineBytes) {
            count(Drop::tooLong);
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(firstByte - line.begin()));
        m_line.reset();
        JSONReader<LineFlattener> reader(line, m_line);
        if (!reader.readWhole()) {
            count(Drop::notJSON);
            return;
        }
        if (!m_line.rootIsObject) {
            count(Drop::notObject);
            return;
        }
        if (m_line.pairs().empty()) {
            count(m_line.badKeys == 0 ? Drop::noNumbers : Drop::badKey);
            return;
        }
        if (m_line.tooManyNumbers) {
            count(Drop::tooManyKeys);
            return;
        }
        if (m_line.badKeys > 0)
            count(Drop::badKey, m_line.badKeys);
        if (m_telemetry.m_pointCount >= maximumPoints) {
            count(Drop::pointsCap);
            return;
        }
        store();
    }

    // A line that was longer than the bytes kept of it: refused, unless it was blank.
    void takeLong(bool blank)
    {
        if (!blank)
            count(Drop::tooLong);
    }

private:
    void count(Drop drop, std::int64_t amount = 1)
    {
        m_telemetry.count(drop, amount);
        m_changed = true;
    }

    std::size_t columnFor(std::size_t index, std::string_view key)
    {
        // Lines of a run nearly always carry the same keys in the same order as the line before.
        if (index < m_recent.size() && m_recent[index] < m_telemetry.m_keys.size() &&
            sameText(m_telemetry.m_keys[m_recent[index]], key))
            return m_recent[index];
        std::size_t column;
        if (const auto found = m_telemetry.m_known.find(key); found != m_telemetry.m_known.end()) {
            column = found->second;
        } else if (m_telemetry.m_keys.size() >= maximumKeys) {
            return kNoColumn;
        } else {
            column = m_telemetry.m_keys.size();
            m_telemetry.m_keys.emplace_back(key);
            m_telemetry.m_columns.emplace_back();
            m_telemetry.m_known.emplace(key, column);
        }
        if (index >= m_recent.size())
            m_recent.resize(index + 1, kNoColumn);
        m_recent[index] = column;
        return column;
    }

    void store()
    {
        const auto sequence = static_cast<std::int32_t>(m_telemetry.m_pointCount + 1);
        bool stored = false;
        const auto& pairs = m_line.pairs();
        for (std::size_t index = 0; index < pairs.size(); ++index) {
            const std::size_t column = columnFor(index, m_line.keyOf(pairs[index]));
            if (column == kNoColumn) {
                count(Drop::keysCap);
                continue;
            }
            Column& values = m_telemetry.m_columns[column];
            if (!values.seqs.empty() && values.seqs.back() == sequence)
                continue;
            values.seqs.push_back(sequence);
            values.values.push_back(pairs[index].value);
            stored = true;
        }
        if (stored) {
            m_telemetry.m_pointCount = sequence;
            m_changed = true;
        }
    }

    static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

    Telemetry& m_telemetry;
    LineFlattener m_line;
    std::vector<std::size_t> m_recent; // the column of each pair of the last stored line
    bool m_changed = false;
};

bool Telemetry::read(const fs::path& file, bool finished)
{
    // Only a regular file: a FIFO put in the file's place must not stall the caller.
    struct stat info;
    const FileDescriptor descriptor(openRegularFile(file, &info));
    if (descriptor.get() < 0)
        return false;
    const auto size = static_cast<std::uint64_t>(info.st_size);

    Pending pending = m_pending;
    if (pending.device != info.st_dev || pending.inode != info.st_ino ||
        m_offset + pending.length > size) {
        pending = Pending{};
        pending.device = info.st_dev;
        pending.inode = info.st_ino;
    }
    std::uint64_t position = m_offset + pending.length;
    if (position >= size && !(finished && pending.length > 0))
        return false;

    Reading reading(*this);
    // The first line not yet taken starts at the offset; when that is the file's start, a byte
    // order mark that an editor or a Windows tool put before it is no part of the line.
    bool atFileStart = m_offset == 0;
    auto take = [&](std::string_view line) {
        if (atFileStart && line.starts_with(utf8ByteOrderMark))
            line.remove_prefix(utf8ByteOrderMark.size());
        atFileStart = false;
        reading.take(line);
    };
    auto finishPending = [&] {
        if (pending.length <= kHeadBytes) {
            take(pending.head); // all of it is at hand
        } else {
            // Too long, with or without a mark, unless blank after one.
            const std::string_view start =
                std::string_view(pending.head).substr(0, utf8ByteOrderMark.size());
            const bool marked = atFileStart && start == utf8ByteOrderMark;
            reading.takeLong(pending.blank &&
                             (marked || std::all_of(start.begin(), start.end(), isBlank)));
        }
        atFileStart = false;
        pending.length = 0;
        pending.head.clear();
        pending.blank = true;
    };
    // Past the head the bytes no longer matter: the line is refused unless it is blank.
    auto headRoom = [&] { return kHeadBytes - std::min(pending.head.size(), kHeadBytes); };
    auto addToPending = [&](const char* first, const char* last) {
        const auto count = static_cast<std::size_t>(last - first);
        // The bytes where a mark may stand are judged from the head once the line ends.
        const std::size_t markBytes =
            pending.length < utf8ByteOrderMark.size()
                ? std::min(utf8ByteOrderMark.size() - static_cast<std::size_t>(pending.length),
                           count)
                : 0;
        pending.length += count;
        pending.head.append(first, std::min(headRoom(), count));
        if (pending.blank)
            pending.blank = std::all_of(first + markBytes, last, isBlank);
    };

    const std::size_t bufferSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size - position));
    std::unique_ptr<char[]> buffer;
    if (bufferSize > 0)
        buffer.reset(new char[bufferSize]);
    // A hole of a sparse file holds zeros: no line ends in it, so it only lengthens the line
    // under way, as if read. It is passed over unread: a run can make a terabyte of holes at
    // once, which would take the caller half an hour to read.
    auto passOverHole = [&] {
        const std::uint64_t end = std::min(holeEnd(descriptor.get(), position), size);
        if (end <= position)
            return false;
        const std::uint64_t zeros = end - position;
        pending.length += zeros;
        pending.head.append(static_cast<std::size_t>(std::min<std::uint64_t>(headRoom(), zeros)),
                            '\0');
        pending.blank = false;
        position = end;
        m_offset = position - pending.length;
        return true;
    };

    bool reachedEnd = true;
    bool readAny = false;
    std::uint64_t budget = maximumBytesPerRead;
    while (position < size) {
        if (passOverHole()) {
            readAny = true;
            continue;
        }
        if (budget == 0) {
            reachedEnd = false;
            break;
        }
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>({bufferSize, size - position, budget}));
        const ssize_t got =
            ::pread(descriptor.get(), buffer.get(), wanted, static_cast<off_t>(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Lines already taken stay taken, with `offset` past them; the rest waits for the
            // next poll.
            if (!readAny)
                return false;
            reachedEnd = false;
            break;
        }
        if (got == 0)
            break;
        readAny = true;
        budget -= static_cast<std::uint64_t>(got);
        const char* first = buffer.get();
        const char* const last = first + got;
        while (first != last) {
            const auto* feed = static_cast<const char*>(
                std::memchr(first, '\n', static_cast<std::size_t>(last - first)));
            if (!feed) {
                addToPending(first, last);
                break;
            }
            if (pending.length == 0) {
                take(std::string_view(first, static_cast<std::size_t>(feed - first)));
            } else {
                addToPending(first, feed);
                finishPending();
            }
            first = feed + 1;
        }
        position += static_cast<std::uint64_t>(got);
        m_offset = position - pending.length;
    }
    if (finished && reachedEnd && pending.length > 0) {
        finishPending();
        m_offset = position;
    }
    m_pending = std::move(pending);
    return reading.changed();
}

std::string_view Telemetry::phrase(Drop drop, std::int64_t count)
{
    const bool one = count == 1;
    switch (drop) {
    case Drop::tooLong:
        return one ? "line over 4 KiB" : "lines over 4 KiB";
    case Drop::notJSON:
        return one ? "line that was not JSON" : "lines that were not JSON";
    case Drop::notObject:
        return one ? "line of JSON that was not an object"
                   : "lines of JSON that were not an object";
    case Drop::noNumbers:
        return one ? "line with no numbers" : "lines with no numbers";
    case Drop::tooManyKeys:
        return one ? "line with more than 64 numbers" : "lines with more than 64 numbers";
    case Drop::badKey:
        return one ? "key not spelt in letters, digits, _ and -"
                   : "keys not spelt in letters, digits, _ and -";
    case Drop::keysCap:
        return one ? "key past the 256 a run keeps" : "keys past the 256 a run keeps";
    case Drop::pointsCap:
        return one ? "point past the 200,000 a run keeps" : "points past the 200,000 a run keeps";
    }
    return {};
}

bool Telemetry::operator==(const Telemetry& other) const
{
    return m_keys == other.m_keys && m_pointCount == other.m_pointCount &&
           m_dropped == other.m_dropped && m_columns == other.m_columns &&
           m_known == other.m_known && m_offset == other.m_offset;
}

} // namespace tollin
