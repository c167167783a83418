// SPDX-License-Identifier: MIT
// Palette assignment and lookup: entries numbered depth-first by child slot,
// truncated averages, and every pixel mapped to the entry of its own leaf.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_quantizer.h"
#include "tests/support/octree_walks.h"

using vantrel::colorTable;
using vantrel::RgbTriple;

namespace {

using namespace octree_walks;

struct Case {
  std::string label;
  std::int16_t maxColors;
  std::vector<RgbTriple> pixels;
  std::vector<RgbTriple> entries;
  std::vector<int> indexes;  // FindColorIndex for each pixel, in order
  int leafDepth;
};

RgbTriple Rgb(int r, int g, int b) {
  return RgbTriple{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// The order of a color's path from the root: the bits of weight 128 of red,
// green and blue, then those of weight 64, and so on.
std::uint32_t PathKey(const RgbTriple& c) {
  std::uint32_t key = 0;
  for (int bit = 7; bit >= 0; --bit)
    key = (key << 3) |
          static_cast<std::uint32_t>(((c.red >> bit) & 1) << 2 | ((c.green >> bit) & 1) << 1 | ((c.blue >> bit) & 1));
  return key;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;

  // Given out of order; the entries come by path, whatever the arrival.
  Case eight{"the 8 colors of components 0 and 128", 236, {}, {}, {}, 8};
  for (int i = 0; i < 8; ++i) eight.entries.push_back(Rgb(i & 4 ? 128 : 0, i & 2 ? 128 : 0, i & 1 ? 128 : 0));
  for (int i : {5, 2, 7, 0, 3, 6, 1, 4, 5, 0}) {
    eight.pixels.push_back(eight.entries[static_cast<std::size_t>(i)]);
    eight.indexes.push_back(i);
  }
  cases.push_back(eight);

  cases.push_back({"one color a hundred times",
                   236,
                   std::vector<RgbTriple>(100, Rgb(10, 20, 30)),
                   {Rgb(10, 20, 30)},
                   std::vector<int>(100, 0),
                   8});
  cases.push_back({"truncation: (255, 0, 0) and (254, 1, 0) merged",
                   1,
                   {Rgb(255, 0, 0), Rgb(254, 1, 0)},
                   {Rgb(254, 0, 0)},
                   {0, 0},
                   8});
  cases.push_back({"3 colors: a pixel keeps its own leaf though another entry is nearer",
                   3,
                   {Rgb(134, 13, 149), Rgb(17, 217, 159), Rgb(203, 126, 220), Rgb(137, 192, 200), Rgb(138, 0, 135)},
                   {Rgb(17, 217, 159), Rgb(158, 46, 168), Rgb(137, 192, 200)},
                   {1, 0, 1, 2, 1},
                   2});
  cases.push_back({"1 color: the merged root",
                   1,
                   {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(128, 128, 128)},
                   {Rgb(95, 95, 95)},
                   {0, 0, 0, 0},
                   1});

  Case reds{"237 reds: 234 and 235 share an entry", 236, {}, {}, {}, 8};
  for (int v = 0; v <= 236; ++v) {
    reds.pixels.push_back(Rgb(v, 0, 0));
    reds.indexes.push_back(v < 235 ? v : v - 1);
    if (v != 235) reds.entries.push_back(Rgb(v, 0, 0));
  }
  cases.push_back(reds);

  Case ramp{"gray ramp: 216..255 in pairs, each the even gray", 236, {}, {}, {}, 8};
  for (int g = 0; g <= 255; ++g) {
    ramp.pixels.push_back(Rgb(g, g, g));
    ramp.indexes.push_back(g < 216 ? g : 216 + (g - 216) / 2);
    if (g < 216 || g % 2 == 0) ramp.entries.push_back(Rgb(g, g, g));
  }
  cases.push_back(ramp);

  // 236 distinct colors, each twice, in random order: one exact entry each.
  Case full{"236 distinct random colors", 236, {}, {}, {}, 8};
  std::mt19937 random(12345);
  std::set<std::uint32_t> keys;
  while (full.entries.size() < 236) {
    const auto bits = static_cast<std::uint32_t>(random());
    const RgbTriple c = Rgb(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
    if (keys.insert(PathKey(c)).second) full.entries.push_back(c);
  }
  std::sort(full.entries.begin(), full.entries.end(),
            [](const RgbTriple& a, const RgbTriple& b) { return PathKey(a) < PathKey(b); });
  std::vector<int> order;
  for (int i = 0; i < 236; ++i) order.insert(order.end(), {i, i});
  std::shuffle(order.begin(), order.end(), random);
  for (int i : order) {
    full.pixels.push_back(full.entries[static_cast<std::size_t>(i)]);
    full.indexes.push_back(i);
  }
  cases.push_back(full);
  return cases;
}

TEST(Palette, NumbersEffectiveLeavesDepthFirstAndMapsEachPixelToItsOwn) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    FakeQuantizer q(c.pixels);
    q.maxColors = c.maxColors;
    ASSERT_EQ(1, q.BuildOctree());
    EXPECT_EQ(c.leafDepth, q.leafDepth);
    std::int16_t count = 0;
    q.AssignPaletteIndices(q.root, count);

    ASSERT_EQ(static_cast<int>(c.entries.size()), count);
    EXPECT_EQ(q.leafCount, count);
    for (int i = 0; i < 256; ++i) {
      const RgbTriple want = i < count ? c.entries[static_cast<std::size_t>(i)] : Rgb(0, 0, 0);
      EXPECT_TRUE(want == colorTable[i]) << "entry " << i << ": " << Describe(colorTable[i]) << ", expected "
                                         << Describe(want);
    }
    for (std::size_t i = 0; i < c.pixels.size(); ++i)
      EXPECT_EQ(c.indexes[i], q.FindColorIndex(q.root, c.pixels[i])) << "pixel " << i << " " << Describe(c.pixels[i]);
  }
}

TEST(Palette, WritesFromTheCountersStartingValue) {
  std::vector<RgbTriple> pixels;
  for (int i = 0; i < 8; ++i) pixels.push_back(Rgb(i & 4 ? 128 : 0, i & 2 ? 128 : 0, i & 1 ? 128 : 0));
  FakeQuantizer q(pixels);
  ASSERT_EQ(1, q.BuildOctree());
  colorTable[3] = Rgb(1, 2, 3);  // below the start: must survive
  std::int16_t counter = 10;
  q.AssignPaletteIndices(q.root, counter);
  EXPECT_EQ(18, counter);
  EXPECT_TRUE(Rgb(1, 2, 3) == colorTable[3]);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(pixels[static_cast<std::size_t>(i)] == colorTable[10 + i]) << "entry " << 10 + i;
    EXPECT_EQ(10 + i, q.FindColorIndex(q.root, pixels[static_cast<std::size_t>(i)]));
  }
}

TEST(Palette, NoPixelsGiveNoEntry) {
  FakeQuantizer q({});
  ASSERT_EQ(1, q.BuildOctree());
  colorTable[0] = Rgb(1, 2, 3);  // a write, even of black, would show
  std::int16_t count = 0;
  q.AssignPaletteIndices(q.root, count);
  EXPECT_EQ(0, count);
  EXPECT_TRUE(Rgb(1, 2, 3) == colorTable[0]);
  q.AssignPaletteIndices(nullptr, count);
  EXPECT_EQ(0, count);
}

// The mapping pass never asks for such a color; if the file changed between
// the passes, the walk follows the color's own path while it can and the
// lowest occupied slot where it cannot, and still ends at an entry.
TEST(Palette, AColorNeverInsertedStillEndsAtAnEntry) {
  FakeQuantizer q({Rgb(0, 0, 0), Rgb(255, 255, 255)});
  ASSERT_EQ(1, q.BuildOctree());
  std::int16_t count = 0;
  q.AssignPaletteIndices(q.root, count);
  ASSERT_EQ(2, count);
  EXPECT_EQ(1, q.FindColorIndex(q.root, Rgb(255, 255, 254)));  // white's path down to level 7
  EXPECT_EQ(0, q.FindColorIndex(q.root, Rgb(128, 0, 0)));      // the root's slot 4 is empty
  EXPECT_EQ(0, q.FindColorIndex(q.root, Rgb(1, 254, 127)));
}

TEST(Palette, ANewQuantizerClearsTheColorTable) {
  FakeQuantizer first({Rgb(10, 20, 30), Rgb(200, 100, 50)});
  ASSERT_EQ(1, first.BuildOctree());
  std::int16_t count = 0;
  first.AssignPaletteIndices(first.root, count);
  ASSERT_EQ(2, count);
  colorTable[255] = Rgb(9, 9, 9);

  const FakeQuantizer second({});
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(Rgb(0, 0, 0) == colorTable[i]) << "entry " << i;
  EXPECT_EQ(8, second.leafDepth);
  EXPECT_EQ(0, second.leafCount);
  EXPECT_EQ(256, second.maxColors);
  EXPECT_EQ(nullptr, second.root);
  for (int level = 0; level < 8; ++level) EXPECT_EQ(nullptr, second.reducibleLists[level]) << "level " << level;
}

}  // namespace
