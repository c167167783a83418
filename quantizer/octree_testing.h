// SPDX-License-Identifier: MIT
// The tests' way into the quantizer and the BMP passes; not installed. The
// sources read octreeTestSettings only where kTestSeams is true, which it is
// only in the tests' own build of the libraries (quantizer_testing and the
// layers above it, compiled with VANTREL_TEST_SEAMS): the shipped library and
// program neither define nor consult any of this, and allocate nodes without
// a budget. Everything declared here is defined in quantizer/octree_testing.cpp,
// part of that build alone.
#ifndef VANTREL_QUANTIZER_OCTREE_TESTING_H_
#define VANTREL_QUANTIZER_OCTREE_TESTING_H_

#include <cstdint>

namespace vantrel {

#if defined(VANTREL_TEST_SEAMS)
constexpr bool kTestSeams = true;
#else
constexpr bool kTestSeams = false;
#endif

// The lookup of a mapping pass: chosen by the image's size and leaf depth,
// or forced (a table only serves up to its depth; deeper trees take the memo
// whatever is asked).
enum class RowLookup { kChosen, kTable, kMemo };

// What the row passes did, counted while a test holds a record.
struct RowPathRecord {
  static constexpr int kMaxLoops = 8;             // loop variants, in the order of RowLoopsVariants()
  std::uint64_t countedPixels[kMaxLoops] = {};    // by each variant's counting loop
  std::uint64_t mappedPixels[kMaxLoops][2] = {};  // by each variant's mapping loop, [0] table, [1] memo
  int memoBits = 0;                               // the memo of the last lookup prepared with one: 2^memoBits words
  std::int64_t tablesMade = 0;                    // row tables allocated
  std::int64_t tablesFreed = 0;
};

struct OctreeTestSettings {
  const char* rowLoops = nullptr;  // the loop variant to run, by name; null: the best this processor runs
  RowLookup lookup = RowLookup::kChosen;
  std::int64_t nodeAllocationsLeft = -1;  // while >= 0, node allocations that may still succeed
  RowPathRecord* record = nullptr;
  bool referencePaths = false;  // BmpQuantizer runs both passes pixel by pixel through the hooks
};

// Read only under `if constexpr (kTestSeams)`: a discarded branch does not
// need its definition, so the shipped build has none.
extern OctreeTestSettings octreeTestSettings;

// Whether the loop variant of that name is built and runs on this processor.
bool RowLoopsRunHere(const char* name);
// The index of that variant in a RowPathRecord; -1 when it is not built.
int RowLoopsIndex(const char* name);

// Runs the row passes with the loops and lookup given, until destroyed.
// Requires: RowLoopsRunHere(loops).
class ScopedRowPath {
 public:
  ScopedRowPath(const char* loops, RowLookup lookup);
  ~ScopedRowPath();
  ScopedRowPath(const ScopedRowPath&) = delete;
  ScopedRowPath& operator=(const ScopedRowPath&) = delete;

 private:
  const char* savedLoops;
  RowLookup savedLookup;
};

// Lets `allowed` more node allocations succeed and fails the next, until
// destroyed.
class ScopedNodeBudget {
 public:
  explicit ScopedNodeBudget(std::int64_t allowed);
  ~ScopedNodeBudget();
  ScopedNodeBudget(const ScopedNodeBudget&) = delete;
  ScopedNodeBudget& operator=(const ScopedNodeBudget&) = delete;
  std::int64_t Left() const;

 private:
  std::int64_t saved;
};

// The per-pixel reference passes in BmpQuantizer, until destroyed.
class ScopedReferencePaths {
 public:
  ScopedReferencePaths();
  ~ScopedReferencePaths();
  ScopedReferencePaths(const ScopedReferencePaths&) = delete;
  ScopedReferencePaths& operator=(const ScopedReferencePaths&) = delete;

 private:
  bool saved;
};

// Whether the plain loops read a pixel with one wide load (a little-endian
// host without VANTREL_PORTABLE_ROWS), as the build says they should.
bool RowLoopsUseWideLoads();

// Counts into record what the row passes do, until destroyed.
class ScopedRowPathRecord {
 public:
  explicit ScopedRowPathRecord(RowPathRecord& record);
  ~ScopedRowPathRecord();
  ScopedRowPathRecord(const ScopedRowPathRecord&) = delete;
  ScopedRowPathRecord& operator=(const ScopedRowPathRecord&) = delete;

 private:
  RowPathRecord* saved;
};

}  // namespace vantrel

#endif  // VANTREL_QUANTIZER_OCTREE_TESTING_H_
