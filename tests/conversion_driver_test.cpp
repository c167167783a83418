// SPDX-License-Identifier: MIT
// Run's clean-up as seen while the quantizer still lives: whatever the
// outcome, both files are closed, and the output of a failed run is gone,
// when Run returns, not only once the object is destroyed.
#include <dirent.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp/bmp_quantizer.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(ConversionDriver, RunClosesBothFilesAndRemovesAFailedOutputBeforeItReturns) {
  struct Case {
    const char* label;
    Bytes input;
    int status;
    std::vector<std::string> left;
  };
  const Bytes image = MakeBmp24(5, 3, Gradient);
  Bytes eightBit = image;
  SetLe16(eightBit, 28, 8);
  const Case cases[] = {
      {"converted", image, 1, {"in.bmp", "out.bmp"}},
      {"refused at its header", eightBit, 0, {"in.bmp"}},
      {"cut short in the pixels", Cut(image, image.size() - 5), 0, {"in.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string input = dir.Write("in.bmp", c.input);
    const int before = OpenDescriptors();
    ASSERT_GT(before, 0);
    BmpQuantizer quantizer;
    EXPECT_EQ(c.status, quantizer.Run(input, dir.Path("out.bmp")));
    EXPECT_EQ(before, OpenDescriptors()) << "a file is still open";
    EXPECT_EQ(c.left, dir.List());
  }
}

}  // namespace
