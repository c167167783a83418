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
// The mapping pass has a loop for SSE4.1 too, chosen at run time where the
// processor has it, so that the program still runs on any x86-64.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VANTREL_PORTABLE_ROWS)
#include <immintrin.h>
#define VANTREL_VECTOR_ROWS 1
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

// The pixel at p as byte0 | byte1 << 8 | byte2 << 16, reading exactly three
// bytes: for the last pixel of a run, which the run may end right after.
inline std::uint32_t LoadPixel(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// The same, and with the wide load some bits above them (callers mask or
// ignore them): p[3] must be readable.
inline std::uint32_t LoadPixelWide(const std::uint8_t* p) {
  if constexpr (kWideLoads) {
    std::uint32_t pixel;
    std::memcpy(&pixel, p, sizeof pixel);
    return pixel;
  } else {
    return LoadPixel(p);
  }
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

#if defined(VANTREL_VECTOR_ROWS)
// Whether the SSE4.1 loops may run: where the processor has SSE4.1, unless a
// test has asked for the plain ones by VANTREL_ROW_PATH=plain (the program
// never sets it).
bool VectorLoops() {
  const char* asked = std::getenv("VANTREL_ROW_PATH");
  if (asked != nullptr && std::strcmp(asked, "plain") == 0) return false;
  return __builtin_cpu_supports("sse4.1") != 0;
}
#endif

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

// The other slot a key may have: where it went when its own was held.
std::uint32_t AlternateSlot(std::uint32_t slot, std::uint32_t key) {
  return slot ^ (HashSlot(key * 0x85EBCA6Bu, Tables::kSlotBits) | 1);
}

constexpr std::uint32_t kKeyBits = Tables::kDirty - 1;

// The slot that holds key, at slot or at its alternate, once its tag is not
// the one of a key with pixels pending: null when neither holds it. A known
// key's first pixel since the last flush marks and lists its slot.
inline OctreeSlot* KnownSlot(Tables& t, std::uint32_t slot, std::uint32_t key, std::uint32_t cleanBase,
                             std::uint32_t& dirtySlotCount) {
  const std::uint32_t clean = cleanBase | key, dirty = clean | Tables::kDirty;
  for (std::uint32_t at : {slot, AlternateSlot(slot, key)}) {
    OctreeSlot& entry = t.slots[at];
    if (entry.tag == dirty) return &entry;
    if (entry.tag == clean) {
      entry.tag = dirty;
      t.dirtySlots[dirtySlotCount++] = static_cast<std::uint16_t>(at);
      return &entry;
    }
  }
  return nullptr;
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
    const OctreeSlot* known = &entry;
    if (VANTREL_RARELY(entry.tag != (tagBase | key))) {
      known = KnownSlot(t, slot, key, cleanBase, dirtySlotCount);
      if (known == nullptr) return false;
    }
    OctreePendingSums& bank = t.pending[known->record][bankIndex];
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

#if defined(VANTREL_VECTOR_ROWS)
// CountKnownPixels on SSE4.1, four pixels to a round: their keys and slots
// in vector registers, each pixel's bytes and count widened in one step. The
// run's last pixels, and a round after its first unknown key, are left to
// CountKnownPixels.
template <typename C>
__attribute__((target("sse4.1"))) std::size_t CountKnownPixelsVector(Tables& t, const std::uint8_t* pixels,
                                                                     std::size_t i, std::size_t count) {
  const std::uint32_t cleanBase = t.generation << Tables::kGenerationShift;
  const std::uint32_t tagBase = cleanBase | Tables::kDirty;
  std::uint32_t dirtySlotCount = t.dirtySlotCount;
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i keyMask = _mm_set1_epi32(static_cast<int>(BuildKey<C::kDepth>::Of(0xFFFFFFu)));
  const __m128i golden = _mm_set1_epi32(static_cast<int>(2654435761u));
  const __m128i tags = _mm_set1_epi32(static_cast<int>(tagBase));
  const __m128i countOne = _mm_set1_epi32(1 << 24);
  // A 16-byte load at pixel i stays within the run while i + 6 <= count.
  for (; i + 6 <= count; i += 4) {
    const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 3 * i)), spread);
    const __m128i keys = _mm_and_si128(lanes, keyMask);
    alignas(16) std::uint32_t slot[4], wanted[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(slot),
                    _mm_srli_epi32(_mm_mullo_epi32(keys, golden), 32 - Tables::kSlotBits));
    _mm_store_si128(reinterpret_cast<__m128i*>(wanted), _mm_or_si128(keys, tags));
    // The pixels' bytes with a count of 1 in the fourth: one lane each.
    const __m128i counted = _mm_or_si128(lanes, countOne);
    const auto add = [&](int j, __m128i fields) __attribute__((target("sse4.1"))) VANTREL_ALWAYS_INLINE {
      const OctreeSlot* known = &t.slots[slot[j]];
      if (VANTREL_RARELY(known->tag != wanted[j])) {
        known = KnownSlot(t, slot[j], wanted[j] & kKeyBits, cleanBase, dirtySlotCount);
        if (known == nullptr) return false;
      }
      __m128i* const sums = reinterpret_cast<__m128i*>(&t.pending[known->record][j]);
      _mm_store_si128(sums, _mm_add_epi32(_mm_load_si128(sums), _mm_cvtepu8_epi32(fields)));
      return true;
    };
    // The pixels before an unknown one are counted; the rest of the round
    // goes to CountKnownPixels.
    if (!add(0, counted)) break;
    if (!add(1, _mm_srli_si128(counted, 4))) {
      i += 1;
      break;
    }
    if (!add(2, _mm_srli_si128(counted, 8))) {
      i += 2;
      break;
    }
    if (!add(3, _mm_srli_si128(counted, 12))) {
      i += 3;
      break;
    }
  }
  t.dirtySlotCount = dirtySlotCount;
  return CountKnownPixels<C>(t, pixels, i, count);
}
#endif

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
#if defined(VANTREL_VECTOR_ROWS)
  t.buildVector = VectorLoops();
