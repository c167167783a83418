// The row-at-a-time build pass and lookup. Both rest on one fact: while
// leafDepth is L, a pixel's path from the root to its effective leaf depends
// only on the top L bits of each component, so those 3L bits (the key) stand
// for the whole walk.
#include <algorithm>
#include <cstring>

#include "quantizer/octree_quantizer.h"

namespace {

// The pixels of one key added since its path was last walked, in two banks
// (even and odd pixels of a row, so that a run of one key does not make one
// long chain of additions to one place). FlushPendingPaths adds them to every
// node of the key's path. Two 32-bit fields share each word, so one addition
// counts two of them; a flush at least every 2^24 pixels keeps every field
// below 2^32 and the halves apart.
struct Pending {
  std::uint64_t countAndRed;    // pixel count low, red sum high
  std::uint64_t greenAndBlue;   // green sum low, blue sum high
};

constexpr int kSlotBits = 15;
constexpr std::uint32_t kSlots = 1u << kSlotBits;
constexpr std::uint64_t kPixelsPerFlush = std::uint64_t{1} << 24;

// A slot is valid while its tag is the current generation (top 8 bits) with
// its key (low 24 bits). The generation moves on at every reduction, since a
// reduction may delete the nodes of a path, end it higher up or lower
// leafDepth; insertions only add nodes off the known paths and keep every
// slot valid. Tag 0 (generation 0) is never valid.
//
// Static rather than allocated, so that a pass makes exactly the allocations
// of the per-pixel pass (its nodes) and fails only where that one does.
std::uint32_t slotTags[kSlots];
Pending pendingBanks[2][kSlots];
RgbTriple slotColors[kSlots];          // one pixel of the slot's key: its walk is the key's path
std::uint16_t validSlots[kSlots];      // the slots made valid in this generation
std::uint32_t validSlotCount = 0;
std::uint32_t generation = 0;          // 1 to 255
std::uint64_t pixelsSinceFlush = 0;

void NextGeneration() {
  if (++generation == 256) {  // forget the old stamps
    std::memset(slotTags, 0, sizeof slotTags);
    generation = 1;
  }
}

// Up to 18 key bits (leafDepth <= 6) the lookup table is indexed by the key
// itself; deeper, a memo of FindColorIndex keyed by the key stands in for it.
constexpr int kTableBits = 18;
constexpr std::uint8_t kNoIndex = 0xFF;  // never a palette index: at most 236
std::uint8_t indexTable[1u << kTableBits];
constexpr int kMemoBits = 16;
constexpr std::uint32_t kNoMemo = 0xFFFFFFFFu;
std::uint32_t indexMemo[1u << kMemoBits];  // key << 8 | index

struct KeyForm {
  int shift;       // 8 - L: the bits below the key
  int greenShift;  // L
  int redShift;    // 2L
  std::uint32_t Key(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
    return ((red >> shift) << redShift) | ((green >> shift) << greenShift) | (blue >> shift);
  }
};

KeyForm FormFor(std::int16_t leafDepth) {
  const int depth = leafDepth < 0 ? 0 : leafDepth > 8 ? 8 : leafDepth;
  return KeyForm{8 - depth, depth, 2 * depth};
}

int DepthOf(const KeyForm& form) { return form.greenShift; }

std::uint32_t HashSlot(std::uint32_t key, int bits) { return (key * 2654435761u) >> (32 - bits); }

template <bool kDirect>
std::uint32_t SlotOf(std::uint32_t key) {
  return kDirect ? key : HashSlot(key, kSlotBits);
}

// Adds the slot's pending pixels to every node from root down to where
// InsertColor stops for its key, and empties the slot.
void AddToPath(OctreeNode* root, std::int16_t leafDepth, std::uint32_t slot) {
  const Pending& even = pendingBanks[0][slot];
  const Pending& odd = pendingBanks[1][slot];
  constexpr std::uint64_t kLow = 0xFFFFFFFFu;
  const std::uint64_t count = (even.countAndRed & kLow) + (odd.countAndRed & kLow);
  if (count == 0) return;
  const std::uint64_t red = (even.countAndRed >> 32) + (odd.countAndRed >> 32);
  const std::uint64_t green = (even.greenAndBlue & kLow) + (odd.greenAndBlue & kLow);
  const std::uint64_t blue = (even.greenAndBlue >> 32) + (odd.greenAndBlue >> 32);
  const RgbTriple& color = slotColors[slot];
  for (OctreeNode* node = root;; node = node->children[OctreeQuantizer::ChildIndex(node, color)]) {
    node->pixelCount += count;
    node->redSum += red;
    node->greenSum += green;
    node->blueSum += blue;
    if (node->isLeaf != 0 || node->level >= leafDepth) break;
  }
  pendingBanks[0][slot] = Pending{};
  pendingBanks[1][slot] = Pending{};
}

}  // namespace

