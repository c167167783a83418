// SPDX-License-Identifier: MIT
// vantrel._vantrel: the one call over a numpy array, read in place wherever
// its strides are a layout the library takes, the GIL released while it
// works. vantrel/__init__.py gives it its documented form.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "quantizer/octree_quantizer.h"
#if defined(VANTREL_PYTHON_CONVERTER)
#include "app/convert_file.h"
#endif

namespace py = pybind11;

namespace {

using vantrel::PixelLayout;

// The layout of pixels whose bytes lie pixelStride apart, their channels
// one apart; false when the library cannot read them in place.
bool LayoutOf(py::ssize_t channels, py::ssize_t pixelStride, bool bgr, PixelLayout& layout) {
  if (pixelStride == 3 && channels == 3) {
    layout = bgr ? PixelLayout::kBgr : PixelLayout::kRgb;
    return true;
  }
  if (pixelStride == 4) {  // four channels, or the first three of four
    layout = channels == 4 ? (bgr ? PixelLayout::kBgra : PixelLayout::kRgba)
                           : (bgr ? PixelLayout::kBgrx : PixelLayout::kRgbx);
    return true;
  }
  return false;
}

py::tuple Quantize(const py::object& object, int maxColors, const std::string& order) {
  if (!py::isinstance<py::array>(object)) throw py::type_error("pixels must be a numpy array");
  py::array pixels = py::reinterpret_borrow<py::array>(object);
  if (!pixels.dtype().is(py::dtype::of<std::uint8_t>()))
    throw py::type_error("pixels must be an array of uint8, not " + std::string(py::str(pixels.dtype())));
  if (pixels.ndim() != 3 || (pixels.shape(2) != 3 && pixels.shape(2) != 4))
    throw py::value_error("pixels must have the shape (height, width, 3) or (height, width, 4)");
  if (order != "rgb" && order != "bgr")
    throw py::value_error("order must be \"rgb\" or \"bgr\", not \"" + order + "\"");
  if (maxColors < 1 || maxColors > 256) throw py::value_error("max_colors must be 1 to 256");
  const py::ssize_t height = pixels.shape(0), width = pixels.shape(1), channels = pixels.shape(2);
  if (height > INT32_MAX || width > INT32_MAX) throw py::value_error("pixels has more than 2**31 - 1 rows or columns");

  // The strides of a single row or column say nothing: they are taken as
  // those of a packed image.
  py::ssize_t channelStride = pixels.strides(2);
  py::ssize_t pixelStride = width > 1 ? pixels.strides(1) : channels;
  py::ssize_t rowStride = height > 1 ? pixels.strides(0) : pixelStride * width;
  PixelLayout layout = PixelLayout::kRgb;
  const bool bgr = order == "bgr";
  const bool inPlace = channelStride == 1 && LayoutOf(channels, pixelStride, bgr, layout) &&
                       (rowStride < 0 ? -rowStride : rowStride) >= pixelStride * width;
  if (!inPlace) {
    pixels = py::module_::import("numpy").attr("ascontiguousarray")(pixels);
    pixelStride = channels;
    rowStride = channels * width;
    LayoutOf(channels, pixelStride, bgr, layout);
  }

  py::array_t<std::uint8_t> indexes({height, width});
  const vantrel::ImageView view{static_cast<const std::uint8_t*>(pixels.data()), static_cast<std::int32_t>(width),
                                static_cast<std::int32_t>(height), rowStride, layout};
  vantrel::QuantizedPalette palette;
  vantrel::ErrorStatistics errors;
  vantrel::Status status;
  {
    py::gil_scoped_release released;
    status = vantrel::QuantizeImage(view, maxColors, palette, indexes.mutable_data(), width, &errors);
  }
  if (status == vantrel::Status::kOutOfMemory) throw std::bad_alloc();
  if (status != vantrel::Status::kOk) throw py::value_error(vantrel::StatusMessage(status));

  py::array_t<std::uint8_t> colors({static_cast<py::ssize_t>(palette.colorCount), py::ssize_t{3}});
  auto c = colors.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < palette.colorCount; ++i) {
    c(i, 0) = palette.colors[i].red;
    c(i, 1) = palette.colors[i].green;
    c(i, 2) = palette.colors[i].blue;
  }
  const bool hasPixels = height != 0 && width != 0;
  const double average = hasPixels ? errors.AverageError(view.width, view.height) : 0.0;
  return py::make_tuple(colors, indexes, py::make_tuple(palette.colorCount, errors.MaximumError(), average));
}

#if defined(VANTREL_PYTHON_CONVERTER)
// A Python callable as the converter's console, called with the GIL held. An
// exception it raises is kept for the caller and the rest of the text
// dropped: the conversion itself must go on to its clean-up.
class PythonConsole final : public vantrel::ConsoleSink {
 public:
  explicit PythonConsole(py::object functionArg) : function(std::move(functionArg)) {}
  void Write(vantrel::ConsoleStream stream, const char* text, std::size_t size) override {
    py::gil_scoped_acquire held;
    if (raised) return;
    try {
      function(stream == vantrel::ConsoleStream::kOutput ? "stdout" : "stderr",
               py::module_::import("os").attr("fsdecode")(py::bytes(text, size)));
    } catch (py::error_already_set& error) {
      raised = std::make_unique<py::error_already_set>(std::move(error));
    }
  }
  std::unique_ptr<py::error_already_set> raised;

 private:
  py::object function;
};

py::tuple ConvertFile(const py::bytes& input, const py::bytes& output, const py::object& console) {
  const std::string in = input, out = output;
  std::unique_ptr<PythonConsole> sink;
  if (!console.is_none()) sink = std::make_unique<PythonConsole>(console);
  vantrel::ConvertResult result;
  {
    py::gil_scoped_release released;
    result = vantrel::ConvertFile(in, out, {}, sink.get());
  }
  if (sink != nullptr && sink->raised != nullptr) throw std::move(*sink->raised);
  py::object stats = py::none();
  if (result.hasStatistics) stats = py::make_tuple(result.colorCount, result.maximumError, result.averageError);
  return py::make_tuple(result.status == vantrel::ConvertStatus::kOk, result.message, stats);
}
#endif

}  // namespace

PYBIND11_MODULE(_vantrel, module) {
  module.doc() = "The compiled part of vantrel: see the vantrel package.";
  module.def("quantize", &Quantize, py::arg("pixels"), py::arg("max_colors"), py::arg("order"));
  module.attr("version") = VANTREL_VERSION_STRING;
#if defined(VANTREL_PYTHON_CONVERTER)
  module.def("convert_file", &ConvertFile, py::arg("input"), py::arg("output"), py::arg("console"));
#endif
}
