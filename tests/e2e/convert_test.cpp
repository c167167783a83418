// SPDX-License-Identifier: MIT
// Successful conversions through the real binary: the output byte for byte,
// the statistics, the whole console transcript, and how the output file takes
// its name (replacing a file, through a link, with which mode).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

using vantrel::ErrorStatistics;
using vantrel::ImageView;
using vantrel::QuantizedPalette;
using vantrel::QuantizeImage;
using vantrel::RgbTriple;

namespace {

using namespace e2e;

// The first of Convert's two runs, the one with separate streams, fills both fields. The
// statistics stay empty when stdout is no longer than the banner and the prompts.
struct Converted {
  Bytes output;
  std::string statistics;
};

// Converts twice, streams apart and then in one pipe, and checks what every
// successful run shows: exit 0, the progress lines, the transcript in order,
// the same output both times, the input untouched and nothing else left.
// The heap is dirty: glibc fills every fresh block with a non-zero byte, so
// that a buffer the program never clears (row pad bytes, say) shows.
Converted Convert(const TempDir& dir, const Bytes& input, const std::string& inputName = "in.bmp",
                  const std::string& outputName = "out.bmp") {
  // The input goes in before the directory is listed, so the expected names hold it along with
  // whatever the caller prepared, such as an older output file or a link.
  dir.Write(inputName, input);
  std::vector<std::string> expectedNames = dir.List();
  // A plain output name is added to the expected names. If the caller already created it, it is
  // now there twice. std::unique drops only neighbouring duplicates, so the sort has to come
  // first.
  if (outputName.find('/') == std::string::npos) expectedNames.push_back(outputName);
  std::sort(expectedNames.begin(), expectedNames.end());
  expectedNames.erase(std::unique(expectedNames.begin(), expectedNames.end()), expectedNames.end());
  RunOptions options;
  options.workingDirectory = dir.path();
  // 165 is 0xA5. glibc fills allocated blocks with the complement, 0x5A, and freed blocks with
  // 0xA5 itself, so neither can pass for a cleared buffer. Blocks from calloc are still zero.
  options.environment = {"MALLOC_PERTURB_=165"};
  const RunResult r = RunVantrel(Typed(inputName, outputName), options);
  Converted c;
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_EQ(SuccessErr(), r.err);
  const std::string lead = kBanner + kPrompts;
  EXPECT_EQ(lead, r.out.substr(0, lead.size()));
  // The EXPECT above does not stop the function, and substr throws when its start lies beyond the
  // end. The length test turns a short stdout into a failed regex check instead of an exception.
  if (r.out.size() > lead.size()) c.statistics = r.out.substr(lead.size());
  // This fixes the shape of the text alone: a whole number, then two values with two decimals
  // each. The values themselves are left to the callers, which compare the returned statistics.
  static const std::regex kStatistics(
      "\nNumber of quantized colors = [0-9]+\nMaximum quantization error = [0-9]+\\.[0-9][0-9]\n"
      "Average quantization error = [0-9]+\\.[0-9][0-9]\n");
  EXPECT_TRUE(std::regex_match(c.statistics, kStatistics)) << c.statistics;
  c.output = ReadFileBytes(dir.Path(outputName));

  // The second run finds the output of the first under the same name, so every call also covers
  // replacing an existing file. The statistics taken from the first run are placed into the
  // expected transcript, which therefore also proves that both runs print the same numbers.
  options.combined = true;
  const RunResult both = RunVantrel(Typed(inputName, outputName), options);
  EXPECT_EQ(0, both.exitStatus);
  EXPECT_EQ(SuccessTranscript(c.statistics), both.out);
  EXPECT_TRUE(SameBytes(c.output, ReadFileBytes(dir.Path(outputName))));
  EXPECT_TRUE(SameBytes(input, ReadFileBytes(dir.Path(inputName))));
  EXPECT_EQ(expectedNames, dir.List()) << "a temporary file was left";
  return c;
}

// For images that need no reduction the output is known exactly.
void ExpectUnreduced(const Bytes& input) {
  // The model sets the color count while it builds the expected bytes, so the byte comparison must
  // stay ahead of the statistics check. An input of more than 236 distinct colors aborts the test
  // program inside the model.
  TempDir dir;
  const Converted c = Convert(dir, input);
  int colors = 0;
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(input, &colors), c.output));
  EXPECT_EQ(Statistics(colors, "0.00", "0.00"), c.statistics);
}

