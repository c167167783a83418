// SPDX-License-Identifier: MIT
// Views of a FakeQuantizer's octree for tests, written apart from the
// quantizer's own walks: a slot rule spelled out from the bit layout, path and
// list readers, a full invariant check, a tree comparison, and a step driver
// that inserts and reduces the way the build pass does.
#ifndef VANTREL_TESTS_SUPPORT_OCTREE_WALKS_H_
#define VANTREL_TESTS_SUPPORT_OCTREE_WALKS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quantizer/octree_quantizer.h"
#include "tests/support/fake_quantizer.h"
#include "tests/support/tree_compare.h"

namespace octree_walks {

inline bool operator==(const vantrel::RgbTriple& a, const vantrel::RgbTriple& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline std::string Describe(const vantrel::RgbTriple& c) {
  std::ostringstream out;
  out << '(' << int{c.red} << ", " << int{c.green} << ", " << int{c.blue} << ')';
  return out.str();
}

// Slot of color below a node of `level`: the bits of weight 2^(7 - level),
// red the most significant.
inline int Slot(const vantrel::RgbTriple& color, int level) {
  const int bit = 7 - level;
  return ((color.red >> bit) & 1) * 4 + ((color.green >> bit) & 1) * 2 + ((color.blue >> bit) & 1);
}

// The node at `level` on color's path, or null where the path ends sooner.
inline vantrel::OctreeNode* NodeOnPath(vantrel::OctreeNode* root, const vantrel::RgbTriple& color, int level) {
  vantrel::OctreeNode* node = root;
  for (int l = 0; node != nullptr && l < level; ++l) node = node->children[Slot(color, l)];
  return node;
}

inline int CountNodes(const vantrel::OctreeNode* node) {
  if (node == nullptr) return 0;
  int count = 1;
  for (const vantrel::OctreeNode* child : node->children) count += CountNodes(child);
  return count;
}

inline bool IsEffective(const FakeQuantizer& q, const vantrel::OctreeNode* node) {
  return node->isLeaf != 0 || node->level == q.leafDepth;
}

// The first leaf or node at leafDepth on color's path; null if the path breaks.
inline const vantrel::OctreeNode* EffectiveLeafOf(const FakeQuantizer& q, const vantrel::RgbTriple& color) {
  const vantrel::OctreeNode* node = q.root;
  while (node != nullptr && !IsEffective(q, node)) node = node->children[Slot(color, node->level)];
  return node;
}

// The effective leaves in depth-first order, children by slot.
inline void CollectEffectiveLeaves(const FakeQuantizer& q, const vantrel::OctreeNode* node,
                                   std::vector<const vantrel::OctreeNode*>& out) {
  if (node == nullptr) return;
  if (IsEffective(q, node)) {
    out.push_back(node);
    return;
  }
  for (const vantrel::OctreeNode* child : node->children) CollectEffectiveLeaves(q, child, out);
}

inline std::vector<const vantrel::OctreeNode*> EffectiveLeaves(const FakeQuantizer& q) {
  std::vector<const vantrel::OctreeNode*> leaves;
  CollectEffectiveLeaves(q, q.root, leaves);
  return leaves;
}

namespace detail {

struct InvariantWalk {
  const FakeQuantizer& q;
  std::vector<const vantrel::OctreeNode*> flagged;  // nodes with inReducibleList 1
  int nodes = 0;
  int leaves = 0;
  int effectiveLeaves = 0;
  std::ostringstream error;

  bool Fail(const char* what, const vantrel::OctreeNode* node) {
    error << what << " (node at level " << node->level << ", pixelCount " << node->pixelCount << ")";
    return false;
  }

  bool Visit(const vantrel::OctreeNode* node, int level, bool insideEffectiveLeaf) {
    ++nodes;
    if (node->level != level) return Fail("level is not the parent's + 1", node);
    if (level > 8) return Fail("node deeper than level 8", node);
    int children = 0;
    std::uint64_t count = 0, red = 0, green = 0, blue = 0;
    for (const vantrel::OctreeNode* child : node->children) {
      if (child == nullptr) continue;
      ++children;
      count += child->pixelCount;
      red += child->redSum;
      green += child->greenSum;
      blue += child->blueSum;
    }
    if (children != node->childCount) return Fail("childCount differs from the children present", node);
    if (node->isLeaf != 0 && node->isLeaf != 1) return Fail("isLeaf is neither 0 nor 1", node);
    const bool emptyRoot = level == 0 && node->pixelCount == 0;
    if (node->pixelCount == 0 && !emptyRoot) return Fail("node without pixels", node);
    if (node->isLeaf == 1) {
      ++leaves;
      if (children != 0) return Fail("leaf with children", node);
    } else if (children == 0 && !emptyRoot) {
      return Fail("non-leaf without children: its chain ends in no leaf", node);
    }
    const bool effective = !insideEffectiveLeaf && IsEffective(q, node);
    if (effective) ++effectiveLeaves;
    if (level >= q.leafDepth && children > 1) return Fail("node at or below leafDepth with two children", node);
    if (level < q.leafDepth && node->isLeaf == 0 && !emptyRoot &&
        (count != node->pixelCount || red != node->redSum || green != node->greenSum || blue != node->blueSum))
      return Fail("count or sums differ from the children's totals", node);
    const int shouldBeListed = node->isLeaf == 0 && level < q.leafDepth && children >= 2 ? 1 : 0;
    if (node->inReducibleList != shouldBeListed)
      return Fail(shouldBeListed ? "reducible node not flagged as listed" : "node flagged as listed but not reducible",
                  node);
    if (node->inReducibleList == 1) flagged.push_back(node);
    for (const vantrel::OctreeNode* child : node->children)
      if (child != nullptr && !Visit(child, level + 1, insideEffectiveLeaf || effective)) return false;
    return true;
  }
};

}  // namespace detail

// Every invariant of the tree between two build steps: structure, counts and
// sums, leafCount against the leaves and the effective leaves, chains below
// leafDepth, and the reducible lists naming exactly the reducible tree nodes
// (each checked for membership before it is read).
inline testing::AssertionResult CheckInvariants(const FakeQuantizer& q) {
  if (q.root == nullptr) return testing::AssertionFailure() << "no tree";
  if (q.leafDepth < 1 || q.leafDepth > 8) return testing::AssertionFailure() << "leafDepth " << q.leafDepth;
  detail::InvariantWalk walk{q, {}, 0, 0, 0, {}};
  if (!walk.Visit(q.root, 0, false)) return testing::AssertionFailure() << walk.error.str();
  if (walk.leaves != q.leafCount || walk.effectiveLeaves != q.leafCount)
    return testing::AssertionFailure() << "leafCount " << q.leafCount << ", leaves " << walk.leaves
                                       << ", effective leaves " << walk.effectiveLeaves;
  if (q.leafCount > q.maxColors)
    return testing::AssertionFailure() << "leafCount " << q.leafCount << " above maxColors " << q.maxColors;
  if (walk.nodes > 8 * (q.maxColors + 1) + 1) return testing::AssertionFailure() << walk.nodes << " nodes";

  std::sort(walk.flagged.begin(), walk.flagged.end());
  std::vector<bool> seen(walk.flagged.size(), false);
  std::size_t listed = 0;
  for (int level = 0; level < 8; ++level) {
    const vantrel::OctreeNode* previous = nullptr;
    for (const vantrel::OctreeNode* node = q.reducibleLists[level]; node != nullptr; node = node->nextReducible) {
      const auto found = std::lower_bound(walk.flagged.begin(), walk.flagged.end(), node);
      if (found == walk.flagged.end() || *found != node)
        return testing::AssertionFailure() << "list of level " << level << " names a node not listed in the tree";
      const std::size_t at = static_cast<std::size_t>(found - walk.flagged.begin());
      if (seen[at]) return testing::AssertionFailure() << "list of level " << level << " names a node twice";
      seen[at] = true;
      ++listed;
      if (node->level != level)
        return testing::AssertionFailure() << "list of level " << level << " holds a node of level " << node->level;
      if (node->prevReducible != previous)
        return testing::AssertionFailure() << "broken prevReducible link on the list of level " << level;
      previous = node;
    }
  }
  if (listed != walk.flagged.size())
    return testing::AssertionFailure() << walk.flagged.size() - listed << " reducible nodes missing from the lists";
  return testing::AssertionSuccess();
}

// Same shape, fields, leafCount, leafDepth and list order (lists compared by
// the paths of the nodes they name).
inline testing::AssertionResult SameTree(const FakeQuantizer& a, const FakeQuantizer& b) {
  const std::string difference = TreeDifference(a, b);
  if (!difference.empty()) return testing::AssertionFailure() << difference;
  return testing::AssertionSuccess();
}

// Gives q a root and nothing else, by a build pass over no pixels.
inline testing::AssertionResult CreateRootOnly(FakeQuantizer& q) {
  const std::int32_t rows = q.height;
  q.height = 0;
  const std::int16_t built = q.BuildOctree();
  q.height = rows;
  if (built != 1 || q.root == nullptr) return testing::AssertionFailure() << "empty build failed";
  return testing::AssertionSuccess();
}

// One reduction seen from outside: the node that it merged and the state of
// that node's list just before.
struct Reduction {
  std::size_t pixel;  // 0-based number of the pixel whose insertion triggered it
  int level;
  const vantrel::OctreeNode* merged;
  std::size_t listLength;
};

// One build step as the build pass makes it: insert, then reduce once if the
// tree holds more than maxColors leaves. The merged node is found as the one
// listed node that became a leaf. False when the insertion failed.
inline bool Step(FakeQuantizer& q, const vantrel::RgbTriple& pixel, std::size_t number,
                 std::vector<Reduction>* reductions) {
  if (q.InsertColor(q.root, pixel) == 0) return false;
  if (q.leafCount <= q.maxColors) return true;
  std::vector<std::vector<vantrel::OctreeNode*>> before;
  for (int level = 0; level < 8; ++level) before.push_back(ListAt(q, level));
  q.ReduceTree();
  if (reductions == nullptr) return true;
  Reduction seen{number, -1, nullptr, 0};
  for (int level = 0; level < 8; ++level)
    for (const vantrel::OctreeNode* node : before[static_cast<std::size_t>(level)])
      if (node->isLeaf == 1) seen = Reduction{number, level, node, before[static_cast<std::size_t>(level)].size()};
  reductions->push_back(seen);
  return true;
}

}  // namespace octree_walks

#endif  // VANTREL_TESTS_SUPPORT_OCTREE_WALKS_H_
