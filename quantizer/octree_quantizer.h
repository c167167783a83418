// SPDX-License-Identifier: MIT
// Octree color quantization, independent of any file format: a bounded color
// octree built from pixels pulled through ReadPixel, then numbered into a palette.
#ifndef VANTREL_QUANTIZER_OCTREE_QUANTIZER_H_
#define VANTREL_QUANTIZER_OCTREE_QUANTIZER_H_

#include <cstddef>
#include <cstdint>

struct RgbTriple {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// One table for the whole process; every quantizer construction clears it.
// Entry i is the color of palette index i.
extern RgbTriple colorTable[256];

struct OctreeNode {
  std::int16_t level;
  std::int16_t isLeaf;
  std::int16_t inReducibleList;
  // 64-bit so that a node through which billions of pixels pass keeps the
  // true average.
  std::uint64_t pixelCount;
  std::uint64_t redSum;
  std::uint64_t greenSum;
  std::uint64_t blueSum;
  std::int16_t paletteIndex;
  std::int16_t childCount;
  OctreeNode* children[8];
  OctreeNode* nextReducible;  // toward the tail of the level's list
  OctreeNode* prevReducible;  // toward the head; null at the head
};

// Why BuildOctree returned 0.
enum class BuildFailure { kNone, kOutOfMemory, kReadFailed };

// The rows of an image for BuildOctreeFromRows, in the order BuildOctree would
// read them: each call gives the next row's pixels as blue, green, red bytes,
// or null when that row cannot be had (the pass then stops, as after a failed
// ReadPixel).
class RowSource {
 public:
  virtual const std::uint8_t* NextRow() = 0;

 protected:
  ~RowSource() = default;
};

class OctreeQuantizer {
 public:
  OctreeQuantizer();
  OctreeQuantizer(const OctreeQuantizer&) = delete;
  OctreeQuantizer& operator=(const OctreeQuantizer&) = delete;

  // Creates the root and inserts every pixel in row order, reducing the tree
  // whenever it holds more than maxColors leaves. 1 on success; on 0,
  // LastBuildFailure() tells why. After exhausted memory no tree is left.
  std::int16_t BuildOctree();
  BuildFailure LastBuildFailure() const { return buildFailure; }

  // Frees node and everything below it, lowering leafCount by the leaves
  // freed. The pointer that led to node is the caller's to clear.
  void DeleteSubtree(OctreeNode* node);

  // Adds pixel to every node from node down to its effective leaf, creating
  // missing nodes. 1 when added; 0 when a node could not be allocated.
  std::int16_t InsertColor(OctreeNode* node, const RgbTriple& pixel);

  // Child slot of pixel at node: bit (7 - level) of red, green, blue.
  // Requires: node->level <= 7.
  static std::int16_t ChildIndex(const OctreeNode* node, const RgbTriple& pixel);

  // Takes the least-used node of the deepest non-empty list above leafDepth
  // off its list. Requires: leafCount >= 2.
  OctreeNode* SelectReducibleNode();

  // Merges the children of the selected node into it. Requires: leafCount >= 2.
  void ReduceTree();

  // Numbers the effective leaves below node depth-first by child slot, writing
  // their average colors to colorTable from counter upwards.
  void AssignPaletteIndices(OctreeNode* node, std::int16_t& counter);

  // Truncating average. Requires: node->pixelCount >= 1.
  static RgbTriple AverageColor(const OctreeNode* node);

  // Palette index of the effective leaf on pixel's path. A color that was
  // never inserted takes the lowest occupied slot wherever its own is empty.
  // Requires: AssignPaletteIndices has run on a tree with at least one pixel.
  std::int16_t FindColorIndex(const OctreeNode* node, const RgbTriple& pixel) const;

  bool IsEffectiveLeaf(const OctreeNode* node) const { return node->isLeaf != 0 || node->level == leafDepth; }

  // Row-at-a-time forms of the build pass and of the lookup. BuildOctree,
  // InsertColor and FindColorIndex above stay the reference; these give the
  // same tree, counts, sums, lists, leaf depth, node allocations (in the same
  // order) and indexes, only faster. Their scratch tables are process-wide,
  // like colorTable: one pass at a time per process.

  // BuildOctree over whole rows: a pixel whose key (the top leafDepth bits
  // of each component) was met since leafDepth last changed has its whole
  // path in the tree, so it only adds its count and sums to a pending record
  // of that key instead of walking; every pending record is added to its
  // path before a reduction reads the counts, every 2^24 pixels and when the
  // pass ends. Other pixels take InsertColor itself. Result and
  // LastBuildFailure() as BuildOctree.
  std::int16_t BuildOctreeFromRows(RowSource& rows);

  // After AssignPaletteIndices: builds the table that IndexRow and the
  // PixelIndexer read.
  void PrepareIndexLookup();