// Works on its own copy, so a freshly built fixture can be passed in directly. The fields it
// changes leave the size, the bit count and the pixel offset alone, so the image stays
// convertible.
Bytes Decorated(Bytes file) {
  Decorate(file);
  return file;
}

// One byte per pixel, rounded up to a multiple of four: width 5 gives 8, and width 8 stays 8.
std::size_t OutRow(int width) { return (static_cast<std::size_t>(width) + 3) / 4 * 4; }

// Returns all 256 entries, the unused ones included. An entry is stored as blue, green, red and a
// zero byte from offset 54 on, so red sits at the highest of the three offsets. A file that is too
// short makes at() throw.
std::vector<RgbTriple> PaletteOf(const Bytes& output) {
  std::vector<RgbTriple> palette;
  for (std::size_t i = 0; i < 256; ++i) {
    const std::size_t at = 54 + 4 * i;
    palette.push_back(RgbTriple{output.at(at + 2), output.at(at + 1), output.at(at)});
  }
  return palette;
}

// Here y counts rows as they are stored, not from the top of the picture. The pixels start at 1078
// = 54 + 4 * 256. For width 5, pixel (2, 1) is at 1078 + 8 + 2 = 1088.
std::uint8_t IndexAt(const Bytes& output, int width, int x, int y) {
  return output.at(1078 + OutRow(width) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x));
}

TEST(Convert, FiveByThreeImage) {
  const Bytes input = Decorated(MakeBmp24(5, 3, Gradient));
  // Five pixels take 15 bytes, padded to 16 in each of the 3 input rows. The output rows take 8
  // bytes, which gives the 1078 + 8 * 3 = 1102 expected below.
  ASSERT_EQ(54u + 16 * 3, input.size());
  ExpectUnreduced(input);
  TempDir dir;
  const Bytes out = Convert(dir, input).output;
  EXPECT_EQ(1102u, out.size());
  EXPECT_EQ(1102u, Le32(out, 2));
  EXPECT_EQ(1078u, Le32(out, 10));
  EXPECT_EQ(8, Le16(out, 28));
  // The palette is written in full, so this field is 256 whatever the image holds. The number of
  // real colors is in the field at offset 50.
  EXPECT_EQ(256u, Le32(out, 46));
  EXPECT_EQ(15u, Le32(out, 50));  // 15 distinct colors
}

TEST(Convert, WidthsOneToEightIgnoreInputPadAndWriteZeroPad) {
  // Widths 1 to 4 already give input pads of 1, 2, 3 and 0 bytes and output pads of 3, 2, 1 and 0;
  // 5 to 8 repeat them with longer rows. An input pad byte read as a color or copied to the output
  // would show as 0xEE.
  for (int width = 1; width <= 8; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    Bmp24Options options;
    options.padValue = 0xEE;
    ExpectUnreduced(Decorated(MakeBmp24(width, 3, Gradient, options)));
  }
}

TEST(Convert, RowsAreReadFromBfOffBits) {
  TempDir plainDir;
  const Bytes plain = Convert(plainDir, MakeBmp24(6, 4, Gradient)).output;
  // A gap of 7 puts the pixels at the odd offset 61. A gap of 1024 is the size of 256 palette
  // entries of four bytes. A program that assumed offset 54 would read gap bytes as colors in both
  // cases.
  for (std::uint32_t gap : {7u, 1024u}) {  // stray bytes; a color table
    SCOPED_TRACE("gap " + std::to_string(gap));
    Bmp24Options options;
    options.gapBytes = gap;
    const Bytes input = MakeBmp24(6, 4, Gradient, options);
    ASSERT_EQ(54 + gap, Le32(input, 10));
    ExpectUnreduced(input);
    TempDir dir;
    const Bytes out = Convert(dir, input).output;
    // The palette and the pixels must match those of the file without a gap, which checks the
    // result without relying on the model.
    EXPECT_TRUE(SameBytes(Bytes(plain.begin() + 54, plain.end()), Bytes(out.begin() + 54, out.end())));
  }
}

TEST(Convert, LongerInfoHeaderGivesA40ByteHeader) {
  Bmp24Options options;
  options.infoHeaderBytes = 124;
  const Bytes input = MakeBmp24(7, 5, Gradient, options);
  ASSERT_EQ(124u, Le32(input, 14));
  // 138 is 14 + 124: the pixels follow the longer header. The output keeps just the first 40 bytes
  // of that header, so its size field has to change from 124 to 40.
  ASSERT_EQ(138u, Le32(input, 10));
  ExpectUnreduced(input);
  TempDir dir;
  const Bytes out = Convert(dir, input).output;
  EXPECT_EQ(40u, Le32(out, 14));
  EXPECT_EQ(8u * 5, Le32(out, 34));  // biSizeImage: outputRowBytes x rows
}

