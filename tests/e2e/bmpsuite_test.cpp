// SPDX-License-Identifier: MIT
// The public BMP test suite in the shared corpus, file by file, against the
// outcome its README's table gives: every 24-bit uncompressed file converts
// with the number of colors listed, and its output reads back through Pillow
// with the palette and indexes the file holds and the statistics printed;
// every other file is refused with exactly its message and leaves nothing.
// Without the corpus (or, for the read-back, Pillow) the tests skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/conversion_checks.h"
#include "tests/support/extras.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace e2e;

const std::string kSuite = CorpusFolder("bmpsuite");

struct Expected {
  std::string file;     // g/rgb24.bmp
  int colors = 0;       // when it converts
  std::string message;  // when refused, "%s" for the input's name
};

// The rows of the README's table "Every file".
std::vector<Expected> ReadTable() {
  std::ifstream readme(kSuite + "/README.md");
  std::vector<Expected> rows;
  const std::regex row(R"(^\| ([gqb]/[^ |]+\.bmp) \|.*\| (converts \((\d+) colors\)|refused: `([^`]+)`) \|$)");
  for (std::string line; std::getline(readme, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    Expected e;
    e.file = m[1];
    if (m[3].matched) e.colors = std::stoi(m[3]);
    if (m[4].matched) e.message = m[4];
    rows.push_back(e);
  }
  return rows;
}

const std::regex kStatistics(
    R"(\nNumber of quantized colors = (\d+)\nMaximum quantization error = (\d+\.\d\d)\nAverage quantization error = (\d+\.\d\d)\n)");

TEST(BmpSuite, EveryFileHasTheOutcomeOfTheTable) {
  if (!std::filesystem::is_directory(kSuite)) VANTREL_MISSING_EXTRA() << MissingCorpus(kSuite);
  const std::vector<Expected> table = ReadTable();

  // The table names every file of the folders, and nothing else.
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSuite))
    if (entry.path().extension() == ".bmp") onDisk.insert(std::filesystem::relative(entry.path(), kSuite).string());
  std::set<std::string> listed;
  for (const Expected& e : table) listed.insert(e.file);
  ASSERT_EQ(onDisk, listed);
  ASSERT_EQ(90u, table.size());

  int converted = 0;
  for (const Expected& e : table) {
    SCOPED_TRACE(e.file);
    TempDir dir;
    const std::string input = kSuite + "/" + e.file;
    const RunResult r = RunVantrel(Typed(input, dir.Path("out.bmp")));
    if (e.message.empty()) {
      ++converted;
      ASSERT_EQ(0, r.exitStatus) << r.err;
      EXPECT_EQ(std::string::npos, r.err.find("ERROR")) << r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, kStatistics)) << r.out;
      EXPECT_EQ(e.colors, std::stoi(m[1]));
    } else {
      EXPECT_EQ(2, r.exitStatus);
      EXPECT_EQ(ErrorLine(e.message, input), r.err);
      EXPECT_TRUE(dir.List().empty()) << "a refused file left an output";
    }
  }
  EXPECT_EQ(6, converted);
}

// Each file that converts, read back by Pillow against the statistics printed.
TEST(BmpSuite, OutputsReadBackThroughPillow) {
  if (!std::filesystem::is_directory(kSuite)) VANTREL_MISSING_EXTRA() << MissingCorpus(kSuite);
  if (std::string(VANTREL_PYTHON).empty()) VANTREL_MISSING_EXTRA() << "no python3: install it (Debian: python3)";
  int readBackFiles = 0;
  for (const Expected& e : ReadTable()) {
    if (!e.message.empty()) continue;
    SCOPED_TRACE(e.file);
    TempDir dir;
    const std::string input = kSuite + "/" + e.file;
    const std::string output = dir.Path("out.bmp");
    const RunResult r = RunVantrel(Typed(input, output));
    ASSERT_EQ(0, r.exitStatus) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kStatistics)) << r.out;
    RunOptions options;
    options.arguments = {std::string(VANTREL_SOURCE_DIR) + "/tests/bmp_readback.py", input, output, m[1], m[2], m[3]};
    const RunResult readBack = RunProgram(VANTREL_PYTHON, "", options);
    if (readBack.exitStatus == kScriptSkipped) VANTREL_MISSING_EXTRA() << readBack.out;
    EXPECT_EQ(0, readBack.exitStatus) << readBack.out << readBack.err;
    ++readBackFiles;
  }
  EXPECT_EQ(6, readBackFiles);
}

}  // namespace