#endif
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
    const std::size_t stop = WithOrderAndDepth(order, depth, [&](auto compiled) {
#if defined(VANTREL_VECTOR_ROWS)
      if (t.buildVector) return CountKnownPixelsVector<decltype(compiled)>(t, pixels, i, chunkEnd);
#endif
      return CountKnownPixels<decltype(compiled)>(t, pixels, i, chunkEnd);
    });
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
    // A slot that another key holds stays with it: this key goes to its
    // alternate slot, or where that is held too, takes the walk each time,
    // which is rare (a few hundred keys live in 32,768 slots).
    const auto held = [&t](std::uint32_t at) { return t.slots[at].tag >> Tables::kGenerationShift == t.generation; };
    const std::uint32_t at = !held(slot) ? slot : AlternateSlot(slot, key);
    if (held(at)) continue;
    OctreeSlot& entry = t.slots[at];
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

// The lookup's key: the top depth bits of the pixel's bytes 0, 1 and 2, side
// by side from the low end. Both component orders share it; only the filling
// of the table knows which byte is red.
struct KeyForm {
  int depth;
  std::uint32_t OfBytes(std::uint32_t byte0, std::uint32_t byte1, std::uint32_t byte2) const {
    return byte0 | byte1 << depth | byte2 << (2 * depth);
  }
  std::uint32_t OfPixel(std::uint32_t pixel) const {
    const int shift = 8 - depth;
    const std::uint32_t mask = (1u << depth) - 1;
    return OfBytes((pixel >> shift) & mask, (pixel >> (8 + shift)) & mask, (pixel >> (16 + shift)) & mask);
  }
  // The memo's key: the same bits left in their bytes, which is cheaper to
  // form; a hash does not need them side by side.
  std::uint32_t MemoKeyOf(std::uint32_t pixel) const {
    return (pixel >> (8 - depth)) & (((1u << depth) - 1) * 0x010101u);
  }
};

// What the lookup gives for a key: the palette index in the low byte, and
// the palette color above it, its bytes in the order of the pixel's.
std::uint32_t EntryFor(std::int16_t paletteIndex, ComponentOrder order) {
  const auto index = static_cast<std::uint8_t>(paletteIndex);
  const RgbTriple& c = colorTable[index];
  const bool bgr = order == ComponentOrder::kBlueGreenRed;
  return std::uint32_t{index} | std::uint32_t{bgr ? c.blue : c.red} << 8 | std::uint32_t{c.green} << 16 |
         std::uint32_t{bgr ? c.red : c.blue} << 24;
}

// The table's key bits of a path, per component, as the tree walks them.
struct PathBits {
  std::uint32_t red, green, blue;
};

