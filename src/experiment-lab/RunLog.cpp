#include "RunLog.h"

#include "Files.h"
#include "Text.h"
#include "UTF8.h"
#include "Time.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tollin::RunLog {

namespace fs = std::filesystem;

namespace {

// How much of a growing log one read takes, so that a huge burst is never read at once.
constexpr size_t kChunkSize = 64 * 1024;
// How often the log is looked at when the system gives no notifications.
constexpr int kPollMilliseconds = 200;

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A descriptor closed at the end of the scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Up to `limit` bytes from the offset on, fewer at the end of the file; none on a read error.
std::optional<std::string> readAt(int fd, uint64_t offset, uint64_t limit)
{
    std::string bytes;
    char buffer[kChunkSize];
    while (bytes.size() < limit) {
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(limit - bytes.size(), kChunkSize));
        ssize_t count = ::pread(fd, buffer, wanted, static_cast<off_t>(offset + bytes.size()));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(count));
    }
    return bytes;
}

int64_t unixMilliseconds(double at)
{
    return std::llround(unixFromSince2001(at) * 1000.0);
}

// A decimal number with an optional sign, as integer parsers read it; none when it does not fit.
template <typename Integer> std::optional<Integer> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    Integer value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        Integer digit = static_cast<Integer>(c - '0');
        // Negative numbers are gathered below zero, so the smallest value fits.
        if (negative ? __builtin_mul_overflow(value, 10, &value) ||
                           __builtin_sub_overflow(value, digit, &value)
                     : __builtin_mul_overflow(value, 10, &value) ||
                           __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    return value;
}

bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// The first number of an escape sequence's parameters; `fallback` when it has none.
size_t firstParameter(std::string_view parameters, size_t fallback)
{
    size_t value = 0;
    size_t digits = 0;
    for (char c : parameters) {
        if (c < '0' || c > '9')
            break;
        value = std::min<size_t>(value * 10 + static_cast<size_t>(c - '0'), 1'000'000);
        ++digits;
    }
    return digits == 0 ? fallback : value;
}

// One line as a terminal holds it: a cell per code point and the cursor's column. Like a
// terminal's width, `widest` bounds the column: moves past it stop there, so that a few bytes of
// escapes cannot ask for millions of cells.
struct TerminalLine {
    std::vector<std::string_view> cells;
    size_t column = 0;
    size_t widest = 0;

    void put(std::string_view cell)
    {
        if (column < cells.size()) {
            cells[column] = cell;
        } else {
            cells.resize(column, " ");
            cells.push_back(cell);
        }
        ++column;
    }

    // A control sequence, ESC [ parameters final: the erasing and cursor moves within the line are
    // applied, all others (colours, moves to other lines) have no effect here.
    void control(std::string_view parameters, char final)
    {
        switch (final) {
        case 'K':
            switch (firstParameter(parameters, 0)) {
            case 0:
                cells.resize(std::min(cells.size(), column));
                break;
            case 1:
                std::fill_n(cells.begin(), std::min(cells.size(), column + 1), " ");
                break;
            case 2:
                std::fill(cells.begin(), cells.end(), " ");
                break;
            default:
                break;
            }
            break;
        case 'G':
            column = std::max<size_t>(firstParameter(parameters, 1), 1) - 1;
            break;
        case 'C':
            column += std::max<size_t>(firstParameter(parameters, 1), 1);
            break;
        case 'D':
            column -= std::min(column, std::max<size_t>(firstParameter(parameters, 1), 1));
            break;
        default:
            break;
        }
        column = std::min(column, widest);
    }

