/*
 * Feeds 100 equal pixels through tree building and palette numbering, expecting one entry with red
 * 10.
 */
#include <gtest/gtest.h>

#include "tests/support/vector_quantizer.h"

TEST(Smoke, SingleColorGivesOneEntry) {
  VectorQuantizer q(std::vector<RgbTriple>(100, RgbTriple{10, 20, 30}));
  ASSERT_EQ(1, q.BuildOctree());
  std::int16_t count = 0;
  q.AssignPaletteIndices(q.root, count);
  EXPECT_EQ(1, count);
  EXPECT_EQ(10, colorTable[0].red);
}
