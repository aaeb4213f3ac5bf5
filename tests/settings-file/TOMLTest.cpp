#include <gtest/gtest.h>

#include "TOML.h"

TEST(TOMLSmoke, Parses) { EXPECT_TRUE(tollin::TOML::parse("").empty()); }