    // Where the escape sequence that begins at `at` ends, after applying it. One cut short by
    // the end of the line ends there.
    size_t escape(std::string_view text, size_t at)
    {
        size_t i = at + 1;
        if (i >= text.size())
            return i;
        const char kind = text[i++];
        if (kind == '[') {
            const size_t parameters = i;
            while (i < text.size() && text[i] >= 0x30 && text[i] <= 0x3f)
                ++i;
            const size_t parametersEnd = i;
            while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2f)
                ++i;
            if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7e) {
                control(text.substr(parameters, parametersEnd - parameters), text[i]);
                ++i;
            }
            return i;
        }
        if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
            // A string (a window title, a link's target) up to BEL or ESC \.
            while (i < text.size()) {
                if (text[i] == '\a')
                    return i + 1;
                if (text[i] == '\x1b')
                    return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i;
                ++i;
            }
            return i;
        }
        i = at + 1;
        while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2f)
            ++i;
        if (i < text.size() && text[i] >= 0x30 && text[i] <= 0x7e)
            ++i;
        return i;
    }
};

} // namespace

fs::path timesFile(const fs::path& log)
{
    fs::path side = log;
    side += ".times";
    return side;
}

std::string stampRecord(uint64_t offset, double at)
{
    return fmt::format("{:015} {:013}\n", offset, unixMilliseconds(at));
}

std::optional<Stamp> parseStamp(std::string_view bytes)
{
    std::string text = decodedUTF8(bytes);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            pieces.push_back(trimmedWhitespace(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    if (pieces.size() != 2)
        return std::nullopt;
    std::optional<uint64_t> offset = parseInteger<uint64_t>(pieces[0]);
    std::optional<int64_t> milliseconds = parseInteger<int64_t>(pieces[1]);
    // The side file is the command's to write: a time past any date a clock can show (more than
    // 100 million days from 1970) is no stamp.
    constexpr int64_t kFarthest = 8'640'000'000'000'000;
    if (!offset || !milliseconds || *milliseconds > kFarthest || *milliseconds < -kFarthest)
        return std::nullopt;
    return Stamp{*offset, since2001FromUnix(static_cast<double>(*milliseconds) / 1000.0)};
}

std::optional<std::vector<NumberedStamp>> stamps(const fs::path& timesFile, uint64_t from,
                                                 uint64_t count)
{
    // Only a regular file: the run's folder is the command's to write, and a FIFO in the side
    // file's place would hold the reader until a writer came.
    struct stat status {};
    FileDescriptor file(openRegularFile(timesFile, &status));
    if (!file.valid() || static_cast<uint64_t>(status.st_size) < kStampSize)
        return std::nullopt;

    // The first stamp at or after the offset; a record that does not read counts as after it.
    uint64_t low = 0;
    uint64_t high = static_cast<uint64_t>(status.st_size) / kStampSize;
    while (low < high) {
        uint64_t middle = (low + high) / 2;
        std::optional<std::string> record = readAt(file.get(), middle * kStampSize, kStampSize);
        std::optional<Stamp> stamp;
        if (record && record->size() == kStampSize)
            stamp = parseStamp(*record);
        if (!stamp || stamp->offset >= from)
            high = middle;
        else
            low = middle + 1;
    }

    // The side file is the command's to write too: it may go on far past the stamps wanted.
    const uint64_t limit = count > std::numeric_limits<uint64_t>::max() / kStampSize
                               ? std::numeric_limits<uint64_t>::max()
                               : count * kStampSize;
    std::optional<std::string> data = readAt(file.get(), low * kStampSize, limit);
    std::vector<NumberedStamp> result;
    if (!data)
        return result;
    for (size_t i = 0; (i + 1) * kStampSize <= data->size(); ++i) {
        if (std::optional<Stamp> stamp =
                parseStamp(std::string_view(*data).substr(i * kStampSize, kStampSize)))
            result.push_back({stamp->offset, static_cast<int64_t>(low + i + 1), stamp->at});
    }
    return result;
}

std::string shownText(std::string_view line)
{
    std::string text = decodedUTF8(line);
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    TerminalLine terminal;
    terminal.widest = text.size();
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            terminal.column = 0;
            ++i;
        } else if (c == '\b') {
            terminal.column -= std::min<size_t>(terminal.column, 1);
            ++i;
        } else if (c == '\x1b') {
            i = terminal.escape(text, i);
        } else if (isControl(c)) {
            ++i;
        } else {
            const size_t length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
            terminal.put(std::string_view(text).substr(i, length));
            i += length;
        }
    }
    // Blanks at the end are what erasing and padding over an older, longer state leave.
    std::vector<std::string_view>& cells = terminal.cells;
    while (!cells.empty() && cells.back() == " ")
        cells.pop_back();
    std::string shown;
    for (std::string_view cell : cells)
        shown += cell;
    return shown;
}

