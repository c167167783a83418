// SPDX-License-Identifier: MIT
// The row loops on AVX2, eight pixels to a round, for x86-64 processors that
// have it. Only the functions marked VANTREL_AVX2 use its instructions, so
// that the rest of the program still runs on any x86-64; the passes take
// these loops only where runsHere says the processor has them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "quantizer/row_loops.h"

namespace vantrel {

#define VANTREL_AVX2 __attribute__((target("avx2")))

namespace {

// Eight pixels of three bytes to eight 32-bit lanes, the fourth byte zero:
// the first four in the low half, the next four in the high half.
VANTREL_AVX2 inline __m256i Spread(const std::uint8_t* p) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i bytes =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
  return _mm256_shuffle_epi8(bytes, spread);
}

// HashBits in each lane.
VANTREL_AVX2 inline __m256i HashLanes(__m256i keys, int bits) {
  return _mm256_srli_epi32(_mm256_mullo_epi32(keys, _mm256_set1_epi32(static_cast<int>(kHashMultiplier))), 32 - bits);
}

VANTREL_AVX2 inline bool AllLanes(__m256i mask) { return _mm256_movemask_epi8(mask) == -1; }

// The four 32-bit fields of eight lanes of bytes, each summed over the lanes.
VANTREL_AVX2 inline __m128i FieldTotals(__m256i lanes) {
  const __m256i pairs = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(lanes)),
                                         _mm256_cvtepu8_epi16(_mm256_extracti128_si256(lanes, 1)));
  const __m128i fours = _mm_add_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  return _mm_cvtepu16_epi32(_mm_add_epi16(fours, _mm_srli_si128(fours, 8)));
}

// A pixel's fields, from its lane.
VANTREL_AVX2 inline __m128i OneField(std::uint32_t lane) {
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(lane)));
}

// The low and the high halves of eight 64-bit words, four in each of low and
// high, in the words' order.
VANTREL_AVX2 inline __m256i Halves(__m256i low, __m256i high, int which) {
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256 l = _mm256_castsi256_ps(low), h = _mm256_castsi256_ps(high);
  return _mm256_permutevar8x32_epi32(_mm256_castps_si256(which == 0 ? _mm256_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))
                                                                    : _mm256_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))),
                                     order);
}
VANTREL_AVX2 inline __m256i Evens(__m256i low, __m256i high) { return Halves(low, high, 0); }
VANTREL_AVX2 inline __m256i Odds(__m256i low, __m256i high) { return Halves(low, high, 1); }

VANTREL_AVX2 inline void AddTo(PendingSums& bank, __m128i fields) {
  __m128i* const sums = reinterpret_cast<__m128i*>(&bank);
  _mm_store_si128(sums, _mm_add_epi32(_mm_load_si128(sums), fields));
}