TEST(Convert, TopDownImageKeepsItsOrientationAndRowOrder) {
  Bmp24Options topDown;
  topDown.topDown = true;
  const Bytes input = Decorated(MakeBmp24(5, 4, Gradient, topDown));
  ASSERT_EQ(static_cast<std::uint32_t>(-4), Le32(input, 22));
  ExpectUnreduced(input);
  TempDir dir;
  const Bytes out = Convert(dir, input).output;
  EXPECT_EQ(static_cast<std::uint32_t>(-4), Le32(out, 22));
  EXPECT_EQ(8u * 4, Le32(out, 34));
  EXPECT_EQ(1078u + 8 * 4, out.size());
  // The same stored rows marked bottom-up give the same rows: nothing flipped.
  TempDir otherDir;
  const Bytes bottomUp = Convert(otherDir, Decorated(MakeBmp24(5, 4, Gradient))).output;
  // The comparison starts at the pixels because the headers rightly differ in the sign of the
  // height.
  EXPECT_TRUE(SameBytes(Bytes(bottomUp.begin() + 1078, bottomUp.end()), Bytes(out.begin() + 1078, out.end())));

  // With a reduced tree the errors are the same too: the average divides by
  // the number of rows, not by the negative biHeight.
  const auto noisy = [](int x, int y) {
    // The casts wrap modulo 256, which scatters the colors: x = 3, y = 2 gives red 521 - 512 = 9,
    // green 181 and blue 203. That yields far more than 236 colors, so the tree has to be reduced.
    return RgbTriple{static_cast<std::uint8_t>(x * 73 + y * 151), static_cast<std::uint8_t>(x * y * 29 + 7),
                     static_cast<std::uint8_t>(y * 97 + x * x)};
  };
  TempDir noisyTopDir, noisyBottomDir;
  const Converted top = Convert(noisyTopDir, MakeBmp24(40, 30, noisy, topDown));
  const Converted bottom = Convert(noisyBottomDir, MakeBmp24(40, 30, noisy));
  EXPECT_EQ(bottom.statistics, top.statistics);
  // Guards the comparison above: had both averages been 0.00, a wrong divisor would go unnoticed.
  EXPECT_EQ(std::string::npos, top.statistics.find("Average quantization error = 0.00")) << top.statistics;
  EXPECT_TRUE(SameBytes(Bytes(bottom.output.begin() + 54, bottom.output.end()),
                        Bytes(top.output.begin() + 54, top.output.end())));
}

TEST(Convert, GrayRampSharesThePairsAbove215) {
  // Every gray from 0 to 255 occurs once, with gray g at x = g % 16, y = g / 16. That is 20 colors
  // too many, so 20 pairs have to merge.
  const Bytes input = MakeBmp24(16, 16, [](int x, int y) {
    const auto g = static_cast<std::uint8_t>(16 * y + x);
    return RgbTriple{g, g, g};
  });
  TempDir dir;
  const Converted c = Convert(dir, input);
  const std::vector<RgbTriple> palette = PaletteOf(c.output);
  for (int i = 0; i < 256; ++i) {
    // Grays up to 215 keep an entry of their own. The 40 above share 20 entries that hold the even
    // gray of each pair: entry 217 is 218 and serves 218 and 219. Entries from 236 on are black
    // filler.
    const int expected = i <= 215 ? i : i < 236 ? 216 + 2 * (i - 216) : 0;
    EXPECT_EQ(expected, palette[static_cast<std::size_t>(i)].red) << "entry " << i;
    EXPECT_EQ(expected, palette[static_cast<std::size_t>(i)].green) << "entry " << i;
    EXPECT_EQ(expected, palette[static_cast<std::size_t>(i)].blue) << "entry " << i;
  }
  for (int g = 0; g < 256; ++g)
    EXPECT_EQ(g <= 215 ? g : 216 + (g - 216) / 2, IndexAt(c.output, 16, g % 16, g / 16)) << "gray " << g;
  EXPECT_EQ(236u, Le32(c.output, 50));
  // 20 odd grays are sqrt(3) off: 20 * 1.732 / 256 = 0.135.
  EXPECT_EQ(Statistics(236, "1.73", "0.14"), c.statistics);
}

