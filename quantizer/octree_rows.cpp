// SPDX-License-Identifier: MIT
// The row-at-a-time build pass and lookup. Both rest on one fact: while
// leafDepth is L, a pixel's path from the root to its effective leaf depends
// only on the top L bits of each component, so those 3L bits (the key) stand
// for the whole walk.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quantizer/octree_quantizer.h"

namespace {

// The pixels of one key added since its path was last walked, in four banks
// (neighbouring pixels go to different banks, so that a run of one key does
// not make one long chain of additions to one place). FlushPendingPaths adds them to every
// node of the key's path. In the order of a stored pixel's bytes, with the
// count last, so that one vector addition counts a pixel; a flush at least
// every 2^24 pixels keeps every field below 2^32.
struct alignas(16) Pending {
  std::uint32_t blueSum;
  std::uint32_t greenSum;
  std::uint32_t redSum;
  std::uint32_t pixelCount;
};

constexpr int kSlotBits = 15;
constexpr std::uint32_t kSlots = 1u << kSlotBits;
constexpr std::uint64_t kPixelsPerFlush = std::uint64_t{1} << 24;  // 255 * 2^24 < 2^32

// A slot is valid while its tag holds the current generation (top 7 bits)
// and its key (low 24 bits): its key's whole path is in the tree, so that its
// pixels need no node created and no leaf counted. Insertions only add nodes
// off the known paths, and a reduction only ends some of them higher up, at
// the merged node; the generation moves on only when a reduction lowers
// leafDepth, since the keys then change their form. Generation 0 is never
// valid. Bit 24 marks a slot that has pixels pending since the last flush
// (such slots are listed in dirtySlots), so that a flush walks only those.
//
// Static rather than allocated, so that a pass makes exactly the allocations
// of the per-pixel pass (its nodes) and fails only where that one does.
constexpr int kGenerationShift = 25;
constexpr std::uint32_t kDirty = 1u << 24;
constexpr std::uint32_t kGenerations = 1u << (32 - kGenerationShift);
std::uint32_t slotTags[kSlots];
constexpr int kBanks = 4;
Pending pending[kSlots][kBanks];  // a slot's banks share one cache line
std::uint32_t slotPaths[kSlots];  // the child slots of the key's path, level 0 in the low 3 bits
std::uint16_t dirtySlots[kSlots];
std::uint32_t dirtySlotCount = 0;
std::uint32_t generation = 0;  // 1 to kGenerations - 1
std::uint64_t pixelsSinceFlush = 0;

void NextGeneration() {
  if (++generation == kGenerations) {  // forget the old stamps
    std::memset(slotTags, 0, sizeof slotTags);
    generation = 1;
  }
  dirtySlotCount = 0;
}

// Up to leafDepth 6 the lookup table is indexed by the key itself (the key's
// components in place in three bytes); deeper, a memo of FindColorIndex
// keyed by the key stands in for it.
using PixelIndexer = OctreeQuantizer::PixelIndexer;
constexpr std::uint32_t kTableEntries = 1u << (16 + PixelIndexer::kTableDepth);
std::uint8_t indexTable[kTableEntries];
std::uint32_t indexMemo[1u << PixelIndexer::kMemoBits];

// Where a key puts the top L bits of each component: each in its own byte,
// shifted down (the lookup's table; the build's tags keep them in place).
struct KeyForm {
  int shift;       // 8 - L: the bits below the key
  int greenShift;  // 8
  int redShift;    // 16
  std::uint32_t Key(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
    return ((red >> shift) << redShift) | ((green >> shift) << greenShift) | (blue >> shift);
  }
};

KeyForm FormFor(std::int16_t leafDepth) {
  const int depth = leafDepth < 0 ? 0 : leafDepth > 8 ? 8 : leafDepth;
  return KeyForm{8 - depth, 8, 16};
}

int DepthOf(const KeyForm& form) { return 8 - form.shift; }

std::uint32_t HashSlot(std::uint32_t key, int bits) { return (key * 2654435761u) >> (32 - bits); }

// OctreeQuantizer::ChildIndex, here where it can be inlined.
inline int ChildSlot(int level, const RgbTriple& color) {
  const int shift = 7 - level;
  return ((color.red >> shift) & 1) << 2 | ((color.green >> shift) & 1) << 1 | ((color.blue >> shift) & 1);
}

// Adds the slot's pending pixels to every node from root down to where
// InsertColor stops for its key, and empties the slot.
void AddToPath(OctreeNode* root, std::int16_t leafDepth, std::uint32_t slot) {
  // The four banks' sums fit 32 bits together too: at most 2^24 pixels are
  // pending in all.
  Pending total{};
  for (const Pending& bank : pending[slot]) {
    total.pixelCount += bank.pixelCount;
    total.redSum += bank.redSum;
    total.greenSum += bank.greenSum;
    total.blueSum += bank.blueSum;
  }
  if (total.pixelCount == 0) return;
  const std::uint64_t count = total.pixelCount, red = total.redSum, green = total.greenSum, blue = total.blueSum;
  std::uint32_t path = slotPaths[slot];
  for (OctreeNode* node = root;; node = node->children[path & 7], path >>= 3) {
    node->pixelCount += count;
    node->redSum += red;
    node->greenSum += green;
    node->blueSum += blue;
    if (node->isLeaf != 0 || node->level >= leafDepth) break;
  }
  for (Pending& bank : pending[slot]) bank = Pending{};
}

}  // namespace