// Writes entry into every table entry whose key lies below a node at level
// with the key bits of its path so far.
void FillBox(Tables& t, const KeyForm& form, ComponentOrder order, int level, const PathBits& path,
             std::uint32_t entry) {
  const int freeBits = form.depth - level;
  const bool bgr = order == ComponentOrder::kBlueGreenRed;
  const std::uint32_t byte0 = bgr ? path.blue : path.red, byte2 = bgr ? path.red : path.blue;
  // Byte 0 varies fastest: its keys are one run.
  const std::uint32_t span = 1u << freeBits;
  for (std::uint32_t h = byte2 << freeBits; h < (byte2 + 1) << freeBits; ++h)
    for (std::uint32_t g = path.green << freeBits; g < (path.green + 1) << freeBits; ++g)
      std::fill_n(t.lookupTable + form.OfBytes(byte0 << freeBits, g, h), span, entry);
}

// Fills the table entries of every key below node as FindColorIndex walks
// them: a key's bits choose the slot at each level, and an empty slot goes on
// through the lowest slot taken, below which the key's own bits choose again.
// So every key gets its entry here, also one the build never saw.
void FillKeys(Tables& t, const KeyForm& form, ComponentOrder order, const OctreeNode* node, bool effectiveLeaf,
              std::int16_t leafDepth, const PathBits& path) {
  if (effectiveLeaf || node->level >= form.depth) {
    FillBox(t, form, order, node->level, path, t.paletteEntries[static_cast<std::uint8_t>(node->paletteIndex)]);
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
    FillBox(t, form, order, node->level, path, 0);
    return;
  }
  const bool bgr = order == ComponentOrder::kBlueGreenRed;
  if (node->level == form.depth - 1) {  // eight keys, one for each slot: most entries are written here
    const std::uint32_t base =
        form.OfBytes((bgr ? path.blue : path.red) << 1, path.green << 1, (bgr ? path.red : path.blue) << 1);
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
      const OctreeNode* next = node->children[slot] != nullptr ? node->children[slot] : lowest;
      const std::uint32_t red = slot >> 2, green = (slot >> 1) & 1, blue = slot & 1;
      t.lookupTable[base + form.OfBytes(bgr ? blue : red, green, bgr ? red : blue)] =
          t.paletteEntries[static_cast<std::uint8_t>(next->paletteIndex)];
    }
    return;
  }
  for (std::uint32_t slot = 0; slot < 8; ++slot) {
    const OctreeNode* next = node->children[slot] != nullptr ? node->children[slot] : lowest;
    const PathBits below{path.red << 1 | (slot >> 2), path.green << 1 | ((slot >> 1) & 1), path.blue << 1 | (slot & 1)};
    FillKeys(t, form, order, next, next->isLeaf != 0 || next->level == leafDepth, leafDepth, below);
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

// The state of the mapping pass's loops, copied from the tables into locals
// of theirs so that the index stores (which may alias anything) force no
// reloads.
struct MapTables {
  KeyForm form;
  const std::uint32_t* table;
  const std::uint64_t* memo;
  int memoBits;
  const std::uint16_t* squares;
  const double* roots;
  int rootsEnd;  // every squared distance below it has its root
};

MapTables MapTablesOf(const Tables& t) {
  return MapTables{KeyForm{t.mapDepth}, t.lookupTable, t.lookupMemo,       t.memoBits,
                   &t.squares[0][0],    t.squareRoots, t.squareRootsFilled};
}

// One past the largest palette index of the effective leaves below node.
int PaletteEnd(const OctreeQuantizer& q, const OctreeNode* node) {
  if (node == nullptr) return 0;
  if (q.IsEffectiveLeaf(node)) return static_cast<std::uint8_t>(node->paletteIndex) + 1;
  int end = 0;
  for (const OctreeNode* child : node->children) end = std::max(end, PaletteEnd(q, child));
  return end;
}

// The squared differences for the plain loop: (v - c)^2 at [i][256 b + v]
// for palette entry i, the component c of its byte b of a pixel and every
// byte value v, so that a pixel's squared distance is three loads.
void FillSquares(Tables& t, int entries) {
  for (int i = 0; i < entries; ++i)
    for (int b = 0; b < 3; ++b) {
      const int c = static_cast<int>((t.paletteEntries[i] >> (8 * (b + 1))) & 0xFF);
      for (int v = 0; v < 256; ++v) t.squares[i][256 * b + v] = static_cast<std::uint16_t>((v - c) * (v - c));
    }
}

// The memo's word for key and entry; 0 is never one, so a zeroed memo is
// empty.
std::uint64_t MemoWord(std::uint32_t key, std::uint32_t entry) { return std::uint64_t{key + 1} << 32 | entry; }

// The entry of a pixel's key: false when the memo does not hold it.
template <bool kMemo>
inline bool Lookup(const MapTables& m, std::uint32_t key, std::uint32_t& entry) {
  if constexpr (kMemo) {
    const std::uint64_t word = m.memo[HashSlot(key, m.memoBits)];
    entry = static_cast<std::uint32_t>(word);
    return word >> 32 == key + 1;
  } else {
    entry = m.table[key];
    return true;
  }
}

inline int SquaredDistanceByTable(const std::uint16_t* squares, std::uint32_t pixel, std::uint32_t entry) {
  const std::uint16_t* const own = squares + 768 * (entry & 0xFF);
  return own[pixel & 0xFF] + own[256 + ((pixel >> 8) & 0xFF)] + own[512 + ((pixel >> 16) & 0xFF)];
}

inline int SquaredDistance(std::uint32_t pixel, std::uint32_t entry) {
  const int d0 = static_cast<int>(pixel & 0xFF) - static_cast<int>((entry >> 8) & 0xFF);
  const int d1 = static_cast<int>((pixel >> 8) & 0xFF) - static_cast<int>((entry >> 16) & 0xFF);
  const int d2 = static_cast<int>((pixel >> 16) & 0xFF) - static_cast<int>(entry >> 24);
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Where a mapping loop stopped before pixel x, when it did not reach the
// run's end: the pixel's key is not in the memo, or its squared distance
// (sum) has no root in the table yet. Nothing of pixel x is stored.
struct MapStop {
  std::size_t x;
  bool unknownKey;
  int sum;
};

// The mapping loop on plain integer registers, for any host: indexes and
// errors of pixels [x, count), until count or the first pixel that needs the
// slow path. It calls nothing, so that the error sum stays in a register.
// kSquares: the squared distance from the table of squared differences
// (faster on plain registers), or computed (where that table is not filled).
template <bool kMemo, bool kSquares>
MapStop MapPlain(const MapTables& tables, const std::uint8_t* p, std::size_t x, std::size_t count,
                 std::uint8_t* indexes, int& largest, double& errors) {
  const MapTables m = tables;  // a copy that no index store can alias
  int largestSum = largest;
  double errorSum = errors;
  MapStop stop{count, false, 0};
  // False when pixel `at` needs the slow path.
  const auto add = [&](std::uint32_t pixel, std::size_t at) VANTREL_ALWAYS_INLINE {
    std::uint32_t entry;
    const std::uint32_t key = kMemo ? m.form.MemoKeyOf(pixel) : m.form.OfPixel(pixel);
    if (VANTREL_RARELY(!Lookup<kMemo>(m, key, entry))) {
      stop = MapStop{at, true, 0};
      return false;
    }
    const int sum = kSquares ? SquaredDistanceByTable(m.squares, pixel, entry) : SquaredDistance(pixel, entry);
    if (VANTREL_RARELY(sum >= m.rootsEnd)) {
      stop = MapStop{at, false, sum};
      return false;
    }
    indexes[at] = static_cast<std::uint8_t>(entry);
    largestSum = std::max(largestSum, sum);
    errorSum += m.roots[static_cast<std::uint32_t>(sum)];  // no sign to extend
    return true;
  };
  // The run's last pixel alone, without the wide load.
  const auto scan = [&]() VANTREL_ALWAYS_INLINE {
    for (; x + 1 < count; ++x)
      if (VANTREL_RARELY(!add(LoadPixelWide(p + 3 * x), x))) return;
    if (x < count) add(LoadPixel(p + 3 * x), x);
  };
  scan();
  largest = largestSum;
  errors = errorSum;
  return stop;
}

using MapLoop = MapStop (*)(const MapTables&, const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*, int&,
                            double&);

#if defined(VANTREL_VECTOR_ROWS)
__attribute__((target("sse4.1"))) inline int LargestLane(__m128i lanes) {
  lanes = _mm_max_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
  lanes = _mm_max_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(lanes);
}

// The mapping loop on SSE4.1, four pixels to a round: their keys, palette
// colors and squared distances in vector registers, the table loads and the
// in-order additions of the errors scalar. A round that meets a pixel for
// the slow path is left to MapPlain, which stops at that pixel.
template <bool kMemo>
__attribute__((target("sse4.1"))) MapStop MapVector(const MapTables& tables, const std::uint8_t* p, std::size_t x,
                                                    std::size_t count, std::uint8_t* indexes, int& largest,
                                                    double& errors) {
  const MapTables m = tables;  // a copy that no index store can alias
  const int depth = m.form.depth;
  // Four pixels of three bytes to four 32-bit lanes, the fourth byte zero.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i shift = _mm_cvtsi32_si128(8 - depth);
  const __m128i topBits = _mm_set1_epi32(static_cast<int>(((1u << depth) - 1) * 0x010101u));
  // byte0 + byte1 * 2^depth in the low 16 bits of a lane, byte2 in the high,
  // then the two put together: the key.
  const __m128i pairWeights = _mm_set1_epi32(static_cast<int>(0x00010000u | (1u << depth) << 8 | 1u));
  const __m128i halfWeights = _mm_set1_epi32(static_cast<int>(1u << (2 * depth) << 16 | 1u));
  const __m128i lowBytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i rootsEnd = _mm_set1_epi32(m.rootsEnd);
  // HashSlot in each lane.
  const __m128i golden = _mm_set1_epi32(static_cast<int>(2654435761u));
  const __m128i memoShift = _mm_cvtsi32_si128(32 - m.memoBits);
  const __m128i one = _mm_set1_epi32(1);
  __m128i largestSums = _mm_set1_epi32(largest);
  double errorSum = errors;
  MapStop stop{count, false, 0};
  // A 16-byte load at pixel x stays within the run while x + 6 <= count.
  while (x + 6 <= count) {
    const __m128i pixels = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * x)), spread);
    const __m128i tops = _mm_and_si128(_mm_srl_epi32(pixels, shift), topBits);
    // The memo's keys as they are; the table's side by side (up to
    // kTableDepth, where 2^depth fits a signed byte).
    const __m128i keys = kMemo ? tops : _mm_madd_epi16(_mm_maddubs_epi16(tops, pairWeights), halfWeights);
    __m128i entries;
    bool known = true;
    if constexpr (kMemo) {
      // The four memo words by the keys' hashes; known when each holds its
      // key.
      alignas(16) std::uint32_t slot[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(slot), _mm_srl_epi32(_mm_mullo_epi32(keys, golden), memoShift));
      const __m128 words01 =
          _mm_castsi128_ps(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m.memo + slot[0])),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m.memo + slot[1]))));
      const __m128 words23 =
          _mm_castsi128_ps(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m.memo + slot[2])),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m.memo + slot[3]))));
      entries = _mm_castps_si128(_mm_shuffle_ps(words01, words23, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i held = _mm_castps_si128(_mm_shuffle_ps(words01, words23, _MM_SHUFFLE(3, 1, 3, 1)));
      known = _mm_movemask_epi8(_mm_cmpeq_epi32(held, _mm_add_epi32(keys, one))) == 0xFFFF;
    } else {
      alignas(16) std::uint32_t key[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(key), keys);
      entries = _mm_setr_epi32(static_cast<int>(m.table[key[0]]), static_cast<int>(m.table[key[1]]),
                               static_cast<int>(m.table[key[2]]), static_cast<int>(m.table[key[3]]));
    }
    const __m128i colors = _mm_srli_epi32(entries, 8);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowDifferences = _mm_sub_epi16(_mm_unpacklo_epi8(pixels, zero), _mm_unpacklo_epi8(colors, zero));
    const __m128i highDifferences = _mm_sub_epi16(_mm_unpackhi_epi8(pixels, zero), _mm_unpackhi_epi8(colors, zero));
    const __m128i sums = _mm_hadd_epi32(_mm_madd_epi16(lowDifferences, lowDifferences),
                                        _mm_madd_epi16(highDifferences, highDifferences));
    if (VANTREL_RARELY(!known || _mm_movemask_epi8(_mm_cmplt_epi32(sums, rootsEnd)) != 0xFFFF)) {
      // Copies, so that the loop's own sum never has its address taken.
      int largestSum = LargestLane(largestSums);
      double sum = errorSum;
      stop = MapPlain<kMemo, false>(m, p, x, x + 4, indexes, largestSum, sum);
      errorSum = sum;
      largestSums = _mm_set1_epi32(largestSum);
      if (stop.x < x + 4) break;
      stop = MapStop{count, false, 0};
      x += 4;
      continue;
    }
    const int packed = _mm_cvtsi128_si32(_mm_shuffle_epi8(entries, lowBytes));
    std::memcpy(indexes + x, &packed, sizeof packed);
    largestSums = _mm_max_epi32(largestSums, sums);
    alignas(16) std::uint32_t sum[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sum), sums);
    errorSum += m.roots[sum[0]];
    errorSum += m.roots[sum[1]];
    errorSum += m.roots[sum[2]];
    errorSum += m.roots[sum[3]];
    x += 4;
  }
  largest = LargestLane(largestSums);
  errors = errorSum;
  if (stop.x < count) return stop;
  return MapPlain<kMemo, false>(m, p, x, count, indexes, largest, errors);
}
#endif