TEST(Convert, TwoHundredThirtySevenRedsMergeOnePair) {
  // One color more than the palette holds, so a single merge is enough. The pair is 234 and 235,
  // which differ in the last bit alone; 236 has no partner, as 237 does not occur.
  const Bytes input = MakeBmp24(237, 1, [](int x, int) { return RgbTriple{static_cast<std::uint8_t>(x), 0, 0}; });
  TempDir dir;
  const Converted c = Convert(dir, input);
  const std::vector<RgbTriple> palette = PaletteOf(c.output);
  for (int i = 0; i < 256; ++i) {
    // The merged entry holds 234, and 236 moves down to entry 235.
    const int red = i <= 234 ? i : i == 235 ? 236 : 0;
    EXPECT_EQ(red, palette[static_cast<std::size_t>(i)].red) << "entry " << i;
    EXPECT_EQ(0, palette[static_cast<std::size_t>(i)].green);
    EXPECT_EQ(0, palette[static_cast<std::size_t>(i)].blue);
  }
  // Red 235 maps to entry 234 and is off by 1, the one error in the image. Red 236 maps to entry
  // 235, which is exact.
  for (int v = 0; v < 237; ++v) EXPECT_EQ(v <= 234 ? v : v - 1, IndexAt(c.output, 237, v, 0)) << "red " << v;
  EXPECT_EQ(Statistics(236, "1.00", "0.00"), c.statistics);  // 1 / 237
}

TEST(Convert, SingleColor) {
  const Bytes input = Decorated(MakeBmp24(7, 5, [](int, int) { return RgbTriple{10, 20, 30}; }));
  ExpectUnreduced(input);
  TempDir dir;
  const Converted c = Convert(dir, input);
  EXPECT_EQ(Statistics(1, "0.00", "0.00"), c.statistics);
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ((Bytes{30, 20, 10, 0}), Bytes(c.output.begin() + 54, c.output.begin() + 58));
  // The other 255 entries of four bytes, 1020 in all, must be zero.
  EXPECT_EQ(Bytes(1020, 0), Bytes(c.output.begin() + 58, c.output.begin() + 1078));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(0, IndexAt(c.output, 7, x, y));
}

TEST(Convert, AtMost236ColorsAreKeptExactly) {
  // 236 distinct colors in random order, then four repeats.
  std::mt19937 random(236);
  std::set<int> seen;
  std::vector<RgbTriple> colors;
  // The fixed seed gives the same colors on each run. Morton packs all 24 bits of a color into its
  // key, so two colors share a key exactly when they are equal.
  while (colors.size() < 236) {
    const RgbTriple c{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                      static_cast<std::uint8_t>(random())};
    if (seen.insert(Morton(c)).second) colors.push_back(c);
  }
  // The repeats are colors 0, 50, 100 and 150. They fill the image up to 240 pixels, 12 rows of
  // 20, and must not raise the color count above 236.
  for (int i = 0; i < 4; ++i) colors.push_back(colors[static_cast<std::size_t>(i * 50)]);
  ExpectUnreduced(Decorated(MakeBmp24FromList(20, colors)));

  // The eight colors of components 0 and 128, given in reverse, come out in
  // the order of their octree paths.
  std::vector<RgbTriple> corners;
  // 128 is the top bit of a component, so the first octree step of color i is i itself and the
  // remaining steps are 0. Path order is therefore 0 to 7, and since pixel i holds color 7 - i,
  // its index must be 7 - i.
  for (int i = 7; i >= 0; --i)
    corners.push_back(RgbTriple{static_cast<std::uint8_t>(i & 4 ? 128 : 0), static_cast<std::uint8_t>(i & 2 ? 128 : 0),
                                static_cast<std::uint8_t>(i & 1 ? 128 : 0)});
  TempDir dir;
  const Converted c = Convert(dir, MakeBmp24FromList(8, corners));
  const std::vector<RgbTriple> palette = PaletteOf(c.output);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(i & 4 ? 128 : 0, palette[static_cast<std::size_t>(i)].red) << "entry " << i;
    EXPECT_EQ(i & 2 ? 128 : 0, palette[static_cast<std::size_t>(i)].green) << "entry " << i;
    EXPECT_EQ(i & 1 ? 128 : 0, palette[static_cast<std::size_t>(i)].blue) << "entry " << i;
    EXPECT_EQ(7 - i, IndexAt(c.output, 8, i, 0));
  }
  EXPECT_EQ(Statistics(8, "0.00", "0.00"), c.statistics);
}

