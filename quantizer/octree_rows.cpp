// SPDX-License-Identifier: MIT
// The row passes: the build pass and the lookup with its error statistics, a
// run of pixels at a time. Both rest on one fact: while leafDepth is L, a
// pixel's path from the root to its effective leaf depends only on the top L
// bits of each component, so those 3L bits (the key) stand for the whole walk.
//
// A pixel is handled as one integer, its three bytes in their order in the
// row: byte0 | byte1 << 8 | byte2 << 16. Where the host is little-endian that
// is a single 4-byte load (its fourth byte, the next pixel's, ignored or
// masked); elsewhere, or with VANTREL_PORTABLE_ROWS, the bytes are put
// together one by one. The component order only says which byte is red and
// which blue.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "quantizer/octree_internal.h"
#include "quantizer/octree_quantizer.h"

#if defined(__SSE2__) && !defined(VANTREL_PORTABLE_ROWS)
#include <emmintrin.h>
#define VANTREL_SSE2_ROWS 1
#endif

// The row loops' small lambdas must be inlined for their speed.
#if defined(__GNUC__)
#define VANTREL_ALWAYS_INLINE __attribute__((always_inline))
#define VANTREL_RARELY(condition) __builtin_expect(!!(condition), 0)
#else
#define VANTREL_ALWAYS_INLINE
#define VANTREL_RARELY(condition) (condition)
#endif

