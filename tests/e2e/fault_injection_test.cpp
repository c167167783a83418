// SPDX-License-Identifier: MIT
// Failures that no input file can cause, forced in the real binary: a chosen
// allocation, read, write, close, rename or file creation fails through a
// test-only LD_PRELOAD library, or a file size limit or /dev/full makes the
// disk refuse the output. Each run must still give exactly one error line, in
// its place among the progress lines and the statistics, exit status 2, leave
// no temporary file, keep an existing output file byte for byte, and never
// touch the input.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quantizer/octree_quantizer.h"
#include "quantizer/row_tables.h"
#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

using vantrel::OctreeNode;
using vantrel::RgbTriple;
using vantrel::RowPassTables;

namespace {

using namespace e2e;

enum class Name { kNone, kInput, kOutput };

struct Fault {
  const char* label;
  Bytes input;
  std::vector<std::string> environment;  // preload settings; empty: no preload
  long fileSizeLimit = -1;
  std::string message;  // "%s" stands for the name below
  Name name = Name::kNone;
  Stage stage = Stage::kSetup;
  std::string injected;         // what the preload library must report having failed
  std::string outputName = "";  // empty: out.bmp in the test's directory
};

bool PreloadUsable() {
#if defined(VANTREL_FAULT_PRELOAD) && !defined(VANTREL_UNDER_ASAN)
  return true;
#else
  return false;
#endif
}

std::string PreloadPath() {
#if defined(VANTREL_FAULT_PRELOAD)
  return VANTREL_FAULT_PRELOAD;
#else
  return "";
#endif
}

const char kSkipReason[] =
    "the LD_PRELOAD fault library cannot run beneath AddressSanitizer, whose runtime must be loaded first";

// The error line's place: the progress lines before it, the statistics around it.
void ExpectStage(const std::string& console, const std::string& errorLine, Stage stage) {
  const std::string::size_type error = console.find(errorLine);
  ASSERT_NE(std::string::npos, error) << console;
  const std::string before = console.substr(0, error);
  const std::string after = console.substr(error + errorLine.size());
  const bool built = before.find(kBuilding) != std::string::npos;
  const bool initialized = before.find(kInitializing) != std::string::npos;
  const bool mapping = before.find(kMapping) != std::string::npos;
  const std::string statistics = "\nNumber of quantized colors = ";
  switch (stage) {
    case Stage::kSetup:
      EXPECT_FALSE(built) << console;
      EXPECT_EQ("", after);
      break;
    case Stage::kBuild:
      EXPECT_TRUE(built) << console;
      EXPECT_FALSE(initialized) << console;
      EXPECT_EQ("", after);
      break;
    case Stage::kHeaders:
      EXPECT_TRUE(initialized) << console;
      EXPECT_FALSE(mapping) << console;
      EXPECT_EQ("", after);
      break;
    case Stage::kMappingPass:
      EXPECT_TRUE(mapping) << console;
      EXPECT_EQ(std::string::npos, before.find(statistics)) << console;
      EXPECT_EQ(0u, after.find(statistics)) << console;
      EXPECT_NE(std::string::npos, after.find(kComplete)) << console;
      break;
    case Stage::kAfterMapping:
      EXPECT_TRUE(mapping) << console;
      EXPECT_NE(std::string::npos, before.find(statistics)) << console;
      EXPECT_EQ(kComplete, after) << console;
      break;
  }
}

const Bytes kOldOutput = {'a', 'n', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', '\n'};

// Runs one fault with and without an existing file under the output's name.
void Check(const Fault& fault) {
  SCOPED_TRACE(fault.label);
  const bool device = !fault.outputName.empty();
  for (const bool outputExisted : {false, true}) {
    if (device && outputExisted) continue;  // a device is written in place and stays
    SCOPED_TRACE(outputExisted ? "an output file existed" : "no output file before");
    TempDir dir;
    TempDir logDir;  // outside the output's directory, whose listing is checked
    const std::string input = dir.Write("in.bmp", fault.input);
    const std::string output = device ? fault.outputName : dir.Path("out.bmp");
    if (outputExisted) dir.Write("out.bmp", kOldOutput);
    const std::vector<std::string> before = dir.List();

    RunOptions options;
    options.combined = true;
    options.fileSizeLimit = fault.fileSizeLimit;
    const std::string log = logDir.Path("faults");
    if (!fault.environment.empty()) {
      options.environment = fault.environment;
      options.environment.push_back("LD_PRELOAD=" + PreloadPath());
      options.environment.push_back("VANTREL_FAULT_LOG=" + log);
    }
    const RunResult r = RunVantrel(Typed(input, output), options);

    const std::string name = fault.name == Name::kInput ? input : fault.name == Name::kOutput ? output : "";
    const std::string errorLine = ErrorLine(fault.message, name);
    EXPECT_EQ(2, r.exitStatus) << r.out;
    EXPECT_EQ(1, ErrorLines(r.out)) << r.out;
    ExpectStage(r.out, errorLine, fault.stage);
    if (!fault.injected.empty()) {
      ASSERT_TRUE(std::filesystem::exists(log)) << "the fault was never injected";
      const Bytes injected = ReadFileBytes(log);
      EXPECT_EQ(fault.injected + "\n", std::string(injected.begin(), injected.end()));
    }
    EXPECT_EQ(before, dir.List()) << "a temporary or output file was left behind";
    EXPECT_TRUE(SameBytes(fault.input, ReadFileBytes(input)));
    if (outputExisted) {
      EXPECT_TRUE(SameBytes(kOldOutput, ReadFileBytes(dir.Path("out.bmp"))));
    }
  }
}

std::vector<std::string> Env(const std::string& from, long size, long alloc) {
  std::vector<std::string> env = {"VANTREL_FAULT_ALLOC=" + std::to_string(alloc)};
  if (!from.empty()) env.push_back("VANTREL_FAULT_FROM=" + from);
  if (size >= 0) env.push_back("VANTREL_FAULT_SIZE=" + std::to_string(size));
  return env;
}

std::string Injected(const char* what, long number, std::size_t size) {
  return std::string(what) + " " + std::to_string(number) + " " + std::to_string(size);
}

// 37 pixels make stored rows of 112 and 40 bytes, sizes that nothing else in
// the run allocates; the gradient's 888 pixels need well over 300 nodes.
Bytes AllocationImage() { return MakeBmp24(37, 24, Gradient); }
const long kNodeBytes = static_cast<long>(sizeof(OctreeNode));
const long kRowTablesBytes = static_cast<long>(sizeof(RowPassTables));

TEST(FaultInjection, EveryAllocationFailureIsOutOfMemory) {
  if (!PreloadUsable()) {
    GTEST_SKIP() << kSkipReason;
  }
  const Bytes image = AllocationImage();
  const Fault faults[] = {
      {"input stream buffer", image, Env("fopen", -1, 1), -1, "out of memory", Name::kNone, Stage::kSetup,
       Injected("alloc", 1, 16384)},
      {"output stream buffer", image, Env("fdopen", -1, 1), -1, "out of memory", Name::kNone, Stage::kSetup,
       Injected("alloc", 1, 16384)},
      {"input row buffer", image, Env("fdopen", 112, 1), -1, "out of memory", Name::kNone, Stage::kSetup,
       Injected("alloc", 1, 112)},
      {"output row buffer", image, Env("fdopen", 40, 1), -1, "out of memory", Name::kNone, Stage::kSetup,
       Injected("alloc", 1, 40)},
      {"tables of the row passes", image, Env("fseeko", kRowTablesBytes, 1), -1, "out of memory", Name::kNone,
       Stage::kBuild, Injected("alloc", 1, sizeof(RowPassTables))},
      {"root", image, Env("fseeko", kNodeBytes, 1), -1, "out of memory", Name::kNone, Stage::kBuild,
       Injected("alloc", 1, sizeof(OctreeNode))},
      {"node in the middle of the build", image, Env("fseeko", kNodeBytes, 300), -1, "out of memory", Name::kNone,
       Stage::kBuild, Injected("alloc", 300, sizeof(OctreeNode))},
  };
  for (const Fault& f : faults) Check(f);
}

// A row too wide to be read whole is read and inserted a piece at a time, yet
// the failure must be the one of a row read before any of it is inserted: a
// node that cannot be had in the row's first piece is the failed read when
// the row ends short further on, and out of memory when the row is whole.
// Row 0 is one color (the root and 8 nodes), so the 10th node is row 1's first.
TEST(FaultInjection, NodeFailureInAWideRowThatCannotBeReadIsTheFailedRead) {
  if (!PreloadUsable()) {
    GTEST_SKIP() << kSkipReason;
  }
  const int width = 70000;  // in pieces of 32,768 and 37,232 pixels
  const Bytes image = MakeBmp24(width, 2, [](int x, int y) {
    return y == 0 ? RgbTriple{10, 20, 30}
                  : RgbTriple{200, static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)};
  });
  const std::size_t rowBytes = 3 * width;
  const Bytes cut(image.begin(), image.begin() + static_cast<long>(54 + rowBytes + 3 * 32768 + 10));
  const Fault faults[] = {
      {"row 1 ends in its second piece", cut, Env("fseeko", kNodeBytes, 10), -1, "could not read from file %s",
       Name::kInput, Stage::kBuild, Injected("alloc", 10, sizeof(OctreeNode))},
      {"row 1 whole", image, Env("fseeko", kNodeBytes, 10), -1, "out of memory", Name::kNone, Stage::kBuild,
       Injected("alloc", 10, sizeof(OctreeNode))},
  };
  for (const Fault& f : faults) Check(f);
}

TEST(FaultInjection, ShortReadsAtEveryHeaderAndInThePixelData) {
  const Bytes image = AllocationImage();
  const Fault faults[] = {
      {"in the file header", Cut(image, 9), {}, -1, "could not read from file %s", Name::kInput, Stage::kSetup, ""},
      {"in the info header",
       Cut(image, 14 + 21),
       {},
       -1,
       "could not read from file %s",
       Name::kInput,
       Stage::kSetup,
       ""},
      {"in the middle of the pixel data",
       Cut(image, 54 + 112 * 12 + 50),
       {},
       -1,
       "could not read from file %s",
       Name::kInput,
       Stage::kBuild,
       ""},
  };
  for (const Fault& f : faults) Check(f);
}

// The reads: 2 headers, then one per stored row in each pass (24 rows of 112
// bytes); the positionings: before the build pass and before the mapping pass.
TEST(FaultInjection, ReadsAndPositioningsOfEitherPassCanFail) {
  if (!PreloadUsable()) {
    GTEST_SKIP() << kSkipReason;
  }
  const Bytes image = AllocationImage();
  const auto env = [](const char* what, int k) {
    return std::vector<std::string>{std::string("VANTREL_FAULT_") + what + "=" + std::to_string(k)};
  };
  const Fault faults[] = {
      {"file header read", image, env("READ", 1), -1, "could not read from file %s", Name::kInput, Stage::kSetup,
       Injected("fread", 1, 14)},
      {"info header read", image, env("READ", 2), -1, "could not read from file %s", Name::kInput, Stage::kSetup,
       Injected("fread", 2, 40)},
      {"row 12 in the build pass", image, env("READ", 2 + 12), -1, "could not read from file %s", Name::kInput,
       Stage::kBuild, Injected("fread", 14, 112)},
      {"row 12 in the mapping pass", image, env("READ", 2 + 24 + 12), -1, "could not read from file %s", Name::kInput,
       Stage::kMappingPass, Injected("fread", 38, 112)},
      {"positioning before the build pass", image, env("SEEK", 1), -1, "could not read from file %s", Name::kInput,
       Stage::kSetup, Injected("fseeko", 1, 0)},
      {"positioning before the mapping pass", image, env("SEEK", 2), -1, "could not read from file %s", Name::kInput,
       Stage::kMappingPass, Injected("fseeko", 2, 0)},
  };
  for (const Fault& f : faults) Check(f);
}

TEST(FaultInjection, EachWriteOfTheOutputCanFail) {
  if (!PreloadUsable()) {
    GTEST_SKIP() << kSkipReason;
  }
  const Bytes image = AllocationImage();
  const auto write = [](int k) { return std::vector<std::string>{"VANTREL_FAULT_WRITE=" + std::to_string(k)}; };
  const Fault faults[] = {
      {"the temporary file cannot be made",
       image,
       {"VANTREL_FAULT_CREATE=1"},
       -1,
       "could not open file %s",
       Name::kOutput,
       Stage::kSetup,
       Injected("create", 1, 0)},
      {"file header", image, write(1), -1, "could not write to file %s", Name::kOutput, Stage::kHeaders,
       Injected("fwrite", 1, 14)},
      {"info header", image, write(2), -1, "could not write to file %s", Name::kOutput, Stage::kHeaders,
       Injected("fwrite", 2, 40)},
      {"palette", image, write(3), -1, "could not write to file %s", Name::kOutput, Stage::kHeaders,
       Injected("fwrite", 3, 1024)},
      {"row 12 of 24", image, write(4 + 12), -1, "could not write to file %s", Name::kOutput, Stage::kMappingPass,
       Injected("fwrite", 16, 40)},
      {"close after a good flush",
       image,
       {"VANTREL_FAULT_CLOSE=1"},
       -1,
       "could not write to file %s",
       Name::kOutput,
       Stage::kAfterMapping,
       Injected("fclose", 1, 0)},
      {"rename onto the output name",
       image,
       {"VANTREL_FAULT_RENAME=1"},
       -1,
       "could not write to file %s",
       Name::kOutput,
       Stage::kAfterMapping,
       Injected("rename", 1, 0)},
  };
  for (const Fault& f : faults) Check(f);
}

// 200 x 200 pixels give 41,078 output bytes: two full 16,384-byte stream
// buffers go out during the mapping pass, the last 8,310 bytes at the final
// flush. A limit lying in the headers or the palette therefore surfaces at the
// first buffer that is written, one in row 100 at the second, and one in the
// last bytes only at the final flush, after the statistics.
Bytes WriteImage() { return MakeBmp24(200, 200, Gradient); }

TEST(FaultInjection, FileSizeLimitAnywhereInTheOutput) {
  const Bytes image = WriteImage();
  const Fault faults[] = {
      {"limit in the file header", image, {}, 10, "could not write to file %s", Name::kOutput, Stage::kMappingPass, ""},
      {"limit in the info header", image, {}, 30, "could not write to file %s", Name::kOutput, Stage::kMappingPass, ""},
      {"limit in the palette", image, {}, 500, "could not write to file %s", Name::kOutput, Stage::kMappingPass, ""},
      {"limit in row 100",
       image,
       {},
       1078 + 200 * 100 + 7,
       "could not write to file %s",
       Name::kOutput,
       Stage::kMappingPass,
       ""},
      {"limit one byte short, met at the final flush",
       image,
       {},
       41077,
       "could not write to file %s",
       Name::kOutput,
       Stage::kAfterMapping,
       ""},
  };
  for (const Fault& f : faults) Check(f);

  // The same limit with room for the whole file: the setup itself is sound.
  TempDir dir;
  const std::string input = dir.Write("in.bmp", image);
  RunOptions options;
  options.fileSizeLimit = 41078;
  const RunResult r = RunVantrel(Typed(input, dir.Path("out.bmp")), options);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_EQ(41078u, ReadFileBytes(dir.Path("out.bmp")).size());
}

TEST(FaultInjection, DeviceThatIsAlwaysFull) {
  const Fault faults[] = {
      {"rows beyond the stream buffer",
       WriteImage(),
       {},
       -1,
       "could not write to file %s",
       Name::kOutput,
       Stage::kMappingPass,
       "",
       "/dev/full"},
      {"everything in the stream buffer until the final flush",
       MakeBmp24(5, 3, Gradient),
       {},
       -1,
       "could not write to file %s",
       Name::kOutput,
       Stage::kAfterMapping,
       "",
       "/dev/full"},
  };
  for (const Fault& f : faults) Check(f);
  struct stat st;
  ASSERT_EQ(0, stat("/dev/full", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device must never be deleted or replaced";
}

// A FIFO cannot be positioned at the pixel data: it is read once into a
// spool, which can, and the old output is replaced as for a file. (A
// positioning that fails is the SEEK rows above.)
TEST(FaultInjection, InputThatCannotBePositionedIsSpooled) {
  TempDir dir;
  const std::string fifo = dir.Path("in.bmp");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  dir.Write("out.bmp", kOldOutput);
  const Bytes image = MakeBmp24(5, 3, Gradient);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits for the converter to open it
    if (fd < 0) return;
    if (write(fd, image.data(), image.size()) < 0) {
    }
    close(fd);
  });
  RunOptions options;
  options.combined = true;
  const RunResult r = RunVantrel(Typed(fifo, dir.Path("out.bmp")), options);
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // frees the writer if nobody opened it
  writer.join();
  if (release >= 0) close(release);
  EXPECT_EQ(0, r.exitStatus) << r.out;
  EXPECT_EQ(0, ErrorLines(r.out)) << r.out;
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List());
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(image), ReadFileBytes(dir.Path("out.bmp"))));
}

}  // namespace
