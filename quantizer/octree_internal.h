// SPDX-License-Identifier: MIT
// The quantizer's own records behind the public header, for its sources and
// its tests; not installed.
#ifndef VANTREL_QUANTIZER_OCTREE_INTERNAL_H_
#define VANTREL_QUANTIZER_OCTREE_INTERNAL_H_

#include <cstdint>

#include "quantizer/octree_quantizer.h"

// While left >= 0, the number of node allocations still allowed to succeed;
// the next one after that fails. -1 means no limit.
struct OctreeNodeBudget {
  std::int64_t left = -1;
};

// The pixels of one key added since its path was last walked, in the order of
// the pixel's bytes, with the count last, so that one vector addition counts
// a pixel. A flush at least every 2^24 pixels keeps every field below 2^32.
struct alignas(16) OctreePendingSums {
  std::uint32_t byteSums[3];
  std::uint32_t pixelCount;
};

// A build slot: its tag, and the record of its key's pending sums and path.
struct OctreeSlot {
  std::uint32_t tag;
  std::uint32_t record;
};

// Everything the row passes keep between their calls, one per quantizer
// object. It comes zeroed from the allocator, whose fresh pages cost nothing
// until touched; the build claims every entry before reading it beyond the
// slots, and the lookup fills what it reads, so pages that a pass never needs
// are never touched, and a small image touches few.
struct OctreeRowTables {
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
  static constexpr std::uint32_t kGenerations = 1u << (32 - kGenerationShift);
  // Neighbouring pixels go to different banks, so that a run of one key does
  // not make one long chain of additions to one place.
  static constexpr int kBanks = 4;

  OctreeSlot slots[kSlots];
  OctreePendingSums pending[kSlots][kBanks];  // by record; a record's banks share one cache line
  std::uint32_t recordPaths[kSlots];          // the child slots of the key's path, level 0 in the low 3 bits
  std::uint32_t recordCount;
  std::uint16_t dirtySlots[kSlots];
  std::uint32_t dirtySlotCount;
  std::uint32_t generation;  // 1 to kGenerations - 1
  std::uint64_t pixelsSinceFlush;
  ComponentOrder buildOrder;
  bool buildVector;  // the counting loop on SSE4.1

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
  void (*mapLoop)();                // the mapping loop chosen for this host and lookup
  std::uint16_t squares[256][768];  // for the plain loop only: see FillSquares

  // The square roots of the sums 0 to 3 * 255^2 are computed on first need,
  // in blocks from 0 upwards, and hold exactly what std::sqrt gives.
  static constexpr int kLargestSquareSum = 3 * 255 * 255;
  double squareRoots[kLargestSquareSum + 1];
  int squareRootsFilled;  // entries [0, squareRootsFilled) hold their root
};

#endif  // VANTREL_QUANTIZER_OCTREE_INTERNAL_H_