// Statistics recomputed from the input and the written output.
TEST(Convert, ThreeHundredSquaredAveragesOverNinetyThousandPixels) {
  const auto color = [](int x, int y) {
    return RgbTriple{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 5 + x / 3),
                     static_cast<std::uint8_t>(x * y)};
  };
  const Bytes input = MakeBmp24(300, 300, color);
  TempDir dir;
  const Converted c = Convert(dir, input);
  ASSERT_EQ(1078u + 300 * 300, c.output.size());
  const int colors = static_cast<int>(Le32(c.output, 50));
  // The count comes from the file under test, so its range is asserted before it sizes a vector
  // and bounds the loops.
  ASSERT_GE(colors, 1);
  ASSERT_LE(colors, 236);
  const std::vector<RgbTriple> palette = PaletteOf(c.output);
  for (std::size_t i = static_cast<std::size_t>(colors); i < 256; ++i)
    EXPECT_EQ(0, palette[i].red + palette[i].green + palette[i].blue) << "entry " << i;

  double maxError = 0.0;
  double sum = 0.0;
  std::vector<bool> used(static_cast<std::size_t>(colors), false);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      const std::uint8_t index = IndexAt(c.output, 300, x, y);
      // An assertion rather than an expectation, because the index is used on the next line to
      // write into a vector of just that many elements.
      ASSERT_LT(index, colors);
      used[index] = true;
      const RgbTriple p = color(x, y);
      const RgbTriple& q = palette[index];
      const int dr = p.red - q.red, dg = p.green - q.green, db = p.blue - q.blue;
      const double error = std::sqrt(static_cast<double>(dr * dr + dg * dg + db * db));
      maxError = std::max(maxError, error);
      sum += error;
    }
  // Reduction must not leave behind an entry that no pixel maps to, or the reported number of
  // colors would be too high.
  EXPECT_EQ(std::count(used.begin(), used.end(), true), colors) << "an entry serves no pixel";
  EXPECT_EQ(Statistics(colors, Fixed2(maxError), Fixed2(sum / 90000.0)), c.statistics);
  // 90000 % 65536 is 24464, what a 16-bit pixel count would hold. If both divisors printed the
  // same text, the statistics check could not reveal such an overflow.
  ASSERT_NE(Fixed2(sum / 90000.0), Fixed2(sum / (90000 % 65536))) << "the image cannot tell the two apart";
}

TEST(Convert, SizesBeyondSixteenBits) {
  // 70001 does not fit in 16 bits as a width, nor does 70000 as a height below. The colors stay
  // few enough for the exact model: 8 reds, 2 greens and 4 blues make at most 64 here, and the
  // second image has 16.
  ExpectUnreduced(MakeBmp24(70001, 2, [](int x, int y) {
    return RgbTriple{static_cast<std::uint8_t>(x % 8 * 30), static_cast<std::uint8_t>(y * 100),
                     static_cast<std::uint8_t>(x / 8 % 4 * 60)};
  }));
  ExpectUnreduced(MakeBmp24(1, 70000, [](int, int y) {
    return RgbTriple{0, static_cast<std::uint8_t>(y % 16 * 16), 9};
  }));
}

