// SPDX-License-Identifier: MIT
// Every failure that a file or a name can cause, run through the real binary:
// the one error line, where it falls among the progress lines and the
// statistics, exit status 2, and a directory left exactly as it was (no
// output, no temporary file, an existing output file untouched, mode too).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

using vantrel::RgbTriple;

namespace {

using namespace e2e;

struct Failure {
  std::string typed;    // both names, as typed
  std::string message;  // after "ERROR: "
  Stage stage = Stage::kSetup;
  std::string statistics;      // for the mapping stages
  std::string existingOutput;  // a plain output name in the directory, if any
  RunOptions options;
};

struct FailureCase {
  const char* name;
  std::function<Failure(const TempDir&)> setUp;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

RgbTriple FourColors(int x, int y) {
  static const RgbTriple colors[4] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {90, 90, 90}};
  return colors[(x + 2 * y) % 4];
}

Bytes Small() { return MakeBmp24(5, 3, Gradient); }

Bytes WithLe16(Bytes file, std::size_t offset, std::uint16_t value) {
  SetLe16(file, offset, value);
  return file;
}
Bytes WithLe32(Bytes file, std::size_t offset, std::uint32_t value) {
  SetLe32(file, offset, value);
  return file;
}

// An input file in.bmp and the output name out.bmp, which may exist.
Failure InputFails(const TempDir& dir, const Bytes& input, const std::string& message, Stage stage = Stage::kSetup) {
  dir.Write("in.bmp", input);
  Failure f;
  f.typed = Typed("in.bmp", "out.bmp");
  f.message = message;
  f.stage = stage;
  f.existingOutput = "out.bmp";
  return f;
}

Failure Refused(const TempDir& dir, const Bytes& input, const std::string& what) {
  return InputFails(dir, input, "file in.bmp " + what);
}

Failure Unreadable(const TempDir& dir, const Bytes& input, Stage stage = Stage::kSetup) {
  return InputFails(dir, input, "could not read from file in.bmp", stage);
}

Failure SameFile(const TempDir& dir, const std::string& inputName, const std::string& outputName) {
  dir.Write("in.bmp", Small());
  return Failure{Typed(inputName, outputName), "file names are identical", Stage::kSetup, "", "", {}};
}

Failure OutputUnopenable(const TempDir& dir, const std::string& outputName, const std::string& existing = "") {
  dir.Write("in.bmp", Small());
  return Failure{Typed("in.bmp", outputName), "could not open file " + outputName, Stage::kSetup, "", existing, {}};
}

// A conversion that reaches the writing of the output and fails there.
Failure WriteFails(const TempDir& dir, int width, int height, const std::string& outputName, Stage stage,
                   long fileSizeLimit = -1) {
  dir.Write("in.bmp", MakeBmp24(width, height, FourColors));
  Failure f;
  f.typed = Typed("in.bmp", outputName);
  f.message = "could not write to file " + outputName;
  f.stage = stage;
  // Four colors need no reduction: both errors are 0 however far the pass got.
  f.statistics = Statistics(4, "0.00", "0.00");
  f.existingOutput = outputName[0] == '/' ? "" : outputName;
  f.options.fileSizeLimit = fileSizeLimit;
  return f;
}

const FailureCase kFailures[] = {
    // Two names of one file: nothing is opened.
    {"SameName", [](const TempDir& d) { return SameFile(d, "in.bmp", "in.bmp"); }},
    {"SameNameOfNoFile",
     [](const TempDir&) {
       return Failure{Typed("a.bmp", "a.bmp"), "file names are identical", Stage::kSetup, "", "", {}};
     }},
    {"DotSlashPath", [](const TempDir& d) { return SameFile(d, "in.bmp", "./in.bmp"); }},
    {"AbsolutePath", [](const TempDir& d) { return SameFile(d, "in.bmp", d.Path("in.bmp")); }},
    {"HardLink",
     [](const TempDir& d) {
       Failure f = SameFile(d, "in.bmp", "linked.bmp");
       if (link(d.Path("in.bmp").c_str(), d.Path("linked.bmp").c_str()) != 0) ADD_FAILURE() << "link";
       return f;
     }},
    {"SymbolicLink",
     [](const TempDir& d) {
       Failure f = SameFile(d, "in.bmp", "alias.bmp");
       if (symlink("in.bmp", d.Path("alias.bmp").c_str()) != 0) ADD_FAILURE() << "symlink";
       return f;
     }},
    {"EndOfInputBeforeFirstPrompt",
     [](const TempDir&) {
       Failure f{"", "file names are identical", Stage::kSetup, "", "", {}};
       f.options.closeStdin = true;
       return f;
     }},

    // Names that cannot be opened.
    {"MissingInput",
     [](const TempDir&) {
       return Failure{
           Typed("missing.bmp", "out.bmp"), "could not open file missing.bmp", Stage::kSetup, "", "out.bmp", {}};
     }},
    {"MissingInputAndOutputInMissingDirectory",  // the input is opened first: its name is the one reported
     [](const TempDir&) {
       return Failure{
           Typed("missing.bmp", "nowhere/out.bmp"), "could not open file missing.bmp", Stage::kSetup, "", "", {}};
     }},
    {"EmptyInputName",
     [](const TempDir&) {
       return Failure{Typed("", "out.bmp"), "could not open file ", Stage::kSetup, "", "out.bmp", {}};
     }},
    {"InputNameHoldsNul",
     [](const TempDir& d) {
       d.Write("in.bmp", Small());  // the name up to the NUL must not be opened instead
       return Failure{Typed(std::string("in.bmp\0x", 8), "out.bmp"),
                      "could not open file in.bmp",
                      Stage::kSetup,
                      "",
                      "out.bmp",
                      {}};
     }},
    {"EmptyOutputName", [](const TempDir& d) { return OutputUnopenable(d, ""); }},
    {"OutputNameIsDirectory",
     [](const TempDir& d) {
       std::filesystem::create_directory(d.Path("folder"));
       return OutputUnopenable(d, "folder");
     }},
    {"OutputNameEndsInSlash", [](const TempDir& d) { return OutputUnopenable(d, "out.bmp/", "out.bmp"); }},
    {"OutputNameEndsInSlashNamingAFolder",  // nothing is made inside it, not even for a moment
     [](const TempDir& d) {
       std::filesystem::create_directory(d.Path("folder"));
       return OutputUnopenable(d, "folder/");
     }},
    {"OutputInMissingDirectory", [](const TempDir& d) { return OutputUnopenable(d, "nowhere/out.bmp"); }},
    {"OutputNameHoldsNul",
     [](const TempDir& d) {
       Failure f = OutputUnopenable(d, std::string("out.bmp\0x", 9), "out.bmp");
       f.message = "could not open file out.bmp";  // the name is printed up to its NUL
       return f;
     }},

    // The output is opened before a byte of the input is read: its failure
    // comes first, whatever the input holds.
    {"InputNoBmpAndOutputUnopenable",
     [](const TempDir& d) {
       Failure f = OutputUnopenable(d, "nowhere/out.bmp");
       d.Write("in.bmp", Bytes(60, 'x'));  // read first, it would be "invalid BMP format"
       return f;
     }},

    // Opened, but nothing to read: a directory.
    {"InputIsDirectory",
     [](const TempDir& d) {
       std::filesystem::create_directory(d.Path("in.bmp"));
       return Failure{Typed("in.bmp", "out.bmp"), "could not read from file in.bmp", Stage::kSetup, "", "out.bmp", {}};
     }},

    // Headers.
    {"SignatureMB", [](const TempDir& d) { return Refused(d, WithLe16(Small(), 0, 0x424D), "invalid BMP format"); }},
    {"SignatureMBBeforeShortInfoHeader",
     [](const TempDir& d) { return Refused(d, Cut(WithLe16(Small(), 0, 0x424D), 20), "invalid BMP format"); }},
    {"EmptyFile", [](const TempDir& d) { return Unreadable(d, Bytes{}); }},
    {"Thirteen", [](const TempDir& d) { return Unreadable(d, Cut(Small(), 13)); }},
    {"FileHeaderOnly", [](const TempDir& d) { return Unreadable(d, Cut(Small(), 14)); }},
    {"InfoHeaderShortByOne", [](const TempDir& d) { return Unreadable(d, Cut(Small(), 53)); }},
    {"EightBit", [](const TempDir& d) { return Refused(d, WithLe16(Small(), 28, 8), "not 24-bit BMP file"); }},
    {"ThirtyTwoBit", [](const TempDir& d) { return Refused(d, WithLe16(Small(), 28, 32), "not 24-bit BMP file"); }},
    {"Os2CoreHeader", [](const TempDir& d) { return Refused(d, WithLe32(Small(), 14, 12), "invalid BMP format"); }},
    {"Compressed",
     [](const TempDir& d) { return Refused(d, WithLe32(Small(), 30, 1), "compressed BMP not supported"); }},
    {"WidthZero", [](const TempDir& d) { return Refused(d, WithLe32(Small(), 18, 0), "invalid BMP format"); }},
    {"WidthMinusOne",
     [](const TempDir& d) { return Refused(d, WithLe32(Small(), 18, 0xFFFFFFFFu), "invalid BMP format"); }},
    {"HeightZero", [](const TempDir& d) { return Refused(d, WithLe32(Small(), 22, 0), "invalid BMP format"); }},
    {"OutputTooLarge",  // 1078 + 4 * 1073741555 > 4294967295
     [](const TempDir& d) {
       return Refused(d, WithLe32(WithLe32(Small(), 18, 4), 22, 1073741555u), "image too large");
     }},

    // Pixel data.
    {"OffBitsAtEnd",
     [](const TempDir& d) {
       return Unreadable(d, WithLe32(Small(), 10, static_cast<std::uint32_t>(Small().size())), Stage::kBuild);
     }},
    {"OffBitsBeyondEnd",
     [](const TempDir& d) { return Unreadable(d, WithLe32(Small(), 10, 0xFFFFFFFFu), Stage::kBuild); }},
    {"DataEndsMidRow", [](const TempDir& d) { return Unreadable(d, Cut(Small(), Small().size() - 5), Stage::kBuild); }},
    {"LastRowMissing",
     [](const TempDir& d) { return Unreadable(d, Cut(Small(), Small().size() - 16), Stage::kBuild); }},
    {"WidthBeyondData", [](const TempDir& d) { return Unreadable(d, WithLe32(Small(), 18, 10000000), Stage::kBuild); }},

    // Writing: small outputs fail only when the last bytes are flushed, after
    // the statistics; outputs beyond the stream buffer fail in the pass.
    {"DevFullAtFlush", [](const TempDir& d) { return WriteFails(d, 20, 10, "/dev/full", Stage::kAfterMapping); }},
    {"DevFullInPass", [](const TempDir& d) { return WriteFails(d, 200, 100, "/dev/full", Stage::kMappingPass); }},
    {"FileSizeLimitAtFlush",
     [](const TempDir& d) { return WriteFails(d, 40, 40, "out.bmp", Stage::kAfterMapping, 2000); }},
    {"FileSizeLimitInPass",
     [](const TempDir& d) { return WriteFails(d, 200, 100, "out.bmp", Stage::kMappingPass, 4000); }},
};

std::string ExpectedErr(const Failure& f) {
  const std::string error = "ERROR: " + f.message + "\n";
  switch (f.stage) {
    case Stage::kSetup: return error;
    case Stage::kBuild: return kBuilding + error;
    case Stage::kHeaders: return kBuilding + kInitializing + error;
    case Stage::kMappingPass:
    case Stage::kAfterMapping: return kBuilding + kInitializing + kMapping + error + kComplete;
  }
  return "";
}

std::string ExpectedOut(const Failure& f) {
  const bool mapped = f.stage == Stage::kMappingPass || f.stage == Stage::kAfterMapping;
  return kBanner + kPrompts + (mapped ? f.statistics : "");
}

std::string ExpectedCombined(const Failure& f) {
  const std::string error = "ERROR: " + f.message + "\n";
  switch (f.stage) {
    case Stage::kSetup: return kBanner + kPrompts + error;
    case Stage::kBuild: return kBanner + kPrompts + kBuilding + error;
    case Stage::kHeaders: return kBanner + kPrompts + kBuilding + kInitializing + error;
    case Stage::kMappingPass:
      return kBanner + kPrompts + kBuilding + kInitializing + kMapping + error + f.statistics + kComplete;
    case Stage::kAfterMapping:
      return kBanner + kPrompts + kBuilding + kInitializing + kMapping + f.statistics + error + kComplete;
  }
  return "";
}

class ConvertFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConvertFailure, ReportsOnceAndLeavesEveryFileAsItWas) {
  // First with separate streams and no file of the output name: none appears.
  {
    TempDir dir;
    Failure f = GetParam().setUp(dir);
    f.options.workingDirectory = dir.path();
    const Snapshot before = TakeSnapshot(dir.path());
    const RunResult r = RunVantrel(f.typed, f.options);
    EXPECT_EQ(2, r.exitStatus) << "signal " << r.signal;
    EXPECT_EQ(ExpectedErr(f), r.err);
    EXPECT_EQ(ExpectedOut(f), r.out);
    const Snapshot after = TakeSnapshot(dir.path());
    EXPECT_EQ(Names(before), Names(after)) << "a file appeared or vanished";
    EXPECT_TRUE(before == after) << "a file changed";
  }
  // Then both streams in one pipe, with a file under the output name that
  // must survive unchanged, its mode included.
  {
    TempDir dir;
    Failure f = GetParam().setUp(dir);
    f.options.workingDirectory = dir.path();
    f.options.combined = true;
    if (!f.existingOutput.empty()) {
      dir.Write(f.existingOutput, Bytes{'k', 'e', 'e', 'p', '\n', 0, 0xFF});
      ASSERT_EQ(0, chmod(dir.Path(f.existingOutput).c_str(), 0604));
    }
    const Snapshot before = TakeSnapshot(dir.path());
    const RunResult r = RunVantrel(f.typed, f.options);
    EXPECT_EQ(2, r.exitStatus) << "signal " << r.signal;
    EXPECT_EQ(ExpectedCombined(f), r.out);
    EXPECT_EQ("", r.err);
    const Snapshot after = TakeSnapshot(dir.path());
    EXPECT_EQ(Names(before), Names(after)) << "a file appeared or vanished";
    EXPECT_TRUE(before == after) << "a file changed";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFailure, ConvertFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

// Two names of one file are found out without reading it: an input that
// the runner may not read is refused as the output's own name, before its
// open could fail. Run as a user without root's access to every file (with
// setpriv when the test runs as root, as in CI).
TEST(ConvertFailureIdentity, TwoNamesOfAFileTheRunnerMayNotReadAreIdentical) {
  constexpr int kUser = 4242;
  const struct {
    const char* label;
    const char* outputName;
    int (*make)(const char* from, const char* to);
  } names[] = {
      {"a symbolic link", "alias.bmp", symlink},
      {"a hard link", "linked.bmp", link},
      {"another path", "./in.bmp", nullptr},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.label);
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string program = dir.Path("vantrel");
    std::filesystem::copy_file(VANTREL_BINARY, program);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    dir.Write("in.bmp", Small());
    if (n.make != nullptr) {
      // A link's text is read from its folder, a hard link's source from here.
      const std::string from = n.make == link ? dir.Path("in.bmp") : "in.bmp";
      ASSERT_EQ(0, n.make(from.c_str(), dir.Path(n.outputName).c_str()));
    }
    // Taken while the test may still read the input, which it may not once
    // its mode is 0 unless it runs as root.
    struct stat readable;
    ASSERT_EQ(0, stat(dir.Path("in.bmp").c_str(), &readable));
    const Snapshot before = TakeSnapshot(dir.path());
    ASSERT_EQ(0, chmod(dir.Path("in.bmp").c_str(), 0));
    RunOptions options;
    options.workingDirectory = dir.path();
    RunResult r;
    if (geteuid() == 0) {
      const std::string id = std::to_string(kUser);
      options.arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program, "in.bmp", n.outputName};
      r = RunProgram("/usr/bin/setpriv", "", options);
    } else {
      options.arguments = {"in.bmp", n.outputName};
      r = RunProgram(program, "", options);
    }
    EXPECT_EQ(2, r.exitStatus) << r.err;
    EXPECT_EQ("ERROR: file names are identical\n", r.err);
    ASSERT_EQ(0, chmod(dir.Path("in.bmp").c_str(), readable.st_mode & 07777));
    EXPECT_TRUE(before == TakeSnapshot(dir.path())) << "a file changed";
  }
}