std::int16_t OctreeQuantizer::BuildOctreeFromRows(RowSource& rows) {
  if (StartBuild() == 0) return 0;
  NextGeneration();
  pixelsSinceFlush = 0;
  const std::size_t rowPixels = width > 0 ? static_cast<std::size_t>(width) : 0;
  for (std::int32_t y = 0; y < height && rowPixels > 0; ++y) {
    const std::uint8_t* row = rows.NextRow();
    if (row == nullptr) {
      FlushPendingPaths();  // the tree holds exactly the pixels read before
      buildFailure = BuildFailure::kReadFailed;
      return 0;
    }
    if (InsertRowPixels(row, rowPixels) == 0) {
      DeleteSubtree(root);
      root = nullptr;
      NextGeneration();  // the pending pixels went with the tree
      buildFailure = BuildFailure::kOutOfMemory;
      return 0;
    }
  }
  FlushPendingPaths();
  return 1;
}

namespace {

// The build's key of a pixel given as blue | green << 8 | red << 16 (higher
// bits ignored), and its slot: the key stays in place, each component's top
// bits in its byte (one mask), and a hash of it picks the slot. That is
// cheaper than packing the bits to index the slots directly, and a photo's
// keys share slots rarely; a key whose slot another holds only takes the walk.
template <int kDepth>
struct BuildKey {
  static std::uint32_t Of(std::uint32_t pixel) {
    constexpr std::uint32_t kTop = (0xFFu << (8 - kDepth)) & 0xFFu;
    return pixel & (kTop | kTop << 8 | kTop << 16);
  }
  static std::uint32_t Slot(std::uint32_t key) { return HashSlot(key, kSlotBits); }
};

// Counts pixels [i, count) whose keys are valid in slots, in the banks of
// their columns, listing the slots that had nothing pending; returns the
// first pixel whose key is not valid, or count. The depth is a template
// argument so that the key takes shifts by constants.
template <int kDepth>
std::size_t CountKnownPixels(const std::uint8_t* bgr, std::size_t i, std::size_t count) {
  const std::uint32_t cleanBase = generation << kGenerationShift;
  const std::uint32_t tagBase = cleanBase | kDirty;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
#endif
  // Adds one pixel (blue | green << 8 | red << 16) to its slot's bank;
  // false when its key is not known. Any bank will do: a flush adds them all.
  const auto add = [&](std::uint32_t pixel, std::size_t bankIndex) {
    const std::uint32_t key = BuildKey<kDepth>::Of(pixel);
    const std::uint32_t slot = BuildKey<kDepth>::Slot(key);
    if (slotTags[slot] != (tagBase | key)) {
      // A known key's first pixel since the last flush lists its slot; any
      // other key is not known.
      if (slotTags[slot] != (cleanBase | key)) return false;
      slotTags[slot] = tagBase | key;
      dirtySlots[dirtySlotCount++] = static_cast<std::uint16_t>(slot);
    }
    Pending& bank = pending[slot][bankIndex];
#if defined(__SSE2__)
    // The pixel's bytes and a count of 1 widened to four 32-bit fields.
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(pixel | 1u << 24));
    const __m128i fields = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    __m128i* const sums = reinterpret_cast<__m128i*>(&bank);
    _mm_store_si128(sums, _mm_add_epi32(_mm_load_si128(sums), fields));
#else
    bank.blueSum += pixel & 0xFF;
    bank.greenSum += (pixel >> 8) & 0xFF;
    bank.redSum += (pixel >> 16) & 0xFF;
    ++bank.pixelCount;
#endif
    return true;
  };
  // Four bytes at a time, little-endian, the fourth (the next pixel's)
  // cleared; four pixels to a round, one to each bank; the row's last pixel
  // alone, since the row may end right after it.
  const auto at = [bgr](std::size_t column) {
    std::uint32_t pixel;
    std::memcpy(&pixel, bgr + 3 * column, sizeof pixel);
    return pixel & 0xFFFFFFu;
  };
  for (; i + 4 < count; i += 4) {
    if (!add(at(i), 0)) return i;
    if (!add(at(i + 1), 1)) return i + 1;
    if (!add(at(i + 2), 2)) return i + 2;
    if (!add(at(i + 3), 3)) return i + 3;
  }
  for (; i + 1 < count; ++i)
    if (!add(at(i), i % kBanks)) return i;
  if (i < count) {
    const std::uint8_t* p = bgr + 3 * i;
    if (add(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16, i % kBanks)) ++i;
  }
  return i;
}

