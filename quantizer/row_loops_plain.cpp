// SPDX-License-Identifier: MIT
// The row loops on plain integer registers, for any host; the other variants
// leave the ends of their runs and rare pixels to them.
//
// Where the host is little-endian a pixel is a single 4-byte load (its fourth
// byte, the next pixel's, ignored or masked); elsewhere, or with
// VANTREL_PORTABLE_ROWS, the bytes are put together one by one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quantizer/row_loops.h"

namespace vantrel {

namespace {

// LoadPixel, with the wide load some bits above the pixel's (callers mask or
// ignore them): p[3] must be readable. The last pixel of a run, which the run
// may end right after, takes LoadPixel.
inline std::uint32_t LoadPixelWide(const std::uint8_t* p) {
  if constexpr (kWideLoads) {
    std::uint32_t pixel;
    std::memcpy(&pixel, p, sizeof pixel);
    return pixel;
  } else {
    return LoadPixel(p);
  }
}

struct PlainCounting {
  template <typename C>
  static std::size_t Count(RowPassTables& t, const std::uint8_t* pixels, std::size_t i, std::size_t count) {
    const std::uint32_t cleanBase = t.generation << RowPassTables::kGenerationShift;
    const std::uint32_t tagBase = cleanBase | RowPassTables::kDirty;
    // The count in a local, so that the stores to the sums cannot alias it; the
    // tables at their fixed places in t, so that each access is one address.
    std::uint32_t dirtySlotCount = t.dirtySlotCount;
    // Adds one pixel to its slot's bank; false when its key is not known.
    const auto add = [&](std::uint32_t pixel, std::size_t bankIndex) VANTREL_ALWAYS_INLINE {
      const std::uint32_t key = pixel & BuildKeyMask(C::kDepth);
      const std::uint32_t slot = BuildSlotOf(key);
      BuildSlot& entry = t.slots[slot];
      const BuildSlot* known = &entry;
      if (VANTREL_RARELY(entry.tag != (tagBase | key))) {
        known = KnownSlot(t, slot, key, cleanBase, dirtySlotCount);
        if (known == nullptr) return false;
      }
      PendingSums& bank = t.pending[known->record][bankIndex];
      bank.byteSums[0] += pixel & 0xFF;
      bank.byteSums[1] += (pixel >> 8) & 0xFF;
      bank.byteSums[2] += (pixel >> 16) & 0xFF;
      ++bank.pixelCount;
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
        if (!add(at(i), i % RowPassTables::kBanks)) return i;
      if (i < count && add(LoadPixel(pixels + 3 * i), i % RowPassTables::kBanks)) ++i;
      return i;
    };
    const std::size_t stop = scan();
    t.dirtySlotCount = dirtySlotCount;
    return stop;
  }
};

inline int SquaredDistanceByTable(const std::uint16_t* squares, std::uint32_t pixel, std::uint32_t entry) {
  const std::uint16_t* const own = squares + 768 * (entry & 0xFF);
  return own[pixel & 0xFF] + own[256 + ((pixel >> 8) & 0xFF)] + own[512 + ((pixel >> 16) & 0xFF)];
}

// It calls nothing, so that the error sum stays in a register. kSquares: the
// squared distance from the table of squared differences (faster on plain
// registers), or computed (where that table is not filled).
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
    const int sum = kSquares ? SquaredDistanceByTable(m.squares, pixel, entry)
                             : static_cast<int>(SquaredDistanceOfPacked(pixel, entry >> 8));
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

bool RunsAnywhere() { return true; }

}  // namespace

std::size_t CountKnownPixelsPlain(RowPassTables& t, const std::uint8_t* pixels, std::size_t i, std::size_t count,
                                  ComponentOrder order, int depth) {
  return CountKnownBy<PlainCounting>(t, pixels, i, count, order, depth);
}

template <bool kMemo>
MapStop MapPixelsPlain(const MapTables& tables, const std::uint8_t* pixels, std::size_t x, std::size_t count,
                       std::uint8_t* indexes, int& largest, double& errors) {
  return MapPlain<kMemo, false>(tables, pixels, x, count, indexes, largest, errors);
}
template MapStop MapPixelsPlain<false>(const MapTables&, const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*,
                                       int&, double&);
template MapStop MapPixelsPlain<true>(const MapTables&, const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*,
                                      int&, double&);

const RowLoops kPlainRowLoops = {"plain",
                                 RunsAnywhere,
                                 CountKnownPixelsPlain,
                                 MapPlain<false, true>,
                                 MapPlain<true, true>,
                                 /*readsSquares=*/true};

}  // namespace vantrel
