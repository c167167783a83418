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
  // The program's: the palette in colorTable, the console text on standard
  // output and standard error.
  BmpQuantizer();
  // The converter's in a library: the palette in table, colorTable never
  // touched, so that conversions may run on several threads at once; the
  // console text to console. Both must outlive the object.
  BmpQuantizer(vantrel::RgbTriple (&table)[256], vantrel::ConsoleSink& console);

  // One whole conversion; 1 on success, 0 after reporting the first failure
  // on the console's standard error. Called once per object. Never harms an
  // existing file of the output name unless the conversion succeeded.
  int Run(const std::string& inputName, const std::string& outputName);

  // After Run: the failure reported (kNone after a success) and the name in
  // its message; whether the mapping pass printed its statistics (also when
  // it stopped), and the figures it printed.
  Failure ReportedFailure() const { return reported; }
  const std::string& ReportedName() const { return reportedName; }
  bool PrintedStatistics() const { return printedStatistics; }
  std::int16_t ColorCount() const { return colorCount; }
  // Before Run: the most leaves the tree may keep, 236 unless set.
  void SetMaxColors(std::int16_t colors) { maxColors = colors; }
  // Before Run: refuse an existing output that is a 24-bit BMP image.
  void SetRefuseOriginals(bool refuse) { refuseOriginals = refuse; }
  double MaximumError() const { return printedMaximum; }
  double AverageError() const { return printedAverage; }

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
  // 1 for kNone; else the failure is recorded and its error line written,
  // and 0.
  std::int16_t StatusOf(Failure failure, const std::string& name = "");
  void Progress(const char* line);
  // The three statistics lines of a mapping pass, whether it ended or
  // stopped, the figures kept.
  void PrintStatistics(const vantrel::ErrorStatistics& mapped);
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

  vantrel::ConsoleSink& console;
  Failure reported = Failure::kNone;
  std::string reportedName;
  bool printedStatistics = false;
  bool refuseOriginals = false;
  double printedMaximum = 0.0;
  double printedAverage = 0.0;
};

#endif  // VANTREL_BMP_BMP_QUANTIZER_H_