std::int16_t OctreeQuantizer::BuildOctreeFromRows(RowSource& rows) {
  buildFailure = BuildFailure::kNone;
  const std::int16_t rootIsLeaf = leafDepth <= 0 ? 1 : 0;
  if (rootIsLeaf != 0) ++leafCount;
  root = NewNode(0, rootIsLeaf);
  if (root == nullptr) {
    buildFailure = BuildFailure::kOutOfMemory;
    return 0;
  }
  NextGeneration();
  validSlotCount = 0;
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
      validSlotCount = 0;
      buildFailure = BuildFailure::kOutOfMemory;
      return 0;
    }
  }
  FlushPendingPaths();
  return 1;
}

namespace {

// Counts pixels [i, count) whose keys are valid in slots, two banks by pixel
// parity; returns the first pixel whose key is not, or count.
template <bool kDirect>
std::size_t CountKnownPixels(const KeyForm form, const std::uint8_t* bgr, std::size_t i, std::size_t count) {
  const std::uint32_t tagBase = generation << 24;
  for (; i < count; ++i) {
    const std::uint8_t* p = bgr + 3 * i;
    const std::uint32_t blue = p[0], green = p[1], red = p[2];
    const std::uint32_t key = form.Key(red, green, blue);
    const std::uint32_t slot = SlotOf<kDirect>(key);
    if (slotTags[slot] != (tagBase | key)) break;
    Pending& pending = pendingBanks[i & 1][slot];
    pending.countAndRed += std::uint64_t{red} << 32 | 1;
    pending.greenAndBlue += std::uint64_t{blue} << 32 | green;
  }
  return i;
}

}  // namespace

std::int16_t OctreeQuantizer::InsertRowPixels(const std::uint8_t* bgr, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    // Keeps the 32-bit pending sums exact.
    if (pixelsSinceFlush >= kPixelsPerFlush) FlushPendingPaths();
    const std::size_t chunkEnd = i + std::min<std::uint64_t>(count - i, kPixelsPerFlush - pixelsSinceFlush);
    const KeyForm form = FormFor(leafDepth);
    const bool direct = 3 * DepthOf(form) <= kSlotBits;
    const std::size_t stop =
        direct ? CountKnownPixels<true>(form, bgr, i, chunkEnd) : CountKnownPixels<false>(form, bgr, i, chunkEnd);
    pixelsSinceFlush += stop - i;
    i = stop;
    if (i == chunkEnd) continue;

    // A key not seen since the tree last changed shape: the reference
    // insertion walks its path, creating what is missing, and a reduction
    // follows when it must, exactly as in BuildOctree.
    const std::uint8_t* p = bgr + 3 * i;
    const RgbTriple pixel{p[2], p[1], p[0]};
    ++i;
    ++pixelsSinceFlush;
    if (InsertColor(root, pixel) == 0) return 0;
    if (leafCount > maxColors) {
      FlushPendingPaths();  // the reduction picks by the counts of listed nodes
      ReduceTree();
      NextGeneration();
      validSlotCount = 0;
      continue;
    }
    const std::uint32_t key = form.Key(pixel.red, pixel.green, pixel.blue);
    const std::uint32_t slot = direct ? key : HashSlot(key, kSlotBits);
    // A slot that another key holds stays with it: this key then takes the
    // walk each time, which is rare (a few hundred keys live in 32,768 slots).
    if (slotTags[slot] >> 24 == generation) continue;
    validSlots[validSlotCount++] = static_cast<std::uint16_t>(slot);
    slotTags[slot] = generation << 24 | key;
    slotColors[slot] = pixel;
    pendingBanks[0][slot] = Pending{};
    pendingBanks[1][slot] = Pending{};
  }
  return 1;
}

