// SPDX-License-Identifier: MIT
// BmpOutput's placement of a row: through a temporary file it goes out in
// pieces as they come; written directly (a FIFO), a wide row is held whole
// while it is small enough and sent in pieces when it is not; the reference
// passes write whole rows. Whatever the way, the same bytes arrive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "bmp/bmp_output.h"
#include "quantizer/octree_testing.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/temp_dir.h"

using vantrel::ScopedReferencePaths;

namespace {

constexpr std::int32_t kRows = 2;
constexpr std::int16_t kColors = 7;

std::uint8_t IndexAt(std::size_t x, int y) {
  return static_cast<std::uint8_t>((x + static_cast<std::size_t>(y)) % 251);
}

// All that arrives at a FIFO until its writer closes it.
class FifoReader {
 public:
  explicit FifoReader(std::string path) : fifo(std::move(path)) {
    reader = std::thread([this] {
      const int fd = open(fifo.c_str(), O_RDONLY);  // waits for the writer
      if (fd < 0) return;
      std::uint8_t buffer[65536];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
      close(fd);
    });
  }
  ~FifoReader() {
    if (reader.joinable()) Finish();
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Frees the reader when no writer ever opened the FIFO.
  Bytes Finish() {
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    reader.join();
    return bytes;
  }

 private:
  std::string fifo;
  Bytes bytes;
  std::thread reader;
};

TEST(BmpOutput, AWideRowIsHeldOrSentInPiecesAsItsPlacementAllowsAndTheSameBytesArrive) {
  struct Case {
    const char* label;
    bool fifo;
    bool reference;
    std::int32_t width;
    bool sendsPieces;
    bool holdsRows;
  };
  const Case cases[] = {
      {"a regular file, 70,000 pixels", false, false, 70000, false, false},
      {"a regular file, 4,200,000 pixels", false, false, 4200000, false, false},
      {"a FIFO, 70,000 pixels", true, false, 70000, false, true},
      {"a FIFO, 4,200,000 pixels, past what is held", true, false, 4200000, true, false},
      {"a FIFO, 4,200,000 pixels, the reference's whole rows", true, true, 4200000, false, false},
      {"a FIFO, 65,536 pixels, one piece", true, false, 65536, false, false},
      // Rows with pad bytes, which go with the last piece.
      {"a regular file, 70,001 pixels", false, false, 70001, false, false},
      {"a FIFO, 70,002 pixels", true, false, 70002, false, true},
      {"a FIFO, 4,200,003 pixels", true, false, 4200003, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.Path("out.bmp");
    std::unique_ptr<FifoReader> reader;
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
      reader = std::make_unique<FifoReader>(path);
    }
    std::unique_ptr<ScopedReferencePaths> referencePaths;
    if (c.reference) referencePaths = std::make_unique<ScopedReferencePaths>();
    const auto rowBytes = (static_cast<std::size_t>(c.width) + 3) / 4 * 4;
    {
      BmpOutput output;
      EXPECT_EQ(Failure::kNone, output.Open(path, nullptr));
      EXPECT_EQ(Failure::kNone, output.AllocateRows(c.width, kRows));
      EXPECT_EQ(c.sendsPieces, output.SendsPieces());
      EXPECT_EQ(c.holdsRows, output.HoldsRows());
      EXPECT_EQ(rowBytes, output.RowBytes());

      // The headers as read from a 24-bit input, made the output's in place.
      FileHeader file{kBmpSignature, 123, 0, 0, 54};
      InfoHeader info{40, c.width, kRows, 1, 24, 0, 0, 2835, 2835, 0, 0};
      RgbQuad palette[kPaletteEntries]{};
      for (int i = 0; i < kColors; ++i)
        palette[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(100 + i), 200, 0};
      EXPECT_EQ(Failure::kNone, output.WriteHead(file, info, palette, kColors));
      EXPECT_EQ(1078u, file.bfOffBits);
      EXPECT_EQ(1078 + kRows * rowBytes, file.bfSize);
      EXPECT_EQ(8, info.biBitCount);
      EXPECT_EQ(static_cast<std::uint32_t>(kColors), info.biClrImportant);

      const auto width = static_cast<std::size_t>(c.width);
      for (int y = 0; y < kRows; ++y) {
        if (c.reference) {
          for (std::size_t x = 0; x < width; ++x) output.Row()[x] = IndexAt(x, y);
          EXPECT_EQ(Failure::kNone, output.WriteRow());
          continue;
        }
        for (std::size_t rowLeft = width; rowLeft > 0;) {
          const std::size_t pixels = PiecePixels(rowLeft);
          for (std::size_t i = 0; i < pixels; ++i) output.PieceBuffer()[i] = IndexAt(width - rowLeft + i, y);
          rowLeft -= pixels;
          EXPECT_EQ(Failure::kNone, output.WritePiece(pixels, rowLeft == 0));
        }
      }
      EXPECT_EQ(Failure::kNone, output.Commit());
    }
    const Bytes bytes = c.fifo ? reader->Finish() : ReadFileBytes(path);
    ASSERT_EQ(1078 + kRows * rowBytes, bytes.size());
    EXPECT_EQ(bytes.size(), Le32(bytes, 2));
    EXPECT_EQ(1078u, Le32(bytes, 10));
    EXPECT_EQ(8, Le16(bytes, 28));
    EXPECT_EQ(static_cast<std::uint32_t>(kColors), Le32(bytes, 50));
    EXPECT_EQ(100 + kColors - 1, bytes[54 + 4 * (kColors - 1) + 1]);
    std::size_t wrong = 0;
    for (int y = 0; y < kRows; ++y)
      for (std::size_t x = 0; x < rowBytes; ++x)
        if (bytes[1078 + static_cast<std::size_t>(y) * rowBytes + x] !=
            (x < static_cast<std::size_t>(c.width) ? IndexAt(x, y) : 0))
          ++wrong;
    EXPECT_EQ(0u, wrong) << "bytes of the rows differ";
  }
}

}  // namespace