// The same, for the key and slot of one pixel at a depth known at run time.
template <int kDepth>
std::uint32_t KeyAndSlot(std::uint32_t pixel, std::uint32_t& slot) {
  const std::uint32_t key = BuildKey<kDepth>::Of(pixel);
  slot = BuildKey<kDepth>::Slot(key);
  return key;
}

std::uint32_t KeyAndSlotAt(int depth, std::uint32_t pixel, std::uint32_t& slot) {
  switch (depth) {
    case 0: return KeyAndSlot<0>(pixel, slot);
    case 1: return KeyAndSlot<1>(pixel, slot);
    case 2: return KeyAndSlot<2>(pixel, slot);
    case 3: return KeyAndSlot<3>(pixel, slot);
    case 4: return KeyAndSlot<4>(pixel, slot);
    case 5: return KeyAndSlot<5>(pixel, slot);
    case 6: return KeyAndSlot<6>(pixel, slot);
    case 7: return KeyAndSlot<7>(pixel, slot);
    default: return KeyAndSlot<8>(pixel, slot);
  }
}

std::size_t CountKnownPixelsAt(int depth, const std::uint8_t* bgr, std::size_t i, std::size_t count) {
  switch (depth) {
    case 0: return CountKnownPixels<0>(bgr, i, count);
    case 1: return CountKnownPixels<1>(bgr, i, count);
    case 2: return CountKnownPixels<2>(bgr, i, count);
    case 3: return CountKnownPixels<3>(bgr, i, count);
    case 4: return CountKnownPixels<4>(bgr, i, count);
    case 5: return CountKnownPixels<5>(bgr, i, count);
    case 6: return CountKnownPixels<6>(bgr, i, count);
    case 7: return CountKnownPixels<7>(bgr, i, count);
    default: return CountKnownPixels<8>(bgr, i, count);
  }
}

}  // namespace

std::int16_t OctreeQuantizer::InsertRowPixels(const std::uint8_t* bgr, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    // Keeps the 32-bit pending sums exact.
    if (pixelsSinceFlush >= kPixelsPerFlush) FlushPendingPaths();
    const std::size_t chunkEnd = i + std::min<std::uint64_t>(count - i, kPixelsPerFlush - pixelsSinceFlush);
    const KeyForm form = FormFor(leafDepth);
    const std::size_t stop = CountKnownPixelsAt(DepthOf(form), bgr, i, chunkEnd);
    pixelsSinceFlush += stop - i;
    i = stop;
    if (i == chunkEnd) continue;

    const std::uint8_t* p = bgr + 3 * i;
    const RgbTriple pixel{p[2], p[1], p[0]};
    std::uint32_t slot;
    const std::uint32_t key =
        KeyAndSlotAt(DepthOf(form), std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16, slot);
    const std::uint32_t cleanTag = generation << kGenerationShift | key;
    // A key not met since leafDepth last changed: the reference insertion
    // walks its path, creating what is missing, and a reduction follows when
    // it must, exactly as in BuildOctree.
    ++i;
    ++pixelsSinceFlush;
    if (InsertColor(root, pixel) == 0) return 0;
    if (leafCount > maxColors) {
      FlushPendingPaths();  // the reduction picks by the counts of listed nodes
      const std::int16_t depthBefore = leafDepth;
      ReduceTree();
      // Every key changes its form when leafDepth falls: forget them all. A
      // reduction that keeps leafDepth leaves every known key's path whole
      // (it may end higher up now, at the merged node, and a flush walks it
      // anew), so all slots stay valid.
      if (leafDepth != depthBefore) NextGeneration();
      continue;
    }
    // A slot that another key holds stays with it: this key then takes the
    // walk each time, which is rare (a few hundred keys live in 32,768 slots).
    if (slotTags[slot] >> kGenerationShift == generation) continue;
    slotTags[slot] = cleanTag;
    std::uint32_t path = 0;
    for (int level = 7; level >= 0; --level) path = path << 3 | static_cast<std::uint32_t>(ChildSlot(level, pixel));
    slotPaths[slot] = path;
    for (Pending& bank : pending[slot]) bank = Pending{};
  }
  return 1;
}

