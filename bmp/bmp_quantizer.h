// SPDX-License-Identifier: MIT
// The quantizer for BMP files: pixels come from the stored rows of a 24-bit
// input, palette indexes go to the rows of an 8-bit output.
#ifndef VANTREL_BMP_BMP_QUANTIZER_H_
#define VANTREL_BMP_BMP_QUANTIZER_H_

#include <cstdint>
#include <string>

#include "bmp/bmp_format.h"
#include "bmp/bmp_input.h"
#include "bmp/bmp_output.h"
#include "files/messages.h"
#include "quantizer/octree_quantizer.h"

class BmpQuantizer : public vantrel::OctreeQuantizer {
 public:
  BmpQuantizer();

  // One whole conversion; 1 on success, 0 after reporting the first failure
  // on standard error. Called once per object. Never harms an existing file
  // of the output name unless the conversion succeeded.
  int Run(const std::string& inputName, const std::string& outputName);

 protected:
  std::int16_t ReadPixel(std::int32_t x, std::int32_t y, vantrel::RgbTriple& pixel) override;
  std::int16_t WritePixel(std::int32_t x, std::int32_t y, std::uint8_t index) override;
  std::int16_t MapColors() override;
  void InitPalette() override;

  const std::string* inputName = nullptr;  // Run's arguments while it runs, else null
  const std::string* outputName = nullptr;
  std::int16_t colorCount = 0;
  // The geometry as inputFile and outputFile give it, copied after each
  // step that sets it; the row buffers are theirs alone (Row()).
  std::uint64_t inputRowBytes = 0;
  std::uint64_t outputRowBytes = 0;
  FileHeader fileHeader{};
  InfoHeader infoHeader{};
  RgbQuad palette[kPaletteEntries]{};
  std::uint32_t pixelDataOffset = 0;
  BmpInput inputFile;    // the input stream with its buffers and geometry
  BmpOutput outputFile;  // the output stream with its buffers and its placement

 private:
  // The image's size and stored rows from inputFile, once it read its
  // headers.
  void TakeGeometry();
  void CleanUp();
  // The build pass, by rows (or, in the tests' reference, pixel by pixel):
  // kNone, kCannotRead or kOutOfMemory. MapColors makes the same choice.
  Failure BuildPass();
  // The two forms of the mapping pass, after the input was positioned; each
  // returns the status and leaves the statistics of the pixels handled.
  std::int16_t MapPixelByPixel(vantrel::ErrorStatistics& statistics);
  std::int16_t MapRows(vantrel::ErrorStatistics& statistics);
};

#endif  // VANTREL_BMP_BMP_QUANTIZER_H_
