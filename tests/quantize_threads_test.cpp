// SPDX-License-Identifier: MIT
// QuantizeImage from several threads at once, each on other images: every
// call gives exactly what the same call gives alone. CI builds and runs this
// under ThreadSanitizer too (.ci/steps/13-tsan.sh), which reports any shared
// write the results happen not to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quantizer/octree_quantizer.h"
#include "tests/support/fake_quantizer.h"

using vantrel::colorTable;
using vantrel::ErrorStatistics;
using vantrel::ImageView;
using vantrel::PixelLayout;
using vantrel::QuantizedPalette;
using vantrel::QuantizeImage;
using vantrel::RgbTriple;
using vantrel::Status;

namespace {

struct Job {
  std::string name;
  std::int32_t width, height;
  PixelLayout layout;
  int bytes;  // a pixel's
  bool bottomUp;
  int maxColors;
  std::vector<std::uint8_t> memory;
};

struct Result {
  Status status = Status::kBadArgument;
  QuantizedPalette palette;
  std::vector<std::uint8_t> indexes;
  ErrorStatistics errors;

  bool operator==(const Result& other) const {
    return status == other.status && palette.colorCount == other.palette.colorCount &&
           std::memcmp(palette.colors, other.palette.colors, sizeof palette.colors) == 0 && indexes == other.indexes &&
           errors.largestSquareSum == other.errors.largestSquareSum && errors.errorSum == other.errors.errorSum;
  }
};

// Images that differ in size, colors, layout and row order, so that their
// trees, leaf depths and lookups (table or memo) differ too.
std::vector<Job> Jobs() {
  struct Shape {
    const char* name;
    std::int32_t width, height;
    PixelLayout layout;
    bool bottomUp;
    int maxColors, low, high;
  };
  const Shape shapes[] = {
      {"random cube", 300, 200, PixelLayout::kRgb, false, 236, 0, 255},
      {"near colors, bottom-up", 256, 256, PixelLayout::kBgr, true, 236, 100, 140},
      {"four bytes, 16 colors", 320, 240, PixelLayout::kRgba, false, 16, 0, 255},
      {"few colors, BGRX bottom-up", 97, 61, PixelLayout::kBgrx, true, 256, 0, 5},
      {"large, table lookup", 1024, 512, PixelLayout::kRgb, false, 236, 0, 255},
  };
  std::vector<Job> jobs;
  unsigned seed = 11;
  for (const Shape& s : shapes) {
    Job job{s.name,
            s.width,
            s.height,
            s.layout,
            s.layout == PixelLayout::kRgb || s.layout == PixelLayout::kBgr ? 3 : 4,
            s.bottomUp,
            s.maxColors,
            {}};
    const std::vector<RgbTriple> pixels =
        RandomPixels(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height), seed++, s.low, s.high);
    for (const RgbTriple& p : pixels) {
      job.memory.insert(job.memory.end(), {p.red, p.green, p.blue});
      if (job.bytes == 4) job.memory.push_back(0x5A);
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

Result Quantize(const Job& job) {
  const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(job.bytes) * job.width;
  const std::uint8_t* row0 = job.memory.data() + (job.bottomUp ? rowBytes * (job.height - 1) : 0);
  const ImageView view{row0, job.width, job.height, job.bottomUp ? -rowBytes : rowBytes, job.layout};
  Result result;
  result.indexes.assign(job.memory.size() / static_cast<std::size_t>(job.bytes), 0);
  result.status = QuantizeImage(view, job.maxColors, result.palette, result.indexes.data(), job.width, &result.errors);
  return result;
}

TEST(QuantizeImageThreads, EachCallGivesItsSingleThreadedResult) {
  const std::vector<Job> jobs = Jobs();
  std::vector<Result> alone;
  for (const Job& job : jobs) {
    alone.push_back(Quantize(job));
    ASSERT_EQ(Status::kOk, alone.back().status) << job.name;
  }

  // Each thread starts at another job, so that different images are in
  // flight together; all start at once.
  const unsigned threads = std::max(4u, std::min(8u, std::thread::hardware_concurrency()));
  constexpr int kRounds = 3;
  std::atomic<unsigned> ready{0};
  std::vector<std::vector<std::string>> mismatches(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round)
        for (std::size_t i = 0; i < jobs.size(); ++i) {
          const std::size_t j = (i + t) % jobs.size();
          if (!(Quantize(jobs[j]) == alone[j])) mismatches[t].push_back(jobs[j].name);
        }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (unsigned t = 0; t < threads; ++t)
    for (const std::string& name : mismatches[t]) ADD_FAILURE() << "thread " << t << ": " << name << " differs";
}

}  // namespace
