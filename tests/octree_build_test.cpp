// SPDX-License-Identifier: MIT
// The build pass: row order, its two failure causes and what each leaves
// behind, empty images, and sums that pass 32 bits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quantizer/octree_testing.h"
#include "tests/support/fake_quantizer.h"
#include "tests/support/octree_walks.h"

#include "tests/support/sanitizers.h"
#ifdef VANTREL_UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using vantrel::BuildFailure;
using vantrel::colorTable;
using vantrel::OctreeNode;
using vantrel::RgbTriple;
using vantrel::ScopedNodeBudget;

namespace {

using namespace octree_walks;

RgbTriple Rgb(int r, int g, int b) {
  return RgbTriple{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// Nothing unreachable is left on the heap. Stale list heads are cleared first
// so that they cannot hide a leaked node. Without AddressSanitizer this checks
// nothing; the sanitizer build runs it.
void ExpectNoLeak(FakeQuantizer& q) {
  for (OctreeNode*& head : q.reducibleLists) head = nullptr;
#ifdef VANTREL_UNDER_ASAN
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "nodes leaked (report above)";
#endif
}

// Records every ReadPixel call and serves the pixels of the vector.
class RecordingQuantizer : public FakeQuantizer {
 public:
  using FakeQuantizer::FakeQuantizer;
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;

 protected:
  std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) override {
    calls.emplace_back(x, y);
    return FakeQuantizer::ReadPixel(x, y, pixel);
  }
};

std::vector<RgbTriple> DistinctPixels(int n) {
  std::vector<RgbTriple> pixels;
  for (int i = 0; i < n; ++i) pixels.push_back(Rgb(20 * i, 255 - 7 * i, 3 * i));
  return pixels;
}

TEST(BuildOctree, ReadsRowByRowAndKeepsAUniformImageOnOnePath) {
  RecordingQuantizer q(std::vector<RgbTriple>(24, Rgb(70, 80, 90)), 6);
  ASSERT_EQ(4, q.height);
  ASSERT_EQ(1, q.BuildOctree());
  EXPECT_EQ(BuildFailure::kNone, q.LastBuildFailure());
  std::vector<std::pair<std::int32_t, std::int32_t>> rowMajor;
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 6; ++x) rowMajor.emplace_back(x, y);
  EXPECT_EQ(rowMajor, q.calls);
  EXPECT_EQ(9, CountNodes(q.root));
  EXPECT_EQ(1, q.leafCount);
  for (int level = 0; level <= 8; ++level) {
    const OctreeNode* node = NodeOnPath(q.root, Rgb(70, 80, 90), level);
    ASSERT_NE(nullptr, node) << "level " << level;
    EXPECT_EQ(24u, node->pixelCount) << "level " << level;
    EXPECT_EQ(24u * 80u, node->greenSum) << "level " << level;
  }
}

TEST(BuildOctree, NoRowsOrNoColumnsGiveTheRootAlone) {
  const std::pair<std::int32_t, std::int32_t> kSizes[] = {{0, 5}, {3, 0}, {-1, 4}, {4, -2}, {0, 0}};
  for (const auto& [height, width] : kSizes) {
    SCOPED_TRACE("height " + std::to_string(height) + ", width " + std::to_string(width));
    FakeQuantizer q(DistinctPixels(12), 4);
    q.height = height;
    q.width = width;
    ASSERT_EQ(1, q.BuildOctree());
    EXPECT_EQ(BuildFailure::kNone, q.LastBuildFailure());
    EXPECT_EQ(0, q.readsMade);
    ASSERT_NE(nullptr, q.root);
    EXPECT_EQ(1, CountNodes(q.root));
    EXPECT_EQ(0u, q.root->pixelCount);
    EXPECT_EQ(0, q.root->childCount);
    EXPECT_EQ(0, q.root->isLeaf);
    EXPECT_EQ(0, q.leafCount);
  }
}

TEST(BuildOctree, ALeafDepthOfZeroMakesTheRootTheOnlyLeaf) {
  FakeQuantizer q(DistinctPixels(5));
  q.leafDepth = 0;
  q.maxColors = 1;
  ASSERT_EQ(1, q.BuildOctree());
  EXPECT_EQ(1, q.root->isLeaf);
  EXPECT_EQ(1, q.leafCount);
  EXPECT_EQ(1, CountNodes(q.root));
  EXPECT_EQ(5u, q.root->pixelCount);
  EXPECT_EQ(0u + 20 + 40 + 60 + 80, q.root->redSum);
}

TEST(BuildOctree, AFailedReadStopsThePassAndKeepsWhatWasRead) {
  struct Case {
    const char* label;
    std::int64_t failRead;
  };
  const Case kCases[] = {{"first pixel", 0}, {"middle of a row", 6}, {"first of a row", 4}, {"last pixel", 11}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::vector<RgbTriple> pixels = DistinctPixels(12);
    RecordingQuantizer q(pixels, 4);
    q.failRead = c.failRead;
    EXPECT_EQ(0, q.BuildOctree());
    EXPECT_EQ(BuildFailure::kReadFailed, q.LastBuildFailure());
    EXPECT_EQ(c.failRead + 1, q.readsMade);  // not called again after the failure
    ASSERT_EQ(static_cast<std::size_t>(c.failRead + 1), q.calls.size());
    EXPECT_EQ(std::make_pair(static_cast<std::int32_t>(c.failRead % 4), static_cast<std::int32_t>(c.failRead / 4)),
              q.calls.back());

    ASSERT_NE(nullptr, q.root);
    ASSERT_TRUE(CheckInvariants(q));
    EXPECT_EQ(static_cast<std::uint64_t>(c.failRead), q.root->pixelCount);
    EXPECT_EQ(c.failRead, q.leafCount);
    std::uint64_t redSum = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.failRead); ++i) {
      redSum += pixels[i].red;
      const OctreeNode* leaf = NodeOnPath(q.root, pixels[i], 8);
      ASSERT_NE(nullptr, leaf) << "pixel " << i;
      EXPECT_EQ(1u, leaf->pixelCount) << "pixel " << i;
    }
    EXPECT_EQ(redSum, q.root->redSum);
  }
}

