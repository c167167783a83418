// SPDX-License-Identifier: MIT
#include "app/convert_file.h"

#include "bmp/bmp_quantizer.h"

namespace vantrel {

ConvertResult ConvertFile(const std::string& input, const std::string& output, const ConvertOptions& options,
                          ConsoleSink* sink) {
  ConvertResult result;
  // Checked before the quantizer exists, so a refused call never touches either file. The upper
  // limit is also the size of table below.
  if (options.maxColors < 1 || options.maxColors > 256) {
    result.status = ConvertStatus::kBadArgument;
    result.message = "the color limit must be 1 to 256";
    return result;
  }
  RgbTriple table[256];
  // table is declared first and so outlives the quantizer that is given it.
  BmpQuantizer quantizer(table, sink != nullptr ? *sink : NoConsole());
  quantizer.SetMaxColors(static_cast<std::int16_t>(options.maxColors));
  const int converted = quantizer.Run(input, output);
  if (converted != 1) {
    result.status = ConvertStatus::kFailed;
    result.failure = quantizer.ReportedFailure();
    result.message = MessageText(MessageFor(quantizer.ReportedFailure()), quantizer.ReportedName());
  }
  // Outside the failure branch, so that a failed run can still hand over its figures; otherwise
  // they stay at zero.
  result.hasStatistics = quantizer.PrintedStatistics();
  if (result.hasStatistics) {
    result.colorCount = quantizer.ColorCount();
    result.maximumError = quantizer.MaximumError();
    result.averageError = quantizer.AverageError();
  }
  return result;
}

}  // namespace vantrel
