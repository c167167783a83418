// SPDX-License-Identifier: MIT
// Long random streams, spread over the cube and in clusters: the tree's
// invariants after every build step, the build pass giving the same tree, and
// the palette that results.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_quantizer.h"
#include "tests/support/octree_walks.h"

using vantrel::colorTable;
using vantrel::OctreeNode;
using vantrel::RgbTriple;

namespace {

using namespace octree_walks;

// Used for the built tree only: 24000 / 200 gives 120 full rows, so a row-by-row pass meets the
// pixels in vector order, the order in which CheckStream inserts them one at a time.
constexpr std::int32_t kWidth = 200;
constexpr std::size_t kPixels = 24000;  // 120 rows of kWidth

// Cluster offsets can leave the byte range near the cube's faces: -5 becomes 0 and 300 becomes
// 255, where a bare cast would wrap to the opposite side.
std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One draw supplies all three channels from its low 24 bits. The standard fixes the output of
// mt19937, so a seed gives the same stream on each platform.
std::vector<RgbTriple> Spread(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<RgbTriple> pixels;
  while (pixels.size() < kPixels) {
    const auto bits = static_cast<std::uint32_t>(random());
    pixels.push_back(RgbTriple{Clamp(bits & 0xFF), Clamp((bits >> 8) & 0xFF), Clamp((bits >> 16) & 0xFF)});
  }
  return pixels;
}

// Pixels near a few dozen centers, some tight, some wide, with runs of one
// cluster as in a photo.
std::vector<RgbTriple> Clustered(std::uint32_t seed) {
  std::mt19937 random(seed);
  struct Cluster {
    int red, green, blue, radius;
  };
  std::vector<Cluster> clusters;
  for (int i = 0; i < 40; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    // The top byte picks the radius, from 1 to 24.
    clusters.push_back({int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF), 1 + int(bits >> 24) % 24});
  }
  std::vector<RgbTriple> pixels;
  while (pixels.size() < kPixels) {
    const Cluster& c = clusters[random() % clusters.size()];
    // Runs last 1 to 50 pixels; the size test in the loop cuts the last one short so that the
    // total is exactly kPixels.
    const std::size_t run = 1 + random() % 50;
    for (std::size_t i = 0; i < run && pixels.size() < kPixels; ++i) {
      const int span = 2 * c.radius + 1;
      // Offsets run from -radius to +radius: radius 24 gives span 49 and draws 0 to 48. The braces
      // fix the order of the three draws, red first, which a parenthesized call would not.
      pixels.push_back(RgbTriple{Clamp(c.red - c.radius + int(random() % std::uint32_t(span))),
                                 Clamp(c.green - c.radius + int(random() % std::uint32_t(span))),
                                 Clamp(c.blue - c.radius + int(random() % std::uint32_t(span)))});
    }
  }
  return pixels;
}

// One number per color, (1, 2, 3) giving 0x010203, so equal keys mean equal colors.
std::uint32_t Key(const RgbTriple& c) { return std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue; }

