// SPDX-License-Identifier: MIT
// ConvertFile, the program's job in-process, against the program itself:
// the same output bytes and console text, line by line on the same streams
// and in the same order, the same failures; nothing printed without a sink;
// and conversions from several threads at once.
#include "app/convert_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quantizer/octree_quantizer.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

using vantrel::ConsoleStream;
using vantrel::ConvertFile;
using vantrel::ConvertResult;
using vantrel::ConvertStatus;

namespace {

Bmp24Options TopDown() {
  Bmp24Options options;
  options.topDown = true;
  return options;
}

// Every piece written, with its stream, in order.
class Recorder final : public vantrel::ConsoleSink {
 public:
  // Copies the text by its size, so the record outlives the call and does not depend on a NUL.
  void Write(ConsoleStream stream, const char* text, std::size_t size) override {
    pieces.emplace_back(stream, std::string(text, size));
  }
  // Joins one stream's pieces. How the two streams interleave is lost here; tests of the order
  // look at pieces itself.
  std::string Of(ConsoleStream stream) const {
    std::string all;
    for (const auto& [s, text] : pieces)
      if (s == stream) all += text;
    return all;
  }
  std::vector<std::pair<ConsoleStream, std::string>> pieces;
};

// The program prints this on standard output and ConvertFile does not, so it is put before the
// sink's text when the two are compared.
const std::string kBanner =
    "\nVantrel, Version 1.00B\nConverts an uncompressed 24-bit BMP image into an 8-bit BMP image\n"
    "of at most 236 colors chosen by octree color quantization.\n\n";

// Pixels of many colors, more than the tree keeps, varying with seed.
PixelFunction Speckled(int seed) {
  // A hash of position and seed, so a given seed gives the same picture in each run. The
  // arithmetic is unsigned because the products overflow, which is undefined for int. At (0, 0)
  // with seed 1 the hash is 83492791, or 0x04F9FFB7, whose low three bytes are 183, 255 and 249.
  return [seed](int x, int y) {
    const auto u = [](int v) { return static_cast<unsigned>(v); };
    const unsigned h = (u(x) * 73856093u) ^ (u(y) * 19349663u) ^ (u(seed) * 83492791u);
    return vantrel::RgbTriple{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
                              static_cast<std::uint8_t>(h >> 16)};
  };
}

TEST(ConvertFile, GivesTheProgramsBytesAndConsoleText) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes input;
    const char* output;  // relative to the folder, or absolute
  };
  // An empty input stands for a file that does not exist, and an output that starts with a slash
  // is used as it is, outside the folder.
  const Case cases[] = {
      {"a gradient", MakeBmp24(97, 61, Gradient), "out.bmp"},
      {"a top-down file", MakeBmp24(40, 30, Speckled(1), TopDown()), "out.bmp"},
      {"no such input", {}, "out.bmp"},
      {"not a BMP", Bytes(100, 'x'), "out.bmp"},
      {"identical names", MakeBmp24(4, 4, Gradient), "in.bmp"},
      {"a failed write in the mapping pass", MakeBmp24(300, 200, Gradient), "/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.Path("in.bmp");
    // The cases share one folder; without this the case with no input would find the file of the
    // case before it.
    std::remove(input.c_str());
    if (!c.input.empty()) dir.Write("in.bmp", c.input);
    const std::string output = c.output[0] == '/' ? c.output : dir.Path(c.output);
    // The program writes under a name of its own, so that neither output overwrites the other
    // before they are compared.
    const std::string programOutput = c.output[0] == '/' ? c.output : dir.Path(std::string("program-") + c.output);

    RunOptions options;
    // For identical names the program must be given the input twice; "program-in.bmp" would be a
    // different file and nothing would be refused.
    options.arguments = {input, c.output == std::string("in.bmp") ? input : programOutput};
    const RunResult program = RunProgram(VANTREL_BINARY, "", options);
    // /dev/full is not read back: reading it yields zero bytes without end.
    const Bytes programBytes =
        c.output[0] == '/' || !dir.Exists(std::string("program-") + c.output) ? Bytes{} : ReadFileBytes(programOutput);

    Recorder console;
    const ConvertResult result = ConvertFile(input, output, {}, &console);
    EXPECT_EQ(kBanner + console.Of(ConsoleStream::kOutput), program.out);
    EXPECT_EQ(console.Of(ConsoleStream::kError), program.err);
    EXPECT_EQ(program.exitStatus == 0, result.status == ConvertStatus::kOk);
    if (program.exitStatus == 0) {
      EXPECT_EQ(programBytes, ReadFileBytes(output));
      EXPECT_EQ("", result.message);
    } else {
      // The 8 is the length of "ERROR: ", 7, plus the newline. Whatever the program prints after
      // its error line is left out here, as the whole text has been compared above.
      EXPECT_EQ("ERROR: " + result.message + "\n",
                program.err.substr(program.err.find("ERROR: ")).substr(0, result.message.size() + 8));
    }
    // Each piece is one line, or a blank line and one, ending in a newline.
    for (const auto& [stream, text] : console.pieces) {
      // Skips the blank line a piece may begin with. The first newline after that must be the last
      // character, which rules out both two lines in one piece and a line without its end.
      const std::string line = text.substr(text.find_first_not_of('\n'));
      EXPECT_EQ(line.size() - 1, line.find('\n')) << text;
    }
    // Goes by hasStatistics and not by the status, since a conversion that fails in the mapping
    // pass still reports its figures. They are the whole of standard output, so the comparison is
    // exact.
    if (result.hasStatistics) {
      char figures[256];
      std::snprintf(figures, sizeof figures,
                    "\nNumber of quantized colors = %d\nMaximum quantization error = %2.2f\n"
                    "Average quantization error = %2.2f\n",
                    result.colorCount, result.maximumError, result.averageError);
      EXPECT_EQ(figures, console.Of(ConsoleStream::kOutput));
    } else {
      EXPECT_EQ("", console.Of(ConsoleStream::kOutput));
    }
  }
}

