// SPDX-License-Identifier: MIT
// The two passes of the octree library timed apart, each in its plain
// per-pixel form and in its row-at-a-time form, on one image held in memory:
// the BMP file given after the benchmark flags, or else a synthetic
// gradient with grain. Before it is timed, each benchmark's work is done
// once and its result compared with the per-pixel reference's: the tree of
// BuildOctree, or the indexes and statistics of FindColorIndex and
// ErrorStatistics::Add on the same tree. A benchmark whose result differs is
// reported as an error, and the program then exits with status 1. Beside
// them, the chain of the error sum's additions alone (BM_ErrorSumChain).
//   passes_benchmark [--benchmark_...] [IMAGE.bmp]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_image.h"
#include "quantizer/octree_quantizer.h"
#include "tests/support/fake_quantizer.h"
#include "tests/support/tree_compare.h"

using vantrel::colorTable;
using vantrel::ComponentOrder;
using vantrel::ErrorStatistics;
using vantrel::RgbTriple;

namespace {

Image image;
int failedChecks = 0;

// True when the result of the benchmark named key is the reference's, as
// difference() finds it; otherwise the benchmark is marked failed with what
// differs, and so is the run. Google Benchmark calls a benchmark again for
// each repetition and while it settles the number of iterations: the check
// runs on the first call only.
bool Checked(benchmark::State& state, const std::string& key, const std::function<std::string()>& difference) {
  static std::map<std::string, std::string> found;
  auto at = found.find(key);
  if (at == found.end()) {
    at = found.emplace(key, difference()).first;
    if (!at->second.empty()) ++failedChecks;
  }
  if (at->second.empty()) return true;
  state.SkipWithError(("result differs from the reference: " + at->second).c_str());
  return false;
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

// The quantizer each timed build gets, deleted through its own type.
class TimedQuantizer final : public FakeQuantizer {
 public:
  using FakeQuantizer::FakeQuantizer;
};

// A fresh quantizer for each build, made while the clock is stopped. The
// first build, untimed, must give BuildOctree's tree.
template <typename Build>
void TimeBuilds(benchmark::State& state, const std::string& key, const std::vector<RgbTriple>& pixels,
                std::int16_t maxColors, Build build) {
  const auto difference = [&]() -> std::string {
    FakeQuantizer reference(pixels, image.width), built(pixels, image.width);
    reference.maxColors = built.maxColors = maxColors;
    if (reference.BuildOctree() != 1 || build(built) != 1) return "a build failed";
    return octree_walks::TreeDifference(reference, built);
  };
  if (!Checked(state, key, difference)) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto q = std::make_unique<TimedQuantizer>(pixels, image.width);
    q->maxColors = maxColors;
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
  TimeBuilds(state, "BuildPerPixel", Pixels(), 236, [](FakeQuantizer& q) { return q.BuildOctree(); });
}

void BM_BuildRows(benchmark::State& state) {
  TimeBuilds(state, "BuildRows", Pixels(), 236, [](FakeQuantizer& q) { return q.BuildByRows(); });
}

// The mapping benchmarks time the mapping alone, with its error statistics,
// on the finished tree, numbered, a row at a time. The first pass, untimed,
// must give the indexes and statistics of FindColorIndex and
// ErrorStatistics::Add on the same tree, of the pixels in bgr.
template <typename MapRow>
void TimeMapping(benchmark::State& state, const std::string& key, FakeQuantizer& q, const std::uint8_t* bgr,
                 MapRow mapRow) {
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(image.width));
  const auto difference = [&] {
    ErrorStatistics expected, statistics;
    std::string found;
    const std::uint8_t* p = bgr;
    for (std::int32_t y = 0; y < image.height; ++y, p += 3 * indexes.size()) {
      mapRow(q, p, indexes, statistics);
      for (std::size_t x = 0; x < indexes.size(); ++x) {
        const std::uint8_t* b = p + 3 * x;
        const RgbTriple pixel{b[2], b[1], b[0]};
        const auto index = static_cast<std::uint8_t>(q.FindColorIndex(q.root, pixel));
        expected.Add(pixel, colorTable[index]);
        if (indexes[x] != index && found.empty())
          found = "the index of pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    }
    if (expected.largestSquareSum != statistics.largestSquareSum || expected.errorSum != statistics.errorSum)
      found += " the statistics";
    return found;
  };
  if (!Checked(state, key, difference)) return;
  for (auto _ : state) {
    ErrorStatistics statistics;
    const std::uint8_t* p = bgr;
    for (std::int32_t y = 0; y < image.height; ++y, p += 3 * indexes.size()) {
      mapRow(q, p, indexes, statistics);
      benchmark::DoNotOptimize(indexes.data());
    }
    benchmark::DoNotOptimize(statistics.errorSum);
  }
  SetPixels(state);
}

// The tree of the whole image, numbered, for the mapping benchmarks.
void BuildAndNumber(FakeQuantizer& q) {
  q.maxColors = 236;
  q.BuildByRows();
  std::int16_t colors = 0;
  q.AssignPaletteIndices(q.root, colors);
}

void BM_MapPerPixel(benchmark::State& state) {
  FakeQuantizer q(Pixels(), image.width);
  BuildAndNumber(q);
  TimeMapping(
      state, "MapPerPixel", q, image.bgr.data(),
      [](FakeQuantizer& fq, const std::uint8_t* p, std::vector<std::uint8_t>& indexes, ErrorStatistics& statistics) {
        for (std::size_t x = 0; x < indexes.size(); ++x, p += 3) {
          const RgbTriple pixel{p[2], p[1], p[0]};
          indexes[x] = static_cast<std::uint8_t>(fq.FindColorIndex(fq.root, pixel));
          statistics.Add(pixel, colorTable[indexes[x]]);
        }
      });
}

// The row mapping, its lookup prepared once per pass.
void MapRows(benchmark::State& state, const std::string& key, FakeQuantizer& q, const std::uint8_t* bgr) {
  TimeMapping(
      state, key, q, bgr,
      [bgr](FakeQuantizer& fq, const std::uint8_t* p, std::vector<std::uint8_t>& indexes, ErrorStatistics& statistics) {
        if (p == bgr) fq.PrepareIndexLookup(ComponentOrder::kBlueGreenRed);
        fq.MapPixels(p, indexes.size(), indexes.data(), statistics);
      });
}

void BM_MapRows(benchmark::State& state) {
  FakeQuantizer q(Pixels(), image.width);
  BuildAndNumber(q);
  MapRows(state, "MapRows", q, image.bgr.data());
}

// Variants of the image whose builds end at different leaf depths: the colors
// drawn toward mid-gray (agreeing in more top bits: a deeper tree), spread
// by noise (a shallower one), cut to their top bits with a small palette,
// or rounded to six levels (216 colors: never reduced).
struct DepthImage {
  std::string name;
  std::vector<RgbTriple> pixels;
  std::int16_t maxColors = 236;
};

std::vector<RgbTriple> Recolored(const std::function<int(int)>& f) {
  std::vector<RgbTriple> pixels = Pixels();
  const auto c = [&f](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255, std::max(0, f(v)))); };
  for (RgbTriple& p : pixels) p = RgbTriple{c(p.red), c(p.green), c(p.blue)};
  return pixels;
}

// The first variant, in the order tried, whose build ends at depth; none
// (no pixels) when no variant does. Built once for all benchmarks.
const DepthImage& ImageEndingAt(int depth) {
  static std::vector<DepthImage> byDepth;
  if (byDepth.empty()) {
    byDepth.resize(9);
    std::uint32_t noise = 1;
    const auto next = [&noise] {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      return noise;
    };
    std::vector<std::function<DepthImage()>> tries;
    for (int shift = 0; shift <= 4; ++shift)
      tries.push_back([shift] {
        return DepthImage{"toward gray by 2^-" + std::to_string(shift),
                          Recolored([shift](int v) { return 128 + ((v - 128) >> shift); })};
      });
    for (int amplitude : {16, 32, 64, 128, 256})
      tries.push_back([amplitude, &next] {
        return DepthImage{"noise of " + std::to_string(amplitude), Recolored([amplitude, &next](int v) {
                            return v + static_cast<int>(next() % static_cast<std::uint32_t>(amplitude)) - amplitude / 2;
                          })};
      });
    tries.push_back([] { return DepthImage{"top 2 bits, 8 colors", Recolored([](int v) { return v & 0xC0; }), 8}; });
    tries.push_back([] { return DepthImage{"top bit, 3 colors", Recolored([](int v) { return v & 0x80; }), 3}; });
    tries.push_back([] { return DepthImage{"six levels", Recolored([](int v) { return (v + 25) / 51 * 51; })}; });
    for (const auto& make : tries) {
      DepthImage variant = make();
      FakeQuantizer q(variant.pixels, image.width);
      q.maxColors = variant.maxColors;
      if (q.BuildByRows() != 1) continue;
      DepthImage& slot = byDepth[static_cast<std::size_t>(q.leafDepth)];
      if (slot.pixels.empty()) slot = std::move(variant);
    }
  }
  return byDepth[static_cast<std::size_t>(depth)];
}

void SetPerPixel(benchmark::State& state) {
  state.counters["per_pixel"] =
      benchmark::Counter(static_cast<double>(image.width) * image.height,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Both row passes on an image whose build ends at leaf depth state.range(0),
// per pixel, so that a slower depth shows.
// The variant for the benchmark's depth, named in its label; null, the
// benchmark marked skipped, when there is none.
const DepthImage* VariantFor(benchmark::State& state) {
  const DepthImage& found = ImageEndingAt(static_cast<int>(state.range(0)));
  if (found.pixels.empty()) {
    state.SkipWithError("no variant of the image ends at this depth");
    return nullptr;
  }
  state.SetLabel(found.name);
  return &found;
}

void BM_BuildRowsAtDepth(benchmark::State& state) {
  const DepthImage* found = VariantFor(state);
  if (found == nullptr) return;
  TimeBuilds(state, "BuildRowsAtDepth/" + std::to_string(state.range(0)), found->pixels, found->maxColors,
             [](FakeQuantizer& q) { return q.BuildByRows(); });
  SetPerPixel(state);
}

void BM_MapRowsAtDepth(benchmark::State& state) {
  const DepthImage* found = VariantFor(state);
  if (found == nullptr) return;
  FakeQuantizer q(found->pixels, image.width);
  q.maxColors = found->maxColors;
  q.BuildByRows();
  std::int16_t colors = 0;
  q.AssignPaletteIndices(q.root, colors);
  MapRows(state, "MapRowsAtDepth/" + std::to_string(state.range(0)), q, q.StoredPixels());
  SetPerPixel(state);
}

// The dependent chain of double additions alone, one a pixel in pixel order,
// on as many pixels as the image has: the error sum's own cost, which bounds
// the mapping pass from below. The addends come from a small table of square
// roots, as the mapping pass's do, so that each is one load from the cache.
void BM_ErrorSumChain(benchmark::State& state) {
  std::vector<double> roots(4096);
  for (std::size_t i = 0; i < roots.size(); ++i) roots[i] = std::sqrt(static_cast<double>(i));
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const std::size_t mask = roots.size() - 1;
  for (auto _ : state) {
    double errorSum = 0;
    for (std::size_t i = 0; i < pixels; ++i) errorSum += roots[(i * 7) & mask];
    benchmark::DoNotOptimize(errorSum);
  }
  SetPixels(state);
  SetPerPixel(state);
}

BENCHMARK(BM_BuildPerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRowsAtDepth)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRowsAtDepth)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorSumChain)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    if (!LoadBmp(argv[1], image)) {
      std::fprintf(stderr, "passes_benchmark: cannot read %s as a 24-bit BMP\n", argv[1]);
      return 2;
    }
  } else {
    Synthesize();
  }
  std::printf("image: %s, %d x %d\n", argc > 1 ? argv[1] : "synthetic", image.width, image.height);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (failedChecks > 0) {
    std::fprintf(stderr, "passes_benchmark: %d benchmarks gave results that differ from the reference\n", failedChecks);
    return 1;
  }
  return 0;
}
