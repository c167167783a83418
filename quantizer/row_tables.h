// SPDX-License-Identifier: MIT
// What the row passes keep, and the forms of their keys; not installed.
//
// Both passes rest on one fact: while leafDepth is L, a pixel's path from the
// root to its effective leaf depends only on the top L bits of each
// component, so those 3L bits (the key) stand for the whole walk.
//
// A pixel is handled as one integer, its three bytes in their order in the
// row: byte0 | byte1 << 8 | byte2 << 16. The component order only says which
// byte is red and which blue.
#ifndef VANTREL_QUANTIZER_ROW_TABLES_H_
#define VANTREL_QUANTIZER_ROW_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "quantizer/octree_quantizer.h"
#include "quantizer/octree_rules.h"

namespace vantrel {

struct RowLoops;

// The pixel at p, reading exactly three bytes.
inline std::uint32_t LoadPixel(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// Which byte of a pixel is red and which blue; green is byte 1 in both orders.
constexpr int RedByte(ComponentOrder order) { return order == ComponentOrder::kBlueGreenRed ? 2 : 0; }
constexpr int BlueByte(ComponentOrder order) { return 2 - RedByte(order); }

// Three values by component, put in the order of a pixel's bytes.
struct ByteOrdered {
  std::uint32_t byte[3];
  ByteOrdered(ComponentOrder order, std::uint32_t red, std::uint32_t green, std::uint32_t blue)
      : byte{RedByte(order) == 0 ? red : blue, green, RedByte(order) == 0 ? blue : red} {}
};

inline RgbTriple TripleOf(std::uint32_t pixel, ComponentOrder order) {
  const auto byte = [pixel](int b) { return static_cast<std::uint8_t>(pixel >> (8 * b)); };
  return RgbTriple{byte(RedByte(order)), byte(1), byte(BlueByte(order))};
}

// The squared distance of two colors packed as pixels, in one byte order.
inline std::uint32_t SquaredDistanceOfPacked(std::uint32_t a, std::uint32_t b) {
  const auto difference = [a, b](int shift) {
    return static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
  };
  return SquaredDistance(difference(0), difference(8), difference(16));
}

// The pixels of one key added since its path was last walked, in the order of
// the pixel's bytes, with the count last, so that one vector addition counts
// a pixel. A flush at least every kPixelsPerFlush pixels keeps every field,
// and their totals over the banks, below 2^32.
struct alignas(16) PendingSums {
  std::uint32_t byteSums[3];
  std::uint32_t pixelCount;
};
constexpr std::uint64_t kPixelsPerFlush = std::uint64_t{1} << 24;  // 255 * 2^24 < 2^32

// A build slot: its tag, and the record of its key's pending sums and path.
struct BuildSlot {
  std::uint32_t tag;
  std::uint32_t record;
};

// Everything the row passes keep between their calls, one per quantizer
// object. It comes zeroed from calloc, whose fresh pages cost nothing until
// touched; the build claims every entry before reading it beyond the slots,
// and the lookup fills what it reads, so pages that a pass never needs are
// never touched, and a small image touches few.
struct RowPassTables {
  // The build. A slot is valid while its tag holds the current generation
  // (top 7 bits) and its key (low 24 bits): its key's whole path is in the
  // tree, so that its pixels need no node created and no leaf counted.
  // Insertions only add nodes off the known paths, and a reduction only ends
  // some of them higher up, at the merged node; the generation moves on only
  // when a reduction lowers leafDepth, since the keys then change their form.
  // Generation 0 is never valid. Bit 24 marks a slot with pixels pending since
  // the last flush (listed in dirtySlots), so that a flush walks only those.
  // Slots are found by a hash of the key; their records are handed out in the
  // order the keys are first met, from 0 in each generation, so that the
  // records in use lie together however the keys hash.
  static constexpr int kSlotBits = 15;
  static constexpr std::uint32_t kSlots = 1u << kSlotBits;
  static constexpr int kGenerationShift = 25;
  static constexpr std::uint32_t kDirty = 1u << 24;
  static constexpr std::uint32_t kKeyBits = kDirty - 1;
  static constexpr std::uint32_t kGenerations = 1u << (32 - kGenerationShift);
  // Neighbouring pixels go to different banks, so that a run of one key does
  // not make one long chain of additions to one place.
  static constexpr int kBanks = 4;

  BuildSlot slots[kSlots];
  PendingSums pending[kSlots][kBanks];  // by record; a record's banks share one cache line
  std::uint32_t recordPaths[kSlots];    // the child slots of the key's path, level 0 in the low 3 bits
  std::uint32_t recordCount;
  std::uint16_t dirtySlots[kSlots];
  std::uint32_t dirtySlotCount;
  std::uint32_t generation;  // 1 to kGenerations - 1
  std::uint64_t pixelsSinceFlush;
  ComponentOrder buildOrder;
  const RowLoops* buildLoops;

  // The lookup. Up to leafDepth kTableDepth, and for an image with at least
  // as many pixels as keys, a table indexed by the key (the top bits of each
  // of the pixel's bytes, side by side); otherwise a memo of FindColorIndex
  // by a hash of the key (those bits left in their bytes), sized to the
  // image. Each gives the palette index in the low byte and the palette
  // color above it, in the pixel's byte order, as they were when the lookup
  // was prepared.
  static constexpr int kTableDepth = 6;
  static constexpr int kMemoBits = 16;
  static constexpr std::uint32_t kTableEntries = 1u << (3 * kTableDepth);

  std::uint32_t paletteEntries[256];  // the entry of each palette index
  std::uint32_t lookupTable[kTableEntries];
  std::uint64_t lookupMemo[1u << kMemoBits];  // (key + 1) << 32 | entry; 0: empty
  int memoBits;
  bool memoUsed;  // not zero any more
  ComponentOrder mapOrder;
  int mapDepth;
  const RowLoops* mapLoops;  // the loops chosen for this host when the lookup was prepared
  bool mapMemo;
  std::uint16_t squares[256][768];  // only for loops that read it: see FillSquares

  // The square roots of the sums 0 to 3 * 255^2 are computed on first need,
  // in blocks from 0 upwards, and hold exactly what std::sqrt gives.
  static constexpr int kLargestSquareSum = 3 * 255 * 255;
  double squareRoots[kLargestSquareSum + 1];
  int squareRootsFilled;  // entries [0, squareRootsFilled) hold their root
};

// The depth that the keys are formed for: leafDepth, which a test may have
// set outside 0 to 8.
inline int ClampedDepth(std::int16_t leafDepth) { return leafDepth < 0 ? 0 : leafDepth > 8 ? 8 : leafDepth; }

// The build's key of a pixel (higher bits ignored) at a leaf depth: each
// component's top bits left in place in its byte, one mask. Hashing it to
// find its slot is cheaper than packing the bits to index the slots directly,
// and a photo's keys share slots rarely; a key whose slot another holds only
// takes the walk.
constexpr std::uint32_t BuildKeyMask(int depth) { return ((0xFFu << (8 - depth)) & 0xFFu) * 0x010101u; }
inline std::uint32_t BuildSlotOf(std::uint32_t key) { return HashBits(key, RowPassTables::kSlotBits); }

// The other slot a key may have: where it went when its own was held.
inline std::uint32_t AlternateSlot(std::uint32_t slot, std::uint32_t key) {
  return slot ^ (HashBits(key * 0x85EBCA6Bu, RowPassTables::kSlotBits) | 1);
}

// The slot that holds key, at slot or at its alternate, once the slot's tag
// is not the one of that key with pixels pending: null when neither holds
// it. A known key's first pixel since the last flush marks and lists its
// slot. The caller keeps dirtySlotCount in a register.
inline BuildSlot* KnownSlot(RowPassTables& t, std::uint32_t slot, std::uint32_t key, std::uint32_t cleanBase,
                            std::uint32_t& dirtySlotCount) {
  const std::uint32_t clean = cleanBase | key, dirty = clean | RowPassTables::kDirty;
  for (std::uint32_t at : {slot, AlternateSlot(slot, key)}) {
    BuildSlot& entry = t.slots[at];
    if (entry.tag == dirty) return &entry;
    if (entry.tag == clean) {
      entry.tag = dirty;
      t.dirtySlots[dirtySlotCount++] = static_cast<std::uint16_t>(at);
      return &entry;
    }
  }
  return nullptr;
}

// The lookup's key: the top depth bits of the pixel's bytes 0, 1 and 2, side
// by side from the low end. Both component orders share it; only the filling
// of the table knows which byte is red.
struct KeyForm {
  int depth;
  std::uint32_t OfBytes(std::uint32_t byte0, std::uint32_t byte1, std::uint32_t byte2) const {
    return byte0 | byte1 << depth | byte2 << (2 * depth);
  }
  std::uint32_t OfBytes(const ByteOrdered& bytes) const { return OfBytes(bytes.byte[0], bytes.byte[1], bytes.byte[2]); }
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

}  // namespace vantrel

#endif  // VANTREL_QUANTIZER_ROW_TABLES_H_