// The best loop this host can run, or the plain one where a test asks.
MapLoop ChooseLoop(bool memo) {
#if defined(VANTREL_VECTOR_ROWS)
  if (VectorLoops()) return memo ? MapVector<true> : MapVector<false>;
#endif
  return memo ? MapPlain<true, true> : MapPlain<false, true>;
}

// Maps one run of pixels and adds their errors in order. The maximum is kept
// as the largest squared distance; every sum up to it has its root, so only
// a new largest one may need more of the table. A key not yet in the memo
// takes FindColorIndex itself and is remembered.
void MapRun(const OctreeQuantizer& quantizer, const OctreeNode* root, Tables& t, const std::uint8_t* p,
            std::size_t count, std::uint8_t* indexes, ErrorStatistics& statistics) {
  int largest = static_cast<int>(statistics.largestSquareSum);
  double errors = statistics.errorSum;
  if (largest >= t.squareRootsFilled) FillSquareRoots(t, largest);
  const auto loop = reinterpret_cast<MapLoop>(t.mapLoop);
  for (std::size_t x = 0; x < count;) {
    const MapStop stop = loop(MapTablesOf(t), p, x, count, indexes, largest, errors);
    x = stop.x;
    if (x == count) break;
    if (stop.unknownKey) {
      const std::uint32_t pixel = LoadPixel(p + 3 * x);
      const std::uint32_t key = KeyForm{t.mapDepth}.MemoKeyOf(pixel);
      const std::int16_t index = quantizer.FindColorIndex(root, TripleOf(pixel, t.mapOrder));
      t.lookupMemo[HashSlot(key, t.memoBits)] = MemoWord(key, t.paletteEntries[static_cast<std::uint8_t>(index)]);
    } else {
      FillSquareRoots(t, stop.sum);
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
  for (int i = 0; i < 256; ++i) t.paletteEntries[i] = EntryFor(static_cast<std::int16_t>(i), order);
  FillSquareRoots(t, 0);
  const std::uint32_t keys = 1u << (3 * t.mapDepth);
  const double pixels = static_cast<double>(std::max(0, width)) * std::max(0, height);
  // A table entry for every key pays when the image has about as many
  // pixels; a smaller image fills only the keys it meets, in a memo sized
  // to it. VANTREL_ROW_LOOKUP ("table" or "memo") is for tests only.
  const char* asked = std::getenv("VANTREL_ROW_LOOKUP");
  bool memo = t.mapDepth > Tables::kTableDepth || pixels < keys;
  if (asked != nullptr && t.mapDepth <= Tables::kTableDepth) memo = std::strcmp(asked, "memo") == 0;
  const MapLoop loop = ChooseLoop(memo);
  t.mapLoop = reinterpret_cast<void (*)()>(loop);
  if (loop == MapPlain<true, true> || loop == MapPlain<false, true>) FillSquares(t, PaletteEnd(*this, root));
  if (memo) {
    int bits = 10;
    while (bits < Tables::kMemoBits && static_cast<double>(1u << bits) * 4 < pixels) ++bits;
    t.memoBits = bits;
    // Zero from calloc until first used.
    if (t.memoUsed) std::memset(t.lookupMemo, 0, sizeof(std::uint64_t) << bits);
    t.memoUsed = true;
    return 1;
  }
  const KeyForm form{t.mapDepth};
  if (root == nullptr) {  // nothing will be looked up
    std::fill_n(t.lookupTable, keys, 0u);
    return 1;
  }
  // Every key is written, so nothing needs clearing first.
  FillKeys(t, form, order, root, IsEffectiveLeaf(root), leafDepth, PathBits{0, 0, 0});
  return 1;
}

void OctreeQuantizer::MapPixels(const std::uint8_t* pixels, std::size_t count, std::uint8_t* indexes,
                                ErrorStatistics& statistics) {
  MapRun(*this, root, *rowTables, pixels, count, indexes, statistics);
}