void OctreeQuantizer::FlushPendingPaths() {
  for (std::uint32_t i = 0; i < dirtySlotCount; ++i) {
    AddToPath(root, leafDepth, dirtySlots[i]);
    slotTags[dirtySlots[i]] &= ~kDirty;
  }
  dirtySlotCount = 0;
  pixelsSinceFlush = 0;
}

namespace {

// Writes index into every table entry whose key lies below node, which sits at
// level with the key bits (red, green, blue) of its path so far.
void FillBox(const KeyForm& form, int level, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
             std::uint8_t index) {
  const int freeBits = DepthOf(form) - level;
  const std::uint32_t span = 1u << freeBits;
  for (std::uint32_t r = red << freeBits; r < (red + 1) << freeBits; ++r)
    for (std::uint32_t g = green << freeBits; g < (green + 1) << freeBits; ++g) {
      const std::uint32_t first = (r << form.redShift) | (g << form.greenShift) | (blue << freeBits);
      std::memset(indexTable + first, index, span);
    }
}

}  // namespace

namespace {

// Fills the table entries of every key below node as FindColorIndex walks
// them: a key's bits choose the slot at each level, and an empty slot goes on
// through the lowest slot taken, below which the key's own bits choose again.
// So every key gets its index here, also one the build never saw.
void FillKeys(const KeyForm& form, const OctreeNode* node, bool effectiveLeaf, std::int16_t leafDepth,
              std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  if (effectiveLeaf || node->level >= DepthOf(form)) {
    FillBox(form, node->level, red, green, blue, static_cast<std::uint8_t>(node->paletteIndex));
    return;
  }
  const OctreeNode* lowest = nullptr;
  for (const OctreeNode* child : node->children) {
    if (child != nullptr) {
      lowest = child;
      break;
    }
  }
  if (lowest == nullptr) {  // a root without pixels: there is nothing to look up
    FillBox(form, node->level, red, green, blue, OctreeQuantizer::PixelIndexer::kNoIndex);
    return;
  }
  for (std::uint32_t slot = 0; slot < 8; ++slot) {
    const OctreeNode* next = node->children[slot] != nullptr ? node->children[slot] : lowest;
    const std::uint32_t r = red << 1 | (slot >> 2), g = green << 1 | ((slot >> 1) & 1), b = blue << 1 | (slot & 1);
    if (next->level == DepthOf(form)) {  // one key: most entries are written here
      indexTable[form.Key(r << form.shift, g << form.shift, b << form.shift)] =
          static_cast<std::uint8_t>(next->paletteIndex);
      continue;
    }
    FillKeys(form, next, next->isLeaf != 0 || next->level == leafDepth, leafDepth, r, g, b);
  }
}

}  // namespace

void OctreeQuantizer::PrepareIndexLookup() {
  const KeyForm form = FormFor(leafDepth);
  const int depth = DepthOf(form);
  if (depth > PixelIndexer::kTableDepth) {
    std::memset(indexMemo, 0xFF, sizeof indexMemo);
    return;
  }
  if (root == nullptr) {  // nothing to look up
    std::memset(indexTable, PixelIndexer::kNoIndex, std::size_t{form.Key(255, 255, 255)} + 1);
    return;
  }
  // Every key is written, so nothing needs clearing first.
  FillKeys(form, root, IsEffectiveLeaf(root), leafDepth, 0, 0, 0);
}

OctreeQuantizer::PixelIndexer OctreeQuantizer::Indexer() {
  const KeyForm form = FormFor(leafDepth);
  PixelIndexer indexer;
  indexer.quantizer = this;
  indexer.depth = DepthOf(form);
  indexer.shift = form.shift;
  indexer.keyMask = form.Key(255, 255, 255);
  indexer.table = indexer.depth > PixelIndexer::kTableDepth ? nullptr : indexTable;
  indexer.memo = indexMemo;
  return indexer;
}

std::uint8_t OctreeQuantizer::WalkAndRemember(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  const RgbTriple pixel{static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                        static_cast<std::uint8_t>(blue)};
  const std::uint8_t index = static_cast<std::uint8_t>(FindColorIndex(root, pixel));
  const KeyForm form = FormFor(leafDepth);
  if (DepthOf(form) > PixelIndexer::kTableDepth) {
    const std::uint32_t key = form.Key(red, green, blue);
    indexMemo[HashSlot(key, PixelIndexer::kMemoBits)] = key << 8 | index;
  }
  return index;
}

void OctreeQuantizer::IndexRow(const std::uint8_t* bgr, std::size_t count, std::uint8_t* indexes) {
  const PixelIndexer indexOf = Indexer();
  for (std::size_t i = 0; i < count; ++i, bgr += 3)
    indexes[i] = indexOf.At(std::uint32_t{bgr[0]} | std::uint32_t{bgr[1]} << 8 | std::uint32_t{bgr[2]} << 16);
}
