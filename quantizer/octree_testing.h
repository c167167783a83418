// SPDX-License-Identifier: MIT
// The tests' way into the quantizer; not installed. The library only reads
// octreeTestSettings, whose defaults are what a program gets; the classes
// that change it are defined in quantizer/octree_testing.cpp, the library
// quantizer_testing, which only the tests and their builds of the program
// link.
#ifndef VANTREL_QUANTIZER_OCTREE_TESTING_H_
#define VANTREL_QUANTIZER_OCTREE_TESTING_H_

#include <cstdint>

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
};

extern OctreeTestSettings octreeTestSettings;

// From here on, quantizer_testing only.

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

#endif  // VANTREL_QUANTIZER_OCTREE_TESTING_H_
