// SPDX-License-Identifier: MIT
#include "quantizer/row_loops.h"

#include <cstring>

#include "quantizer/octree_testing.h"

namespace vantrel {

// Holds the compiled-in loop variants in one static list, which both the choice and the index
// search walk, so its order sets the preference and also the place of each variant's counts in a
// test's record.
const RowLoops* const* RowLoopsVariants(int& count) {
  static const RowLoops* const kVariants[] = {
#if defined(VANTREL_AVX2_ROW_LOOPS)
    &kAvx2RowLoops,
#endif
#if defined(VANTREL_SSE41_ROW_LOOPS)
    &kSse41RowLoops,
#endif
    &kPlainRowLoops,
  };
  count = static_cast<int>(sizeof kVariants / sizeof kVariants[0]);
  return kVariants;
}

const RowLoops& ChooseRowLoops() {
  int count = 0;
  const RowLoops* const* variants = RowLoopsVariants(count);
  if constexpr (kTestSeams) {
    const char* forced = octreeTestSettings.rowLoops;
    // A forced name that is not built, or that this processor cannot run, falls through to the
    // usual choice below.
    for (int i = 0; forced != nullptr && i < count; ++i)
      if (std::strcmp(variants[i]->name, forced) == 0 && variants[i]->runsHere()) return *variants[i];
  }
  for (int i = 0; i < count; ++i)
    if (variants[i]->runsHere()) return *variants[i];
  return kPlainRowLoops;  // listed last, it runs anywhere
}

int RowLoopsIndex(const RowLoops& loops) {
  int count = 0;
  const RowLoops* const* variants = RowLoopsVariants(count);
  // Matches by address, not by name, so a copy of a listed variant gives -1.
  for (int i = 0; i < count; ++i)
    if (variants[i] == &loops) return i;
  return -1;
}

}  // namespace vantrel
