// SPDX-License-Identifier: MIT
// The line that proves which row loops and lookup ran: appended, when the
// environment names a file in VANTREL_ROW_PATH_LOG, by the tests' builds of
// the program and by the row tests, and read by the CI stage that forces
// each path. One line a run:
//   WHO: plain counted 0 table 0 memo 0; sse41 counted 1200 table 0 memo 1200
// counted: pixels that the variant's counting loop added in the build;
// table and memo: pixels that its mapping loop looked up with each.
#ifndef VANTREL_TESTS_SUPPORT_ROW_PATH_LOG_H_
#define VANTREL_TESTS_SUPPORT_ROW_PATH_LOG_H_

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quantizer/octree_testing.h"
#include "quantizer/row_loops.h"

inline void AppendRowPathLog(const std::string& who, const vantrel::RowPathRecord& record) {
  const char* name = std::getenv("VANTREL_ROW_PATH_LOG");
  if (name == nullptr) return;
  std::string line = who + ":";
  int count = 0;
  const vantrel::RowLoops* const* variants = vantrel::RowLoopsVariants(count);
  for (int i = 0; i < count; ++i) {
    const auto number = [](std::uint64_t n) { return std::to_string(n); };
    line += std::string(i == 0 ? " " : "; ") + variants[i]->name + " counted " + number(record.countedPixels[i]) +
            " table " + number(record.mappedPixels[i][0]) + " memo " + number(record.mappedPixels[i][1]);
  }
  // One write of the whole line, so that the lines of runs at once do not mix.
  line += "\n";
  if (std::FILE* log = std::fopen(name, "a")) {
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
  }
}

#endif  // VANTREL_TESTS_SUPPORT_ROW_PATH_LOG_H_
