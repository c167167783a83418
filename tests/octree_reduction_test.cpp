// SPDX-License-Identifier: MIT
// Tree reduction: which node a step merges (deepest non-empty list, fewest
// pixels, the most recently listed on ties), when steps happen, and where
// leafDepth ends up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_quantizer.h"
#include "tests/support/octree_walks.h"

using vantrel::OctreeNode;
using vantrel::RgbTriple;

namespace {

using namespace octree_walks;

// One expected reduction. The colors a and b differ in the bit that the node's level branches on,
// so the only node of that level holding both is the one that must become a leaf.
struct Merge {
  std::size_t pixel;  // the insertion that triggers it
  int level;
  RgbTriple a, b;  // two colors whose paths meet in the merged node
  std::uint64_t pixelCount;
  std::size_t listLength;  // length of its list just before; 0 = not checked
};

// The k-th entry of merges is compared with the k-th reduction seen, so merges must stand in the
// order they happen. leafDepth and leafCount are the values after the last pixel.
struct Case {
  std::string label;
  std::int16_t maxColors;
  std::vector<RgbTriple> pixels;
  std::vector<Merge> merges;
  int leafDepth;
  int leafCount;
};

// Reds branch only between slots 0 and 4, so an even value and the next odd one part at level 7
// and share the node there: 2 and 3 do, 1 and 2 do not.
RgbTriple Red(int v) { return RgbTriple{static_cast<std::uint8_t>(v), 0, 0}; }
RgbTriple Gray(int g) {
  const auto v = static_cast<std::uint8_t>(g);
  return RgbTriple{v, v, v};
}
std::vector<RgbTriple> Reds(std::initializer_list<int> values) {
  std::vector<RgbTriple> pixels;
  for (int v : values) pixels.push_back(Red(v));
  return pixels;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;

  // Values 0 to 235 form 118 sibling pairs of two pixels each. The 237th leaf, 236, still has no
  // sibling, so its parent is not listed, and the tie among the 118 goes to the newest pair, 234
  // and 235.
  Case reds{"237 reds: one merge at level 7", 236, {}, {{236, 7, Red(234), Red(235), 2, 118}}, 8, 236};
  for (int v = 0; v <= 236; ++v) reds.pixels.push_back(Red(v));
  cases.push_back(reds);

  // Each even gray from 236 merges the newest pair still listed; each odd one
  // lists its own pair, which is merged at once.
  Case ramp{"gray ramp", 236, {}, {}, 8, 236};
  for (int g = 0; g <= 255; ++g) ramp.pixels.push_back(Gray(g));
  // For k = 0, gray 236 merges 234 with 235 and gray 237 merges 236 with 237; for k = 9, gray 254
  // merges 216 with 217 and gray 255 merges 254 with 255. These 20 merges bring 256 grays down to
  // 236 leaves.
  for (int k = 0; k < 10; ++k) {
    ramp.merges.push_back({static_cast<std::size_t>(236 + 2 * k), 7, Gray(234 - 2 * k), Gray(235 - 2 * k), 2, 0});
    ramp.merges.push_back({static_cast<std::size_t>(237 + 2 * k), 7, Gray(236 + 2 * k), Gray(237 + 2 * k), 2, 0});
  }
  cases.push_back(ramp);

  cases.push_back({"4 colors, 0 1 2 3 4: equal counts, the later listed",
                   4,
                   Reds({0, 1, 2, 3, 4}),
                   {{4, 7, Red(2), Red(3), 2, 2}},
                   8,
                   4});
  cases.push_back({"4 colors, 2 3 0 1 4: equal counts, the later listed",
                   4,
                   Reds({2, 3, 0, 1, 4}),
                   {{4, 7, Red(0), Red(1), 2, 2}},
                   8,
                   4});
  cases.push_back({"4 colors, 0 1 0 2 3 4: the node of 0 and 1 holds three",
                   4,
                   Reds({0, 1, 0, 2, 3, 4}),
                   {{5, 7, Red(2), Red(3), 2, 2}},
                   8,
                   4});
  cases.push_back({"4 colors, 0 1 2 3 2 4: the head holds more, the older node goes",
                   4,
                   Reds({0, 1, 2, 3, 2, 4}),
                   {{5, 7, Red(0), Red(1), 2, 2}},
                   8,
                   4});
  // From the head the list reads 4 and 5 with three pixels, 2 and 3 with two, 0 and 1 with two.
  // The search must pass the head, then not let the equal tail replace the middle node.
  cases.push_back({"6 colors: a tie after a larger head keeps the one nearer the head",
                   6,
                   Reds({0, 1, 2, 3, 4, 5, 4, 6}),
                   {{7, 7, Red(2), Red(3), 2, 3}},
                   8,
                   6});
  // The repeated 2 and 4 raise the two newer nodes to three pixels, so the search has to reach the
  // last node of the list.
  cases.push_back({"6 colors: the smallest at the tail",
                   6,
                   Reds({0, 1, 2, 3, 4, 5, 2, 4, 6}),
                   {{8, 7, Red(0), Red(1), 2, 3}},
                   8,
                   6});

  // Multiples of 8 have their low three bits clear, so no path branches below level 4 and the
  // deepest lists stay empty. The 237 colors are seven full rows of red and 13 of the eighth, red
  // 56, whose greens 0 to 96 join nodes begun by red 48. Green 240 with 248 is the newest node
  // left with two pixels.
  Case grid{"multiples of 8: one merge at level 4", 236, {}, {}, 5, 236};
  for (int a = 0; grid.pixels.size() < 237; ++a)
    for (int b = 0; b < 32 && grid.pixels.size() < 237; ++b)
      grid.pixels.push_back(RgbTriple{static_cast<std::uint8_t>(8 * a), static_cast<std::uint8_t>(8 * b), 0});
  grid.merges.push_back({236, 4, RgbTriple{48, 240, 0}, RgbTriple{48, 248, 0}, 2, 0});
  cases.push_back(grid);

  // Black and white part at the root itself, so level 0 is the only list with a node, and merging
  // there leaves leafDepth at 1.
  cases.push_back({"1 color: the root is merged, later pixels add to it",
                   1,
                   {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}},
                   {{1, 0, RgbTriple{0, 0, 0}, RgbTriple{255, 255, 255}, 2, 1}},
                   1,
                   1});
  return cases;
}

