// SPDX-License-Identifier: MIT
// The row loops on SSE4.1, four pixels to a round, for x86-64 processors that
// have it. Only the functions marked VANTREL_SSE41 use its instructions, so
// that the rest of the program still runs on any x86-64; the passes take
// these loops only where runsHere says the processor has them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quantizer/row_loops.h"

namespace vantrel {

#define VANTREL_SSE41 __attribute__((target("sse4.1")))

namespace {

// Four pixels of three bytes to four 32-bit lanes, the fourth byte zero.
VANTREL_SSE41 inline __m128i Spread(const std::uint8_t* p) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread);
}

// HashBits in each lane.
VANTREL_SSE41 inline __m128i HashLanes(__m128i keys, int bits) {
  return _mm_srl_epi32(_mm_mullo_epi32(keys, _mm_set1_epi32(static_cast<int>(kHashMultiplier))),
                       _mm_cvtsi32_si128(32 - bits));
}

// Their keys and slots in vector registers, each pixel's bytes and count
// widened in one step. The run's last pixels, and a round after its first
// unknown key, are left to the plain loop.
struct Sse41Counting {
  template <typename C>
  VANTREL_SSE41 static std::size_t Count(RowPassTables& t, const std::uint8_t* pixels, std::size_t i,
                                         std::size_t count) {
    const std::uint32_t cleanBase = t.generation << RowPassTables::kGenerationShift;
    const std::uint32_t tagBase = cleanBase | RowPassTables::kDirty;
    std::uint32_t dirtySlotCount = t.dirtySlotCount;
    const __m128i keyMask = _mm_set1_epi32(static_cast<int>(BuildKeyMask(C::kDepth)));
    const __m128i tags = _mm_set1_epi32(static_cast<int>(tagBase));
    const __m128i countOne = _mm_set1_epi32(1 << 24);
    // A 16-byte load at pixel i stays within the run while i + 6 <= count.
    for (; i + 6 <= count; i += 4) {
      const __m128i lanes = Spread(pixels + 3 * i);
      const __m128i keys = _mm_and_si128(lanes, keyMask);
      alignas(16) std::uint32_t slot[4], wanted[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(slot), HashLanes(keys, RowPassTables::kSlotBits));
      _mm_store_si128(reinterpret_cast<__m128i*>(wanted), _mm_or_si128(keys, tags));
      // The pixels' bytes with a count of 1 in the fourth: one lane each.
      const __m128i counted = _mm_or_si128(lanes, countOne);
      const auto add = [&](int j, __m128i fields) VANTREL_SSE41 VANTREL_ALWAYS_INLINE {
        const BuildSlot* known = &t.slots[slot[j]];
        if (VANTREL_RARELY(known->tag != wanted[j])) {
          known = KnownSlot(t, slot[j], wanted[j] & RowPassTables::kKeyBits, cleanBase, dirtySlotCount);
          if (known == nullptr) return false;
        }
        __m128i* const sums = reinterpret_cast<__m128i*>(&t.pending[known->record][j]);
        _mm_store_si128(sums, _mm_add_epi32(_mm_load_si128(sums), _mm_cvtepu8_epi32(fields)));
        return true;
      };
      // The pixels before an unknown one are counted; the rest of the round
      // goes to the plain loop.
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
    return CountKnownPixelsPlain(t, pixels, i, count, C::kOrder, C::kDepth);
  }
};

VANTREL_SSE41 inline int LargestLane(__m128i lanes) {
  lanes = _mm_max_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
  lanes = _mm_max_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(lanes);
}

// Their keys, palette colors and squared distances in vector registers, the
// table loads and the in-order additions of the errors scalar. A round that
// meets a pixel for the slow path is left to the plain loop, which stops at
// that pixel.
template <bool kMemo>
VANTREL_SSE41 MapStop MapPixels(const MapTables& tables, const std::uint8_t* p, std::size_t x, std::size_t count,
                                std::uint8_t* indexes, int& largest, double& errors) {
  const MapTables m = tables;  // a copy that no index store can alias
  const int depth = m.form.depth;
  const __m128i shift = _mm_cvtsi32_si128(8 - depth);
  const __m128i topBits = _mm_set1_epi32(static_cast<int>(((1u << depth) - 1) * 0x010101u));
  // byte0 + byte1 * 2^depth in the low 16 bits of a lane, byte2 in the high,
  // then the two put together: KeyForm::OfPixel.
  const __m128i pairWeights = _mm_set1_epi32(static_cast<int>(0x00010000u | (1u << depth) << 8 | 1u));
  const __m128i halfWeights = _mm_set1_epi32(static_cast<int>(1u << (2 * depth) << 16 | 1u));
  const __m128i lowBytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i rootsEnd = _mm_set1_epi32(m.rootsEnd);
  const __m128i one = _mm_set1_epi32(1);
  __m128i largestSums = _mm_set1_epi32(largest);
  double errorSum = errors;
  MapStop stop{count, false, 0};
  // A 16-byte load at pixel x stays within the run while x + 6 <= count.
  while (x + 6 <= count) {
    const __m128i pixels = Spread(p + 3 * x);
    const __m128i tops = _mm_and_si128(_mm_srl_epi32(pixels, shift), topBits);
    // The memo's keys as they are (KeyForm::MemoKeyOf); the table's side by
    // side (up to kTableDepth, where 2^depth fits a signed byte).
    const __m128i keys = kMemo ? tops : _mm_madd_epi16(_mm_maddubs_epi16(tops, pairWeights), halfWeights);
    __m128i entries;
    bool known = true;
    if constexpr (kMemo) {
      // The four memo words by the keys' hashes; known when each holds its
      // key (Lookup).
      alignas(16) std::uint32_t slot[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(slot), HashLanes(keys, m.memoBits));
      KeepInMemory(slot);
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
      KeepInMemory(key);
      entries = _mm_setr_epi32(static_cast<int>(m.table[key[0]]), static_cast<int>(m.table[key[1]]),
                               static_cast<int>(m.table[key[2]]), static_cast<int>(m.table[key[3]]));
    }
    // The squared distances (SquaredDistance) by multiply-adds of the 16-bit
    // differences.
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
      // The caller's tables, not the copy: so that the copy's address stays
      // unknown to the call and its pointers stay in registers.
      stop = MapPixelsPlain<kMemo>(tables, p, x, x + 4, indexes, largestSum, sum);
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
    KeepInMemory(sum);
    errorSum += m.roots[sum[0]];
    errorSum += m.roots[sum[1]];
    errorSum += m.roots[sum[2]];
    errorSum += m.roots[sum[3]];
    x += 4;
  }
  largest = LargestLane(largestSums);
  errors = errorSum;
  if (stop.x < count) return stop;
  return MapPixelsPlain<kMemo>(tables, p, x, count, indexes, largest, errors);
}

#if defined(__EMSCRIPTEN__)
// em++ turns these loops into SIMD128, for which WebAssembly has no run-time
// test: a module that holds them is built for SIMD128 as a whole and is
// loaded only where the browser validates it.
bool HasSse41() { return true; }
#else
bool HasSse41() { return __builtin_cpu_supports("sse4.1") != 0; }
#endif

}  // namespace

const RowLoops kSse41RowLoops = VectorRowLoops<Sse41Counting, MapPixels<false>, MapPixels<true>>("sse41", HasSse41);

}  // namespace vantrel
