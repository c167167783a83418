// SPDX-License-Identifier: MIT
// The octree's rules, each written once: the per-pixel operations and every
// row loop take them from here, so that changing the algorithm means changing
// this file. Not installed.
#ifndef VANTREL_QUANTIZER_OCTREE_RULES_H_
#define VANTREL_QUANTIZER_OCTREE_RULES_H_

#include <cstdint>

#include "quantizer/octree_quantizer.h"

namespace vantrel {

// The child slot of a color below a node of level (0 to 7): bit (7 - level)
// of red, green and blue, red the most significant.
inline int ChildSlot(int level, const RgbTriple& color) {
  const int shift = 7 - level;
  return ((color.red >> shift) & 1) << 2 | ((color.green >> shift) & 1) << 1 | ((color.blue >> shift) & 1);
}

// Where an insertion ends: at a leaf, or at the leaf depth however it got
// there. Every node it passes gains the pixel, this one included.
inline bool StopsInsertion(const OctreeNode& node, int leafDepth) {
  return node.isLeaf != 0 || node.level >= leafDepth;
}

// The node that owns a palette entry: the first on a path that is a leaf or
// lies at the leaf depth. Numbering and lookup stop there.
inline bool IsEffectiveLeafAt(const OctreeNode& node, int leafDepth) {
  return node.isLeaf != 0 || node.level == leafDepth;
}

// Where a lookup goes on from node when the color's own slot is empty (a
// color the build never saw): the child in the lowest slot that is taken, so
// that the walk still ends at an effective leaf. Null only for a node
// without children.
inline const OctreeNode* LowestChild(const OctreeNode& node) {
  for (const OctreeNode* child : node.children)
    if (child != nullptr) return child;
  return nullptr;
}

// The child that a lookup of a color with this slot goes on to.
inline const OctreeNode* ChildOnPath(const OctreeNode& node, int slot) {
  return node.children[slot] != nullptr ? node.children[slot] : LowestChild(node);
}

// ChildOnPath for all eight slots, the lowest child found once.
inline void ChildrenOnPath(const OctreeNode& node, const OctreeNode* (&next)[8]) {
  const OctreeNode* const lowest = LowestChild(node);
  for (int slot = 0; slot < 8; ++slot) next[slot] = node.children[slot] != nullptr ? node.children[slot] : lowest;
}

// The square of the Euclidean distance between two colors, from their
// component differences.
inline std::uint32_t SquaredDistance(int difference0, int difference1, int difference2) {
  return static_cast<std::uint32_t>(difference0 * difference0 + difference1 * difference1 + difference2 * difference2);
}

// The hash of the row passes' tables: the top bits of a multiplicative hash
// of a key (Knuth's constant, which vector loops multiply by too).
constexpr std::uint32_t kHashMultiplier = 2654435761u;
inline std::uint32_t HashBits(std::uint32_t key, int bits) { return (key * kHashMultiplier) >> (32 - bits); }

}  // namespace vantrel

#endif  // VANTREL_QUANTIZER_OCTREE_RULES_H_