// 65,536 x 32,769 pixels, 2^31 + 2^16 of them, sent to /dev/null: the
// average divides by all of them, beyond what 32 bits hold. The input is
// sparse: a black row, 100 rows of colors with red from 128 up, then black
// again, all holes but the colors. Black shares no node but the root with
// the colors and maps to itself without error, so the colors' tree, palette
// and error sum are those of the first 101 rows alone, which QuantizeImage
// gives. About 8 seconds; once, with the shipped program only.
TEST(ConvertLarge, TheAveragePastTwoToThe31PixelsDividesByAllOfThem) {
#if defined(VANTREL_UNDER_ASAN)
  GTEST_SKIP() << "2^31 pixels take too long beneath AddressSanitizer";
#else
  constexpr std::uint32_t kWidth = 65536, kHeight = 32769, kColorRows = 100;
  constexpr std::size_t kRowBytes = 3 * kWidth;
  std::vector<std::uint8_t> rows((kColorRows + 1) * kRowBytes, 0);  // stored order, blue, green, red
  std::mt19937 generator(29);
  std::uniform_int_distribution<int> low(0, 255), high(128, 255);
  for (std::size_t at = kRowBytes; at < rows.size(); at += 3) {
    rows[at] = static_cast<std::uint8_t>(low(generator));
    rows[at + 1] = static_cast<std::uint8_t>(low(generator));
    rows[at + 2] = static_cast<std::uint8_t>(high(generator));
  }
  QuantizedPalette palette;
  ErrorStatistics expected;
  ASSERT_EQ(vantrel::Status::kOk,
            QuantizeImage(ImageView{rows.data(), kWidth, kColorRows + 1, kRowBytes, vantrel::PixelLayout::kBgr}, 236,
                          palette, nullptr, 0, &expected));
  const double pixels = double{kWidth} * double{kHeight};
  const std::string average = Fixed2(expected.errorSum / pixels);
  ASSERT_NE("0.00", average) << "the colors are too few to tell";

  TempDir dir;
  Bytes header = Cut(MakeBmp24(1, 1, Gradient), 54);
  SetLe32(header, 2, 0);  // bfSize: not examined
  SetLe32(header, 18, kWidth);
  SetLe32(header, 22, kHeight);
  const std::string input = dir.Path("in.bmp");
  const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const off_t size = static_cast<off_t>(54 + kRowBytes * kHeight);
  const bool written = pwrite(fd, header.data(), 54, 0) == 54 &&
                       pwrite(fd, rows.data() + kRowBytes, rows.size() - kRowBytes,
                              static_cast<off_t>(54 + kRowBytes)) == static_cast<ssize_t>(rows.size() - kRowBytes) &&
                       ftruncate(fd, size) == 0;
  struct stat st;
  const bool sparse = fstat(fd, &st) == 0 && st.st_blocks * 512 < size / 4;
  close(fd);
  ASSERT_TRUE(written);
  if (!sparse) GTEST_SKIP() << "this file system keeps no holes: the input would fill 6.4 GB";
  RunOptions options;
  options.workingDirectory = dir.path();
  const RunResult r = RunVantrel(Typed("in.bmp", "/dev/null"), options);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_EQ(SuccessErr(), r.err);
  EXPECT_EQ(kBanner + kPrompts + Statistics(palette.colorCount, Fixed2(expected.MaximumError()), average), r.out);
#endif
}

TEST(ConvertOutputFile, ReplacesAnExistingFileKeepingItsMode) {
  TempDir dir;
  // The old file is longer than the 1102 bytes of the new one, so any tail left over from it would
  // show in the comparison.
  dir.Write("out.bmp", Bytes(5000, 0x5A));
  // 0640 differs from the 0644 a new file gets under the common umask of 022, so a mode that was
  // not carried over is noticed.
  ASSERT_EQ(0, chmod(dir.Path("out.bmp").c_str(), 0640));
  const Bytes input = MakeBmp24(5, 3, Gradient);
  const Converted c = Convert(dir, input);
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(input), c.output));
  EXPECT_EQ(0640u, ModeOf(dir.Path("out.bmp")));
}

TEST(ConvertOutputFile, NewFileGetsTheModeOfTheUmask) {
  for (mode_t mask : {mode_t{027}, mode_t{002}}) {
    TempDir dir;
    // The umask belongs to the whole process, so it is put back right after the conversion, before
    // the check. 027 must give 0640 and 002 must give 0664.
    const mode_t previous = umask(mask);  // the child inherits it
    Convert(dir, MakeBmp24(3, 3, Gradient));
    umask(previous);
    EXPECT_EQ(0666u & ~mask, ModeOf(dir.Path("out.bmp"))) << "umask " << mask;
  }
}

TEST(ConvertOutputFile, SymbolicLinkStaysALinkAndItsTargetIsWritten) {
  const Bytes input = MakeBmp24(4, 2, Gradient);
  TempDir dir;
  std::filesystem::create_directory(dir.Path("real"));
  dir.Write("real/target.bmp", Bytes(10, 1));
  ASSERT_EQ(0, chmod(dir.Path("real/target.bmp").c_str(), 0600));
  // The link text is relative, so it is resolved from the directory that holds the link.
  ASSERT_EQ(0, symlink("real/target.bmp", dir.Path("out.bmp").c_str()));
  Convert(dir, input);
  struct stat st;
  // lstat looks at the link itself. stat would follow it and could not tell a kept link from a
  // regular file put in its place.
  ASSERT_EQ(0, lstat(dir.Path("out.bmp").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("real/target.bmp", std::filesystem::read_symlink(dir.Path("out.bmp")).string());
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(input), ReadFileBytes(dir.Path("real/target.bmp"))));
  EXPECT_EQ(0600u, ModeOf(dir.Path("real/target.bmp")));
  std::vector<std::string> inReal;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path("real")))
    inReal.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"target.bmp"}, inReal) << "a temporary file was left beside the target";
}

