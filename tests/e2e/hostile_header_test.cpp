// SPDX-License-Identifier: MIT
// Headers that announce huge or awkward sizes: each run either converts
// correctly or fails with its own message, and neither the time nor the memory
// it takes grows with what the header merely claims. Widths and heights just
// around the points where 16-bit arithmetic would wrap (21,844 pixels make a
// 65,532-byte row; 32,767 and 65,536) are converted for real, and so are the
// widest rows a header may state.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

using vantrel::RgbTriple;

namespace {

using namespace e2e;

// The converter with the names typed, under a CPU time limit so that a hang
// ends as a killed child rather than a stuck test, and with addressSpaceBytes
// as its limit of address space, when it is given.
RunResult RunMeasured(const std::string& typed, long addressSpaceBytes = -1) {
  RunOptions options;
  options.cpuSeconds = 120;
  options.addressSpaceBytes = addressSpaceBytes;
  return RunVantrel(typed, options);
}

// The bound the README promises for every input. AddressSanitizer's shadow
// and its quarantine of freed memory come on top.
#if defined(VANTREL_UNDER_ASAN)
constexpr long kRssBoundKiB = 32 * 1024;
#else
constexpr long kRssBoundKiB = 16 * 1024;
#endif

// A 24-bit file whose header claims width x height but which holds only
// `dataBytes` bytes of pixel data.
Bytes ClaimingHeader(std::int32_t width, std::int32_t height, std::size_t dataBytes) {
  Bytes file = MakeBmp24(1, 1, Gradient);
  file.resize(54 + dataBytes, 0x5A);
  SetLe32(file, 18, static_cast<std::uint32_t>(width));
  SetLe32(file, 22, static_cast<std::uint32_t>(height));
  return file;
}

TEST(HostileHeader, ClaimsBeyondTheFileFailWithTheirMessageInBoundedMemory) {
  struct Case {
    const char* label;
    std::int32_t width;
    std::int32_t height;
    const char* message;
  };
  const Case cases[] = {
      {"70,000 x 70,000", 70000, 70000, "file %s image too large"},
      {"70,000 x 70,000 top-down", 70000, -70000, "file %s image too large"},
      {"the most rows a height can give", 1, INT32_MIN, "file %s image too large"},
      // 1078 + 65,536 x 65,535 = 4,294,902,838 bytes: the largest output that fits.
      {"largest accepted size, 65,536 x 65,535", 65536, 65535, "could not read from file %s"},
      {"one row more than fits", 65536, 65536, "file %s image too large"},
      {"widest accepted row, 2^31 - 1 pixels", INT32_MAX, 1, "could not read from file %s"},
      {"a width that wraps to 0 in 16 bits", 65536, 3, "could not read from file %s"},
      {"a width that wraps to a row of 0 bytes in 16 bits", 21845, 3, "could not read from file %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const Bytes file = ClaimingHeader(c.width, c.height, 100);
    const std::string input = dir.Write("in.bmp", file);
    const RunResult r = RunMeasured(Typed(input, dir.Path("out.bmp")));
    EXPECT_EQ(0, r.signal) << "killed: a hang or a crash";
    EXPECT_EQ(2, r.exitStatus);
    EXPECT_NE(std::string::npos, r.err.find(ErrorLine(c.message, input))) << r.err;
    EXPECT_EQ(1, ErrorLines(r.err)) << r.err;
    EXPECT_EQ((std::vector<std::string>{"in.bmp"}), dir.List());
    EXPECT_LT(r.peakRssKiB, kRssBoundKiB);
  }
}

// The widest rows, over sparse files that hold them as zeros: the whole
// conversion runs, a row of gigabytes included, and the memory it takes does
// not grow with the width. The output goes to /dev/null, sparing the disk.
// Resident memory alone would not show a row buffer of the whole width, whose
// pages calloc leaves untouched beyond the piece read into it: the address
// space is limited too, to twice the 16 MiB bound, far below a row of 300 MB
// (AddressSanitizer reserves far more for itself, so not beneath it).
TEST(HostileHeader, WidestRowsConvertInBoundedMemory) {
  struct Case {
    const char* label;
    std::int32_t width;
    bool slow;  // some 20 seconds; many minutes under the sanitizers
  };
  const Case cases[] = {{"100,000,000 x 1", 100000000, false}, {"2^31 - 1 x 1, the widest row", INT32_MAX, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
#if defined(VANTREL_UNDER_ASAN)
    if (c.slow) continue;
#endif
    TempDir dir;
    const std::string input = dir.Write("in.bmp", ClaimingHeader(c.width, 1, 0));
    ASSERT_EQ(0, truncate(input.c_str(), static_cast<off_t>(54 + InputRowBytes(static_cast<std::uint64_t>(c.width)))));
#if defined(VANTREL_UNDER_ASAN)
    const long addressSpace = -1;
#else
    const long addressSpace = 2 * kRssBoundKiB * 1024;
#endif
    const RunResult r = RunMeasured(Typed(input, "/dev/null"), addressSpace);
    EXPECT_EQ(0, r.signal) << "killed: a hang or a crash";
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(SuccessErr(), r.err);
    EXPECT_NE(std::string::npos, r.out.find(Statistics(1, "0.00", "0.00"))) << r.out;
    EXPECT_GT(r.peakRssKiB, 0) << "the memory was not measured";
    EXPECT_LT(r.peakRssKiB, kRssBoundKiB);
  }
}

// Colors that vary along the row and down the columns, at most 200 of them,
// so that the exact output is known without a reduction; a row read from the
// wrong place shows in its indexes.
RgbTriple Stripes(int x, int y) {
  const int k = (x * 7 + y * 3) % 200;
  return RgbTriple{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                   static_cast<std::uint8_t>((k * 3) & 255)};
}

TEST(HostileHeader, SizesAroundSixteenBitLimitsConvertExactly) {
  struct Case {
    int width;
    int height;
  };
  const Case cases[] = {{21843, 3}, {21844, 3}, {21845, 3}, {65535, 2}, {65536, 2},
                        {65537, 2}, {1, 32767}, {1, 32768}, {1, 65538}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TempDir dir;
    const Bytes file = MakeBmp24(c.width, c.height, Stripes);
    const std::string input = dir.Write("in.bmp", file);
    const RunResult r = RunMeasured(Typed(input, dir.Path("out.bmp")));
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(SuccessErr(), r.err);
    int colors = 0;
    const Bytes expected = ExpectedUnreducedOutput(file, &colors);
    EXPECT_TRUE(SameBytes(expected, ReadFileBytes(dir.Path("out.bmp"))));
    EXPECT_NE(std::string::npos, r.out.find(Statistics(colors, "0.00", "0.00"))) << r.out;
    EXPECT_GT(r.peakRssKiB, 0) << "the memory was not measured";
    EXPECT_LT(r.peakRssKiB, kRssBoundKiB);
  }
}

}  // namespace
