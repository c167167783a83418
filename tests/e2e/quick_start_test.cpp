// SPDX-License-Identifier: MIT
// The README's first command: the project's own sample image, converted,
// and converted again.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace e2e;

void ConvertSample(const std::vector<std::string>& sampleArguments, int width, int height) {
  TempDir dir;
  RunOptions options;
  options.workingDirectory = dir.path();
  options.arguments = sampleArguments;
  const RunResult made = RunProgram(VANTREL_MAKE_SAMPLE, "", options);
  ASSERT_EQ(0, made.exitStatus) << made.err;
  const Bytes sample = ReadFileBytes(dir.Path("sample.bmp"));
  ASSERT_EQ(54 + (3u * static_cast<unsigned>(width) + 3) / 4 * 4 * static_cast<unsigned>(height), sample.size());

  // As the README gives it, twice: the second run replaces the first's
  // 8-bit result.
  options.arguments = {"sample.bmp", "sample-8bit.bmp"};
  const RunResult first = RunProgram(VANTREL_BINARY, "", options);
  EXPECT_EQ(0, first.exitStatus) << first.err;
  const RunResult r = RunProgram(VANTREL_BINARY, "", options);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_EQ(first.out, r.out);
  EXPECT_EQ(SuccessErr(), r.err);
  std::smatch found;
  ASSERT_TRUE(
      std::regex_match(r.out, found,
                       std::regex("[\\s\\S]*\nNumber of quantized colors = ([0-9]+)\nMaximum quantization error = "
                                  "[0-9]+\\.[0-9][0-9]\nAverage quantization error = [0-9]+\\.[0-9][0-9]\n")))
      << r.out;
  // A photo-like picture has far more than 236 colors: the tree was reduced.
  EXPECT_GT(std::stoi(found[1]), 200);
  EXPECT_LE(std::stoi(found[1]), 236);
  const Bytes out = ReadFileBytes(dir.Path("sample-8bit.bmp"));
  const std::size_t outRow = (static_cast<std::size_t>(width) + 3) / 4 * 4;
  EXPECT_EQ(1078 + outRow * static_cast<std::size_t>(height), out.size());
  EXPECT_EQ(out.size(), Le32(out, 2));
  EXPECT_EQ(std::to_string(Le32(out, 50)), found[1].str());
}

TEST(QuickStart, DefaultSampleConverts) { ConvertSample({"sample.bmp"}, 640, 480); }

// Unlike 640, width 333 needs row padding in both files: one byte at 24 bits, three at 8 bits.
TEST(QuickStart, SampleOfOddSizeConverts) { ConvertSample({"sample.bmp", "333", "77", "5"}, 333, 77); }

}  // namespace
