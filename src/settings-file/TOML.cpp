/*
 * Reads TOML text into a table of values in one forward pass that never goes back. The text is
 * decoded to Unicode scalars first, and the reading methods share one cursor and one line count,
 * leaving the cursor just past what they took. The main loop tells a header from a key line by its
 * first character: a header chooses the section, and the key lines after it store their values
 * there. Values are read by recursive descent, since an array holds values in turn. A failure
 * throws with its line number, so the caller gets a whole table or none.
 */
#include "TOML.h"

#include "UTF8.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tollin {

namespace {

// What peek() gives past the end: no Unicode scalar has this value, so no test below matches it.
constexpr char32_t kEnd = 0xFFFFFFFF;

bool isSpace(char32_t c)
{
    return c == U' ' || c == U'\t';
}

bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

bool isBareKeyCharacter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || isDigit(c) || c == U'-' ||
           c == U'_';
}

// Looser than the grammar of a number: "1-2" is collected whole and refused later by from_chars,
// so it fails as one bad value.
bool isNumberCharacter(char32_t c)
{
    return isDigit(c) || c == U'+' || c == U'-' || c == U'.' || c == U'_' || c == U'e' || c == U'E';
}

int hexDigitValue(char32_t c)
{
    if (isDigit(c))
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A') + 10;
    return -1;
}

// from_chars reports a value too small for a double as out of range, just as one too large. A
// decimal text that small stands for zero; only the large ones are refused as not finite.
bool magnitudeBelowOne(std::string_view text)
{
    size_t exponentStart = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, exponentStart);
    long long exponent = 0;
    if (exponentStart != std::string_view::npos) {
        std::string_view exponentText = text.substr(exponentStart + 1);
        if (!exponentText.empty() && exponentText.front() == '+')
            exponentText.remove_prefix(1);
        auto [end, error] = std::from_chars(exponentText.data(),
                                            exponentText.data() + exponentText.size(), exponent);
        // An exponent too long for a long long outweighs the mantissa, so its sign alone decides.
        if (error == std::errc::result_out_of_range)
            return exponentText.front() == '-';
        // Far beyond any count of mantissa digits, so the sum below cannot overflow.
        exponent = std::clamp(exponent, -1'000'000'000'000LL, 1'000'000'000'000LL);
    }
    // The power of ten of the first nonzero digit, passing over signs and leading zeros: "123"
    // gives 2 and "0.001" gives -3. For "1e-400" it is 0, and adding the exponent makes -400, so
    // the number is below one.
    size_t point = std::min(mantissa.find('.'), mantissa.size());
    size_t first = mantissa.find_first_of("123456789");
    // A mantissa of zeros is zero whatever its exponent.
    if (first == std::string_view::npos)
        return true;
    long long magnitude = first < point ? static_cast<long long>(point - first) - 1
                                        : -static_cast<long long>(first - point);
    return magnitude + exponent < 0;
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(utf8Scalars(text)) {}

    TOML::Table parse()
    {
        // A byte order mark that an editor put before the first line is no part of the text.
        if (peek() == U'\uFEFF')
            ++m_position;
        skipBlanks();
        while (!atEnd()) {
            if (peek() == U'[')
                readHeader();
            else
                readKeyLine();
            skipBlanks();
        }
        // The table is moved out, so a Parser serves for one parse() call.
        return std::move(m_result);
    }