TEST(ConvertOutputFile, DeviceIsWrittenDirectly) {
  TempDir dir;
  dir.Write("in.bmp", MakeBmp24(3, 3, Gradient));
  RunOptions options;
  options.workingDirectory = dir.path();
  // Convert is not used here because it reads the output back, and /dev/null returns nothing. The
  // exit status, the progress lines and the directory are checked instead.
  const RunResult r = RunVantrel(Typed("in.bmp", "/dev/null"), options);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_EQ(SuccessErr(), r.err);
  EXPECT_EQ(std::vector<std::string>{"in.bmp"}, dir.List());
  struct stat st;
  ASSERT_EQ(0, stat("/dev/null", &st));
  // Had a finished file been renamed over the name, it would now be a regular file.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO is written in place and stays a FIFO, also after a failed run. The
// reading end is open (non-blocking) before the run, and the output fits in
// the pipe's buffer, so the writer never waits.
TEST(ConvertOutputFile, FifoIsWrittenDirectlyAndNeverDeleted) {
  const Bytes input = MakeBmp24(5, 3, Gradient);
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed run" : "successful run");
    TempDir dir;
    ASSERT_EQ(0, mkfifo(dir.Path("pipe").c_str(), 0600));
    // O_NONBLOCK lets this open return although no writer exists yet. Keeping the reader open
    // through the run also keeps the written bytes in the pipe after the writer has gone.
    const int reader = open(dir.Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Bytes file = input;
    // A bit count of 8 makes the program refuse the input during setup, so the failed run must not
    // send a single byte into the pipe.
    if (fails) SetLe16(file, 28, 8);
    dir.Write("in.bmp", file);
    RunOptions options;
    options.workingDirectory = dir.path();
    const RunResult r = RunVantrel(Typed("in.bmp", "pipe"), options);
    Bytes received;
    std::uint8_t buffer[4096];
    // With no writer left, read returns 0 once the pipe is empty, and at once if nothing was
    // written, so the loop ends in both cases.
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
      received.insert(received.end(), buffer, buffer + got);
    close(reader);
    struct stat st;
    ASSERT_EQ(0, lstat(dir.Path("pipe").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "pipe"}), dir.List());
    if (fails) {
      EXPECT_EQ(2, r.exitStatus);
      EXPECT_EQ("ERROR: file in.bmp not 24-bit BMP file\n", r.err);
      EXPECT_TRUE(received.empty());
    } else {
      EXPECT_EQ(0, r.exitStatus) << r.err;
      EXPECT_EQ(SuccessErr(), r.err);
      EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(input), received));
    }
  }
}

// Each prompt must reach a pipe before the program waits for the name: the
// answer is typed only once the prompt has been read.
TEST(ConvertNames, EachPromptIsVisibleBeforeItsNameIsRead) {
  TempDir dir;
  const Bytes input = MakeBmp24(3, 2, Gradient);
  dir.Write("in.bmp", input);
  RunOptions options;
  options.workingDirectory = dir.path();
  Conversation dialogue(VANTREL_BINARY, options);
  ASSERT_TRUE(dialogue.WaitFor(kBanner + "Enter 24-bit BMP input file name: ", 10)) << "first prompt not shown";
  dialogue.Type("in.bmp\n");
  // kPrompts holds both prompts back to back, because the typed name and its newline are not
  // echoed into the program's output.
  ASSERT_TRUE(dialogue.WaitFor(kPrompts, 10)) << "second prompt not shown";
  dialogue.Type("out.bmp\n");
  const RunResult r = dialogue.End();
  EXPECT_EQ(0, r.exitStatus) << r.err;
  // The 3 by 2 gradient has six distinct colors.
  EXPECT_EQ(kBanner + kPrompts + Statistics(6, "0.00", "0.00"), r.out);
  EXPECT_EQ(SuccessErr(), r.err);
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(input), ReadFileBytes(dir.Path("out.bmp"))));
}

