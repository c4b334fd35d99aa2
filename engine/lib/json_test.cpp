#include <gtest/gtest.h>
#include "lib/json.h"
TEST(JsonSmoke, Parses) { ASSERT_TRUE(tarvik::json_parse("[1]").ok()); }
