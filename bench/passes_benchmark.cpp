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
#include <memory>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "quantizer/octree_quantizer.h"
#include "tests/support/fake_quantizer.h"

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

// The image as the fake quantizer's list of pixels.
std::vector<RgbTriple> Pixels() {
  std::vector<RgbTriple> pixels;
  pixels.reserve(image.bgr.size() / 3);
  for (std::size_t i = 0; i < image.bgr.size(); i += 3)
    pixels.push_back(RgbTriple{image.bgr[i + 2], image.bgr[i + 1], image.bgr[i]});
  return pixels;
}

void SetPixels(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * image.width * image.height);
}

// A fresh quantizer for each build, made while the clock is stopped.
template <typename Build>
void TimeBuilds(benchmark::State& state, Build build) {
  const std::vector<RgbTriple> pixels = Pixels();
  for (auto _ : state) {
    state.PauseTiming();
    auto q = std::make_unique<FakeQuantizer>(pixels, image.width);
    q->maxColors = 236;
    q->StoredPixels();
    state.ResumeTiming();
    benchmark::DoNotOptimize(build(*q));
    state.PauseTiming();
    q.reset();
    state.ResumeTiming();
  }
  SetPixels(state);
}

void BM_BuildPerPixel(benchmark::State& state) {
  TimeBuilds(state, [](FakeQuantizer& q) { return q.BuildOctree(); });
}

void BM_BuildRows(benchmark::State& state) {
  TimeBuilds(state, [](FakeQuantizer& q) { return q.BuildByRows(); });
}

// The mapping benchmarks time the mapping alone, with its error statistics,
// on the finished tree, a row at a time.
template <typename MapRow>
void TimeMapping(benchmark::State& state, MapRow mapRow) {
  FakeQuantizer q(Pixels(), image.width);
  q.maxColors = 236;
  q.BuildByRows();
  std::int16_t colors = 0;
  q.AssignPaletteIndices(q.root, colors);
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(image.width));
  for (auto _ : state) {
    ErrorStatistics statistics;
    const std::uint8_t* p = image.bgr.data();
    for (std::int32_t y = 0; y < image.height; ++y, p += 3 * indexes.size()) {
      mapRow(q, p, indexes, statistics);
      benchmark::DoNotOptimize(indexes.data());
    }
    benchmark::DoNotOptimize(statistics.errorSum);
  }
  SetPixels(state);
}

void BM_MapPerPixel(benchmark::State& state) {
  TimeMapping(state, [](FakeQuantizer& q, const std::uint8_t* p, std::vector<std::uint8_t>& indexes,
                        ErrorStatistics& statistics) {
    for (std::size_t x = 0; x < indexes.size(); ++x, p += 3) {
      const RgbTriple pixel{p[2], p[1], p[0]};
      indexes[x] = static_cast<std::uint8_t>(q.FindColorIndex(q.root, pixel));
      statistics.Add(pixel, colorTable[indexes[x]]);
    }
  });
}

void BM_MapRows(benchmark::State& state) {
  TimeMapping(state, [](FakeQuantizer& q, const std::uint8_t* p, std::vector<std::uint8_t>& indexes,
                        ErrorStatistics& statistics) {
    if (p == image.bgr.data()) q.PrepareIndexLookup(ComponentOrder::kBlueGreenRed);  // once per pass
    q.MapPixels(p, indexes.size(), indexes.data(), statistics);
  });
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