// The name of a device is written directly and never deleted, even when the
// run fails.
TEST(ConvertFailureDevice, DevFullStaysADevice) {
  TempDir dir;
  dir.Write("in.bmp", MakeBmp24(3, 3, Gradient));
  RunOptions options;
  options.workingDirectory = dir.path();
  EXPECT_EQ(2, RunVantrel(Typed("in.bmp", "/dev/full"), options).exitStatus);
  struct stat st;
  ASSERT_EQ(0, stat("/dev/full", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

#if defined(VANTREL_FAULT_PRELOAD) && !defined(VANTREL_UNDER_ASAN)
const char kPreload[] = VANTREL_FAULT_PRELOAD;
#else
const char kPreload[] = "";
#endif

// A pipe given as the input is copied to a spool before anything else;
// where that fails (no folder for it, a write to it that fails as on a full
// disk, a read of the pipe that fails) the run says it could not read the
// input, makes no output and leaves no spool. The spool named at once and
// removed, as where no unnamed file can be made, serves as well.
TEST(ConvertFailureSpool, AFailedSpoolIsAFailedReadOfTheInput) {
  struct Case {
    const char* label;
    std::vector<std::string> environment;  // {folder} is the spool's folder
    bool needsPreload;
    bool converts;
    const char* logged;  // the fault library's line, if any
  };
  const Case cases[] = {
      {"a spool folder that does not exist", {"TMPDIR={folder}/missing"}, false, false, ""},
      {"the first write to the spool", {"VANTREL_FAULT_WRITE=1"}, true, false, "fwrite 1 102\n"},
      {"the first read of the pipe", {"VANTREL_FAULT_READ=1"}, true, false, "fread 1 65536\n"},
      {"a named spool", {"VANTREL_FAULT_NO_TMPFILE=1"}, true, true, ""},
  };
  const Bytes input = MakeBmp24(5, 3, Gradient);  // 102 bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsPreload && kPreload[0] == '\0') continue;  // the fault needs the LD_PRELOAD library
    TempDir dir;
    TempDir spools;
    TempDir logDir;
    RunOptions options;
    options.workingDirectory = dir.path();
    options.arguments = {"/dev/stdin", "out.bmp"};
    options.environment = {"TMPDIR=" + spools.path(), "VANTREL_FAULT_LOG=" + logDir.Path("log")};
    if (c.needsPreload) options.environment.push_back(std::string("LD_PRELOAD=") + kPreload);
    for (std::string setting : c.environment) {
      const std::string::size_type at = setting.find("{folder}");
      if (at != std::string::npos) setting.replace(at, 8, spools.path());
      options.environment.push_back(setting);
    }
    const RunResult r = RunVantrel(std::string(input.begin(), input.end()), options);
    const Bytes log = logDir.Exists("log") ? ReadFileBytes(logDir.Path("log")) : Bytes{};
    EXPECT_EQ(c.logged, std::string(log.begin(), log.end()));
    EXPECT_EQ(std::vector<std::string>{}, spools.List()) << "a spool was left";
    if (c.converts) {
      EXPECT_EQ(0, r.exitStatus) << r.err;
      EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(input), ReadFileBytes(dir.Path("out.bmp"))));
      continue;
    }
    EXPECT_EQ(2, r.exitStatus);
    EXPECT_EQ("ERROR: could not read from file /dev/stdin\n", r.err);
    EXPECT_EQ(std::vector<std::string>{}, dir.List());
  }
}

}  // namespace