private:
    // Where the next key line goes: the top level before the first header, then a [name] table or
    // the newest table of a [[name]].
    enum class Section { none, table, tables };

    bool atEnd() const { return m_position >= m_text.size(); }

    // Looking past the end gives kEnd, so callers can compare characters without checking the
    // bounds first.
    char32_t peek(size_t ahead = 0) const
    {
        size_t index = m_position + ahead;
        return index < m_text.size() ? m_text[index] : kEnd;
    }

    bool lookingAt(std::u32string_view word) const
    {
        return std::u32string_view(m_text).substr(m_position).starts_with(word);
    }

    [[noreturn]] void fail(const std::string& text) const { fail(text, m_line); }

    [[noreturn]] void fail(const std::string& text, int line) const
    {
        throw TOML::Failure(text + " on line " + std::to_string(line));
    }

    void skipSpaces()
    {
        while (isSpace(peek()))
            ++m_position;
    }

    void skipComment()
    {
        // The end check is needed because kEnd is not a line feed either: a comment on an
        // unfinished last line would loop forever. The line feed stays for the caller to count.
        while (!atEnd() && peek() != U'\n')
            ++m_position;
    }

    // Here and in endOfLine are the two places that read on past a line feed, and both count it. A
    // new one must do so too, or messages name the wrong line.
    void skipBlanks()
    {
        while (!atEnd()) {
            char32_t c = peek();
            if (c == U'#') {
                skipComment();
            } else if (c == U'\n') {
                ++m_position;
                ++m_line;
            } else if (isSpace(c) || c == U'\r') {
                ++m_position;
            } else {
                return;
            }
        }
    }

    void endOfLine()
    {
        skipSpaces();
        if (peek() == U'#')
            skipComment();
        // A comment has already taken its own carriage return; this one ends a line without a
        // comment.
        if (peek() == U'\r')
            ++m_position;
        if (!atEnd() && peek() != U'\n')
            fail("expected the end of the line");
        if (!atEnd())
            ++m_position;
        ++m_line;
    }

    void readHeader()
    {
        // endOfLine moves m_line on before the duplicate checks, so they need the header's own
        // line kept here.
        int line = m_line;
        ++m_position;
        bool isArrayOfTables = peek() == U'[';
        if (isArrayOfTables)
            ++m_position;
        skipSpaces();
        std::string name = readKey();
        skipSpaces();
        if (peek() != U']')
            fail("expected ]");
        ++m_position;
        if (isArrayOfTables) {
            if (peek() != U']')
                fail("expected ]");
            ++m_position;
        }
        endOfLine();

        // Sections share one map with the top-level keys, so [a] is refused after "a = 1", [a] or
        // [[a]]. Only [[a]] after [[a]] may repeat, and it adds a fresh table at the back.
        auto existing = m_result.find(name);
        if (!isArrayOfTables) {
            if (existing != m_result.end())
                fail(name + " is defined twice", line);
            m_result.emplace(name, TOML(TOML::Table()));
            m_section = Section::table;
        } else if (existing == m_result.end()) {
            m_result.emplace(name, TOML(TOML::Tables(1)));
            m_section = Section::tables;
        } else if (TOML::Tables* tables = existing->second.tables()) {
            tables->emplace_back();
            m_section = Section::tables;
        } else {
            fail(name + " is defined twice", line);
        }
        m_sectionName = std::move(name);
    }

    void readKeyLine()
    {
        // An array value may run over several lines, so a duplicate is reported at the line of its
        // key.
        int line = m_line;
        std::string key = readKey();
        skipSpaces();
        if (peek() != U'=')
            fail("expected = after " + key);
        ++m_position;
        skipSpaces();
        TOML value = readValue(0);
        endOfLine();
        TOML::Table& table = receivingTable();
        if (table.contains(key))
            fail(key + " is defined twice", line);
        table.emplace(std::move(key), std::move(value));
    }

    // Relies on readHeader having stored an entry of the matching kind under m_sectionName. The
    // table is looked up anew for each key, because adding to a [[name]] may move its earlier
    // tables and leave a kept pointer dangling.
    TOML::Table& receivingTable()
    {
        switch (m_section) {
        case Section::none:
            break;
        case Section::table:
            return *m_result.find(m_sectionName)->second.table();
        case Section::tables:
            return m_result.find(m_sectionName)->second.tables()->back();
        }
        return m_result;
    }

    // A quoted key may be empty or hold dots. A bare one is ASCII, so the cast to char loses
    // nothing.
    std::string readKey()
    {
        if (peek() == U'"' || peek() == U'\'')
            return readString();
        std::string key;
        while (isBareKeyCharacter(peek())) {
            key.push_back(static_cast<char>(peek()));
            ++m_position;
        }
        if (peek() == U'.')
            fail("dotted keys are not supported");
        if (key.empty())
            fail("expected a key");
        return key;
    }

    // The first character alone picks the reader. What no case matches goes to readNumber, so
    // "inf" or a missing value fails there as "expected a value".
    TOML readValue(int depth)
    {
        switch (peek()) {
        case U'"':
        case U'\'':
            return TOML(readString());
        case U'[':
            return readArray(depth);
        case U'f':
            return readWord(U"false", false);
        case U't':
            return readWord(U"true", true);
        case U'{':
            fail("inline tables are not supported");
        default:
            return TOML(readNumber());
        }
    }

    // Only the start is compared: "trueish" passes here and fails in the caller, which finds "ish"
    // where the value should have ended.
    TOML readWord(std::u32string_view word, bool value)
    {
        if (!lookingAt(word))
            fail("expected a value");
        m_position += word.size();
        return TOML(value);
    }

    TOML readArray(int depth)
    {
        // The outermost array has depth 0, so 128 levels are read and the 129th is refused.
        if (depth >= TOML::kMaximumNesting)
            fail("expected a value");
        ++m_position;
        TOML::Array elements;
        while (true) {
            skipBlanks();
            // Tested before a value is read, so "[]" is empty and "[1, 2,]" has two elements,
            // while "[,]" fails in readValue.
            if (peek() == U']')
                break;
            elements.push_back(readValue(depth + 1));
            skipBlanks();
            if (peek() == U',') {
                ++m_position;
                continue;
            }
            if (peek() == U']')
                break;
            fail("expected , or ] in an array");
        }
        ++m_position;
        return TOML(std::move(elements));
    }

    std::string readString()
    {
        char32_t quote = peek();
        ++m_position;
        // An empty string has just one more quote here, which the loop below takes as the closing
        // one.
        if (peek() == quote && peek(1) == quote)
            fail("multi-line strings are not supported");
        std::string text;
        while (true) {
            if (atEnd() || peek() == U'\n')
                fail("a string with no closing quote");
            char32_t c = peek();
            ++m_position;
            if (c == quote)
                return text;
            // Single quotes keep a backslash as it stands: 'a\n' is three characters.
            if (c == U'\\' && quote == U'"')
                appendEscape(text);
            else
                appendUTF8(text, c);
        }
    }

    void appendEscape(std::string& text)
    {
        if (atEnd())
            fail("a string with no closing quote");
        char32_t c = peek();
        ++m_position;
        switch (c) {
        case U'n':
            text.push_back('\n');
            break;
        case U'r':
            text.push_back('\r');
            break;
        case U't':
            text.push_back('\t');
            break;
        case U'"':
            text.push_back('"');
            break;
        case U'\\':
            text.push_back('\\');
            break;
        case U'u':
            appendUTF8(text, readHexScalar(4));
            break;
        case U'U':
            appendUTF8(text, readHexScalar(8));
            break;
        default: {
            std::string message = "an unknown escape \\";
            appendUTF8(message, c);
            fail(message);
        }
        }
    }

    // The 4 or 8 characters of a \u or \U escape. Like an unsigned hexadecimal reading, it takes
    // one leading "+", or a "-" before nothing but zeros.
    char32_t readHexScalar(size_t count)
    {
        const char* bad = "a bad \\u escape";
        if (m_text.size() - m_position < count)
            fail(bad);
        std::u32string_view digits = std::u32string_view(m_text).substr(m_position, count);
        m_position += count;
        bool negative = digits.front() == U'-';
        if (negative || digits.front() == U'+')
            digits.remove_prefix(1);
        char32_t value = 0;
        for (char32_t digit : digits) {
            int v = hexDigitValue(digit);
            if (v < 0)
                fail(bad);
            value = value * 16 + static_cast<char32_t>(v);
        }
        if ((negative && value != 0) || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            fail(bad);
        return value;
    }

    double readNumber()
    {
        std::string collected;
        while (isNumberCharacter(peek())) {
            // Underscores are dropped wherever they stand, so "1_000" is 1000.
            if (peek() != U'_')
                collected.push_back(static_cast<char>(peek()));
            ++m_position;
        }
        std::string_view text = collected;
        if (text.starts_with('+'))
            text.remove_prefix(1);
        if (text.empty() || text.front() == '.' || text.back() == '.')
            fail("expected a value");
        // What is left is read with an optional sign, which may be a second "+" (so "++1" is 1,
        // as "+-1" is -1); from_chars takes a "-" but no "+".
        std::string_view number = text;
        if (number.starts_with('+')) {
            number.remove_prefix(1);
            if (number.empty() || number.front() == '+' || number.front() == '-')
                fail("expected a value");
        }
        // The decimal point is "." whatever the process's locale says.
        double value = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // from_chars stops at the first character it cannot use: "2024-01-01" ends after 2024 and
        // is refused. Past this check, a range error concerns the whole text.
        if (end != number.data() + number.size())
            fail("expected a value");
        // The text still has its minus sign, so "-1e-400" becomes -0.0, while "1e400" is refused.
        if (error == std::errc::result_out_of_range && magnitudeBelowOne(text))
            value = text.front() == '-' ? -0.0 : 0.0;
        else if (error != std::errc())
            fail("expected a value");
        if (!std::isfinite(value))
            fail("expected a value");
        return value;
    }

    std::u32string m_text;
    // An index into m_text in scalars, not bytes; it never exceeds the size.
    size_t m_position = 0;
    int m_line = 1;
    TOML::Table m_result;
    Section m_section = Section::none;
    std::string m_sectionName;
};

} // namespace

TOML::Table TOML::parse(std::string_view text)
{
    return Parser(text).parse();
}

} // namespace tollin