namespace {

#if !defined(VANTREL_PORTABLE_ROWS) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWideLoads = true;
#else
constexpr bool kWideLoads = false;
#endif

// The pixel at p as byte0 | byte1 << 8 | byte2 << 16, and with the wide load
// some bits above them (callers mask or ignore them): p[3] must be readable.
inline std::uint32_t LoadPixelWide(const std::uint8_t* p) {
  if constexpr (kWideLoads) {
    std::uint32_t pixel;
    std::memcpy(&pixel, p, sizeof pixel);
    return pixel;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  }
}

// The same, reading exactly three bytes: for the last pixel of a run, which
// the run may end right after.
inline std::uint32_t LoadPixel(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// The order and the leaf depth that a row loop is compiled for.
template <ComponentOrder kOrderArg, int kDepthArg>
struct Compiled {
  static constexpr ComponentOrder kOrder = kOrderArg;
  static constexpr int kDepth = kDepthArg;
  static constexpr int kRedByte = kOrder == ComponentOrder::kBlueGreenRed ? 2 : 0;
  static constexpr int kBlueByte = 2 - kRedByte;
};

template <ComponentOrder kOrder, typename Visit>
decltype(auto) WithDepth(int depth, Visit&& visit) {
  switch (depth) {
    case 0: return visit(Compiled<kOrder, 0>{});
    case 1: return visit(Compiled<kOrder, 1>{});
    case 2: return visit(Compiled<kOrder, 2>{});
    case 3: return visit(Compiled<kOrder, 3>{});
    case 4: return visit(Compiled<kOrder, 4>{});
    case 5: return visit(Compiled<kOrder, 5>{});
    case 6: return visit(Compiled<kOrder, 6>{});
    case 7: return visit(Compiled<kOrder, 7>{});
    default: return visit(Compiled<kOrder, 8>{});
  }
}

// Calls visit with the Compiled type of order and depth (0 to 8), so that a
// row loop takes its shifts and masks as constants.
template <typename Visit>
decltype(auto) WithOrderAndDepth(ComponentOrder order, int depth, Visit&& visit) {
  if (order == ComponentOrder::kBlueGreenRed) return WithDepth<ComponentOrder::kBlueGreenRed>(depth, visit);
  return WithDepth<ComponentOrder::kRedGreenBlue>(depth, visit);
}

int ClampedDepth(std::int16_t leafDepth) { return leafDepth < 0 ? 0 : leafDepth > 8 ? 8 : leafDepth; }

inline RgbTriple TripleOf(std::uint32_t pixel, ComponentOrder order) {
  const auto byte = [pixel](int b) { return static_cast<std::uint8_t>(pixel >> (8 * b)); };
  return order == ComponentOrder::kBlueGreenRed ? RgbTriple{byte(2), byte(1), byte(0)}
                                                : RgbTriple{byte(0), byte(1), byte(2)};
}

std::uint32_t HashSlot(std::uint32_t key, int bits) { return (key * 2654435761u) >> (32 - bits); }

using Tables = OctreeRowTables;

void NextGeneration(Tables& t) {
  if (++t.generation == Tables::kGenerations) {  // forget the old stamps
    for (OctreeSlot& slot : t.slots) slot.tag = 0;
    t.generation = 1;
  }
  t.dirtySlotCount = 0;
  t.recordCount = 0;
}

// OctreeQuantizer::ChildIndex, here where it can be inlined.
inline int ChildSlot(int level, const RgbTriple& color) {
  const int shift = 7 - level;
  return ((color.red >> shift) & 1) << 2 | ((color.green >> shift) & 1) << 1 | ((color.blue >> shift) & 1);
}

// Adds the slot's pending pixels to every node from root down to where
// InsertColor stops for its key, and empties the slot.
void AddToPath(Tables& t, OctreeNode* root, std::int16_t leafDepth, std::uint32_t slot) {
  const std::uint32_t record = t.slots[slot].record;
  // The four banks' sums fit 32 bits together too: at most 2^24 pixels are
  // pending in all.
  OctreePendingSums total{};
  for (const OctreePendingSums& bank : t.pending[record]) {
    total.pixelCount += bank.pixelCount;
    for (int b = 0; b < 3; ++b) total.byteSums[b] += bank.byteSums[b];
  }
  if (total.pixelCount == 0) return;
  const bool bgr = t.buildOrder == ComponentOrder::kBlueGreenRed;
  const std::uint64_t count = total.pixelCount, green = total.byteSums[1];
  const std::uint64_t red = total.byteSums[bgr ? 2 : 0], blue = total.byteSums[bgr ? 0 : 2];
  std::uint32_t path = t.recordPaths[record];
  for (OctreeNode* node = root;; node = node->children[path & 7], path >>= 3) {
    node->pixelCount += count;
    node->redSum += red;
    node->greenSum += green;
    node->blueSum += blue;
    if (node->isLeaf != 0 || node->level >= leafDepth) break;
  }
  for (OctreePendingSums& bank : t.pending[record]) bank = OctreePendingSums{};
}

constexpr std::uint64_t kPixelsPerFlush = std::uint64_t{1} << 24;  // 255 * 2^24 < 2^32

// The build's key of a pixel (higher bits ignored), and its slot: the key
// stays in place, each component's top bits in its byte (one mask), and a
// hash of it picks the slot. That is cheaper than packing the bits to index
// the slots directly, and a photo's keys share slots rarely; a key whose slot
// another holds only takes the walk.
template <int kDepth>
struct BuildKey {
  static std::uint32_t Of(std::uint32_t pixel) {
    constexpr std::uint32_t kTop = (0xFFu << (8 - kDepth)) & 0xFFu;
    return pixel & (kTop | kTop << 8 | kTop << 16);
  }
  static std::uint32_t Slot(std::uint32_t key) { return HashSlot(key, Tables::kSlotBits); }
};

// Counts pixels [i, count) whose keys are valid in slots, in the banks of
// their columns, listing the slots that had nothing pending; returns the
// first pixel whose key is not valid, or count.
template <typename C>
std::size_t CountKnownPixels(Tables& t, const std::uint8_t* pixels, std::size_t i, std::size_t count) {
  const std::uint32_t cleanBase = t.generation << Tables::kGenerationShift;
  const std::uint32_t tagBase = cleanBase | Tables::kDirty;
  // The count in a local, so that the stores to the sums cannot alias it; the
  // tables at their fixed places in t, so that each access is one address.
  std::uint32_t dirtySlotCount = t.dirtySlotCount;
#if defined(VANTREL_SSE2_ROWS)
  const __m128i zero = _mm_setzero_si128();
#endif
  // Adds one pixel to its slot's bank; false when its key is not known. Any
  // bank will do: a flush adds them all.
  const auto add = [&](std::uint32_t pixel, std::size_t bankIndex) VANTREL_ALWAYS_INLINE {
    const std::uint32_t key = BuildKey<C::kDepth>::Of(pixel);
    const std::uint32_t slot = BuildKey<C::kDepth>::Slot(key);
    OctreeSlot& entry = t.slots[slot];
    if (entry.tag != (tagBase | key)) {
      // A known key's first pixel since the last flush lists its slot; any
      // other key is not known.
      if (entry.tag != (cleanBase | key)) return false;
      entry.tag = tagBase | key;
      t.dirtySlots[dirtySlotCount++] = static_cast<std::uint16_t>(slot);
    }
    OctreePendingSums& bank = t.pending[entry.record][bankIndex];
#if defined(VANTREL_SSE2_ROWS)
    // The pixel's bytes and a count of 1 widened to four 32-bit fields.
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(pixel | 1u << 24));
    const __m128i fields = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    __m128i* const sums = reinterpret_cast<__m128i*>(&bank);
    _mm_store_si128(sums, _mm_add_epi32(_mm_load_si128(sums), fields));
#else
    bank.byteSums[0] += pixel & 0xFF;
    bank.byteSums[1] += (pixel >> 8) & 0xFF;
    bank.byteSums[2] += (pixel >> 16) & 0xFF;
    ++bank.pixelCount;
#endif
    return true;
  };
  // Four pixels to a round, one to each bank; the run's last pixel alone.
  const auto at = [pixels](std::size_t column) { return LoadPixelWide(pixels + 3 * column) & 0xFFFFFFu; };
  const auto scan = [&]() VANTREL_ALWAYS_INLINE {
    for (; i + 4 < count; i += 4) {
      if (!add(at(i), 0)) return i;
      if (!add(at(i + 1), 1)) return i + 1;
      if (!add(at(i + 2), 2)) return i + 2;
      if (!add(at(i + 3), 3)) return i + 3;
    }
    for (; i + 1 < count; ++i)
      if (!add(at(i), i % Tables::kBanks)) return i;
    if (i < count && add(LoadPixel(pixels + 3 * i), i % Tables::kBanks)) ++i;
    return i;
  };
  const std::size_t stop = scan();
  t.dirtySlotCount = dirtySlotCount;
  return stop;
}

}  // namespace

