// SPDX-License-Identifier: MIT
// vantrel against a build of the same sources that runs both passes pixel by
// pixel through the hooks (vantrel_reference): every output byte, all console
// text and the exit status must agree, on photos, on small synthetic cases, on
// random images with many reductions, and after read and write failures. The
// same tests run the tests' builds of vantrel that force one loop variant and
// one lookup of the row passes (VANTREL_FORCED_LOOPS names the variant).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quantizer/octree_testing.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/extras.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

using vantrel::RgbTriple;
using vantrel::RowLoopsRunHere;

namespace {

struct Outcome {
  RunResult run;
  bool hasOutput = false;
  Bytes output;
};

Outcome Convert(const std::string& program, const TempDir& dir, const std::string& input, const std::string& output,
                const RunOptions& options) {
  Outcome outcome;
  outcome.run = RunProgram(program, Typed(input, output), options);
  outcome.hasOutput = dir.Exists(output);
  if (outcome.hasOutput) outcome.output = ReadFileBytes(dir.Path(output));
  return outcome;
}

// Where a forced build logs what its row passes ran, while a test runs.
std::string forcedPathLog;

// Runs both on one input file and compares everything they produce; the
// reference may run with options of its own.
void ExpectSameConversion(const std::string& inputPath, const std::string& outputName, RunOptions options,
                          RunOptions referenceOptions) {
  TempDir dir;
  for (RunOptions* o : {&options, &referenceOptions}) {
    o->workingDirectory = dir.path();
    o->combined = true;  // the order of the two streams counts too
  }
  if (!forcedPathLog.empty()) options.environment.push_back("VANTREL_ROW_PATH_LOG=" + forcedPathLog);
  const Outcome fast = Convert(VANTREL_EXACTNESS_BINARY, dir, inputPath, outputName, options);
  const Outcome reference = Convert(VANTREL_REFERENCE_BINARY, dir, inputPath, outputName, referenceOptions);
  EXPECT_EQ(reference.run.exitStatus, fast.run.exitStatus);
  EXPECT_EQ(reference.run.out, fast.run.out);
  EXPECT_EQ(reference.hasOutput, fast.hasOutput);
  EXPECT_TRUE(reference.output == fast.output) << "output files differ";
}

void ExpectSameConversion(const std::string& inputPath, const std::string& outputName = "out.bmp",
                          const RunOptions& options = {}) {
  ExpectSameConversion(inputPath, outputName, options, options);
}

void ExpectSameConversion(const Bytes& input, const std::string& outputName, const RunOptions& options,
                          const RunOptions& referenceOptions) {
  TempDir inputs;
  ExpectSameConversion(inputs.Write("in.bmp", input), outputName, options, referenceOptions);
}

void ExpectSameConversion(const Bytes& input, const std::string& outputName = "out.bmp",
                          const RunOptions& options = {}) {
  ExpectSameConversion(input, outputName, options, options);
}

#if defined(VANTREL_FORCED_LOOPS)
// What one variant's loops did over the runs of a log (tests/support/row_path_log.h).
struct LoopCounts {
  std::uint64_t counted = 0, table = 0, memo = 0;
};

// The log's lines added up by variant; every line's text goes to `lines`.
std::map<std::string, LoopCounts> ReadPathLog(const std::string& path, std::string& lines, int& runs) {
  std::map<std::string, LoopCounts> total;
  std::ifstream log(path);
  runs = 0;
  for (std::string line; std::getline(log, line);) {
    lines += line + "\n";
    ++runs;
    std::istringstream fields(line.substr(line.find(':') + 1));
    std::string name, counted, table, memo;
    LoopCounts n;
    while (fields >> name >> counted >> n.counted >> table >> n.table >> memo >> n.memo) {
      if (!name.empty() && name.back() == ';') name.pop_back();
      LoopCounts& t = total[name];
      t.counted += n.counted;
      t.table += n.table;
      t.memo += n.memo;
      fields >> std::ws;
      if (fields.peek() == ';') fields.get();
    }
  }
  return total;
}
#endif

// A build that forces loops this processor lacks would run others. A forced
// build must run what it forces, and nothing else: its own counting loop
// and its own mapping loop with its own lookup (and no table where the memo
// is forced), as the log of every conversion of the test says. So a forced
// build that forces nothing fails here.
class Exactness : public testing::Test {
 protected:
  void SetUp() override {
#if defined(VANTREL_FORCED_LOOPS)
    if (!RowLoopsRunHere(VANTREL_FORCED_LOOPS))
      GTEST_SKIP() << "this processor cannot run the " VANTREL_FORCED_LOOPS " loops";
    forcedPathLog = logs.Path("row-paths.log");
#endif
  }