// The error of a failed mapping pass comes first, then the statistics of the
// pixels mapped, then the closing line, each on its stream.
TEST(ConvertFile, AFailedMappingPassGivesItsErrorThenTheStatisticsThenTheEnd) {
  TempDir dir;
  const std::string input = dir.Write("in.bmp", MakeBmp24(300, 200, Gradient));
  Recorder console;
  const ConvertResult result = ConvertFile(input, "/dev/full", {}, &console);
  EXPECT_EQ(ConvertStatus::kFailed, result.status);
  EXPECT_EQ("could not write to file /dev/full", result.message);
  EXPECT_TRUE(result.hasStatistics);
  std::vector<std::pair<ConsoleStream, std::string>> expected = {
      {ConsoleStream::kError, "\nBuilding color quantization octree ...\n"},
      {ConsoleStream::kError, "Initializing color palette ...\n"},
      {ConsoleStream::kError, "Mapping colors to 8-bit palette ...\n"},
      {ConsoleStream::kError, "ERROR: could not write to file /dev/full\n"},
  };
  // An ASSERT, because the checks below index pieces up to 7.
  ASSERT_EQ(8u, console.pieces.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], console.pieces[i]) << i;
  // Pieces 4 to 6 are the three statistics lines. Only the start of the first is compared, as the
  // figures themselves are checked against the program in the test above.
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(ConsoleStream::kOutput, console.pieces[i].first) << i;
  EXPECT_EQ(0u, console.pieces[4].second.find("\nNumber of quantized colors = "));
  EXPECT_EQ(std::make_pair(ConsoleStream::kError, std::string("\nColor quantization complete\n")), console.pieces[7]);
}