TEST(ConvertNames, NamesAreTakenExactlyAsTyped) {
  const Bytes input = MakeBmp24(3, 2, Gradient);
  const Bytes expected = ExpectedUnreducedOutput(input);
  {  // longer than any fixed buffer of 128 bytes
    TempDir dir;
    // Both lengths stay below the 255 bytes that common file systems allow for one name.
    const std::string in(200, 'i');
    const std::string out(210, 'o');
    EXPECT_TRUE(SameBytes(expected, Convert(dir, input, in, out).output));
  }
  {  // letter case makes two files
    TempDir dir;
    // If the two names were treated as one file, the run would fail as identical or the input
    // would be overwritten; Convert checks for both.
    EXPECT_TRUE(SameBytes(expected, Convert(dir, input, "pic.bmp", "PIC.bmp").output));
  }
  {  // blanks are part of the name
    TempDir dir;
    // A trimmed name would miss the input or leave the output under another name, and Convert
    // looks for the exact names.
    EXPECT_TRUE(SameBytes(expected, Convert(dir, input, " in.bmp ", "out.bmp ").output));
  }
  {  // end of input ends the last name
    TempDir dir;
    dir.Write("in.bmp", input);
    RunOptions options;
    options.workingDirectory = dir.path();
    // No newline follows the second name, so what was read before the end of input must still
    // count as a complete name.
    const RunResult r = RunVantrel("in.bmp\nout.bmp", options);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(SameBytes(expected, ReadFileBytes(dir.Path("out.bmp"))));
  }
}

// An input that cannot be read twice (a pipe on standard input, a FIFO by
// its name or as standard input, a process substitution) is copied to a
// spool first: the output is the one the file gives, byte for byte, the
// spool is gone afterwards, and the run holds no more of the input in
// memory than it would of the file. The test holds no image in memory when
// it starts a run, whose peak is measured from the fork: the outputs are
// compared once all have run.
struct PipedInput {
  const char* label;
  const char* command;  // run by bash, "$0" the converter
  bool fifo;            // in.fifo is fed in.bmp by a thread of the test
};

TEST(ConvertPipedInput, APipeOrFifoConvertsToTheBytesOfTheFileAndLeavesNoSpool) {
  TempDir dir;
  {
    // 3000 x 2000 pixels: 18 MB, far more than a run's memory.
    dir.Write("in.bmp", MakeBmp24(3000, 2000, [](int x, int y) {
                return RgbTriple{static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(y * 5),
                                 static_cast<std::uint8_t>(x ^ y)};
              }));
  }
  const PipedInput cases[] = {
      {"the file itself", "exec \"$0\" in.bmp out0.bmp", false},
      {"a pipe as /dev/stdin", "cat in.bmp | exec \"$0\" /dev/stdin out1.bmp", false},
      {"a FIFO by its name", "exec \"$0\" in.fifo out2.bmp", true},
      {"a FIFO as /dev/stdin", "exec \"$0\" /dev/stdin out3.bmp < in.fifo", true},
      {"a process substitution", "exec \"$0\" <(cat in.bmp) out4.bmp", false},
  };
  long fileRssKiB = 0;
  for (const PipedInput& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir spools;
    std::filesystem::remove(dir.Path("in.fifo"));
    std::thread writer;
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(dir.Path("in.fifo").c_str(), 0600));
      writer = std::thread([&] {
        const int from = open(dir.Path("in.bmp").c_str(), O_RDONLY | O_CLOEXEC);
        const int to = open(dir.Path("in.fifo").c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
        char block[65536];
        for (ssize_t got; from >= 0 && to >= 0 && (got = read(from, block, sizeof block)) > 0;)
          if (write(to, block, static_cast<std::size_t>(got)) != got) break;
        if (from >= 0) close(from);
        if (to >= 0) close(to);
      });
    }
    RunOptions options;
    options.workingDirectory = dir.path();
    options.arguments = {"-c", c.command, VANTREL_BINARY};
    options.environment = {"TMPDIR=" + spools.path()};
    const RunResult r = RunProgram("/bin/bash", "", options);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, spools.List()) << "a spool was left";
    if (fileRssKiB == 0) fileRssKiB = r.peakRssKiB;
    EXPECT_LT(r.peakRssKiB, fileRssKiB + 4096) << "the input held in memory";
  }
  const Bytes expected = ReadFileBytes(dir.Path("out0.bmp"));
  ASSERT_EQ(1078u + 3000u * 2000u, expected.size());
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_TRUE(SameBytes(expected, ReadFileBytes(dir.Path("out" + std::to_string(i) + ".bmp"))));
  }
}

}  // namespace
