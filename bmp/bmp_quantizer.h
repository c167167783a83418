// SPDX-License-Identifier: MIT
// The quantizer for BMP files: pixels come from the stored rows of a 24-bit
// input, palette indexes go to the rows of an 8-bit output.
#ifndef VANTREL_BMP_BMP_QUANTIZER_H_
#define VANTREL_BMP_BMP_QUANTIZER_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp/bmp_format.h"
#include "bmp/output_file.h"
#include "quantizer/octree_quantizer.h"

class BmpQuantizer : public OctreeQuantizer {
 public:
  // referencePaths: run both passes pixel by pixel through the hooks, as the
  // plain algorithm does; tests compare the default row-at-a-time passes
  // against it.
  explicit BmpQuantizer(bool referencePaths = false);

  // One whole conversion; 1 on success, 0 after reporting the first failure
  // on standard error. Called once per object. Never harms an existing file
  // of the output name unless the conversion succeeded.
  int Run(const std::string& inputName, const std::string& outputName);

  std::int16_t ColorCount() const { return colorCount; }

  // The build pass, pixel by pixel or by rows as constructed; on 0,
  // BuildPassFailure() tells why. MapColors makes the same choice.
  std::int16_t BuildPass();
  BuildFailure BuildPassFailure() const { return rowUnreadable ? BuildFailure::kReadFailed : LastBuildFailure(); }

  // The sizes of the row buffers, once width and the two row sizes are set:
  // whole stored rows for the per-pixel passes and for rows of up to
  // kRowPiecePixels pixels, the largest piece otherwise.
  std::uint64_t InputBufferBytes() const;
  std::uint64_t OutputBufferBytes() const;

 protected:
  std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) override;
  std::int16_t WritePixel(std::int32_t x, std::int32_t y, std::uint8_t index) override;
  std::int16_t MapColors() override;
  void InitPalette() override;

  // Writes "ERROR: <message>\n" to standard error, after flushing standard
  // output so that the two streams keep their order. Returns 0, the status.
  static int Report(const char* format);
  static int Report(const char* format, const std::string& name);

  const std::string* inputName = nullptr;
  const std::string* outputName = nullptr;
  std::int16_t colorCount = 0;
  std::uint64_t inputRowBytes = 0;
  std::uint64_t outputRowBytes = 0;
  std::uint8_t* inputRow = nullptr;
  std::uint8_t* outputRow = nullptr;
  FileHeader fileHeader{};
  InfoHeader infoHeader{};
  RgbQuad palette[kPaletteEntries]{};
  std::uint32_t pixelDataOffset = 0;
  std::FILE* inputFile = nullptr;
  std::FILE* outputFile = nullptr;

  // The stream buffers, owned here so that they outlive their streams.
  char* inputBuffer = nullptr;
  char* outputBuffer = nullptr;
  OutputFile outputPlacement;

 private:
  void CleanUp();
  // The two forms of the mapping pass, after the input was positioned; each
  // returns the status and leaves the statistics of the pixels handled.
  std::int16_t MapPixelByPixel(ErrorStatistics& statistics);
  std::int16_t MapRows(ErrorStatistics& statistics);

  // The row passes move through a row in pieces: the number of pixels of the
  // next piece when rowLeft pixels of the row are still to come.
  static std::size_t PiecePixels(std::size_t rowLeft);
  // Reads the next piece of pixels pixels into inputRow, with the row's pad
  // bytes when it ends the row; false when it cannot be read whole.
  bool ReadPiece(std::size_t pixels, bool endsRow);

  // Feeds BuildOctreeFromRows the stored rows, a piece at a time (a row of
  // up to kRowPiecePixels pixels whole, as ReadPixel reads it).
  struct InputRows : RowSource {
    explicit InputRows(BmpQuantizer& owner) : quantizer(owner) {}
    const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override;
    BmpQuantizer& quantizer;
    std::size_t unreadAfter = 0;  // pixels of the row after the last piece read
  };

  bool referencePaths;
  InputRows inputRows{*this};
  bool rowUnreadable = false;  // the build pass met a row it could not read
};

// A row of up to this many pixels is read and written whole, one call each; a
// wider one in pieces of half as many, with its last piece of more than half
// (ending with the pad bytes), so that memory does not grow with the width.
// A last output piece longer than the stream buffer makes the buffer's
// flushes at the end of a row, and so a failing write, fall where one write
// of the whole row puts them.
constexpr std::size_t kRowPiecePixels = 65536;

#endif  // VANTREL_BMP_BMP_QUANTIZER_H_
