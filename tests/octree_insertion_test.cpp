// SPDX-License-Identifier: MIT
// Color insertion: the path a pixel takes, the nodes and leaves it creates, the
// counts and sums along it, and when a node goes onto its level's list.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fake_quantizer.h"
#include "tests/support/octree_walks.h"

using vantrel::OctreeNode;
using vantrel::OctreeQuantizer;
using vantrel::RgbTriple;

namespace {

using namespace octree_walks;

TEST(ChildIndex, TakesTheBitOfTheNodesLevelRedMostSignificant) {
  struct Case {
    RgbTriple pixel;
    std::int16_t level;
    std::int16_t slot;
  };
  const Case kCases[] = {
      {{200, 100, 50}, 0, 4}, {{200, 100, 50}, 1, 6}, {{1, 2, 3}, 7, 5},       {{1, 2, 3}, 6, 3},
      {{0, 0, 1}, 7, 1},      {{0, 0, 1}, 6, 0},      {{255, 255, 255}, 3, 7}, {{128, 64, 32}, 2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Describe(c.pixel) + " at level " + std::to_string(c.level));
    OctreeNode node{};
    node.level = c.level;
    EXPECT_EQ(c.slot, OctreeQuantizer::ChildIndex(&node, c.pixel));
  }
}

// After inserting `pixels` into a bare root: the node and leaf counts, and
// which node, if any, is on a list.
TEST(InsertColor, BuildsThePathsAndListsTheNodeWhereTheyPart) {
  struct Case {
    const char* label;
    std::vector<RgbTriple> pixels;
    int nodes;
    int leafCount;
    int listedLevel;  // -1: no node listed
  };
  const Case kCases[] = {
      {"first pixel", {{10, 20, 30}}, 9, 1, -1},
      {"same color again", {{10, 20, 30}, {10, 20, 30}}, 9, 1, -1},
      {"black then red 128: the paths split at the root", {{0, 0, 0}, {128, 0, 0}}, 17, 2, 0},
      {"black then blue 1: the paths split at level 7", {{0, 0, 0}, {0, 0, 1}}, 10, 2, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FakeQuantizer q({});
    ASSERT_TRUE(CreateRootOnly(q));
    for (const RgbTriple& pixel : c.pixels) ASSERT_EQ(1, q.InsertColor(q.root, pixel));

    EXPECT_EQ(c.nodes, CountNodes(q.root));
    EXPECT_EQ(c.leafCount, q.leafCount);
    EXPECT_EQ(8, q.leafDepth);
    EXPECT_TRUE(CheckInvariants(q));
    for (int level = 0; level < 8; ++level) {
      SCOPED_TRACE("list of level " + std::to_string(level));
      const std::vector<OctreeNode*> list = ListAt(q, level);
      if (level == c.listedLevel) {
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(NodeOnPath(q.root, c.pixels[0], level), list[0]);
        EXPECT_EQ(1, list[0]->inReducibleList);
      } else {
        EXPECT_TRUE(list.empty());
      }
    }
    // Every node on a pixel's path holds exactly the pixels that share its
    // top `level` bits, and a leaf only at level 8.
    for (const RgbTriple& pixel : c.pixels) {
      for (int level = 0; level <= 8; ++level) {
        SCOPED_TRACE(Describe(pixel) + " at level " + std::to_string(level));
        const OctreeNode* node = NodeOnPath(q.root, pixel, level);
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(level, node->level);
        EXPECT_EQ(level == 8 ? 1 : 0, node->isLeaf);
        std::uint64_t count = 0, red = 0, green = 0, blue = 0;
        for (const RgbTriple& other : c.pixels) {
          const int shift = 8 - level;
          if ((other.red >> shift) != (pixel.red >> shift) || (other.green >> shift) != (pixel.green >> shift) ||
              (other.blue >> shift) != (pixel.blue >> shift))
            continue;
          ++count;
          red += other.red;
          green += other.green;
          blue += other.blue;
        }
        EXPECT_EQ(count, node->pixelCount);
        EXPECT_EQ(red, node->redSum);
        EXPECT_EQ(green, node->greenSum);
        EXPECT_EQ(blue, node->blueSum);
      }
    }
  }
}

TEST(InsertColor, ListsANodeOnceAtTheHeadWhenItGetsItsSecondChild) {
  FakeQuantizer q({});
  ASSERT_TRUE(CreateRootOnly(q));
  for (const RgbTriple& pixel : {RgbTriple{0, 0, 0}, RgbTriple{0, 0, 1}}) ASSERT_EQ(1, q.InsertColor(q.root, pixel));
  OctreeNode* first = NodeOnPath(q.root, {0, 0, 0}, 7);
  for (const RgbTriple& pixel : {RgbTriple{2, 0, 0}, RgbTriple{3, 0, 0}}) ASSERT_EQ(1, q.InsertColor(q.root, pixel));
  OctreeNode* second = NodeOnPath(q.root, {2, 0, 0}, 7);
  EXPECT_EQ((std::vector<OctreeNode*>{second, first}), ListAt(q, 7));

  // A third and a fourth child, and more pixels through both, leave the order
  // alone.
  for (const RgbTriple& pixel : {RgbTriple{1, 0, 0}, RgbTriple{0, 0, 1}, RgbTriple{1, 0, 1}})
    ASSERT_EQ(1, q.InsertColor(q.root, pixel));
  EXPECT_EQ(4, first->childCount);
  EXPECT_EQ((std::vector<OctreeNode*>{second, first}), ListAt(q, 7));
  EXPECT_EQ(nullptr, first->nextReducible);
  EXPECT_EQ(second, first->prevReducible);
  EXPECT_EQ(nullptr, second->prevReducible);
  EXPECT_TRUE(CheckInvariants(q));
}

// After a reduction lowered leafDepth to 5, a pixel whose path reaches a
// level-5 node that is not a leaf stops there: the chain below it is frozen.
TEST(InsertColor, StopsAtANodeOnLeafDepthThatIsNotALeaf) {
  FakeQuantizer q({});
  ASSERT_TRUE(CreateRootOnly(q));
  q.maxColors = 2;
  // 16 and 24 split at level 4, and nothing deeper has two children, so their
  // merge lowers leafDepth from 8 to 5 and leaves black's chain below level 5.
  for (const RgbTriple& pixel : {RgbTriple{0, 0, 0}, RgbTriple{16, 0, 0}, RgbTriple{24, 0, 0}})
    ASSERT_TRUE(Step(q, pixel, 0, nullptr));
  ASSERT_EQ(5, q.leafDepth);
  OctreeNode* stop = NodeOnPath(q.root, {0, 0, 0}, 5);
  ASSERT_NE(nullptr, stop);
  ASSERT_EQ(0, stop->isLeaf);
  const OctreeNode* below = NodeOnPath(q.root, {0, 0, 0}, 6);
  const int nodes = CountNodes(q.root);

  ASSERT_EQ(1, q.InsertColor(q.root, {7, 7, 7}));
  EXPECT_EQ(2u, stop->pixelCount);
  EXPECT_EQ(7u, stop->redSum);
  EXPECT_EQ(1u, below->pixelCount);
  EXPECT_EQ(0u, below->redSum);
  EXPECT_EQ(nodes, CountNodes(q.root));
  EXPECT_EQ(2, q.leafCount);
  EXPECT_TRUE(CheckInvariants(q));
}

}  // namespace