TEST(BuildOctree, NoMemoryForTheRootReadsNoPixel) {
  FakeQuantizer q(DistinctPixels(4));
  const ScopedNodeBudget budget(0);
  EXPECT_EQ(0, q.BuildOctree());
  EXPECT_EQ(BuildFailure::kOutOfMemory, q.LastBuildFailure());
  EXPECT_EQ(nullptr, q.root);
  EXPECT_EQ(0, q.readsMade);
}

// Every allocation limit short of the 18 nodes that these pixels need: the
// pass stops at the pixel whose insertion ran out, reads nothing more and
// leaves no tree and no node behind.
TEST(BuildOctree, NoMemoryMidInsertionReleasesTheWholeTree) {
  const std::vector<RgbTriple> pixels = {Rgb(0, 0, 0), Rgb(128, 0, 0), Rgb(0, 0, 1), Rgb(0, 0, 0)};
  for (std::int64_t limit = 1; limit <= 18; ++limit) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(limit));
    FakeQuantizer q(pixels);
    const ScopedNodeBudget budget(limit);
    if (limit == 18) {
      EXPECT_EQ(1, q.BuildOctree());
      EXPECT_EQ(18, CountNodes(q.root));
      continue;
    }
    EXPECT_EQ(0, q.BuildOctree());
    EXPECT_EQ(BuildFailure::kOutOfMemory, q.LastBuildFailure());
    EXPECT_EQ(nullptr, q.root);
    EXPECT_EQ(limit < 9 ? 1 : limit < 17 ? 2 : 3, q.readsMade);
    ExpectNoLeak(q);
  }
}

// The same after reductions have made merged leaves and frozen chains.
TEST(BuildOctree, NoMemoryAfterReductionsReleasesTheWholeTree) {
  std::mt19937 random(7);
  std::vector<RgbTriple> pixels;
  for (int i = 0; i < 400; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    pixels.push_back(Rgb(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF));
  }
  std::int64_t needed = 0;
  {
    FakeQuantizer q(pixels);
    q.maxColors = 16;
    const ScopedNodeBudget budget(1000000);
    ASSERT_EQ(1, q.BuildOctree());
    ASSERT_LT(q.leafDepth, 8);
    needed = 1000000 - budget.Left();
  }
  for (const std::int64_t limit : {needed / 3, needed / 2, needed - 1}) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(limit) + " of " + std::to_string(needed));
    FakeQuantizer q(pixels);
    q.maxColors = 16;
    const ScopedNodeBudget budget(limit);
    EXPECT_EQ(0, q.BuildOctree());
    EXPECT_EQ(BuildFailure::kOutOfMemory, q.LastBuildFailure());
    EXPECT_EQ(nullptr, q.root);
    EXPECT_LT(q.readsMade, 400);
    ExpectNoLeak(q);
  }
}