// Their keys and slots in vector registers. A round of eight pixels of one
// key, common where colors change slowly, adds their totals once, to the
// banks in turn, so that a long run makes no chain of additions to one place.
// In other rounds the lanes are left in the registers for the compiler to
// take out one by one: here that measured faster than reading them back from
// memory, unlike in the mapping loop. The run's last pixels, and a round
// after its first unknown key, are left to the plain loop.
struct Avx2Counting {
  template <typename C>
  VANTREL_AVX2 static std::size_t Count(RowPassTables& t, const std::uint8_t* pixels, std::size_t i,
                                        std::size_t count) {
    const std::uint32_t cleanBase = t.generation << RowPassTables::kGenerationShift;
    const std::uint32_t tagBase = cleanBase | RowPassTables::kDirty;
    std::uint32_t dirtySlotCount = t.dirtySlotCount;
    const __m256i keyMask = _mm256_set1_epi32(static_cast<int>(BuildKeyMask(C::kDepth)));
    const __m256i tags = _mm256_set1_epi32(static_cast<int>(tagBase));
    const __m256i countOne = _mm256_set1_epi32(1 << 24);
    // The slot of a known key of that tag.
    const auto known = [&](std::uint32_t slot, std::uint32_t wanted) VANTREL_AVX2 VANTREL_ALWAYS_INLINE {
      const BuildSlot* entry = &t.slots[slot];
      if (VANTREL_RARELY(entry->tag != wanted))
        entry = KnownSlot(t, slot, wanted & RowPassTables::kKeyBits, cleanBase, dirtySlotCount);
      return entry;
    };
    std::size_t runBank = 0;
    // The two 16-byte loads at pixel i stay within the run while i + 10 <= count.
    for (; i + 10 <= count; i += 8) {
      const __m256i lanes = Spread(pixels + 3 * i);
      const __m256i keys = _mm256_and_si256(lanes, keyMask);
      const __m256i wantedTags = _mm256_or_si256(keys, tags);
      // The pixels' bytes with a count of 1 in the fourth: one lane each.
      const __m256i counted = _mm256_or_si256(lanes, countOne);
      if (AllLanes(_mm256_cmpeq_epi32(keys, _mm256_permutevar8x32_epi32(keys, _mm256_setzero_si256())))) {
        const auto key = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(keys));
        const BuildSlot* entry = known(BuildSlotOf(key), tagBase | key);
        if (entry == nullptr) break;
        AddTo(t.pending[entry->record][runBank], FieldTotals(counted));
        runBank = (runBank + 1) % RowPassTables::kBanks;
        continue;
      }
      const __m256i slots = HashLanes(keys, RowPassTables::kSlotBits);
      alignas(32) std::uint32_t fields[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(fields), counted);
      alignas(32) std::uint32_t slot[8], wanted[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(slot), slots);
      _mm256_store_si256(reinterpret_cast<__m256i*>(wanted), wantedTags);
      // The pixels before an unknown one are counted; the rest of the round
      // goes to the plain loop.
      std::size_t j = 0;
      for (; j < 8; ++j) {
        const BuildSlot* entry = known(slot[j], wanted[j]);
        if (entry == nullptr) break;
        AddTo(t.pending[entry->record][j % RowPassTables::kBanks], OneField(fields[j]));
      }
      if (j < 8) {
        i += j;
        break;
      }
    }
    t.dirtySlotCount = dirtySlotCount;
    return CountKnownPixelsPlain(t, pixels, i, count, C::kOrder, C::kDepth);
  }
};

VANTREL_AVX2 inline int LargestLane(__m256i lanes) {
  __m128i half = _mm_max_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  half = _mm_max_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
  half = _mm_max_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(half);
}

// The entries of eight keys, and whether the memo holds each (Lookup).
template <bool kMemo>
VANTREL_AVX2 inline __m256i Entries(const MapTables& m, __m256i keys, bool& known) {
  if constexpr (kMemo) {
    alignas(32) std::uint32_t slot[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(slot), HashLanes(keys, m.memoBits));
    KeepInMemory(slot);
    const auto word = [&m, &slot](int j) VANTREL_AVX2 VANTREL_ALWAYS_INLINE {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m.memo + slot[j]));
    };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(word(0), word(1))),
                                                _mm_unpacklo_epi64(word(2), word(3)), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(word(4), word(5))),
                                                 _mm_unpacklo_epi64(word(6), word(7)), 1);
    // The entries are the words' low halves, the keys held their high ones.
    const __m256i entries = Evens(low, high), held = Odds(low, high);
    known = AllLanes(_mm256_cmpeq_epi32(held, _mm256_add_epi32(keys, _mm256_set1_epi32(1))));
    return entries;
  } else {
    known = true;
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(m.table), keys, 4);
  }
}

