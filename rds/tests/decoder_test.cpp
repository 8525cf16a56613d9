#include <gtest/gtest.h>

#include "rds/decoder.h"

namespace {
TEST(Decoder, Placeholder) {
  rds::Decoder d;
  d.Add(rds::Group{{0xD318, 0x0408, 0xE0CD, 0x4142}, {}, 0});
  EXPECT_EQ(d.State().pi, 0xD318);
}
}  // namespace
