// SPDX-License-Identifier: MIT
// Two FakeQuantizers' trees compared node by node, for the tests and the
// benchmark's check of its results; without GoogleTest.
#ifndef VANTREL_TESTS_SUPPORT_TREE_COMPARE_H_
#define VANTREL_TESTS_SUPPORT_TREE_COMPARE_H_

#include <map>
#include <string>
#include <vector>

#include "quantizer/octree_quantizer.h"
#include "tests/support/fake_quantizer.h"

namespace octree_walks {

// The nodes of one reducible list from its head (bounded, so a cycle ends it).
inline std::vector<vantrel::OctreeNode*> ListAt(const FakeQuantizer& q, int level) {
  std::vector<vantrel::OctreeNode*> nodes;
  for (vantrel::OctreeNode* node = q.reducibleLists[level]; node != nullptr && nodes.size() < 4096;
       node = node->nextReducible)
    nodes.push_back(node);
  return nodes;
}

namespace detail {

inline void IndexPaths(const vantrel::OctreeNode* node, const std::string& path,
                       std::map<const vantrel::OctreeNode*, std::string>& paths) {
  paths[node] = path;
  for (int slot = 0; slot < 8; ++slot)
    if (node->children[slot] != nullptr) IndexPaths(node->children[slot], path + char('0' + slot), paths);
}

inline bool SameNodes(const vantrel::OctreeNode* a, const vantrel::OctreeNode* b, const std::string& path,
                      std::string& where) {
  if ((a == nullptr) != (b == nullptr)) {
    where = "presence at path '" + path + "'";
    return false;
  }
  if (a == nullptr) return true;
  if (a->level != b->level || a->isLeaf != b->isLeaf || a->inReducibleList != b->inReducibleList ||
      a->pixelCount != b->pixelCount || a->redSum != b->redSum || a->greenSum != b->greenSum ||
      a->blueSum != b->blueSum || a->paletteIndex != b->paletteIndex || a->childCount != b->childCount) {
    where = "fields at path '" + path + "'";
    return false;
  }
  for (int slot = 0; slot < 8; ++slot)
    if (!SameNodes(a->children[slot], b->children[slot], path + char('0' + slot), where)) return false;
  return true;
}

}  // namespace detail

// Where the trees differ in shape, fields, leafCount, leafDepth or list order
// (lists compared by the paths of the nodes they name); empty when they do
// not.
inline std::string TreeDifference(const FakeQuantizer& a, const FakeQuantizer& b) {
  if (a.leafCount != b.leafCount || a.leafDepth != b.leafDepth)
    return "leafCount " + std::to_string(a.leafCount) + " vs " + std::to_string(b.leafCount) + ", leafDepth " +
           std::to_string(a.leafDepth) + " vs " + std::to_string(b.leafDepth);
  std::string where;
  if (!detail::SameNodes(a.root, b.root, "", where)) return "trees differ in " + where;
  std::map<const vantrel::OctreeNode*, std::string> pathsA, pathsB;
  detail::IndexPaths(a.root, "", pathsA);
  detail::IndexPaths(b.root, "", pathsB);
  for (int level = 0; level < 8; ++level) {
    std::vector<std::string> listA, listB;
    for (const vantrel::OctreeNode* node : ListAt(a, level)) listA.push_back(pathsA.count(node) ? pathsA[node] : "?");
    for (const vantrel::OctreeNode* node : ListAt(b, level)) listB.push_back(pathsB.count(node) ? pathsB[node] : "?");
    if (listA != listB) return "lists of level " + std::to_string(level) + " differ";
  }
  return "";
}

}  // namespace octree_walks

#endif  // VANTREL_TESTS_SUPPORT_TREE_COMPARE_H_