std::vector<Line> tail(const fs::path& log, int lines)
{
    if (lines < 1)
        return {};
    // Only a regular file: a FIFO the command put in the log's place would hold the reader for
    // ever.
    struct stat status {};
    FileDescriptor file(openRegularFile(log, &status));
    if (!file.valid())
        return {};
    const auto size = static_cast<uint64_t>(status.st_size);
    uint64_t window = static_cast<uint64_t>(lines) * 400 + 4096;
    uint64_t start = size - std::min(window, size);
    uint64_t limit = size - start;
    std::string chunk = readAt(file.get(), start, limit).value_or(std::string());

    std::vector<size_t> starts;
    if (start == 0) {
        starts.push_back(0);
    } else {
        // The line the window begins inside: shown from a carriage return that starts it over.
        const size_t cutEnd = std::min(chunk.find('\n'), chunk.size());
        const size_t redraw = std::string_view(chunk).substr(0, cutEnd).find('\r');
        if (redraw != std::string_view::npos &&
            !shownText(std::string_view(chunk).substr(redraw + 1, cutEnd - redraw - 1)).empty())
            starts.push_back(redraw + 1);
    }
    for (size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] == '\n')
            starts.push_back(i + 1);
    }
    if (!starts.empty() && starts.back() == chunk.size())
        starts.pop_back();
    if (starts.size() > static_cast<size_t>(lines))
        starts.erase(starts.begin(), starts.end() - lines);
    if (starts.empty())
        return {};

    // Every line shown has one stamp, in order from the first one's: no more are read.
    std::optional<std::vector<NumberedStamp>> found =
        stamps(timesFile(log), start + starts.front(), starts.size());
    size_t cursor = 0;
    std::vector<Line> result;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : chunk.size();
        if (k + 1 == starts.size() && end > starts[k] && chunk[end - 1] == '\n')
            --end;
        Line line;
        line.text = shownText(std::string_view(chunk).substr(starts[k], end - starts[k]));
        if (found) {
            uint64_t offset = start + starts[k];
            while (cursor < found->size() && (*found)[cursor].offset < offset)
                ++cursor;
            if (cursor < found->size() && (*found)[cursor].offset == offset) {
                line.number = (*found)[cursor].number;
                line.at = (*found)[cursor].at;
            } else if (!result.empty() && result.back().number) {
                line.number = *result.back().number + 1;
            }
        }
        result.push_back(std::move(line));
    }
    return result;
}

