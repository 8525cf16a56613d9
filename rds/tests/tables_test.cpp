#include <gtest/gtest.h>

#include "rds/decoder.h"

namespace {
TEST(Tables, Placeholder) {
  EXPECT_STREQ(rds::ProgrammeTypeName(1, false), "News");
}
}  // namespace