void OctreeQuantizer::FlushPendingPaths() {
  for (std::uint32_t i = 0; i < validSlotCount; ++i) AddToPath(root, leafDepth, validSlots[i]);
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

void OctreeQuantizer::PrepareIndexLookup() {
  const KeyForm form = FormFor(leafDepth);
  const int depth = DepthOf(form);
  if (3 * depth > kTableBits) {
    std::memset(indexMemo, 0xFF, sizeof indexMemo);
    return;
  }
  std::memset(indexTable, kNoIndex, std::size_t{1} << (3 * depth));
  if (root == nullptr) return;
  // Depth first over the nodes above the effective leaves, as palette
  // assignment walks them; keys on no path keep kNoIndex and are looked up by
  // FindColorIndex itself.
  struct Frame {
    const OctreeNode* node;
    std::uint32_t red, green, blue;
  };
  Frame stack[8 * 9];
  int top = 0;
  stack[top++] = Frame{root, 0, 0, 0};
  while (top > 0) {
    const Frame frame = stack[--top];
    const OctreeNode* node = frame.node;
    if (IsEffectiveLeaf(node) || node->level >= depth) {
      FillBox(form, node->level, frame.red, frame.green, frame.blue, static_cast<std::uint8_t>(node->paletteIndex));
      continue;
    }
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
      if (node->children[slot] == nullptr) continue;
      stack[top++] = Frame{node->children[slot], frame.red << 1 | (slot >> 2), frame.green << 1 | ((slot >> 1) & 1),
                           frame.blue << 1 | (slot & 1)};
    }
  }
}

namespace {

template <bool kTable>
std::size_t IndexKnownPixels(const KeyForm form, const std::uint8_t* bgr, std::size_t i, std::size_t count,
                             std::uint8_t* indexes) {
  for (; i < count; ++i) {
    const std::uint8_t* p = bgr + 3 * i;
    const std::uint32_t key = form.Key(p[2], p[1], p[0]);
    std::uint8_t index;
    if (kTable) {
      index = indexTable[key];
      if (index == kNoIndex) break;
    } else {
      const std::uint32_t memo = indexMemo[HashSlot(key, kMemoBits)];
      if (memo == kNoMemo || memo >> 8 != key) break;
      index = static_cast<std::uint8_t>(memo);
    }
    indexes[i] = index;
  }
  return i;
}

}  // namespace

void OctreeQuantizer::IndexRow(const std::uint8_t* bgr, std::size_t count, std::uint8_t* indexes) {
  const KeyForm form = FormFor(leafDepth);
  const bool table = 3 * DepthOf(form) <= kTableBits;
  std::size_t i = 0;
  while (i < count) {
    i = table ? IndexKnownPixels<true>(form, bgr, i, count, indexes)
              : IndexKnownPixels<false>(form, bgr, i, count, indexes);
    if (i == count) break;
    // A key on no path of the table, or not yet in the memo: the walk itself.
    const std::uint8_t* p = bgr + 3 * i;
    const RgbTriple pixel{p[2], p[1], p[0]};
    const std::uint8_t index = static_cast<std::uint8_t>(FindColorIndex(root, pixel));
    if (!table) indexMemo[HashSlot(form.Key(p[2], p[1], p[0]), kMemoBits)] = form.Key(p[2], p[1], p[0]) << 8 | index;
    indexes[i++] = index;
  }
}