void stampEvenly(const fs::path& log, double firstTime, double spacing)
{
    FileDescriptor file(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throwFileError("could not read", log, errno);
    std::string records;
    uint64_t offset = 0;
    int64_t index = 0;
    bool atLineStart = true;
    for (;;) {
        std::optional<std::string> bytes = readAt(file.get(), offset, kChunkSize);
        if (!bytes)
            throwFileError("could not read", log, errno);
        if (bytes->empty())
            break;
        for (size_t i = 0; i < bytes->size(); ++i) {
            if (atLineStart)
                records +=
                    stampRecord(offset + i, firstTime + static_cast<double>(index++) * spacing);
            atLineStart = (*bytes)[i] == '\n';
        }
        offset += bytes->size();
    }
    writeFileAtomically(timesFile(log), records);
}

Stamper::~Stamper()
{
    stop();
}

void Stamper::start()
{
    fs::path side = timesFile(m_log);
    for (const fs::path& path : {m_log, side}) {
        FileDescriptor created(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!created.valid())
            throwFileError("could not create", path, errno);
    }
    int reader = ::open(m_log.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        throwFileError("could not open", m_log, errno);
    int writer = ::open(side.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (writer < 0) {
        int error = errno;
        ::close(reader);
        throwFileError("could not open", side, error);
    }
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        int error = errno;
        ::close(reader);
        ::close(writer);
        throwFileError("could not watch", m_log, error);
    }
    m_reader = reader;
    m_writer = writer;
    m_wake = wake;

    // Without inotify (no instances left, say) the log is looked at on a timer instead.
    m_notifier = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_notifier >= 0 && ::inotify_add_watch(m_notifier, m_log.c_str(), IN_MODIFY) < 0) {
        ::close(m_notifier);
        m_notifier = -1;
    }
    m_buffer.resize(kChunkSize);
    // Whatever the log holds already, before the thread exists to touch the same state.
    drain();
    m_thread = std::thread([this] { watch(); });
}

void Stamper::stop()
{
    if (m_thread.joinable()) {
        uint64_t one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    closeAll();
}

void Stamper::watch()
{
    for (;;) {
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_notifier, POLLIN, 0}};
        int ready = ::poll(fds, m_notifier >= 0 ? 2 : 1, m_notifier >= 0 ? -1 : kPollMilliseconds);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0) {
            // The events say no more than "written to": empty the queue, then look.
            alignas(inotify_event) char events[4096];
            while (::read(m_notifier, events, sizeof events) > 0) {
            }
        }
        drain();
    }
    drain();
}

void Stamper::drain()
{
    if (m_reader < 0 || m_writer < 0)
        return;
    // A log shorter than what was stamped was cut short or emptied by the program (`> log`), and
    // what it holds now may have been written anew: its stamps would give the lines there the
    // places, numbers and times of lines that went. The side file starts over with the log.
    struct stat status {};
    if (::fstat(m_reader, &status) == 0 && static_cast<uint64_t>(status.st_size) < m_offset &&
        ::ftruncate(m_writer, 0) == 0) {
        m_unwritten.clear();
        m_offset = 0;
        m_atLineStart = true;
    }
    writeUnwritten();
    std::optional<double> batchTime;
    for (;;) {
        // A hole of a sparse log holds zeros, and no line ends in it: it is passed over unread,
        // with the stamp of the line it starts, if any. The command can make a terabyte of holes
        // at once, and reading them would hold the run's end for half an hour or more.
        if (const uint64_t end = holeEnd(m_reader, m_offset); end > m_offset) {
            if (!batchTime)
                batchTime = now();
            if (m_atLineStart)
                m_unwritten += stampRecord(m_offset, *batchTime);
            m_atLineStart = false;
            m_offset = end;
            writeUnwritten();
            continue;
        }
        ssize_t count =
            ::pread(m_reader, m_buffer.data(), m_buffer.size(), static_cast<off_t>(m_offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        if (!batchTime)
            batchTime = now();
        std::string records;
        for (ssize_t i = 0; i < count; ++i) {
            if (m_atLineStart)
                records += stampRecord(m_offset + static_cast<uint64_t>(i), *batchTime);
            m_atLineStart = m_buffer[static_cast<size_t>(i)] == '\n';
        }
        m_offset += static_cast<uint64_t>(count);
        m_unwritten += records;
        writeUnwritten();
    }
}

void Stamper::writeUnwritten()
{
    // A stamp's place in the side file is its line's number: what a write could not take (a full
    // disk, a size limit), part of a stamp included, goes before any later stamp, on the next
    // pass, so that no stamp is lost and none lands in another line's place.
    while (!m_unwritten.empty()) {
        ssize_t count = ::write(m_writer, m_unwritten.data(), m_unwritten.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        m_unwritten.erase(0, static_cast<size_t>(count));
    }
}

void Stamper::closeAll()
{
    for (int* fd : {&m_reader, &m_writer, &m_notifier, &m_wake}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace tollin::RunLog