// Grows one tree pixel by pixel, checking it after each step, then has BuildOctree make a second
// from the same pixels and compares the two. The palette checks rest on that match.
void CheckStream(const std::vector<RgbTriple>& pixels, bool spread) {
  FakeQuantizer driven({});
  ASSERT_TRUE(CreateRootOnly(driven));
  driven.maxColors = 236;
  ASSERT_TRUE(CheckInvariants(driven)) << "empty root";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_TRUE(Step(driven, pixels[i], i, nullptr)) << "pixel " << i;
    ASSERT_TRUE(CheckInvariants(driven)) << "after pixel " << i;
    // Level 2 has at most 64 nodes, fewer than the 236 colors allowed, so merging down to leaves
    // at level 3 is always enough.
    ASSERT_GE(driven.leafDepth, 3) << "after pixel " << i;
  }
  EXPECT_EQ(kPixels, driven.root->pixelCount);
  EXPECT_LT(driven.leafDepth, 6) << "the stream is meant to force deep reductions";
  if (spread) {
    EXPECT_EQ(3, driven.leafDepth);  // and never lower, checked above
  }

  FakeQuantizer built(pixels, kWidth);
  built.maxColors = 236;
  ASSERT_EQ(1, built.BuildOctree());
  EXPECT_EQ(static_cast<std::int64_t>(kPixels), built.readsMade);
  EXPECT_TRUE(SameTree(driven, built));

  std::int16_t count = 0;
  built.AssignPaletteIndices(built.root, count);
  // Both trees write to the one colorTable, so the first palette is copied out before the second
  // assignment overwrites it.
  RgbTriple builtTable[256];
  std::memcpy(builtTable, colorTable, sizeof builtTable);
  // The count carries the next free index through the walk and must start at zero again.
  count = 0;
  driven.AssignPaletteIndices(driven.root, count);
  EXPECT_EQ(0, std::memcmp(builtTable, colorTable, sizeof builtTable)) << "the two palettes differ";
  EXPECT_TRUE(SameTree(driven, built)) << "after palette assignment";

  // Entries: one per effective leaf in depth-first order, each its leaf's
  // truncated average, pairwise distinct.
  const std::vector<const OctreeNode*> leaves = EffectiveLeaves(driven);
  // Stops here on a mismatch, since the loop below uses leaf positions as palette indices.
  ASSERT_EQ(static_cast<std::size_t>(driven.leafCount), leaves.size());
  ASSERT_EQ(driven.leafCount, count);
  std::set<std::uint32_t> distinct;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const OctreeNode* leaf = leaves[i];
    EXPECT_EQ(static_cast<std::int16_t>(i), leaf->paletteIndex);
    const RgbTriple average{static_cast<std::uint8_t>(leaf->redSum / leaf->pixelCount),
                            static_cast<std::uint8_t>(leaf->greenSum / leaf->pixelCount),
                            static_cast<std::uint8_t>(leaf->blueSum / leaf->pixelCount)};
    EXPECT_TRUE(average == colorTable[i]) << "entry " << i;
    distinct.insert(Key(colorTable[i]));
  }
  // Leaves cover separate cells of the cube and a truncated average stays inside its own cell, so
  // no two entries can match.
  EXPECT_EQ(leaves.size(), distinct.size()) << "entries are not pairwise distinct";

  // Every pixel finds the entry of the effective leaf on its own path, which
  // shares the leaf's top bits with it.
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const RgbTriple& pixel = pixels[i];
    const OctreeNode* leaf = EffectiveLeafOf(driven, pixel);
    ASSERT_NE(nullptr, leaf) << "pixel " << i << " " << Describe(pixel) << " has no path";
    const std::int16_t index = driven.FindColorIndex(driven.root, pixel);
    ASSERT_EQ(leaf->paletteIndex, index) << "pixel " << i << " " << Describe(pixel);
    ASSERT_EQ(index, built.FindColorIndex(built.root, pixel)) << "pixel " << i;
    const RgbTriple& entry = colorTable[index];
    // A leaf at level 3 gives shift 5: red 200 must get an entry with red from 192 to 223. At
    // level 8 the shift is 0 and the match must be exact.
    const int shift = 8 - leaf->level;
    ASSERT_TRUE((entry.red >> shift) == (pixel.red >> shift) && (entry.green >> shift) == (pixel.green >> shift) &&
                (entry.blue >> shift) == (pixel.blue >> shift))
        << "pixel " << i << " " << Describe(pixel) << " got " << Describe(entry) << " from a leaf at level "
        << leaf->level;
  }
}

TEST(OctreeInvariants, HoldAfterEveryStepOfSpreadPixels) { CheckStream(Spread(1), true); }

TEST(OctreeInvariants, HoldAfterEveryStepOfClusteredPixels) { CheckStream(Clustered(3), false); }

}  // namespace
