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
#include <vector>

#include "bmp/bmp_output.h"
#include "quantizer/octree_testing.h"
#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/temp_dir.h"

using vantrel::ScopedReferencePaths;

namespace {

// With two rows, a second row that starts at the wrong offset, for instance because pad bytes went
// missing after the first, shows up in the comparison.
constexpr std::int32_t kRows = 2;
constexpr std::int16_t kColors = 7;

// The modulus is no divisor of the piece sizes, so a piece sent twice or out of place changes the
// bytes: x = 32768 gives 138 in row 0, where x = 0 gives 0. Adding y shifts each row by one, which
// tells the rows apart.
std::uint8_t IndexAt(std::size_t x, int y) {
  return static_cast<std::uint8_t>((x + static_cast<std::size_t>(y)) % 251);
}

// All that arrives at a FIFO until its writer closes it.
class FifoReader {
 public:
  // Opening a FIFO for writing waits for a reader, and a full FIFO stalls its writer, so the
  // reading has to run on its own thread while the test writes.
  explicit FifoReader(std::string path) : fifo(std::move(path)) {
    reader = std::thread([this] {
      const int fd = open(fifo.c_str(), O_RDONLY);  // waits for the writer
      if (fd < 0) return;
      std::uint8_t buffer[65536];
      // read gives 0 once the last writer has closed and -1 on an error; either ends the loop with
      // the bytes gathered so far.
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
      close(fd);
    });
  }
  // Destroying a joinable std::thread terminates the program, so a test that leaves early through
  // an ASSERT still joins here. After an explicit Finish the thread is no longer joinable and
  // nothing is done twice.
  ~FifoReader() {
    if (reader.joinable()) Finish();
  }
  // The thread works through this object's address, so the object must stay where it was made.
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Frees the reader when no writer ever opened the FIFO.
  Bytes Finish() {
    // Without O_NONBLOCK this open would wait for good when the reader has already closed its end;
    // with it, the open just fails and there is nothing to release.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    // Only the reader thread touches bytes until this join, which is why no lock is needed and why
    // the result is taken after it.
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
    // What SendsPieces and HoldsRows must answer after AllocateRows. Both are false where rows
    // need no special handling: a regular file, a row of one piece, or the reference's whole rows.
    bool sendsPieces;
    bool holdsRows;
  };
  // The last three widths cover every pad length: 70001 needs 3 pad bytes, 70002 needs 2 and
  // 4200003 needs 1. The other widths are multiples of 4 and need none.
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
      // The FIFO must exist before the thread opens it. Being declared after dir, the reader is
      // also joined before the directory object goes.
      reader = std::make_unique<FifoReader>(path);
    }
    std::unique_ptr<ScopedReferencePaths> referencePaths;
    if (c.reference) referencePaths = std::make_unique<ScopedReferencePaths>();
    const auto rowBytes = (static_cast<std::size_t>(c.width) + 3) / 4 * 4;
    {
      // The inner block ends the output's life before the bytes are collected, since a FIFO's
      // reader sees the end only when no writer holds it open.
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
      // The head takes 14 + 40 + 4 * 256 = 1078 bytes, so at width 70001, with rows of 70004
      // bytes, bfSize must become 1078 + 2 * 70004 = 141086.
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
        // width - rowLeft is the column of the piece's first pixel. rowLeft is lowered before
        // WritePiece, so that it is 0 exactly for the last piece.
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
    // This has to be an ASSERT: the checks below index into bytes and rely on its full length.
    ASSERT_EQ(1078 + kRows * rowBytes, bytes.size());
    EXPECT_EQ(bytes.size(), Le32(bytes, 2));
    EXPECT_EQ(1078u, Le32(bytes, 10));
    EXPECT_EQ(8, Le16(bytes, 28));
    EXPECT_EQ(static_cast<std::uint32_t>(kColors), Le32(bytes, 50));
    // Entry 6 starts at 54 + 4 * 6 = 78, and its green byte, the second, must be 106.
    EXPECT_EQ(100 + kColors - 1, bytes[54 + 4 * (kColors - 1) + 1]);
    // Differences are counted and reported once, since a wide case compares over eight million
    // bytes. Columns past the width are pad bytes and must be 0.
    std::size_t wrong = 0;
    for (int y = 0; y < kRows; ++y)
      for (std::size_t x = 0; x < rowBytes; ++x)
        if (bytes[1078 + static_cast<std::size_t>(y) * rowBytes + x] !=
            (x < static_cast<std::size_t>(c.width) ? IndexAt(x, y) : 0))
          ++wrong;
    EXPECT_EQ(0u, wrong) << "bytes of the rows differ";
  }
}

// The file is taken by value, so the caller's original stays intact for the next case.
Bytes WithField16(Bytes file, std::size_t offset, std::uint16_t value) {
  SetLe16(file, offset, value);
  return file;
}

