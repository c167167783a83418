// SPDX-License-Identifier: MIT
// What the tests change in the quantizer and the BMP passes: part of the
// tests' own build of the libraries only, never of the shipped ones.
#include "quantizer/octree_testing.h"

#include <cstring>

#include "quantizer/row_loops.h"

namespace vantrel {

namespace {

// Matches the whole name, case included, and gives null when no variant has it, so callers must
// test the result.
const RowLoops* VariantNamed(const char* name) {
  int count = 0;
  const RowLoops* const* variants = RowLoopsVariants(count);
  for (int i = 0; i < count; ++i)
    if (std::strcmp(variants[i]->name, name) == 0) return variants[i];
  return nullptr;
}

}  // namespace

OctreeTestSettings octreeTestSettings;

bool RowLoopsUseWideLoads() { return kWideLoads; }

// An unknown name gives false; the null test has to come first, as runsHere is called through the
// pointer.
bool RowLoopsRunHere(const char* name) {
  const RowLoops* loops = VariantNamed(name);
  return loops != nullptr && loops->runsHere();
}

// The call below passes a RowLoops, not a name, so it picks the other overload and does not
// recurse.
int RowLoopsIndex(const char* name) {
  const RowLoops* loops = VariantNamed(name);
  return loops == nullptr ? -1 : RowLoopsIndex(*loops);
}

// The old settings are saved before the body overwrites them, so scopes can nest if they end in
// reverse order.
ScopedRowPath::ScopedRowPath(const char* loops, RowLookup lookup)
    : savedLoops(octreeTestSettings.rowLoops), savedLookup(octreeTestSettings.lookup) {
  octreeTestSettings.rowLoops = loops;
  octreeTestSettings.lookup = lookup;
}

ScopedRowPath::~ScopedRowPath() {
  octreeTestSettings.rowLoops = savedLoops;
  octreeTestSettings.lookup = savedLookup;
}

// Replaces an outer budget instead of adding to it: with 10 left outside and 3 allowed here, the
// destructor brings back 10, whatever was used inside.
ScopedNodeBudget::ScopedNodeBudget(std::int64_t allowed) : saved(octreeTestSettings.nodeAllocationsLeft) {
  octreeTestSettings.nodeAllocationsLeft = allowed;
}

ScopedNodeBudget::~ScopedNodeBudget() { octreeTestSettings.nodeAllocationsLeft = saved; }

// Reads the shared setting, so an outer budget asked while an inner one is alive reports the inner
// count.
std::int64_t ScopedNodeBudget::Left() const { return octreeTestSettings.nodeAllocationsLeft; }

ScopedReferencePaths::ScopedReferencePaths() : saved(octreeTestSettings.referencePaths) {
  octreeTestSettings.referencePaths = true;
}

// Restores the saved value rather than false, so an inner scope's end leaves an outer one in
// force.
ScopedReferencePaths::~ScopedReferencePaths() { octreeTestSettings.referencePaths = saved; }

// Keeps only the address, so the record must outlive this scope.
ScopedRowPathRecord::ScopedRowPathRecord(RowPathRecord& record) : saved(octreeTestSettings.record) {
  octreeTestSettings.record = &record;
}

ScopedRowPathRecord::~ScopedRowPathRecord() { octreeTestSettings.record = saved; }

}  // namespace vantrel
