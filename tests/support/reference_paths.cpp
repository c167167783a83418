// SPDX-License-Identifier: MIT
// Linked into vantrel_reference, the tests' build of the program that runs
// both passes pixel by pixel through the hooks: switches BmpQuantizer to
// them before main runs.
#include "quantizer/octree_testing.h"

using vantrel::ScopedReferencePaths;

namespace {

const ScopedReferencePaths referencePaths;

}  // namespace