bool OctreeQuantizer::HaveRowTables() {
  if (rowTables == nullptr) {
    // Zeroed by calloc, which leaves fresh pages untouched: see OctreeRowTables.
    void* memory = std::calloc(1, sizeof(OctreeRowTables));
    if (memory == nullptr) return false;
    rowTables = new (memory) OctreeRowTables;
  }
  return true;
}

std::int16_t OctreeQuantizer::BuildOctreeFromRows(RowSource& rows, ComponentOrder order) {
  // The tables come first: without them the pass fails as without a root.
  if (!HaveRowTables()) {
    buildFailure = BuildFailure::kOutOfMemory;
    return 0;
  }
  if (StartBuild() == 0) return 0;
  Tables& t = *rowTables;
  t.buildOrder = order;
  NextGeneration(t);
  t.pixelsSinceFlush = 0;
  const std::size_t rowPixels = width > 0 ? static_cast<std::size_t>(width) : 0;
  for (std::int32_t y = 0; y < height && rowPixels > 0; ++y) {
    for (std::size_t rowLeft = rowPixels; rowLeft > 0;) {
      std::size_t count = 0;
      const std::uint8_t* pixels = rows.NextPixels(rowLeft, count);
      if (pixels == nullptr || count == 0) {
        FlushPendingPaths();  // the tree holds exactly the pixels read before
        buildFailure = BuildFailure::kReadFailed;
        return 0;
      }
      count = std::min(count, rowLeft);
      if (InsertRowPixels(pixels, count, order) == 0) {
        DeleteSubtree(root);  // the tables and their pending pixels go with it
        root = nullptr;
        buildFailure = BuildFailure::kOutOfMemory;
        return 0;
      }
      rowLeft -= count;
    }
  }
  FlushPendingPaths();
  return 1;
}