  void TearDown() override {
#if defined(VANTREL_FORCED_LOOPS)
    if (forcedPathLog.empty()) return;
    std::string lines;
    int runs = 0;
    const std::map<std::string, LoopCounts> total = ReadPathLog(forcedPathLog, lines, runs);
    forcedPathLog.clear();
    // The CI stage that checks every forced path reads the same lines.
    if (const char* shared = std::getenv("VANTREL_ROW_PATH_LOG"))
      if (std::FILE* log = std::fopen(shared, "a")) {
        std::fwrite(lines.data(), 1, lines.size(), log);
        std::fclose(log);
      }
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_GT(runs, 0) << "the forced build logged no run";
    const std::string own = VANTREL_FORCED_LOOPS;
    const bool memo = std::string(VANTREL_FORCED_LOOKUP_NAME) == "memo";
    for (const auto& [name, counts] : total) {
      SCOPED_TRACE(name + " loops, log:\n" + lines);
      if (name != own) {
        EXPECT_EQ(0u, counts.counted + counts.table + counts.memo) << "other loops ran";
        continue;
      }
      EXPECT_GT(counts.counted, 0u) << "its loops counted no pixel";
      EXPECT_GT(memo ? counts.memo : counts.table, 0u) << "its loops looked up no pixel with the forced lookup";
      if (memo) {
        EXPECT_EQ(0u, counts.table) << "the table served although the memo was forced";
      }
    }
    EXPECT_EQ(1u, total.count(own)) << "the log names no " << own << " loops:\n" << lines;
#endif
  }

#if defined(VANTREL_FORCED_LOOPS)
  TempDir logs;
#endif
};

RgbTriple RandomColor(std::mt19937& generator, int low, int high) {
  std::uniform_int_distribution<int> component(low, high);
  return RgbTriple{static_cast<std::uint8_t>(component(generator)), static_cast<std::uint8_t>(component(generator)),
                   static_cast<std::uint8_t>(component(generator))};
}

TEST_F(Exactness, CorpusPhotos) {
  const std::string folder = CorpusFolder("photos");
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) VANTREL_MISSING_EXTRA() << MissingCorpus(folder);
  std::vector<std::string> photos;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp") photos.push_back(folder + "/" + name);
  }
  closedir(dir);
  ASSERT_FALSE(photos.empty());
  for (const std::string& photo : photos) {
    SCOPED_TRACE(photo);
    ExpectSameConversion(photo);
  }
}

TEST_F(Exactness, SyntheticCases) {
  std::vector<RgbTriple> gray, reds;
  for (int g = 0; g < 256; ++g) gray.push_back(RgbTriple{std::uint8_t(g), std::uint8_t(g), std::uint8_t(g)});
  for (int v = 0; v <= 236; ++v) reds.push_back(RgbTriple{std::uint8_t(v), 0, 0});
  {
    SCOPED_TRACE("gray ramp");
    ExpectSameConversion(MakeBmp24FromList(16, gray));
  }
  {
    SCOPED_TRACE("237 reds");
    ExpectSameConversion(MakeBmp24FromList(237, reds));
  }
  {
    SCOPED_TRACE("single color");
    ExpectSameConversion(MakeBmp24(33, 17, [](int, int) { return RgbTriple{10, 20, 30}; }));
  }
  {
    SCOPED_TRACE("top-down gradient with a long header and junk before the rows");
    Bmp24Options options;
    options.topDown = true;
    options.infoHeaderBytes = 124;
    options.gapBytes = 9;
    ExpectSameConversion(MakeBmp24(300, 300, Gradient, options));
  }
  for (int width = 1; width <= 8; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    std::mt19937 generator(static_cast<unsigned>(width));
    Bmp24Options options;
    options.padValue = 0xA5;
    ExpectSameConversion(MakeBmp24(
        width, 150, [&](int, int) { return RandomColor(generator, 0, 255); }, options));
  }
}

TEST_F(Exactness, RandomImagesWithManyReductions) {
  struct Case {
    const char* name;
    int width, height, low, high;
  };
  // Spread over the whole cube (leafDepth ends at 3), or held to a narrow
  // range so that the tree stays deep (the lookup's memo rather than its table).
  const Case cases[] = {{"whole cube", 211, 157, 0, 255},
                        {"middle of the cube", 120, 100, 64, 191},
                        {"narrow range", 97, 203, 120, 139},
                        {"very narrow range", 64, 64, 128, 133}};
  unsigned seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 generator(seed++);
    ExpectSameConversion(MakeBmp24(c.width, c.height, [&](int, int) { return RandomColor(generator, c.low, c.high); }));
  }
  {
    SCOPED_TRACE("runs of near colors");
    std::mt19937 generator(seed++);
    RgbTriple current{128, 128, 128};
    ExpectSameConversion(MakeBmp24(400, 250, [&](int, int) {
      if (generator() % 5 == 0) current = RandomColor(generator, 0, 255);
      return current;
    }));
  }
}

