// SPDX-License-Identifier: MIT
// Linked into the tests' builds of the program that run one loop variant and
// one lookup of the row passes, VANTREL_FORCED_LOOPS and VANTREL_FORCED_LOOKUP
// as each build is compiled: forces them before main runs, and at exit logs
// what ran (tests/support/row_path_log.h).
#include "quantizer/octree_testing.h"
#include "tests/support/row_path_log.h"

using vantrel::RowLookup;
using vantrel::RowPathRecord;
using vantrel::ScopedRowPath;
using vantrel::ScopedRowPathRecord;

namespace {

struct ForcedRowPath {
  RowPathRecord record;
  ScopedRowPathRecord recording{record};
  ScopedRowPath forced{VANTREL_FORCED_LOOPS, RowLookup::VANTREL_FORCED_LOOKUP};
  ~ForcedRowPath() { AppendRowPathLog(VANTREL_FORCED_NAME, record); }
};

ForcedRowPath forcedRowPath;

}  // namespace
