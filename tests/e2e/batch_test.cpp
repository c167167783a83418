// SPDX-License-Identifier: MIT
// What the command line's table cannot show of the batch form and of
// standard output as the image: the progress count on a terminal, an image
// appended to what standard output already holds, standard output closed,
// and a list of names read as it goes.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace {

Bytes Image(int width, int height) {
  return MakeBmp24(width, height, [](int x, int y) {
    return vantrel::RgbTriple{static_cast<std::uint8_t>(x * 9), static_cast<std::uint8_t>(y * 13),
                              static_cast<std::uint8_t>(x * y)};
  });
}

// Runs vantrel in folder with standard error on a terminal and standard
// input from stdinFile: all that the terminal showed.
std::string OnTerminal(const std::string& folder, const std::vector<std::string>& arguments,
                       const std::string& stdinFile) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no terminal";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 2);
    const int in = open(stdinFile.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(VANTREL_BINARY)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(VANTREL_BINARY, argv.data());
    _exit(127);
  }
  close(slave);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(got));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

TEST(Batch, ShowsAProgressCountOnATerminalOnly) {
  TempDir dir;
  dir.Write("a.bmp", Image(9, 5));
  dir.Write("b.bmp", Image(7, 3));
  const std::string list = dir.Write("list.txt", Bytes{'a', '.', 'b', 'm', 'p', '\n'});
  const std::string counted = OnTerminal(dir.path(), {"--suffix=-1", "a.bmp", "b.bmp"}, "/dev/null");
  EXPECT_NE(std::string::npos, counted.find("\r[1/2] a.bmp")) << counted;
  EXPECT_NE(std::string::npos, counted.find("\r[2/2] b.bmp")) << counted;
  // The line is cleared at the end, and nothing else was written.
  EXPECT_EQ(std::string::npos, counted.find('\n')) << counted;
  EXPECT_EQ('\r', counted.back());
  // A list read as it goes has no total.
  const std::string streamed = OnTerminal(dir.path(), {"--suffix=-2", "--files-from=-"}, list);
  EXPECT_NE(std::string::npos, streamed.find("\r[1] a.bmp")) << streamed;
  // Redirected, standard error gets none of it.
  RunOptions options;
  options.workingDirectory = dir.path();
  options.arguments = {"--suffix=-3", "a.bmp", "b.bmp"};
  const RunResult redirected = RunProgram(VANTREL_BINARY, "", options);
  EXPECT_EQ(0, redirected.exitStatus);
  EXPECT_EQ("", redirected.err);
}

TEST(StandardOutput, AnImageAppendedToAFileIsAppended) {
  TempDir dir;
  dir.Write("in.bmp", Image(13, 6));
  const std::string log = "an earlier line of the log\n";
  dir.Write("log.txt", Bytes(log.begin(), log.end()));
  RunOptions options;
  options.workingDirectory = dir.path();
  options.arguments = {"-c", std::string("'") + VANTREL_BINARY + "' in.bmp out.bmp >/dev/null 2>&1 && '" +
                                 VANTREL_BINARY + "' -q in.bmp /dev/stdout >> log.txt"};
  const RunResult r = RunProgram("/bin/sh", "", options);
  ASSERT_EQ(0, r.exitStatus) << r.err;
  Bytes expected(log.begin(), log.end());
  const Bytes image = ReadFileBytes(dir.Path("out.bmp"));
  expected.insert(expected.end(), image.begin(), image.end());
  EXPECT_EQ(expected, ReadFileBytes(dir.Path("log.txt")));
}

// Under Wine a closed descriptor 1 has a handle of Wine's in its place,
// which fails only the writes: this is the Linux side alone.
TEST(StandardOutput, ClosedAtTheStartIsRefusedAsTheOutput) {
  TempDir dir;
  dir.Write("in.bmp", Image(13, 6));
  RunOptions options;
  options.workingDirectory = dir.path();
  options.arguments = {"in.bmp", "-"};
  options.closedDescriptors = {1};
  const RunResult r = RunProgram(VANTREL_BINARY, "", options);
  EXPECT_EQ(2, r.exitStatus);
  const std::string error = "ERROR: could not open file -\n";
  ASSERT_GE(r.err.size(), error.size());
  EXPECT_EQ(error, r.err.substr(r.err.size() - error.size())) << r.err;
  EXPECT_EQ(std::vector<std::string>{"in.bmp"}, dir.List());
}

TEST(Batch, ReadsAListAsItGoes) {
#ifdef VANTREL_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, which outweighs the list";
#endif
  // Names of files that are not there: each fails at once, and none is an
  // output written, so that only the list could make memory grow.
  TempDir dir;
  // The list is made by the shell, so that this process, of which the child
  // starts as a copy, never holds it.
  const auto peakFor = [&dir](int names) {
    RunOptions options;
    options.workingDirectory = dir.path();
    options.arguments = {"-c", "awk 'BEGIN { for (i = 0; i < " + std::to_string(names) +
                                   "; i++) printf \"missing-%090d.bmp\\n\", i }' > list.txt && exec '" +
                                   VANTREL_BINARY + "' -d . --files-from=list.txt"};
    const RunResult r = RunProgram("/bin/sh", "", options);
    EXPECT_EQ(2, r.exitStatus);
    EXPECT_EQ(static_cast<std::size_t>(names), static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
    return r.peakRssKiB;
  };
  const long few = peakFor(100);
  const long many = peakFor(100000);  // a list of 10 MB
  EXPECT_LT(many - few, 2048) << "peak resident KiB: " << few << " for 100 names, " << many << " for 100,000";
}

}  // namespace
