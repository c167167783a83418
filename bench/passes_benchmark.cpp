// SPDX-License-Identifier: MIT
// The two passes of the octree library timed apart, each in its plain
// per-pixel form and in its row-at-a-time form, on one image held in memory:
// the BMP file given after the benchmark flags, or else a synthetic
// gradient with grain.
//   passes_benchmark [--benchmark_...] [IMAGE.bmp]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "quantizer/octree_quantizer.h"

namespace {

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgr;  // rows without padding, blue, green, red
};

Image image;

bool LoadBmp(const std::string& name) {
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (in == nullptr) return false;
  std::uint8_t headers[kFileHeaderBytes + kInfoHeaderBytes];
  bool ok = std::fread(headers, sizeof headers, 1, in) == 1;
  const FileHeader file = DecodeFileHeader(headers);
  const InfoHeader info = DecodeInfoHeader(headers + kFileHeaderBytes);
  ok = ok && info.biBitCount == 24 && info.biWidth > 0 && info.biHeight != 0 &&
       std::fseek(in, static_cast<long>(file.bfOffBits), SEEK_SET) == 0;
  if (ok) {
    image.width = info.biWidth;
    image.height = static_cast<std::int32_t>(RowCount(info));
    const std::size_t pixelBytes = 3 * static_cast<std::size_t>(image.width);
    std::vector<std::uint8_t> row(InputRowBytes(static_cast<std::uint64_t>(image.width)));
    image.bgr.resize(pixelBytes * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; ok && y < image.height; ++y) {
      ok = std::fread(row.data(), 1, row.size(), in) == row.size();
      std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(pixelBytes),
                image.bgr.begin() + static_cast<std::ptrdiff_t>(pixelBytes * static_cast<std::size_t>(y)));
    }
  }
  std::fclose(in);
  return ok;
}

void Synthesize() {
  image.width = 2000;
  image.height = 1500;
  image.bgr.resize(3 * 2000 * 1500);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < image.bgr.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t pixel = i / 3;
    const std::size_t x = pixel % 2000, y = pixel / 2000;
    const std::uint32_t base = static_cast<std::uint32_t>((i % 3 == 0 ? x : i % 3 == 1 ? y : x + y) * 255 / 3500);
    image.bgr[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, base + state % 9));
  }
}

class MemoryQuantizer : public OctreeQuantizer, public RowSource {
 public:
  MemoryQuantizer() {
    width = image.width;
    height = image.height;
    maxColors = 236;
  }
  ~MemoryQuantizer() { DeleteSubtree(root); }

  const std::uint8_t* NextRow() override {
    return image.bgr.data() + 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(nextRow++);
  }
  const OctreeNode* Root() const { return root; }
  std::int32_t Width() const { return width; }

 protected:
  std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) override {
    const std::uint8_t* p = image.bgr.data() + 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                                    static_cast<std::size_t>(x));
    pixel = RgbTriple{p[2], p[1], p[0]};
    return 1;
  }
  std::int16_t WritePixel(std::int32_t, std::int32_t, std::uint8_t) override { return 1; }
  std::int16_t MapColors() override { return 1; }
  void InitPalette() override {}

 private:
  std::int32_t nextRow = 0;
};

void SetPixels(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * image.width * image.height);
}

void BM_BuildPerPixel(benchmark::State& state) {
  for (auto _ : state) {
    MemoryQuantizer q;
    benchmark::DoNotOptimize(q.BuildOctree());
  }
  SetPixels(state);
}

void BM_BuildRows(benchmark::State& state) {
  for (auto _ : state) {
    MemoryQuantizer q;
    benchmark::DoNotOptimize(q.BuildOctreeFromRows(q));
  }
  SetPixels(state);
}

// The mapping benchmarks time the lookup alone, on the finished tree.
void NumberPalette(MemoryQuantizer& q) {
  q.BuildOctreeFromRows(q);
  std::int16_t colors = 0;
  q.AssignPaletteIndices(const_cast<OctreeNode*>(q.Root()), colors);
}

void BM_MapPerPixel(benchmark::State& state) {
  MemoryQuantizer q;
  NumberPalette(q);
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(image.width));
  for (auto _ : state) {
    const std::uint8_t* p = image.bgr.data();
    for (std::int32_t y = 0; y < image.height; ++y) {
      for (std::size_t x = 0; x < indexes.size(); ++x, p += 3)
        indexes[x] = static_cast<std::uint8_t>(q.FindColorIndex(q.Root(), RgbTriple{p[2], p[1], p[0]}));
      benchmark::DoNotOptimize(indexes.data());
    }
  }
  SetPixels(state);
}

void BM_MapRows(benchmark::State& state) {
  MemoryQuantizer q;
  NumberPalette(q);
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(image.width));
  for (auto _ : state) {
    q.PrepareIndexLookup();
    const std::uint8_t* p = image.bgr.data();
    for (std::int32_t y = 0; y < image.height; ++y, p += 3 * indexes.size()) {
      q.IndexRow(p, indexes.size(), indexes.data());
      benchmark::DoNotOptimize(indexes.data());
    }
  }
  SetPixels(state);
}

BENCHMARK(BM_BuildPerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    if (!LoadBmp(argv[1])) {
      std::fprintf(stderr, "passes_benchmark: cannot read %s as a 24-bit BMP\n", argv[1]);
      return 2;
    }
  } else {
    Synthesize();
  }
  std::printf("image: %s, %d x %d\n", argc > 1 ? argv[1] : "synthetic", image.width, image.height);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
