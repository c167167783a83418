// SPDX-License-Identifier: MIT
// Run's clean-up as seen while the quantizer still lives: whatever the
// outcome, both files are closed, the output of a failed run is gone and no
// name of the caller's is kept, when Run returns, not only once the object
// is destroyed; the geometry it took from the files stays for a look.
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

// The driver's fields, as a subclass sees them.
class SeenQuantizer : public BmpQuantizer {
 public:
  using BmpQuantizer::height;
  using BmpQuantizer::inputName;
  using BmpQuantizer::inputRowBytes;
  using BmpQuantizer::outputName;
  using BmpQuantizer::outputRowBytes;
  using BmpQuantizer::pixelDataOffset;
  using BmpQuantizer::width;
};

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
    SeenQuantizer quantizer;
    EXPECT_EQ(c.status, quantizer.Run(input, dir.Path("out.bmp")));
    EXPECT_EQ(before, OpenDescriptors()) << "a file is still open";
    EXPECT_EQ(c.left, dir.List());
    EXPECT_EQ(nullptr, quantizer.inputName);
    EXPECT_EQ(nullptr, quantizer.outputName);
    if (c.status == 1) {
      EXPECT_EQ(5, quantizer.width);
      EXPECT_EQ(3, quantizer.height);
      EXPECT_EQ(16u, quantizer.inputRowBytes);
      EXPECT_EQ(8u, quantizer.outputRowBytes);
      EXPECT_EQ(54u, quantizer.pixelDataOffset);
    }
  }
}

}  // namespace
