#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tollin {

// One value of the small TOML subset in which the hand-written files (settings.toml,
// telemetry.toml) are kept. Every number is a double: the files have no separate integers.
class TOML {
public:
    using Table = std::map<std::string, TOML, std::less<>>; // keys in code-point (byte) order
    using Array = std::vector<TOML>;
    using Tables = std::vector<Table>; // the sections of one [[name]], in text order

    enum class Kind { string, number, boolean, array, table, tables };

    // Why a text is not in the subset. The message always ends with " on line <n>".
    class Failure : public std::runtime_error {
    public:
        explicit Failure(const std::string& message)
            : std::runtime_error(message), m_message(message)
        {
        }
        // The whole message: what() ends at a NUL byte that a key from the file may hold.
        std::string message() const { return m_message; }

    private:
        std::string m_message;
    };

    explicit TOML(std::string string) : m_value(std::move(string)) {}
    explicit TOML(const char* string) : m_value(std::string(string)) {}
    explicit TOML(double number) : m_value(number) {}
    explicit TOML(bool boolean) : m_value(boolean) {}
    explicit TOML(Array array) : m_value(std::move(array)) {}
    explicit TOML(Table table) : m_value(std::move(table)) {}
    explicit TOML(Tables tables) : m_value(std::move(tables)) {}

    Kind kind() const { return static_cast<Kind>(m_value.index()); }

    // The payload when the value is of that case, else none (or null).
    const std::string* string() const { return std::get_if<std::string>(&m_value); }
    std::optional<double> number() const { return copyIf<double>(); }
    std::optional<bool> boolean() const { return copyIf<bool>(); }
    const Array* array() const { return std::get_if<Array>(&m_value); }
    const Table* table() const { return std::get_if<Table>(&m_value); }
    const Tables* tables() const { return std::get_if<Tables>(&m_value); }
    Table* table() { return std::get_if<Table>(&m_value); }
    Tables* tables() { return std::get_if<Tables>(&m_value); }

    bool operator==(const TOML& other) const { return m_value == other.m_value; }

    // The top-level table of a whole UTF-8 text (ill-formed bytes read as U+FFFD). Throws Failure.
    static Table parse(std::string_view text);

    // How deeply arrays may nest: deeper text fails as "expected a value" rather than letting a
    // broken or hostile file exhaust the stack.
    static constexpr int kMaximumNesting = 128;

private:
    template <typename T> std::optional<T> copyIf() const
    {
        if (const T* value = std::get_if<T>(&m_value))
            return *value;
        return std::nullopt;
    }

    // Alternatives in the order of Kind.
    std::variant<std::string, double, bool, Array, Table, Tables> m_value;
};

} // namespace tollin
