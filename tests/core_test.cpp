#include "support.hpp"

#include <gtest/gtest.h>

using qs::json;
using qs::test::TestApp;

TEST(Smoke, ListProjectsOnEmptyDatabase) {
    TestApp t;
    EXPECT_EQ(t.ok("list_projects"), json::array());
}