// Both standard streams of the process, while call runs, as files.
std::pair<std::string, std::string> CapturedStreams(const TempDir& dir, void (*call)(const std::string&),
                                                    const std::string& input) {
  // Text still buffered from before must go out to the real streams now, or it would end up in the
  // files and be taken for the call's.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  std::FILE* out = std::fopen(dir.Path("stdout").c_str(), "w+");
  std::FILE* err = std::fopen(dir.Path("stderr").c_str(), "w+");
  // Redirects the descriptors, not the FILE objects, so output is caught whether it goes through
  // stdio or straight to descriptor 1 or 2.
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  call(input);
  // Flushed while the descriptors still point at the files; after the switch back, buffered text
  // would escape to the real streams and the capture would look empty.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  std::fclose(out);
  std::fclose(err);
  const Bytes o = ReadFileBytes(dir.Path("stdout")), e = ReadFileBytes(dir.Path("stderr"));
  return {std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}

TEST(ConvertFile, WithoutASinkPrintsNothing) {
  TempDir dir;
  const std::string input = dir.Write("in.bmp", MakeBmp24(30, 20, Gradient));
  // The lambda captures nothing, so it can convert to the plain function pointer that
  // CapturedStreams takes; the input name therefore comes in as a parameter.
  const auto silent = CapturedStreams(
      dir, [](const std::string& in) { ConvertFile(in, in + ".out", {}, nullptr); }, input);
  EXPECT_EQ("", silent.first);
  EXPECT_EQ("", silent.second);
  // Shows that the silence is that of a conversion that ran, not of one that gave up early.
  EXPECT_TRUE(dir.Exists("in.bmp.out"));
  // The instrument: the program's own streams show.
  const auto shown = CapturedStreams(
      dir, [](const std::string& in) { ConvertFile(in, in + ".2", {}, &vantrel::StandardStreams()); }, input);
  EXPECT_NE(std::string::npos, shown.first.find("Number of quantized colors"));
  EXPECT_NE(std::string::npos, shown.second.find("Building color quantization octree"));
}

TEST(ConvertFile, RefusesAColorLimitOutOfRangeBeforeOpeningAnything) {
  TempDir dir;
  // The input is a good one, so the color limit is the one thing left to refuse.
  const std::string input = dir.Write("in.bmp", MakeBmp24(8, 8, Gradient));
  for (const int colors : {0, 257, -1}) {
    Recorder console;
    const ConvertResult result = ConvertFile(input, dir.Path("out.bmp"), vantrel::ConvertOptions{colors}, &console);
    EXPECT_EQ(ConvertStatus::kBadArgument, result.status);
    EXPECT_FALSE(dir.Exists("out.bmp"));
    EXPECT_TRUE(console.pieces.empty());
  }
  const ConvertResult sixteen = ConvertFile(input, dir.Path("out.bmp"), vantrel::ConvertOptions{16}, nullptr);
  EXPECT_EQ(ConvertStatus::kOk, sixteen.status);
  // The limit is an upper bound and the tree may settle on fewer colors, so the file's own count
  // is compared with the result's, not with 16.
  EXPECT_LE(sixteen.colorCount, 16);
  EXPECT_EQ(static_cast<std::uint32_t>(sixteen.colorCount),
            Le32(ReadFileBytes(dir.Path("out.bmp")), 50));  // biClrImportant
}

TEST(ConvertFile, ConversionsOnSeveralThreadsEachGiveTheProgramsFile) {
  TempDir dir;
  // Marks the process-wide table, which the check at the end expects to find unchanged:
  // conversions that wrote their palettes there would disturb one another across threads.
  for (vantrel::RgbTriple& entry : vantrel::colorTable) entry = vantrel::RgbTriple{1, 2, 3};
  constexpr std::size_t kThreads = 4;
  std::vector<std::string> inputs, expected;
  for (std::size_t i = 0; i < kThreads; ++i) {
    const std::string name = "in" + std::to_string(i) + ".bmp";
    // The pictures differ in size and content, from 200 x 150 for thread 0 to 311 x 117 for thread
    // 3, so state mixed up between threads would show in the bytes. PixelFunction(Gradient) gives
    // both arms of the conditional one type.
    inputs.push_back(dir.Write(name, MakeBmp24(200 + 37 * static_cast<int>(i), 150 - 11 * static_cast<int>(i),
                                               i % 2 ? PixelFunction(Gradient) : Speckled(static_cast<int>(i)))));
    RunOptions options;
    options.arguments = {inputs.back(), dir.Path("program" + std::to_string(i) + ".bmp")};
    // The reference files are made one after another before a thread starts, and without them the
    // comparisons would mean nothing, hence the ASSERT.
    ASSERT_EQ(0, RunProgram(VANTREL_BINARY, "", options).exitStatus);
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized while they run: each thread writes its own
    // element, so no lock is needed.
    std::vector<ConvertResult> results(kThreads);
    for (std::size_t i = 0; i < kThreads; ++i)
      threads.emplace_back(
          [&, i] { results[i] = ConvertFile(inputs[i], dir.Path("out" + std::to_string(i) + ".bmp")); });
    // The results may be read only after the join, and destroying a thread that was not joined
    // would end the process.
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < kThreads; ++i) {
      EXPECT_EQ(ConvertStatus::kOk, results[i].status) << results[i].message;
      EXPECT_EQ(ReadFileBytes(dir.Path("program" + std::to_string(i) + ".bmp")),
                ReadFileBytes(dir.Path("out" + std::to_string(i) + ".bmp")))
          << "thread " << i << ", round " << round;
    }
  }
  for (const vantrel::RgbTriple& entry : vantrel::colorTable) EXPECT_EQ(1, entry.red);
}

}  // namespace