TEST(InsertColor, AFailedAllocationReturnsZeroAfterThePathGainedThePixel) {
  FakeQuantizer q({});
  ASSERT_TRUE(CreateRootOnly(q));
  ASSERT_EQ(1, q.InsertColor(q.root, Rgb(0, 0, 0)));
  const ScopedNodeBudget budget(0);

  EXPECT_EQ(0, q.InsertColor(q.root, Rgb(128, 0, 0)));  // fails on the root's new child
  EXPECT_EQ(2u, q.root->pixelCount);
  EXPECT_EQ(128u, q.root->redSum);
  EXPECT_EQ(1, q.root->childCount);
  EXPECT_EQ(nullptr, q.root->children[4]);

  EXPECT_EQ(0, q.InsertColor(q.root, Rgb(0, 0, 1)));  // fails on the new leaf at level 8
  for (int level = 1; level <= 7; ++level) {
    const OctreeNode* node = NodeOnPath(q.root, Rgb(0, 0, 0), level);
    EXPECT_EQ(2u, node->pixelCount) << "level " << level;
    EXPECT_EQ(1u, node->blueSum) << "level " << level;
  }
  const OctreeNode* level7 = NodeOnPath(q.root, Rgb(0, 0, 0), 7);
  EXPECT_EQ(1, level7->childCount);
  EXPECT_EQ(nullptr, level7->children[1]);
  EXPECT_EQ(1u, NodeOnPath(q.root, Rgb(0, 0, 0), 8)->pixelCount);
}

TEST(DeleteSubtree, LowersLeafCountByTheLeavesReleased) {
  FakeQuantizer q({Rgb(0, 0, 0), Rgb(0, 0, 1), Rgb(2, 0, 0), Rgb(128, 0, 0)});
  ASSERT_EQ(1, q.BuildOctree());
  ASSERT_EQ(4, q.leafCount);

  q.DeleteSubtree(nullptr);
  EXPECT_EQ(4, q.leafCount);

  OctreeNode* level7 = NodeOnPath(q.root, Rgb(0, 0, 0), 7);
  q.DeleteSubtree(level7->children[1]);  // one leaf
  EXPECT_EQ(3, q.leafCount);
  EXPECT_EQ(2, level7->childCount);  // the caller's to fix
  level7->children[1] = nullptr;
  level7->childCount = 1;

  q.DeleteSubtree(q.root->children[0]);  // the two leaves left there: black and (2, 0, 0)
  EXPECT_EQ(1, q.leafCount);
  EXPECT_NE(nullptr, q.root->children[0]);
  q.root->children[0] = nullptr;
  q.root->childCount = 1;
}

// 20,000,000 × 255 passes 2^32: a 32-bit sum would wrap and the average come
// out as 40, not 255. Starting with leafDepth 1 makes the path two nodes, the
// root and a leaf at level 1, so the twenty million insertions stay quick
// under the sanitizers; the depth has no bearing on the width of the sums.
TEST(BuildOctree, SumsOfTwentyMillionWhitePixelsKeepTheTrueAverage) {
  FakeQuantizer q(5000, 4000, [](std::int32_t, std::int32_t) { return Rgb(255, 255, 255); });
  q.leafDepth = 1;
  ASSERT_EQ(1, q.BuildOctree());
  EXPECT_EQ(20000000, q.readsMade);
  EXPECT_EQ(20000000u, q.root->pixelCount);
  EXPECT_EQ(20000000ull * 255u, q.root->redSum);
  const OctreeNode* leaf = q.root->children[7];
  ASSERT_NE(nullptr, leaf);
  EXPECT_EQ(1, leaf->isLeaf);
  EXPECT_EQ(20000000u, leaf->pixelCount);
  EXPECT_EQ(20000000ull * 255u, leaf->blueSum);
  std::int16_t count = 0;
  q.AssignPaletteIndices(q.root, count);
  ASSERT_EQ(1, count);
  EXPECT_EQ(255, colorTable[0].red);
  EXPECT_EQ(255, colorTable[0].green);
  EXPECT_EQ(255, colorTable[0].blue);
  EXPECT_EQ(0, q.FindColorIndex(q.root, Rgb(255, 255, 255)));
}

}  // namespace