std::int16_t OctreeQuantizer::InsertRowPixels(const std::uint8_t* pixels, std::size_t count, ComponentOrder order) {
  Tables& t = *rowTables;
  std::size_t i = 0;
  while (i < count) {
    // Keeps the 32-bit pending sums exact.
    if (t.pixelsSinceFlush >= kPixelsPerFlush) FlushPendingPaths();
    const std::size_t chunkEnd = i + std::min<std::uint64_t>(count - i, kPixelsPerFlush - t.pixelsSinceFlush);
    const int depth = ClampedDepth(leafDepth);
    const std::size_t stop = WithOrderAndDepth(
        order, depth, [&](auto compiled) { return CountKnownPixels<decltype(compiled)>(t, pixels, i, chunkEnd); });
    t.pixelsSinceFlush += stop - i;
    i = stop;
    if (i == chunkEnd) continue;

    const std::uint32_t packed = LoadPixel(pixels + 3 * i);
    const RgbTriple pixel = TripleOf(packed, order);
    const std::uint32_t key = WithOrderAndDepth(
        order, depth, [packed](auto compiled) { return BuildKey<decltype(compiled)::kDepth>::Of(packed); });
    const std::uint32_t slot = HashSlot(key, Tables::kSlotBits);
    const std::uint32_t cleanTag = t.generation << Tables::kGenerationShift | key;
    // A key not met since leafDepth last changed: the reference insertion
    // walks its path, creating what is missing, and a reduction follows when
    // it must, exactly as in BuildOctree.
    ++i;
    ++t.pixelsSinceFlush;
    if (InsertColor(root, pixel) == 0) return 0;
    if (leafCount > maxColors) {
      FlushPendingPaths();  // the reduction picks by the counts of listed nodes
      const std::int16_t depthBefore = leafDepth;
      ReduceTree();
      // Every key changes its form when leafDepth falls: forget them all. A
      // reduction that keeps leafDepth leaves every known key's path whole
      // (it may end higher up now, at the merged node, and a flush walks it
      // anew), so all slots stay valid.
      if (leafDepth != depthBefore) NextGeneration(t);
      continue;
    }
    // A slot that another key holds stays with it: this key then takes the
    // walk each time, which is rare (a few hundred keys live in 32,768 slots).
    OctreeSlot& entry = t.slots[slot];
    if (entry.tag >> Tables::kGenerationShift == t.generation) continue;
    entry.tag = cleanTag;
    entry.record = t.recordCount++;
    std::uint32_t path = 0;
    for (int level = 7; level >= 0; --level) path = path << 3 | static_cast<std::uint32_t>(ChildSlot(level, pixel));
    t.recordPaths[entry.record] = path;
    for (OctreePendingSums& bank : t.pending[entry.record]) bank = OctreePendingSums{};
  }
  return 1;
}

void OctreeQuantizer::FlushPendingPaths() {
  Tables& t = *rowTables;
  for (std::uint32_t i = 0; i < t.dirtySlotCount; ++i) {
    AddToPath(t, root, leafDepth, t.dirtySlots[i]);
    t.slots[t.dirtySlots[i]].tag &= ~Tables::kDirty;
  }
  t.dirtySlotCount = 0;
  t.pixelsSinceFlush = 0;
}

