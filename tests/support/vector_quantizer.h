// SPDX-License-Identifier: MIT
// A quantizer whose pixels come from a list, for tests of the octree alone.
#ifndef VANTREL_TESTS_SUPPORT_VECTOR_QUANTIZER_H_
#define VANTREL_TESTS_SUPPORT_VECTOR_QUANTIZER_H_

#include <cstdint>
#include <vector>

#include "quantizer/octree_quantizer.h"

class VectorQuantizer : public OctreeQuantizer {
 public:
  // The pixels are served row by row, `rowWidth` to a row; a last partial row
  // is not served. rowWidth 0 serves all pixels as one row.
  explicit VectorQuantizer(std::vector<RgbTriple> pixelList, std::int32_t rowWidth = 0) : pixels(std::move(pixelList)) {
    width = rowWidth > 0 ? rowWidth : static_cast<std::int32_t>(pixels.size());
    height = width > 0 ? static_cast<std::int32_t>(pixels.size() / static_cast<std::size_t>(width)) : 0;
  }
  ~VectorQuantizer() { ReleaseTree(); }

  void ReleaseTree() {
    DeleteSubtree(root);
    root = nullptr;
  }

  // The read with this 0-based number returns 0; -1 never fails.
  std::int64_t failRead = -1;
  std::int64_t readsMade = 0;

  using OctreeQuantizer::height;
  using OctreeQuantizer::leafCount;
  using OctreeQuantizer::leafDepth;
  using OctreeQuantizer::maxColors;
  using OctreeQuantizer::nodeAllocationsLeft;
  using OctreeQuantizer::reducibleLists;
  using OctreeQuantizer::root;
  using OctreeQuantizer::width;

 protected:
  std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) override {
    if (readsMade++ == failRead) return 0;
    pixel = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return 1;
  }
  std::int16_t WritePixel(std::int32_t, std::int32_t, std::uint8_t) override { return 1; }
  std::int16_t MapColors() override { return 1; }
  void InitPalette() override {}

 private:
  std::vector<RgbTriple> pixels;
};

#endif  // VANTREL_TESTS_SUPPORT_VECTOR_QUANTIZER_H_