Bytes WithField32(Bytes file, std::size_t offset, std::uint32_t value) {
  SetLe32(file, offset, value);
  return file;
}

// Asked to, an output that would replace an uncompressed 24-bit BMP (the
// file its name leads to, judged by its first 54 bytes) is refused before
// anything is made; every other file is replaced, and without the request
// that one too.
TEST(BmpOutput, AnOriginalIsRefusedWhenAskedAndAnyOtherFileReplaced) {
  const Bytes original = MakeBmp24(3, 2, Gradient);
  Bmp24Options longHeader;
  longHeader.infoHeaderBytes = 124;
  struct Case {
    const char* label;
    Bytes existing;
    bool behindLink;
    bool refused;
  };
  // The cases around the limit are 54 bytes (14 + 40, both headers whole), refused without any
  // pixel data, and 53, replaced. The altered BMPs each differ from the original in a single
  // field.
  const Case cases[] = {
      {"a 24-bit BMP", original, false, true},
      {"a 24-bit BMP behind a link", original, true, true},
      {"a 24-bit BMP with a 124-byte info header", MakeBmp24(3, 2, Gradient, longHeader), false, true},
      {"the 54 bytes of a 24-bit BMP's headers alone", Cut(original, 54), false, true},
      {"a 24-bit BMP cut to 53 bytes", Cut(original, 53), false, false},
      {"an 8-bit BMP", WithField16(original, 28, 8), false, false},
      {"a 32-bit BMP", WithField16(original, 28, 32), false, false},
      {"a compressed 24-bit BMP", WithField32(original, 30, 1), false, false},
      {"an OS/2 BMP's 12-byte header", WithField32(original, 14, 12), false, false},
      {"another signature", WithField16(original, 0, 0x4142), false, false},
      {"a text file", Bytes(60, 'x'), false, false},
      {"an empty file", Bytes{}, false, false},
  };
  for (const Case& c : cases) {
    for (const bool refuseOriginals : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (refuseOriginals ? ", originals refused" : ", replaced as asked"));
      TempDir dir;
      const std::string file = c.behindLink ? "photo.bmp" : "out.bmp";
      dir.Write(file, c.existing);
      if (c.behindLink) {
        ASSERT_EQ(0, symlink("photo.bmp", dir.Path("out.bmp").c_str()));
      }
      // Taken once the link is in place and before Open, so that a leftover temporary file or a
      // changed original would make the two snapshots differ.
      const e2e::Snapshot before = e2e::TakeSnapshot(dir.path());
      BmpOutput output;
      const Failure opened = output.Open(dir.Path("out.bmp"), nullptr, refuseOriginals);
      if (c.refused && refuseOriginals) {
        EXPECT_EQ(Failure::kReplacesOriginal, opened);
        output.Abandon();
        EXPECT_TRUE(before == e2e::TakeSnapshot(dir.path())) << "something was written or left";
        continue;
      }
      ASSERT_EQ(Failure::kNone, opened);
      EXPECT_EQ(Failure::kNone, output.AllocateRows(1, 1));
      EXPECT_EQ(Failure::kNone, output.WriteRow());
      EXPECT_EQ(Failure::kNone, output.Commit());
      // No head was written, so the file is just the one row of a 1 x 1 image: an index and three
      // pad bytes, all 0. Behind a link this reads photo.bmp, which shows that the link's target
      // was replaced.
      EXPECT_EQ(Bytes(4, 0), ReadFileBytes(dir.Path(file))) << "not replaced";
    }
  }
}

TEST(BmpOutput, TheRefusalHasItsMessage) {
  // The text is compared unformatted, its %s still standing for the file name.
  EXPECT_STREQ("output file %s is a 24-bit BMP image (give -f to replace it)", MessageFor(Failure::kReplacesOriginal));
}

// A FIFO is written, never read to be judged: an original's headers waiting
// in it stay there.
TEST(BmpOutput, AFifoIsWrittenWhateverWaitsInIt) {
  TempDir dir;
  const std::string fifo = dir.Path("out.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // Holding both ends open lets the output open the FIFO without waiting for a reader, and keeps
  // the waiting bytes there after the output has closed.
  const int both = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(both, 0);
  const Bytes headers = Cut(MakeBmp24(3, 2, Gradient), 54);
  ASSERT_EQ(54, write(both, headers.data(), headers.size()));
  {
    BmpOutput output;
    EXPECT_EQ(Failure::kNone, output.Open(fifo, nullptr, true));
  }
  // Room for more than 54 bytes, so that anything the output added would show in the count. Should
  // the FIFO have been emptied, the non-blocking read fails instead of hanging.
  Bytes waiting(128);
  const ssize_t got = read(both, waiting.data(), waiting.size());
  close(both);
  ASSERT_EQ(54, got);
  waiting.resize(54);
  EXPECT_EQ(headers, waiting);
}

}  // namespace