  // FindColorIndex(root, pixel) for one pixel at a time, inline, for a caller
  // that folds the lookup into a loop of its own. The table holds every key,
  // also those the build never saw; a key not yet in the memo takes the walk
  // itself. Valid from PrepareIndexLookup until the tree changes.
  class PixelIndexer {
   public:
    std::uint8_t operator()(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
      return At(blue | green << 8 | red << 16);
    }

    // The same for a pixel given as blue | green << 8 | red << 16 (higher
    // bits ignored), as the bytes of a stored pixel read little-endian.
    std::uint8_t At(std::uint32_t pixel) const { return Find(pixel, (pixel >> shift) & keyMask, table != nullptr); }

    // The same again for a caller that knows Depth() at compile time: the key
    // then takes constants.
    template <int kDepth>
    std::uint8_t At(std::uint32_t pixel) const {
      constexpr std::uint32_t kComponentMask = (1u << kDepth) - 1;
      constexpr std::uint32_t kKeyMask = kComponentMask | kComponentMask << 8 | kComponentMask << 16;
      return Find(pixel, (pixel >> (8 - kDepth)) & kKeyMask, kDepth <= kTableDepth);
    }
    int Depth() const { return depth; }

    // The key of a pixel is its top Depth() bits of each component, in place:
    // (red >> s) << 16 | (green >> s) << 8 | blue >> s, s = 8 - Depth().
    static constexpr int kTableDepth = 6;           // up to here a table indexed by the key; deeper, the memo
    static constexpr std::uint8_t kNoIndex = 0xFF;  // never a palette index (at most 236): a tree without pixels
    static constexpr int kMemoBits = 16;
    static constexpr std::uint32_t kNoMemo = 0xFFFFFFFFu;

   private:
    friend class OctreeQuantizer;
    std::uint8_t Find(std::uint32_t pixel, std::uint32_t key, bool inTable) const {
      if (inTable) return table[key];  // every key has its entry
      const std::uint32_t entry = memo[(key * 2654435761u) >> (32 - kMemoBits)];
      if (entry >> 8 == key && entry != kNoMemo) return static_cast<std::uint8_t>(entry);
      return quantizer->WalkAndRemember((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    }

    OctreeQuantizer* quantizer;
    int depth;                  // leafDepth within 0 to 8
    int shift;                  // 8 - depth
    std::uint32_t keyMask;      // the key's bits of a shifted pixel
    const std::uint8_t* table;  // indexed by key, or null: then the memo
    const std::uint32_t* memo;  // key << 8 | index, by a hash of the key
  };
  PixelIndexer Indexer();

  // indexes[i] = FindColorIndex(root, pixel i) for count pixels stored blue,
  // green, red. Requires: PrepareIndexLookup on the final tree.
  void IndexRow(const std::uint8_t* bgr, std::size_t count, std::uint8_t* indexes);

 protected:
  // Hooks, in this slot order. 1 = pixel (x, y) delivered; 0 = the pass stops.
  virtual std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) = 0;
  // 1 = index accepted; 0 = a completed row could not be written.
  virtual std::int16_t WritePixel(std::int32_t x, std::int32_t y, std::uint8_t index) = 0;
  virtual std::int16_t MapColors() = 0;
  virtual void InitPalette() = 0;

  // Not virtual: nothing is deleted through a base pointer, and the tree is
  // released by an explicit DeleteSubtree(root), not by destruction.
  ~OctreeQuantizer() = default;

  // Every node comes from here: a failed allocation is a null result.
  OctreeNode* NewNode(std::int16_t level, std::int16_t isLeaf);

  std::int16_t leafDepth;  // never grows: reductions only move it toward the root
  std::int16_t leafCount;  // nodes with isLeaf 1, equal to the effective leaves
  OctreeNode* reducibleLists[8];
  std::int32_t height;
  std::int32_t width;
  std::int16_t maxColors;
  OctreeNode* root;  // freed by DeleteSubtree(root) in the clean-up

  // Test seam: while >= 0, the number of node allocations still allowed to
  // succeed; the next one after that fails. -1 means no limit.
  std::int64_t nodeAllocationsLeft = -1;

 private:
  // Both build passes begin here: the root, a leaf only when leafDepth <= 0.
  // 0, with kOutOfMemory, when it cannot be allocated.
  std::int16_t StartBuild();
  // Parts of BuildOctreeFromRows: one row's pixels, 0 after exhausted memory;
  // and the addition of every pending record to its path.
  std::int16_t InsertRowPixels(const std::uint8_t* bgr, std::size_t count);
  void FlushPendingPaths();
  std::uint8_t WalkAndRemember(std::uint32_t red, std::uint32_t green, std::uint32_t blue);

  BuildFailure buildFailure = BuildFailure::kNone;
};

#endif  // VANTREL_QUANTIZER_OCTREE_QUANTIZER_H_
