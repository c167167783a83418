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
  // LastBuildFailure() tells why. MapColors makes the same choice.
  std::int16_t BuildPass();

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

  // Feeds BuildOctreeFromRows the stored rows, whole, read as ReadPixel
  // reads them.
  struct InputRows : RowSource {
    explicit InputRows(BmpQuantizer& owner) : quantizer(owner) {}
    const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override;
    BmpQuantizer& quantizer;
  };

  bool referencePaths;
  InputRows inputRows{*this};
};

#endif  // VANTREL_BMP_BMP_QUANTIZER_H_