TEST_F(Exactness, FailuresReportAndCountTheSame) {
  std::mt19937 generator(7);
  const Bytes image = MakeBmp24(150, 120, [&](int, int) { return RandomColor(generator, 0, 255); });
  {
    SCOPED_TRACE("input ends in the middle of a row");
    ExpectSameConversion(Cut(image, image.size() - 200));
  }
  {
    SCOPED_TRACE("every write fails");
    ExpectSameConversion(image, "/dev/full");
  }
  // Output limits inside the palette, at a row boundary and inside rows: the
  // statistics then cover the pixels up to the row whose write failed.
  for (long limit : {1000L, 1078L + 152 * 10, 1078L + 152 * 10 + 77, 4096L, 16384L, 16385L}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    RunOptions options;
    options.fileSizeLimit = limit;
    ExpectSameConversion(image, "out.bmp", options);
  }
}

// Rows too wide to go whole (more than 65,536 pixels) are read and written in
// pieces; the reference reads and writes every row whole. A row that ends
// inside a later piece, or whose pad bytes are missing, must count none of
// its pixels; a write that fails inside a wide row or at its end must be met
// at the same row with the same statistics.
TEST_F(Exactness, RowsWiderThanOnePiece) {
  struct Shape {
    int width;
    int height;
  };
  // The widest single piece, two pieces, and several with a pad of 1 byte.
  for (const Shape shape : {Shape{65536, 3}, Shape{65537, 3}, Shape{200003, 4}}) {
    SCOPED_TRACE("width " + std::to_string(shape.width));
    std::mt19937 generator(static_cast<unsigned>(shape.width));
    Bmp24Options options;
    options.padValue = 0xA5;
    const Bytes image = MakeBmp24(
        shape.width, shape.height, [&](int, int) { return RandomColor(generator, 0, 255); }, options);
    {
      SCOPED_TRACE("whole");
      ExpectSameConversion(image);
    }
    const std::size_t inputRow = (3 * static_cast<std::size_t>(shape.width) + 3) / 4 * 4;
    const std::size_t secondRow = 54 + inputRow;
    // Inside the first and the second piece of row 1, and its pad byte missing.
    for (std::size_t cut : {secondRow + 3 * 32768 - 1, secondRow + 3 * 32768 + 5, secondRow + inputRow - 1}) {
      SCOPED_TRACE("input cut at " + std::to_string(cut));
      ExpectSameConversion(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    {
      SCOPED_TRACE("every write fails");
      ExpectSameConversion(image, "/dev/full");
    }
    const long outputRow = (shape.width + 3) / 4 * 4;
    const long rowTwo = 1078 + 2 * outputRow;
    for (long limit : {1078L + outputRow + 32768, 1078L + outputRow + 32769, 1078L + outputRow + 100000, rowTwo - 1,
                       rowTwo, rowTwo + 1, (rowTwo / 16384) * 16384, (rowTwo / 16384) * 16384 + 16384}) {
      SCOPED_TRACE("file size limit " + std::to_string(limit));
      RunOptions limited;
      limited.fileSizeLimit = limit;
      ExpectSameConversion(image, "out.bmp", limited);
    }
  }
}

// A read or a write that fails in any piece of a wide row must end the pass
// as the failure of that row does in the reference, which reads and writes
// each row whole: a read counts none of the row, a write all of it. The
// reference's calls are counted in rows, vantrel's in pieces: 70,000 pixels
// make two, of 32,768 and 37,232 pixels.
TEST_F(Exactness, InjectedFailuresInAnyPieceOfAWideRow) {
#if !defined(VANTREL_FAULT_PRELOAD)
  GTEST_SKIP() << "no fault library (it cannot run beneath AddressSanitizer)";
#else
  std::mt19937 generator(11);
  const Bytes image = MakeBmp24(70000, 3, [&](int, int) { return RandomColor(generator, 0, 255); });
  const auto fault = [](const char* what, int call) {
    RunOptions options;
    options.environment = {std::string("VANTREL_FAULT_") + what + "=" + std::to_string(call),
                           std::string("LD_PRELOAD=") + VANTREL_FAULT_PRELOAD};
    return options;
  };
  // Reads: the 2 headers, the build pass's rows, then row 1 of the mapping
  // pass. Writes: 2 headers and the palette, then row 1.
  const int referenceRead = 2 + 3 + 2;
  const int referenceWrite = 3 + 2;
  struct Case {
    const char* label;
    const char* what;
    int call;
    int referenceCall;
  };
  const Case cases[] = {{"read of row 1's first piece", "READ", 2 + 6 + 3, referenceRead},
                        {"read of row 1's last piece", "READ", 2 + 6 + 4, referenceRead},
                        {"write of row 1's first piece", "WRITE", 3 + 3, referenceWrite},
                        {"write of row 1's last piece", "WRITE", 3 + 4, referenceWrite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectSameConversion(image, "out.bmp", fault(c.what, c.call), fault(c.what, c.referenceCall));
  }
#endif
}

}  // namespace
