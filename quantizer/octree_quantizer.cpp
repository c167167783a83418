// SPDX-License-Identifier: MIT
#include "quantizer/octree_quantizer.h"

#include <cmath>
#include <new>

#include "quantizer/octree_rules.h"
#include "quantizer/octree_testing.h"

namespace vantrel {

// Builds an octree over pixel colors, keeps its leaf count within maxColors by merging nodes, and
// numbers what remains into a palette. BuildOctree sends each pixel through InsertColor and calls
// ReduceTree when the leaf limit is passed. AssignPaletteIndices must then number the finished
// tree before FindColorIndex can map a pixel to its entry. Insertion and reduction share
// leafDepth, leafCount and the per-level reducibleLists, so a change to one of these usually
// concerns both.
RgbTriple colorTable[256];

OctreeQuantizer::OctreeQuantizer() : OctreeQuantizer(colorTable) {}

OctreeQuantizer::OctreeQuantizer(RgbTriple (&table)[256])
    : leafDepth(8),
      leafCount(0),
      reducibleLists{},
      height(0),
      width(0),
      maxColors(256),
      root(nullptr),
      paletteTable(table) {
  for (int level = 0; level < leafDepth; ++level) reducibleLists[level] = nullptr;
  // Entries that no palette index reaches later stay black.
  for (RgbTriple& entry : table) entry = RgbTriple{0, 0, 0};
}

OctreeQuantizer::~OctreeQuantizer() = default;

OctreeNode* OctreeQuantizer::NewNode(std::int16_t level, std::int16_t isLeaf) {
  if constexpr (kTestSeams) {
    std::int64_t& budget = octreeTestSettings.nodeAllocationsLeft;  // -1 unless a test set a budget
    // A budget of 2 lets two nodes through and makes the third call return null; a negative budget
    // sets no limit.
    if (budget >= 0) {
      if (budget == 0) return nullptr;
      --budget;
    }
  }
  OctreeNode* node = new (std::nothrow) OctreeNode{};
  if (node == nullptr) return nullptr;
  node->level = level;
  node->isLeaf = isLeaf;
  return node;
}

void OctreeQuantizer::DeleteSubtree(OctreeNode* node) {
  if (node == nullptr) return;
  if (node->isLeaf != 0) {
    --leafCount;
  } else {
    // Works bottom-up, so node is freed after its children. Freed nodes are not taken off
    // reducibleLists here.
    for (OctreeNode*& child : node->children) {
      if (child == nullptr) continue;
      DeleteSubtree(child);
      child = nullptr;
      --node->childCount;
    }
  }
  delete node;
}

std::int16_t OctreeQuantizer::ChildIndex(const OctreeNode* node, const RgbTriple& pixel) {
  return static_cast<std::int16_t>(ChildSlot(node->level, pixel));
}

std::int16_t OctreeQuantizer::InsertColor(OctreeNode* node, const RgbTriple& pixel) {
  for (;;) {
    // Added before the stop test, so the leaf counts the pixel too and every node below the root
    // has a pixelCount of at least 1.
    node->redSum += pixel.red;
    node->greenSum += pixel.green;
    node->blueSum += pixel.blue;
    ++node->pixelCount;
    if (StopsInsertion(*node, leafDepth)) return 1;

    // A reference to the parent's slot, so assigning the new node also links it into the tree.
    OctreeNode*& child = node->children[ChildIndex(node, pixel)];
    if (child == nullptr) {
      const std::int16_t childLevel = static_cast<std::int16_t>(node->level + 1);
      const std::int16_t childIsLeaf = childLevel >= leafDepth ? 1 : 0;
      // Counted before the allocation: a failed build releases the whole tree
      // and nothing reads leafCount after that.
      if (childIsLeaf != 0) ++leafCount;
      child = NewNode(childLevel, childIsLeaf);
      if (child == nullptr) return 0;
      ++node->childCount;
    }
    // A node is listed once it has a second child: merging a single child would not lower
    // leafCount.
    if (node->childCount > 1 && node->inReducibleList == 0) {
      node->nextReducible = reducibleLists[node->level];
      if (node->nextReducible != nullptr) node->nextReducible->prevReducible = node;
      reducibleLists[node->level] = node;
      node->inReducibleList = 1;
    }
    node = child;
  }
}

OctreeNode* OctreeQuantizer::SelectReducibleNode() {
  int level = leafDepth - 1;
  // leafCount >= 2 guarantees a listed common ancestor; the bound only keeps a
  // broken caller from reading before the array.
  while (level > 0 && reducibleLists[level] == nullptr) --level;

  OctreeNode* candidate = reducibleLists[level];
  for (OctreeNode* node = candidate->nextReducible; node != nullptr; node = node->nextReducible) {
    if (candidate->pixelCount > node->pixelCount) candidate = node;  // ties keep the one nearer the head
  }

  // No predecessor means the candidate is the head, so the list's start must move as well.
  if (candidate->prevReducible == nullptr) {
    reducibleLists[level] = candidate->nextReducible;
    if (candidate->nextReducible != nullptr) candidate->nextReducible->prevReducible = nullptr;
  } else {
    candidate->prevReducible->nextReducible = candidate->nextReducible;
    if (candidate->nextReducible != nullptr) candidate->nextReducible->prevReducible = candidate->prevReducible;
  }
  candidate->nextReducible = nullptr;
  candidate->prevReducible = nullptr;
  candidate->inReducibleList = 0;
  return candidate;
}

void OctreeQuantizer::ReduceTree() {
  OctreeNode* node = SelectReducibleNode();
  for (OctreeNode*& child : node->children) {
    if (child == nullptr) continue;
    // Nothing freed here is still listed: the node came from the deepest non-empty list, so the
    // lists below it are empty.
    DeleteSubtree(child);
    child = nullptr;
    --node->childCount;
  }
  node->isLeaf = 1;
  // With leafCount 257 and three leaves below the node, the deletions give 254 and this makes 255.
  ++leafCount;
  // Merging at level 6 with leafDepth 8 gives 7; merging at level 7 leaves 8. Unmerged nodes at
  // the new depth had one child each, so each stands for one counted leaf and leafCount still
  // holds.
  if (leafDepth - 1 > node->level) leafDepth = static_cast<std::int16_t>(node->level + 1);
}

// Relies on the constructor's leafCount, leafDepth and lists, which are not reset here.
std::int16_t OctreeQuantizer::StartBuild() {
  buildFailure = BuildFailure::kNone;
  const std::int16_t rootIsLeaf = leafDepth <= 0 ? 1 : 0;
  if (rootIsLeaf != 0) ++leafCount;
  root = NewNode(0, rootIsLeaf);
  if (root == nullptr) {
    buildFailure = BuildFailure::kOutOfMemory;
    return 0;
  }
  return 1;
}

std::int16_t OctreeQuantizer::BuildOctree() {
  if (StartBuild() == 0) return 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      RgbTriple pixel;
      if (ReadPixel(x, y, pixel) == 0) {
        // The tree keeps the pixels read so far, and root stays set for the caller to release.
        buildFailure = BuildFailure::kReadFailed;
        return 0;
      }
      if (InsertColor(root, pixel) == 0) {
        DeleteSubtree(root);
        root = nullptr;
        buildFailure = BuildFailure::kOutOfMemory;
        return 0;
      }
      // One call is enough: an insertion adds at most one leaf, and a merge removes at least one.
      if (leafCount > maxColors) ReduceTree();
    }
  }
  return 1;
}

