#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JSONValue.h"

namespace tollin::test {

// One JSON text as a peer sends it, what it reads as (none: it must fail to read), and, when
// given, the JSON that writing the value gives back.
template <typename T>
struct ReadCase {
    ReadCase(std::string json, std::optional<T> read, std::optional<std::string> written = {})
        : json(std::move(json)), read(std::move(read)), written(std::move(written))
    {
    }

    std::string json;
    std::optional<T> read;
    std::optional<std::string> written;
};

template <typename T>
void checkReads(const std::vector<ReadCase<T>>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JSONValue value = JSONValue::parse(c.json);
        if (!c.read) {
            EXPECT_THROW(value.template decode<T>(), JSONDecodingError);
            continue;
        }
        T read = value.template decode<T>();
        EXPECT_TRUE(read == *c.read);
        if constexpr (requires { read.toJSON(); }) {
            if (c.written) {
                EXPECT_EQ(JSONValue::encoding(read).serialized(),
                          JSONValue::parse(*c.written).serialized());
            }
            EXPECT_TRUE(JSONValue::encoding(read).template decode<T>() == read) << "round trip";
        }
    }
}

// Writes the value and compares with the JSON text, member order aside.
template <typename T>
void expectWritten(const T& value, const std::string& json)
{
    EXPECT_EQ(JSONValue::encoding(value), JSONValue::parse(json)) << JSONValue::encoding(value).serialized();
}

} // namespace tollin::test