// Their keys, palette colors and squared distances in vector registers, the
// squared distances stored once for the loads of their roots, and the errors
// added one at a time in pixel order. A round that meets a pixel for the slow
// path is left to the plain loop, which stops at that pixel.
template <bool kMemo>
VANTREL_AVX2 MapStop MapPixels(const MapTables& tables, const std::uint8_t* p, std::size_t x, std::size_t count,
                               std::uint8_t* indexes, int& largest, double& errors) {
  const MapTables m = tables;  // a copy that no index store can alias
  const int depth = m.form.depth;
  const __m128i shift = _mm_cvtsi32_si128(8 - depth);
  const __m256i topBits = _mm256_set1_epi32(static_cast<int>(((1u << depth) - 1) * 0x010101u));
  // byte0 + byte1 * 2^depth in the low 16 bits of a lane, byte2 in the high,
  // then the two put together: KeyForm::OfPixel.
  const __m256i pairWeights = _mm256_set1_epi32(static_cast<int>(0x00010000u | (1u << depth) << 8 | 1u));
  const __m256i halfWeights = _mm256_set1_epi32(static_cast<int>(1u << (2 * depth) << 16 | 1u));
  // The index bytes of each half to its low four, then the halves together.
  const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i halvesTogether = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
  const __m256i evenBytes = _mm256_set1_epi16(0xFF);
  const __m256i rootsEnd = _mm256_set1_epi32(m.rootsEnd);
  __m256i largestSums = _mm256_set1_epi32(largest);
  double errorSum = errors;
  // The errors of a round are added while the next round is worked out, so
  // that the chain of additions has its inputs long before it needs them;
  // any other way out of the loop adds them first.
  __m256i heldSums = _mm256_setzero_si256();
  bool held = false;
  const auto addHeld = [&]() VANTREL_AVX2 VANTREL_ALWAYS_INLINE {
    if (!held) return;
    alignas(32) std::uint32_t sum[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sum), heldSums);
    KeepInMemory(sum);
    for (int j = 0; j < 8; ++j) errorSum += m.roots[sum[j]];
    held = false;
  };
  MapStop stop{count, false, 0};
  // The two 16-byte loads at pixel x stay within the run while x + 10 <= count.
  while (x + 10 <= count) {
    const __m256i pixels = Spread(p + 3 * x);
    const __m256i tops = _mm256_and_si256(_mm256_srl_epi32(pixels, shift), topBits);
    // The memo's keys as they are (KeyForm::MemoKeyOf); the table's side by
    // side (up to kTableDepth, where 2^depth fits a signed byte).
    const __m256i keys = kMemo ? tops : _mm256_madd_epi16(_mm256_maddubs_epi16(tops, pairWeights), halfWeights);
    bool known;
    const __m256i entries = Entries<kMemo>(m, keys, known);
    // The squared distances (SquaredDistance) from the bytes' absolute
    // differences: bytes 0 and 2 in one multiply-add, byte 1 in the other.
    const __m256i colors = _mm256_srli_epi32(entries, 8);
    const __m256i differences = _mm256_sub_epi8(_mm256_max_epu8(pixels, colors), _mm256_min_epu8(pixels, colors));
    const __m256i even = _mm256_and_si256(differences, evenBytes);
    const __m256i odd = _mm256_srli_epi16(differences, 8);
    const __m256i sums = _mm256_add_epi32(_mm256_madd_epi16(even, even), _mm256_madd_epi16(odd, odd));
    if (VANTREL_RARELY(!known || !AllLanes(_mm256_cmpgt_epi32(rootsEnd, sums)))) {
      addHeld();
      // Copies, so that the loop's own sum never has its address taken.
      int largestSum = LargestLane(largestSums);
      double sum = errorSum;
      // The caller's tables, not the copy: so that the copy's address stays
      // unknown to the call and its pointers stay in registers.
      stop = MapPixelsPlain<kMemo>(tables, p, x, x + 8, indexes, largestSum, sum);
      errorSum = sum;
      largestSums = _mm256_set1_epi32(largestSum);
      if (stop.x < x + 8) break;
      stop = MapStop{count, false, 0};
      x += 8;
      continue;
    }
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(entries, lowBytes), halvesTogether);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(indexes + x), _mm256_castsi256_si128(packed));
    largestSums = _mm256_max_epi32(largestSums, sums);
    addHeld();
    heldSums = sums;
    held = true;
    x += 8;
  }
  addHeld();
  largest = LargestLane(largestSums);
  errors = errorSum;
  if (stop.x < count) return stop;
  return MapPixelsPlain<kMemo>(tables, p, x, count, indexes, largest, errors);
}

bool HasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

}  // namespace

const RowLoops kAvx2RowLoops = VectorRowLoops<Avx2Counting, MapPixels<false>, MapPixels<true>>("avx2", HasAvx2);

}  // namespace vantrel