TEST(ReduceTree, MergesTheLeastUsedNodeOfTheDeepestList) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    FakeQuantizer q({});
    ASSERT_TRUE(CreateRootOnly(q));
    q.maxColors = c.maxColors;
    std::vector<Reduction> reductions;
    // The tree starts with just a root and takes one pixel at a time, so each reduction can be
    // tied to the insertion that caused it and the invariants are checked between pixels.
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
      SCOPED_TRACE("pixel " + std::to_string(i) + " " + Describe(c.pixels[i]));
      const std::size_t before = reductions.size();
      ASSERT_TRUE(Step(q, c.pixels[i], i, &reductions));
      ASSERT_TRUE(CheckInvariants(q));
      if (reductions.size() == before) continue;
      // This must stop the test before merges is indexed past its end; reductions that are missing
      // show up in the size comparison after the loop.
      ASSERT_LT(before, c.merges.size()) << "unexpected reduction";
      const Merge& want = c.merges[before];
      const Reduction& got = reductions.back();
      EXPECT_EQ(want.pixel, got.pixel);
      ASSERT_EQ(want.level, got.level);
      // The merged node stays in the tree as a leaf, so the paths of both colors still lead to it
      // after the merge.
      EXPECT_EQ(NodeOnPath(q.root, want.a, want.level), got.merged);
      EXPECT_EQ(NodeOnPath(q.root, want.b, want.level), got.merged);
      EXPECT_EQ(want.pixelCount, got.merged->pixelCount);
      EXPECT_EQ(0, got.merged->childCount);
      if (want.listLength != 0) {
        EXPECT_EQ(want.listLength, got.listLength);
      }
    }
    EXPECT_EQ(c.merges.size(), reductions.size());
    EXPECT_EQ(c.leafDepth, q.leafDepth);
    EXPECT_EQ(c.leafCount, q.leafCount);
  }
}

TEST(ReduceTree, AMergedRootStaysTheOnlyNode) {
  FakeQuantizer q({});
  ASSERT_TRUE(CreateRootOnly(q));
  q.maxColors = 1;
  const std::vector<RgbTriple> pixels = {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}};
  for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_TRUE(Step(q, pixels[i], i, nullptr));
  EXPECT_EQ(1, CountNodes(q.root));
  EXPECT_EQ(1, q.root->isLeaf);
  EXPECT_EQ(4u, q.root->pixelCount);
  // 0 + 255 + 0 + 128 = 383: the sums include the two pixels merged and the two added afterwards.
  EXPECT_EQ(383u, q.root->redSum);
  EXPECT_EQ(383u, q.root->blueSum);
  for (int level = 0; level < 8; ++level) EXPECT_TRUE(ListAt(q, level).empty()) << "level " << level;
}

TEST(SelectReducibleNode, UnlinksTheChosenNodeAndTouchesNothingElse) {
  FakeQuantizer q({});
  ASSERT_TRUE(CreateRootOnly(q));
  // InsertColor is called directly instead of Step, so the test alone decides when a node is
  // selected. The second 4 gives the head three pixels against two for the others.
  for (const RgbTriple& pixel : Reds({0, 1, 2, 3, 4, 5, 4})) ASSERT_EQ(1, q.InsertColor(q.root, pixel));
  OctreeNode* newest = NodeOnPath(q.root, Red(4), 7);
  OctreeNode* middle = NodeOnPath(q.root, Red(2), 7);
  OctreeNode* oldest = NodeOnPath(q.root, Red(0), 7);
  ASSERT_EQ((std::vector<OctreeNode*>{newest, middle, oldest}), ListAt(q, 7));
  const int leaves = q.leafCount;

  EXPECT_EQ(middle, q.SelectReducibleNode());
  EXPECT_EQ((std::vector<OctreeNode*>{newest, oldest}), ListAt(q, 7));
  EXPECT_EQ(newest, oldest->prevReducible);
  EXPECT_EQ(nullptr, middle->nextReducible);
  EXPECT_EQ(nullptr, middle->prevReducible);
  EXPECT_EQ(0, middle->inReducibleList);
  EXPECT_EQ(2, middle->childCount);  // selecting does not merge
  EXPECT_EQ(0, middle->isLeaf);
  EXPECT_EQ(leaves, q.leafCount);
  // Now the oldest holds fewer pixels than the head.
  EXPECT_EQ(oldest, q.SelectReducibleNode());
  EXPECT_EQ((std::vector<OctreeNode*>{newest}), ListAt(q, 7));
  EXPECT_EQ(nullptr, newest->nextReducible);
  EXPECT_EQ(newest, q.SelectReducibleNode());
  EXPECT_TRUE(ListAt(q, 7).empty());
  // With level 7 empty the search climbs: first level 6, where 0..3 meet,
  // then level 5, where 0..7 meet.
  EXPECT_EQ(NodeOnPath(q.root, Red(0), 6), q.SelectReducibleNode());
  EXPECT_EQ(NodeOnPath(q.root, Red(0), 5), q.SelectReducibleNode());
}

}  // namespace
