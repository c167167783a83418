// SPDX-License-Identifier: MIT
// The C interface over the C++ library: plain structs in, plain structs out,
// and no exception ever leaves a function.
#include "vantrel/vantrel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "quantizer/octree_quantizer.h"
#if defined(VANTREL_C_CONVERTER)
#include "app/convert_file.h"
#endif

namespace {

vantrel_status StatusOf(vantrel::Status status) {
  switch (status) {
    case vantrel::Status::kOk: return VANTREL_OK;
    case vantrel::Status::kBadArgument: return VANTREL_BAD_ARGUMENT;
    case vantrel::Status::kOutOfMemory: return VANTREL_OUT_OF_MEMORY;
  }
  // Reached only by a value outside the enumerators above, which a C++ enum can still hold.
  return VANTREL_BAD_ARGUMENT;
}

// The size of this release's first vantrel_result: a caller's struct must
// hold at least that much; later fields are written where it holds them.
constexpr std::size_t kFirstResultSize = offsetof(vantrel_result, average_error) + sizeof(double);

// The caller sets result->size beforehand. The result is written in one copy at the very end, so
// every failure leaves it untouched.
vantrel_status Quantize(const vantrel_image* image, int maxColors, std::uint8_t* indexes, std::ptrdiff_t indexStride,
                        vantrel_result* result) {
  if (image == nullptr || result == nullptr || result->size < kFirstResultSize) return VANTREL_BAD_ARGUMENT;
  // The layout is a plain number from C, checked before the cast below, which carries the value
  // over unchanged: the C constants and PixelLayout must keep the same numbering.
  if (image->layout < VANTREL_RGB || image->layout > VANTREL_BGRX) return VANTREL_BAD_ARGUMENT;
  const vantrel::ImageView view{image->pixels, image->width, image->height, image->row_stride,
                                static_cast<vantrel::PixelLayout>(image->layout)};
  vantrel::QuantizedPalette palette;
  vantrel::ErrorStatistics errors;
  const vantrel::Status status = vantrel::QuantizeImage(view, maxColors, palette, indexes, indexStride, &errors);
  if (status != vantrel::Status::kOk) return StatusOf(status);

  vantrel_result got{};
  // The copy at the end covers the size field too, so the caller's own value is put back.
  got.size = result->size;
  got.color_count = palette.colorCount;
  for (int i = 0; i < 256; ++i) {
    got.palette[i][0] = palette.colors[i].red;
    got.palette[i][1] = palette.colors[i].green;
    got.palette[i][2] = palette.colors[i].blue;
  }
  // An image without pixels gets an average of 0.0 instead of a division by a pixel count of zero.
  const bool hasPixels = vantrel::PixelCount(image->width, image->height) != 0;
  got.max_error = errors.MaximumError();
  got.average_error = hasPixels ? errors.AverageError(image->width, image->height) : 0.0;
  // The smaller size wins: a caller with a shorter struct gets only the fields that it has room
  // for, and one with a longer struct keeps its extra bytes as they were.
  std::memcpy(result, &got, std::min(result->size, sizeof got));
  return VANTREL_OK;
}

#if defined(VANTREL_C_CONVERTER)
// The C caller's function as the converter's sink, each piece with a NUL.
class CallbackConsole final : public vantrel::ConsoleSink {
 public:
  CallbackConsole(vantrel_console functionArg, void* contextArg) : function(functionArg), context(contextArg) {}
  void Write(vantrel::ConsoleStream stream, const char* text, std::size_t size) override {
    // The text comes with a length, not a terminator; the copy supplies the NUL, which size does
    // not count. The pointer handed to the function holds only until the next Write.
    piece.assign(text, size);
    function(context, stream == vantrel::ConsoleStream::kOutput ? VANTREL_STDOUT : VANTREL_STDERR, piece.c_str(), size);
  }

 private:
  vantrel_console function;
  void* context;
  std::string piece;
};

vantrel_status Convert(const char* input, const char* output, vantrel_console console, void* context,
                       vantrel_conversion* result) {
  // Here the whole struct must fit, where Quantize accepts a shorter one.
  if (input == nullptr || output == nullptr || result == nullptr || result->size < sizeof(vantrel_conversion))
    return VANTREL_BAD_ARGUMENT;
  // Built even when console is null, but then not passed on, so a null function is never called.
  CallbackConsole callback(console, context);
  const vantrel::ConvertResult converted =
      vantrel::ConvertFile(input, output, {}, console != nullptr ? &callback : nullptr);
  vantrel_conversion got{};
  got.size = result->size;
  got.has_statistics = converted.hasStatistics ? 1 : 0;
  got.color_count = converted.colorCount;
  got.max_error = converted.maximumError;
  got.average_error = converted.averageError;
  // The struct starts zeroed and at most one byte less than the array is copied, so a message that
  // is too long is cut and still ends in a NUL.
  std::memcpy(got.message, converted.message.data(), std::min(converted.message.size(), sizeof got.message - 1));
  std::memcpy(result, &got, std::min(result->size, sizeof got));
  // The result is already filled by now, so a failed conversion still delivers its message and any
  // statistics.
  if (converted.status == vantrel::ConvertStatus::kOk) return VANTREL_OK;
  return converted.failure == Failure::kOutOfMemory ? VANTREL_OUT_OF_MEMORY : VANTREL_CONVERSION_FAILED;
}
#endif

}  // namespace

extern "C" {

vantrel_status vantrel_quantize(const vantrel_image* image, int max_colors, uint8_t* indexes, ptrdiff_t index_stride,
                                vantrel_result* result) {
  try {
    return Quantize(image, max_colors, indexes, index_stride, result);
  } catch (const std::bad_alloc&) {
    return VANTREL_OUT_OF_MEMORY;
  } catch (...) {
    return VANTREL_OUT_OF_MEMORY;  // nothing else is thrown below; none may cross into C
  }
}

#if defined(VANTREL_C_CONVERTER)
vantrel_status vantrel_convert_file(const char* input, const char* output, vantrel_console console, void* context,
                                    vantrel_conversion* result) {
  try {
    return Convert(input, output, console, context, result);
  } catch (...) {
    return VANTREL_OUT_OF_MEMORY;  // what may be thrown below is std::bad_alloc; none may cross into C
  }
}
#endif

// Takes an int, so that any number gets an answer. The strings are literals: they last as long as
// the program and must not be freed.
const char* vantrel_status_message(int status) {
  switch (status) {
    case VANTREL_OK: return "success";
    case VANTREL_BAD_ARGUMENT: return "bad argument";
    case VANTREL_OUT_OF_MEMORY: return "out of memory";
    case VANTREL_CONVERSION_FAILED: return "conversion failed";
    default: return "unknown status";
  }
}

// The macro is expanded when the library is compiled, so a caller can compare this with the
// version in its own header.
const char* vantrel_version(void) { return VANTREL_VERSION_STRING; }

}  // extern "C"
