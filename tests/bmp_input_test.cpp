// SPDX-License-Identifier: MIT
// BmpInput's geometry and its rows: the pieces a wide row comes in, the pad
// bytes read with the last piece only, the stream at the next row after a
// pass stopped inside one, and the whole rows of the reference passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/bmp_input.h"
#include "quantizer/octree_testing.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/temp_dir.h"

using vantrel::RgbTriple;
using vantrel::ScopedReferencePaths;

namespace {

// Every pixel of a row differs from its neighbours, and each row from the
// others, so a piece read from the wrong place shows.
RgbTriple Numbered(int x, int y) {
  return RgbTriple{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                   static_cast<std::uint8_t>((x >> 16) + 40 * y)};
}

constexpr std::uint32_t kGapBytes = 6;
constexpr std::uint32_t kPixelData = 14 + 40 + kGapBytes;

Bytes Image(int width, int rows) {
  Bmp24Options options;
  options.gapBytes = kGapBytes;
  options.padValue = 0xEE;
  return MakeBmp24(width, rows, Numbered, options);
}

// The stored bytes of `pixels` pixels of row y from column x on.
Bytes Stored(const Bytes& file, std::uint64_t rowBytes, int y, std::size_t x, std::size_t pixels) {
  const auto begin =
      file.begin() + static_cast<std::ptrdiff_t>(kPixelData + rowBytes * static_cast<std::uint64_t>(y) + 3 * x);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(3 * pixels));
}

Bytes At(const std::uint8_t* bytes, std::size_t pixels) { return Bytes(bytes, bytes + 3 * pixels); }

struct Opened {
  TempDir dir;
  BmpInput input;
  FileHeader file{};
  InfoHeader info{};
};

// Opens the file as the driver does, up to the rows positioned.
void Open(Opened& o, const Bytes& bytes) {
  ASSERT_EQ(Failure::kNone, o.input.Open(o.dir.Write("in.bmp", bytes)));
  ASSERT_EQ(Failure::kNone, o.input.ReadHeaders(o.file, o.info));
  ASSERT_EQ(Failure::kNone, o.input.AllocateRows());
  ASSERT_EQ(Failure::kNone, o.input.Rewind());
}

TEST(BmpInput, AWideRowComesInPiecesWithItsPadBytesLastAndAStoppedRowIsReadToItsEnd) {
  struct Case {
    int width;
    std::uint64_t rowBytes;
    std::size_t padBytes;
    std::vector<std::size_t> pieces;  // the pixels of each piece of a row
  };
  const Case cases[] = {
      {1, 4, 1, {1}},
      {65536, 196608, 0, {65536}},
      {65537, 196612, 1, {32768, 32769}},
      {131075, 393228, 3, {32768, 32768, 32768, 32771}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    const Bytes bytes = Image(c.width, 3);
    Opened o;
    Open(o, bytes);
    EXPECT_EQ(c.width, o.input.Width());
    EXPECT_EQ(3, o.input.RowCount());
    EXPECT_EQ(c.rowBytes, o.input.RowBytes());
    EXPECT_EQ(c.padBytes, o.input.PadBytes());
    EXPECT_EQ(kPixelData, o.input.PixelDataOffset());

    // Row 0 piece by piece: each piece is the next stored pixels, so no pad
    // byte came before the last.
    std::vector<std::size_t> pieces;
    for (std::size_t rowLeft = static_cast<std::size_t>(c.width); rowLeft > 0;) {
      std::size_t count = 0;
      const std::uint8_t* piece = o.input.NextPixels(rowLeft, count);
      ASSERT_NE(nullptr, piece);
      ASSERT_GT(count, 0u);
      ASSERT_LE(count, rowLeft);
      EXPECT_EQ(Stored(bytes, c.rowBytes, 0, static_cast<std::size_t>(c.width) - rowLeft, count), At(piece, count));
      pieces.push_back(count);
      rowLeft -= count;
    }
    EXPECT_EQ(c.pieces, pieces);

    // Row 1 stopped after its first piece: the rest of it, pad bytes
    // included, is read, and row 2 comes next.
    std::size_t count = 0;
    ASSERT_NE(nullptr, o.input.NextPixels(static_cast<std::size_t>(c.width), count));
    EXPECT_EQ(Failure::kNone, o.input.ReadRestOfRow());
    const std::uint8_t* next = o.input.NextPixels(static_cast<std::size_t>(c.width), count);
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(c.pieces[0], count);
    EXPECT_EQ(Stored(bytes, c.rowBytes, 2, 0, count), At(next, count));

    // A pass begins at the first row again.
    ASSERT_EQ(Failure::kNone, o.input.Rewind());
    const std::uint8_t* first = o.input.NextPixels(static_cast<std::size_t>(c.width), count);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(Stored(bytes, c.rowBytes, 0, 0, count), At(first, count));
  }
}

TEST(BmpInput, ARowCutShortFailsWhereverThePassStopped) {
  struct Case {
    const char* label;
    std::size_t cut;  // bytes missing at the end of the file
    Failure rest;     // of ReadRestOfRow after the first piece
  };
  const Case cases[] = {
      {"whole", 0, Failure::kNone},
      {"without its last pad byte", 1, Failure::kCannotRead},
      {"inside the last piece's pixels", 3 * 100, Failure::kCannotRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes whole = Image(131075, 1);
    Opened o;
    Open(o, Cut(whole, whole.size() - c.cut));
    std::size_t count = 0;
    ASSERT_NE(nullptr, o.input.NextPixels(131075, count));
    EXPECT_EQ(c.rest, o.input.ReadRestOfRow());
    // Read as a pass would, the same row fails at its last piece.
    ASSERT_EQ(Failure::kNone, o.input.Rewind());
    const std::uint8_t* last = nullptr;
    for (std::size_t rowLeft = 131075; rowLeft > 0; rowLeft -= count) last = o.input.NextPixels(rowLeft, count);
    EXPECT_EQ(c.rest == Failure::kNone, last != nullptr);
  }
}

// The reference passes read a row whole through ReadPixel, so their row
// buffer holds one however wide.
TEST(BmpInput, TheReferencePassesReadWholeRows) {
  const ScopedReferencePaths referencePaths;
  for (const int width : {1, 65537, 131075}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const Bytes bytes = Image(width, 2);
    Opened o;
    Open(o, bytes);
    const std::uint64_t rowBytes = o.input.RowBytes();
    for (int y = 0; y < 2; ++y) {
      ASSERT_EQ(Failure::kNone, o.input.ReadRow());
      const auto stored =
          bytes.begin() + static_cast<std::ptrdiff_t>(kPixelData + rowBytes * static_cast<std::uint64_t>(y));
      EXPECT_EQ(Bytes(stored, stored + static_cast<std::ptrdiff_t>(rowBytes)),
                Bytes(o.input.Row(), o.input.Row() + rowBytes));
    }
    EXPECT_EQ(Failure::kCannotRead, o.input.ReadRow());
  }
}

}  // namespace