// Integer division drops the fraction: reds 10 and 13 give 23 / 2 = 11.
RgbTriple OctreeQuantizer::AverageColor(const OctreeNode* node) {
  return RgbTriple{static_cast<std::uint8_t>(node->redSum / node->pixelCount),
                   static_cast<std::uint8_t>(node->greenSum / node->pixelCount),
                   static_cast<std::uint8_t>(node->blueSum / node->pixelCount)};
}

bool OctreeQuantizer::IsEffectiveLeaf(const OctreeNode* node) const { return IsEffectiveLeafAt(*node, leafDepth); }

void OctreeQuantizer::AssignPaletteIndices(OctreeNode* node, std::int16_t& counter) {
  if (node == nullptr) return;
  if (IsEffectiveLeaf(node)) {
    // The table has 256 entries, so counter must stay below that for every leaf numbered.
    paletteTable[counter] = AverageColor(node);
    node->paletteIndex = counter;
    ++counter;
    return;
  }
  for (OctreeNode* child : node->children) AssignPaletteIndices(child, counter);
}

std::int16_t OctreeQuantizer::FindColorIndex(const OctreeNode* node, const RgbTriple& pixel) const {
  // A color the build never saw (the file changed between the passes) may
  // meet an empty slot; every node above leafDepth that is not a leaf has a
  // child, so the walk still ends at an effective leaf.
  while (!IsEffectiveLeaf(node)) node = ChildOnPath(*node, ChildIndex(node, pixel));
  return node->paletteIndex;
}

void ErrorStatistics::Add(const RgbTriple& pixel, const RgbTriple& paletteColor) {
  // The bytes promote to int, so differences may be negative: (10, 20, 30) against (13, 16, 30)
  // gives 9 + 16 + 0 = 25, an error of 5.
  const std::uint32_t squareSum =
      SquaredDistance(pixel.red - paletteColor.red, pixel.green - paletteColor.green, pixel.blue - paletteColor.blue);
  if (squareSum > largestSquareSum) largestSquareSum = squareSum;
  // Floating-point sums depend on the order of additions, so a pass that must match this one has
  // to add in pixel order.
  errorSum += std::sqrt(static_cast<double>(squareSum));
}

}  // namespace vantrel
