// SPDX-License-Identifier: MIT
// The inner loops of the row passes, the part that is written for a kind of
// processor: what a variant of them supplies, and the one place that picks
// the variant. Each variant is a file of its own (row_loops_plain.cpp for any
// host, row_loops_sse41.cpp and row_loops_avx2.cpp for x86-64 with SSE4.1 and
// with AVX2); adding one means its file, its line in RowLoopsVariants(), its
// lines in CMake and its processor flag in .ci/steps/16-row-paths.sh. Not
// installed.
#ifndef VANTREL_QUANTIZER_ROW_LOOPS_H_
#define VANTREL_QUANTIZER_ROW_LOOPS_H_

#include <cstddef>
#include <cstdint>

#include "quantizer/row_tables.h"

namespace vantrel {

// The loops' small helpers and lambdas must be inlined for their speed.
#if defined(__GNUC__)
#define VANTREL_ALWAYS_INLINE __attribute__((always_inline))
#define VANTREL_RARELY(condition) __builtin_expect(!!(condition), 0)
#else
#define VANTREL_ALWAYS_INLINE
#define VANTREL_RARELY(condition) (condition)
#endif

// Whether the plain loops may read a pixel with one 4-byte load: only where
// the host is little-endian, and not in a portable build, which puts the
// bytes together one by one as a big-endian host must.
#if !defined(VANTREL_PORTABLE_ROWS) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWideLoads = true;
#else
constexpr bool kWideLoads = false;
#endif

// Keeps lanes stored from a vector register in memory, so that each is one
// load when read back; left alone, the compiler takes each out of the
// register with an extraction instead, which costs more.
template <typename Lanes>
VANTREL_ALWAYS_INLINE inline void KeepInMemory(Lanes& lanes) {
#if defined(__GNUC__)
  __asm__("" : "+m"(lanes));
#else
  (void)lanes;
#endif
}

// The order and the leaf depth that a counting loop is compiled for.
template <ComponentOrder kOrderArg, int kDepthArg>
struct Compiled {
  static constexpr ComponentOrder kOrder = kOrderArg;
  static constexpr int kDepth = kDepthArg;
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
// loop takes its shifts and masks as constants.
template <typename Visit>
decltype(auto) WithOrderAndDepth(ComponentOrder order, int depth, Visit&& visit) {
  if (order == ComponentOrder::kBlueGreenRed) return WithDepth<ComponentOrder::kBlueGreenRed>(depth, visit);
  return WithDepth<ComponentOrder::kRedGreenBlue>(depth, visit);
}

// A counting loop: counts pixels [i, count) of a run whose keys at depth (0
// to 8) are valid in the build's slots, each in a bank (any will do: a flush
// adds them all), and lists the slots that had nothing pending; returns the
// first pixel whose key is not valid, or count.
using CountLoop = std::size_t (*)(RowPassTables& t, const std::uint8_t* pixels, std::size_t i, std::size_t count,
                                  ComponentOrder order, int depth);

// A variant's counting loop as RowLoops holds it: Counting::Count<C>, the
// loop compiled for one order and depth (see Compiled), picked for the run.
template <typename Counting>
std::size_t CountKnownBy(RowPassTables& t, const std::uint8_t* pixels, std::size_t i, std::size_t count,
                         ComponentOrder order, int depth) {
  return WithOrderAndDepth(
      order, depth, [&](auto compiled) { return Counting::template Count<decltype(compiled)>(t, pixels, i, count); });
}

// The state of a mapping loop, copied from the tables into locals of its own
// so that the index stores (which may alias anything) force no reloads.
struct MapTables {
  KeyForm form;
  const std::uint32_t* table;
  const std::uint64_t* memo;
  int memoBits;
  const std::uint16_t* squares;
  const double* roots;
  int rootsEnd;  // every squared distance below it has its root
};

// Where a mapping loop stopped before pixel x, when it did not reach the
// run's end: the pixel's key is not in the memo, or its squared distance
// (sum) has no root in the table yet. Nothing of pixel x is stored.
struct MapStop {
  std::size_t x;
  bool unknownKey;
  int sum;
};

// A mapping loop: the indexes of pixels [x, count) and their errors added to
// largest (the largest squared distance) and errors in pixel order, until
// count or the first pixel that needs the slow path.
using MapLoop = MapStop (*)(const MapTables& tables, const std::uint8_t* pixels, std::size_t x, std::size_t count,
                            std::uint8_t* indexes, int& largest, double& errors);

// The memo's word for key and entry; 0 is never one, so a zeroed memo is
// empty.
inline std::uint64_t MemoWord(std::uint32_t key, std::uint32_t entry) { return std::uint64_t{key + 1} << 32 | entry; }

// The entry of a pixel's key: false when the memo does not hold it.
template <bool kMemo>
inline bool Lookup(const MapTables& m, std::uint32_t key, std::uint32_t& entry) {
  if constexpr (kMemo) {
    const std::uint64_t word = m.memo[HashBits(key, m.memoBits)];
    entry = static_cast<std::uint32_t>(word);
    return word >> 32 == key + 1;
  } else {
    entry = m.table[key];
    return true;
  }
}

// The plain loops that other variants leave the ends of runs and rare pixels
// to, the squared distances computed (their lookup fills no table of them).
std::size_t CountKnownPixelsPlain(RowPassTables& t, const std::uint8_t* pixels, std::size_t i, std::size_t count,
                                  ComponentOrder order, int depth);
template <bool kMemo>
MapStop MapPixelsPlain(const MapTables& tables, const std::uint8_t* pixels, std::size_t x, std::size_t count,
                       std::uint8_t* indexes, int& largest, double& errors);

// One variant of the loops.
struct RowLoops {
  const char* name;
  bool (*runsHere)();  // the processor has what the loops need
  CountLoop countKnown;
  MapLoop mapTable;
  MapLoop mapMemo;
  bool readsSquares;  // the mapping loops read RowPassTables::squares, which the lookup then fills
};

// The loops of a vector variant, whose lookup fills no table of squared
// differences.
template <typename Counting, MapLoop kMapTable, MapLoop kMapMemo>
constexpr RowLoops VectorRowLoops(const char* name, bool (*runsHere)()) {
  return RowLoops{name, runsHere, CountKnownBy<Counting>, kMapTable, kMapMemo, /*readsSquares=*/false};
}

extern const RowLoops kPlainRowLoops;
extern const RowLoops kSse41RowLoops;
extern const RowLoops kAvx2RowLoops;

// The variants built here, best first, with their number.
const RowLoops* const* RowLoopsVariants(int& count);

// The loops the passes run: the best variant that this processor runs, or
// the one a test asked for.
const RowLoops& ChooseRowLoops();

// Where the variant stands in RowLoopsVariants(), for the tests' record.
int RowLoopsIndex(const RowLoops& loops);

}  // namespace vantrel

#endif  // VANTREL_QUANTIZER_ROW_LOOPS_H_
