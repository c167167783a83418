// SPDX-License-Identifier: MIT
// Prints the leaf depth at which the build of a 24-bit BMP ends with the
// program's 236 colors, as bench/run reports it for each input.
//   leaf_depth IMAGE.bmp
#include <cstdio>

#include "bench/bench_image.h"
#include "tests/support/fake_quantizer.h"

using vantrel::RgbTriple;

int main(int argc, char** argv) {
  Image image;
  if (argc != 2 || !LoadBmp(argv[1], image)) {
    std::fprintf(stderr, "usage: leaf_depth IMAGE.bmp (a 24-bit BMP)\n");
    return 2;
  }
  std::vector<RgbTriple> pixels;
  pixels.reserve(image.bgr.size() / 3);
  for (std::size_t i = 0; i < image.bgr.size(); i += 3)
    pixels.push_back(RgbTriple{image.bgr[i + 2], image.bgr[i + 1], image.bgr[i]});
  FakeQuantizer q(std::move(pixels), image.width);
  q.maxColors = 236;
  if (q.BuildByRows() != 1) return 2;
  std::printf("%d\n", q.leafDepth);
  return 0;
}