namespace {

// Where the lookup's key puts the top bits of each component: in the byte of
// the component in the pixel, shifted down by the bits below the key.
struct KeyForm {
  int shift;  // 8 - depth
  int redShift;
  int blueShift;
  std::uint32_t Key(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
    return (red >> shift) << redShift | (green >> shift) << 8 | (blue >> shift) << blueShift;
  }
};

KeyForm FormFor(ComponentOrder order, int depth) {
  const bool bgr = order == ComponentOrder::kBlueGreenRed;
  return KeyForm{8 - depth, bgr ? 16 : 0, bgr ? 0 : 16};
}

// Writes index into every table entry whose key lies below a node at level
// with the key bits (red, green, blue) of its path so far.
void FillBox(Tables& t, const KeyForm& form, int level, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
             std::uint8_t index) {
  const int freeBits = 8 - form.shift - level;
  const std::uint32_t span = 1u << freeBits;
  // The component in the lowest byte varies fastest: its keys are one run.
  const bool redLow = form.redShift == 0;
  const std::uint32_t high = redLow ? blue : red, low = redLow ? red : blue;
  for (std::uint32_t h = high << freeBits; h < (high + 1) << freeBits; ++h)
    for (std::uint32_t g = green << freeBits; g < (green + 1) << freeBits; ++g)
      std::memset(t.indexTable + (h << 16 | g << 8 | low << freeBits), index, span);
}

// Fills the table entries of every key below node as FindColorIndex walks
// them: a key's bits choose the slot at each level, and an empty slot goes on
// through the lowest slot taken, below which the key's own bits choose again.
// So every key gets its index here, also one the build never saw.
void FillKeys(Tables& t, const KeyForm& form, const OctreeNode* node, bool effectiveLeaf, std::int16_t leafDepth,
              std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  const int depth = 8 - form.shift;
  if (effectiveLeaf || node->level >= depth) {
    FillBox(t, form, node->level, red, green, blue, static_cast<std::uint8_t>(node->paletteIndex));
    return;
  }
  const OctreeNode* lowest = nullptr;
  for (const OctreeNode* child : node->children) {
    if (child != nullptr) {
      lowest = child;
      break;
    }
  }
  if (lowest == nullptr) {  // a root without pixels: nothing will be looked up
    FillBox(t, form, node->level, red, green, blue, 0);
    return;
  }
  for (std::uint32_t slot = 0; slot < 8; ++slot) {
    const OctreeNode* next = node->children[slot] != nullptr ? node->children[slot] : lowest;
    const std::uint32_t r = red << 1 | (slot >> 2), g = green << 1 | ((slot >> 1) & 1), b = blue << 1 | (slot & 1);
    if (next->level == depth) {  // one key: most entries are written here
      t.indexTable[form.Key(r << form.shift, g << form.shift, b << form.shift)] =
          static_cast<std::uint8_t>(next->paletteIndex);
      continue;
    }
    FillKeys(t, form, next, next->isLeaf != 0 || next->level == leafDepth, leafDepth, r, g, b);
  }
}

// One past the largest palette index of the effective leaves below node.
int PaletteEnd(const OctreeQuantizer& q, const OctreeNode* node) {
  if (node == nullptr) return 0;
  if (q.IsEffectiveLeaf(node)) return static_cast<std::uint8_t>(node->paletteIndex) + 1;
  int end = 0;
  for (const OctreeNode* child : node->children) end = std::max(end, PaletteEnd(q, child));
  return end;
}

void FillSquaredDifferences(Tables& t, ComponentOrder order, int entries) {
  const bool bgr = order == ComponentOrder::kBlueGreenRed;
  for (int i = 0; i < entries; ++i) {
    const RgbTriple& c = colorTable[i];
    const int byteComponents[3] = {bgr ? c.blue : c.red, c.green, bgr ? c.red : c.blue};
    for (int b = 0; b < 3; ++b)
      for (int v = 0; v < 256; ++v)
        t.squaredDifferences[i][b][v] = static_cast<std::uint16_t>((v - byteComponents[b]) * (v - byteComponents[b]));
  }
}

// Fills the square roots up to and including sum, a block at a time; returns
// the new number of entries filled.
int FillSquareRoots(Tables& t, int sum) {
  const int end = std::min(Tables::kLargestSquareSum + 1, (sum / 4096 + 1) * 4096);
  for (int i = t.squareRootsFilled; i < end; ++i) t.squareRoots[i] = std::sqrt(static_cast<double>(i));
  t.squareRootsFilled = std::max(t.squareRootsFilled, end);
  return t.squareRootsFilled;
}

// The lookup's key of a pixel as it lies in a run: the top bits of each
// component, in place in their bytes, shifted down by the bits below them.
template <typename C>
inline std::uint32_t LookupKey(std::uint32_t pixel) {
  constexpr std::uint32_t kComponentMask = (1u << C::kDepth) - 1;
  constexpr std::uint32_t kKeyMask = kComponentMask | kComponentMask << 8 | kComponentMask << 16;
  return (pixel >> (8 - C::kDepth)) & kKeyMask;
}

// Where the mapping loop stopped before pixel x, when it did not reach the
// run's end: its key is not in the memo, or its squared distance has no root
// in the table yet.
struct MapStop {
  std::size_t x;
  bool unknownKey;
};

// The heart of the mapping pass: indexes and errors of pixels [x, count),
// until the run's end or the first pixel that needs the slow path. Every
// table and the statistics are locals here and the loop calls nothing, so
// that the index stores (which may alias anything) force no reloads and the
// error sum stays in a register at every depth.
template <typename C>
MapStop MapFast(const Tables& t, const std::uint8_t* p, std::size_t x, std::size_t count, std::uint8_t* indexes,
                int& largest, double& errors) {
  const std::uint8_t* const table = t.indexTable;
  const std::uint32_t* const memo = t.indexMemo;
  const std::uint16_t* const squares = &t.squaredDifferences[0][0][0];
  const double* const roots = t.squareRoots;
  const int rootsEnd = t.squareRootsFilled;
  int largestSum = largest;
  double errorSum = errors;
  bool unknownKey = false;
  // False when pixel `at` needs the slow path (nothing is stored then).
  const auto add = [&](std::uint32_t pixel, std::size_t at) VANTREL_ALWAYS_INLINE {
    const std::uint32_t key = LookupKey<C>(pixel);
    std::uint32_t index;
    if constexpr (C::kDepth <= Tables::kTableDepth) {
      index = table[key];
    } else {
      const std::uint32_t entry = memo[HashSlot(key, Tables::kMemoBits)];
      if (VANTREL_RARELY(entry >> 8 != key)) {
        unknownKey = true;
        return false;
      }
      index = entry & 0xFF;
    }
    const std::uint16_t* const own = squares + 1024 * index;
    const int sum = own[pixel & 0xFF] + own[256 + ((pixel >> 8) & 0xFF)] + own[512 + ((pixel >> 16) & 0xFF)];
    if (VANTREL_RARELY(sum >= rootsEnd)) return false;
    indexes[at] = static_cast<std::uint8_t>(index);
    largestSum = std::max(largestSum, sum);
    errorSum += roots[static_cast<std::uint32_t>(sum)];  // no sign to extend
    return true;
  };
  // The run's last pixel alone, without the wide load.
  const auto scan = [&]() VANTREL_ALWAYS_INLINE {
    for (; x + 1 < count; ++x)
      if (VANTREL_RARELY(!add(LoadPixelWide(p + 3 * x), x))) return;
    if (x < count && add(LoadPixel(p + 3 * x), x)) ++x;
  };
  scan();
  largest = largestSum;
  errors = errorSum;
  return MapStop{x, unknownKey};
}

// Maps one run of pixels and adds their errors in order. The maximum is kept
// as the largest squared distance; every sum up to it has its root, so only
// a new largest one may need more of the table. A key not yet in the memo
// takes FindColorIndex itself and is remembered.
template <typename C>
void MapRun(const OctreeQuantizer& quantizer, const OctreeNode* root, Tables& t, const std::uint8_t* p,
            std::size_t count, std::uint8_t* indexes, ErrorStatistics& statistics) {
  int largest = static_cast<int>(statistics.largestSquareSum);
  double errors = statistics.errorSum;
  if (largest >= t.squareRootsFilled) FillSquareRoots(t, largest);
  for (std::size_t x = 0; x < count;) {
    const MapStop stop = MapFast<C>(t, p, x, count, indexes, largest, errors);
    x = stop.x;
    if (x == count) break;
    const std::uint32_t pixel = LoadPixel(p + 3 * x);
    if (stop.unknownKey) {
      const std::uint32_t key = LookupKey<C>(pixel);
      const auto index = static_cast<std::uint8_t>(quantizer.FindColorIndex(root, TripleOf(pixel, C::kOrder)));
      t.indexMemo[HashSlot(key, Tables::kMemoBits)] = key << 8 | index;
    } else {
      const std::uint8_t index =
          C::kDepth <= Tables::kTableDepth
              ? t.indexTable[LookupKey<C>(pixel)]
              : static_cast<std::uint8_t>(t.indexMemo[HashSlot(LookupKey<C>(pixel), Tables::kMemoBits)]);
      const std::uint16_t* const own = t.squaredDifferences[index][0];
      FillSquareRoots(t, own[pixel & 0xFF] + own[256 + ((pixel >> 8) & 0xFF)] + own[512 + ((pixel >> 16) & 0xFF)]);
    }
  }
  statistics.largestSquareSum = static_cast<std::uint32_t>(largest);
  statistics.errorSum = errors;
}

}  // namespace

std::int16_t OctreeQuantizer::PrepareIndexLookup(ComponentOrder order) {
  if (!HaveRowTables()) return 0;
  Tables& t = *rowTables;
  t.mapOrder = order;
  t.mapDepth = ClampedDepth(leafDepth);
  FillSquaredDifferences(t, order, PaletteEnd(*this, root));
  FillSquareRoots(t, 0);
  if (t.mapDepth > Tables::kTableDepth) {
    std::memset(t.indexMemo, 0, sizeof t.indexMemo);
    t.indexMemo[0] = 1u << 8;
    return 1;
  }
  const KeyForm form = FormFor(order, t.mapDepth);
  if (root == nullptr) {  // nothing will be looked up
    std::memset(t.indexTable, 0, std::size_t{form.Key(255, 255, 255)} + 1);
    return 1;
  }
  // Every key is written, so nothing needs clearing first.
  FillKeys(t, form, root, IsEffectiveLeaf(root), leafDepth, 0, 0, 0);
  return 1;
}

void OctreeQuantizer::MapPixels(const std::uint8_t* pixels, std::size_t count, std::uint8_t* indexes,
                                ErrorStatistics& statistics) {
  Tables& t = *rowTables;
  WithOrderAndDepth(t.mapOrder, t.mapDepth, [&](auto compiled) {
    using C = decltype(compiled);
    MapRun<C>(*this, root, t, pixels, count, indexes, statistics);
  });
}
