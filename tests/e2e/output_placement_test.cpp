// SPDX-License-Identifier: MIT
// Where the output lands when others change the names and folders around it,
// run through the real binary: a name that other writers keep replacing, a
// working folder that cannot be reached by its path, a folder moved while
// the output is written, a name that reaches the input only once it is open,
// a FIFO that must not receive part of a row, and a root without /dev.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

using vantrel::RgbTriple;

namespace {

using namespace e2e;

constexpr int kUser = 4242;
const char kNeedsRoot[] = "needs root, to run as another user or in a root of its own";

Bytes Picture() { return MakeBmp24(5, 3, Gradient); }
const Bytes kOther = {'a', 'n', 'o', 't', 'h', 'e', 'r', ' ', 'w', 'r', 'i', 't', 'e', 'r', '\n'};

RunOptions In(const std::string& folder) {
  RunOptions options;
  options.workingDirectory = folder;
  return options;
}

// The names in folder, sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The names of every temporary file below folder, however deep.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
    if (item.path().filename().string().rfind(".vantrel-", 0) == 0) found.push_back(item.path().string());
  return found;
}

// Writing to a name that others write too is legitimate: the last complete
// file wins, and no run fails for it.
TEST(OutputPlacement, ANameThatAnotherWriterKeepsReplacingIsNoFailure) {
  TempDir dir;
  dir.Write("in.bmp", Picture());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      WriteFileBytes(dir.Path("o.tmp"), kOther);
      std::rename(dir.Path("o.tmp").c_str(), dir.Path("out.bmp").c_str());
    }
  });
  int failures = 0;
  std::string firstError;
  for (int run = 0; run < 300; ++run) {
    const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), In(dir.path()));
    if (r.exitStatus != 0 && failures++ == 0) firstError = r.err;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(0, failures) << "of 300 runs; the first said: " << firstError;
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List());
  const Bytes last = ReadFileBytes(dir.Path("out.bmp"));
  EXPECT_TRUE(last == kOther || last == ExpectedUnreducedOutput(Picture())) << "a file cut short or mixed";
}

TEST(OutputPlacement, RunsThatWriteOneOutputAtOnceAllSucceed) {
  TempDir dir;
  dir.Write("in.bmp", Picture());
  std::atomic<int> failures{0};
  std::vector<std::thread> runners;
  for (int i = 0; i < 8; ++i) {
    runners.emplace_back([&] {
      for (int run = 0; run < 40; ++run)
        if (RunVantrel(Typed("in.bmp", "out.bmp"), In(dir.path())).exitStatus != 0) ++failures;
    });
  }
  for (std::thread& runner : runners) runner.join();
  EXPECT_EQ(0, failures.load()) << "of 320 runs";
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List());
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(dir.Path("out.bmp"))));
}

// Started by sudo -u or setpriv in a folder below a 0700 home, a user
// cannot walk the working folder's absolute path; a name in it need not be.
TEST(OutputPlacement, AnOutputIsReplacedBelowAParentThatTheUserCannotSearch) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replaced" : "new");
    TempDir programDir;
    ASSERT_EQ(0, chmod(programDir.path().c_str(), 0755));
    const std::string program = programDir.Path("vantrel");
    std::filesystem::copy_file(VANTREL_BINARY, program);
    TempDir home;  // 0700, root's
    const std::string work = home.Path("work");
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    ASSERT_EQ(0, chown(work.c_str(), kUser, kUser));
    WriteFileBytes(work + "/in.bmp", Picture());
    if (existed) {
      WriteFileBytes(work + "/out.bmp", kOther);
      ASSERT_EQ(0, chown((work + "/out.bmp").c_str(), kUser, kUser));
    }
    RunOptions options = In(work);
    options.uid = kUser;
    options.gid = kUser;
    const RunResult r = RunProgram(program, Typed("in.bmp", "out.bmp"), options);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(work + "/out.bmp")));
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(home.path()));
  }
}

// Removes name in folder and everything below it, by descriptor: the paths
// may be longer than the system takes.
void RemoveTree(int folder, const char* name) {
  const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(folder, name, 0);
    return;
  }
  DIR* listing = fdopendir(fd);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  for (const std::string& child : names) RemoveTree(dirfd(listing), child.c_str());
  closedir(listing);
  unlinkat(folder, name, AT_REMOVEDIR);
}

// The working folder's absolute path is 5,000 bytes: no call may take it.
TEST(OutputPlacement, AWorkingFolderWhosePathIsLongerThanTheSystemTakes) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replaced" : "new");
    TempDir dir;
    const int start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(start, 0);
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    const std::string level(200, 'd');
    for (int depth = 0; depth < 25; ++depth) ASSERT_TRUE(mkdir(level.c_str(), 0755) == 0 && chdir(level.c_str()) == 0);
    WriteFileBytes("in.bmp", Picture());
    if (existed) WriteFileBytes("out.bmp", kOther);
    const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"));  // started in that folder
    const Bytes written = ReadFileBytes("out.bmp");
    const std::vector<std::string> left = Listing(".");
    ASSERT_EQ(0, fchdir(start));
    RemoveTree(start, (dir.path() + "/" + level).c_str());
    close(start);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), written));
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), left);
  }
}

#if defined(VANTREL_FAULT_PRELOAD) && !defined(VANTREL_UNDER_ASAN)
const char kPreload[] = VANTREL_FAULT_PRELOAD;
#else
const char kPreload[] = "";
#endif

// The output follows the folder it was begun in: renamed away the moment the
// temporary file appears (and another put in its place), the folder receives
// the finished output under its new name, and no temporary file is left.
// The temporary file is a named one here, as where no unnamed one can be
// made, so that it can be seen to appear.
TEST(OutputPlacement, AFolderMovedWhileTheOutputIsWrittenTakesItAlong) {
  if (kPreload[0] == '\0')
    GTEST_SKIP() << "unnamed temporary files are refused by the LD_PRELOAD fault library, which cannot run beneath "
                    "AddressSanitizer";
  const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (events < 0) GTEST_SKIP() << "needs inotify: " << std::strerror(errno);
  TempDir dir;
  const Bytes input = MakeBmp24(2000, 1500, [](int x, int y) {
    return RgbTriple{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3), 90};
  });
  dir.Write("in.bmp", input);
  ASSERT_EQ(0, RunVantrel(Typed("in.bmp", "reference.bmp"), In(dir.path())).exitStatus);
  const std::string folder = dir.Path("d");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_GE(inotify_add_watch(events, folder.c_str(), IN_CREATE), 0);
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    alignas(inotify_event) char buffer[4096];
    for (int waited = 0; waited < 300 && !moved; ++waited) {
      pollfd ready{events, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t length = read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (!moved && event->len > 0 && std::strncmp(event->name, ".vantrel-", 9) == 0)
          moved = std::rename(folder.c_str(), dir.Path("d-old").c_str()) == 0 && mkdir(folder.c_str(), 0755) == 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  RunOptions options = In(dir.path());
  options.environment = {std::string("LD_PRELOAD=") + kPreload, "VANTREL_FAULT_NO_TMPFILE=1"};
  const RunResult r = RunVantrel(Typed("in.bmp", "d/out.bmp"), options);
  mover.join();
  close(events);
  ASSERT_TRUE(moved) << "the temporary file never appeared";
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_EQ(std::vector<std::string>{}, Temporaries(dir.path()));
  EXPECT_EQ(std::vector<std::string>{}, Listing(folder));
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, Listing(dir.Path("d-old")));
  EXPECT_TRUE(SameBytes(ReadFileBytes(dir.Path("reference.bmp")), ReadFileBytes(dir.Path("d-old/out.bmp"))));
}

// The same with the temporary file unnamed: the folder is moved away once
// the output's stream is open (the fault library's rename, right after the
// fdopen), and the output is named in it where it went.
TEST(OutputPlacement, AFolderMovedWhileAnUnnamedOutputIsWrittenTakesItAlong) {
  if (kPreload[0] == '\0')
    GTEST_SKIP() << "the folder is moved by the LD_PRELOAD fault library, which cannot run beneath AddressSanitizer";
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replaced" : "new");
    TempDir dir;
    TempDir logDir;
    dir.Write("in.bmp", Picture());
    ASSERT_EQ(0, mkdir(dir.Path("d").c_str(), 0755));
    if (existed) dir.Write("d/out.bmp", kOther);
    RunOptions options = In(dir.path());
    options.environment = {std::string("LD_PRELOAD=") + kPreload, "VANTREL_FAULT_MOVE=fdopen:1",
                           "VANTREL_FAULT_MOVE_FROM=" + dir.Path("d"), "VANTREL_FAULT_MOVE_TO=" + dir.Path("d-old"),
                           "VANTREL_FAULT_LOG=" + logDir.Path("log")};
    const RunResult r = RunVantrel(Typed("in.bmp", "d/out.bmp"), options);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(std::filesystem::exists(logDir.Path("log"))) << "the folder was never moved";
    EXPECT_EQ((std::vector<std::string>{"d-old", "in.bmp"}), Listing(dir.path()));
    EXPECT_EQ(std::vector<std::string>{"out.bmp"}, Listing(dir.Path("d-old")));
    EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(dir.Path("d-old/out.bmp"))));
  }
}

// What a run refused as identical names leaves: the files as they were.
void ExpectNothingWritten(const RunResult& r, const TempDir& dir, const std::string& outputLink) {
  EXPECT_EQ(2, r.exitStatus);
  EXPECT_EQ("ERROR: file names are identical\n", r.err);
  EXPECT_TRUE(SameBytes(Picture(), ReadFileBytes(dir.Path("in.bmp")))) << "the input was written";
  EXPECT_TRUE(SameBytes(kOther, ReadFileBytes(dir.Path("other.bmp"))));
  EXPECT_EQ(outputLink, std::filesystem::read_symlink(dir.Path("out.bmp")).string());
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "other.bmp", "out.bmp"}), dir.List());
}

// A name that reaches the input only once it is open is the input all the
// same: refused before anything is written.
TEST(OutputPlacement, ANameOfTheOpenInputsDescriptorIsRefusedAsIdentical) {
  for (const char* name : {"/proc/self/fd/3", "/dev/fd/3"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.Write("in.bmp", Picture());
    dir.Write("other.bmp", kOther);
    ASSERT_EQ(0, symlink("other.bmp", dir.Path("out.bmp").c_str()));
    ExpectNothingWritten(RunVantrel(Typed("in.bmp", name), In(dir.path())), dir, "other.bmp");
  }
}

// out.bmp leads to other.bmp while the names are compared; once the input is
// open, another process points it at the input.
TEST(OutputPlacement, ALinkSwappedToTheInputAfterTheNamesWereComparedIsRefusedAsIdentical) {
  if (kPreload[0] == '\0')
    GTEST_SKIP() << "the link is swapped by the LD_PRELOAD fault library, which cannot run beneath AddressSanitizer";
  TempDir dir;
  TempDir logDir;
  dir.Write("in.bmp", Picture());
  dir.Write("other.bmp", kOther);
  ASSERT_EQ(0, symlink("other.bmp", dir.Path("out.bmp").c_str()));
  ASSERT_EQ(0, symlink("in.bmp", dir.Path("swap").c_str()));
  RunOptions options = In(dir.path());
  options.environment = {std::string("LD_PRELOAD=") + kPreload, "VANTREL_FAULT_MOVE=fopen:1",
                         "VANTREL_FAULT_MOVE_FROM=" + dir.Path("swap"), "VANTREL_FAULT_MOVE_TO=" + dir.Path("out.bmp"),
                         "VANTREL_FAULT_LOG=" + logDir.Path("log")};
  ExpectNothingWritten(RunVantrel(Typed("in.bmp", "out.bmp"), options), dir, "in.bmp");
  ASSERT_TRUE(std::filesystem::exists(logDir.Path("log"))) << "the link was never swapped";
  EXPECT_TRUE(SameBytes(Bytes{'m', 'o', 'v', 'e', ' ', '1', ' ', '0', '\n'}, ReadFileBytes(logDir.Path("log"))));
}

// Another process at work in the windows of the placement, through the
// fault library: whatever it does there, the run replaces exactly the file
// that the system resolves the name to once it has settled, never writes a
// byte into a file planted under a name it is about to make, and leaves no
// temporary file. Each row runs twice: with the temporary file unnamed until
// the end (a name planted before the link that names it), and named from the
// start with O_EXCL (planted before its open), as where the file system
// cannot make an unnamed one.
struct PlacementWindow {
  const char* label;
  // The folder before the run; the fault's settings, given the folder.
  void (*setUp)(const TempDir& dir);
  std::vector<std::string> (*fault)(const TempDir& dir);
  const char* logged;  // the log line of the fault, once injected
  // What the folder holds afterwards, from what it held before the run.
  void (*expect)(const TempDir& dir, Snapshot& expected, const Bytes& output);
};

const PlacementWindow kPlacementWindows[] = {
    {"a link retargeted after the name was looked up: the file it leads to now",
     [](const TempDir& d) {
       d.Write("a.bmp", kOther);
       d.Write("b.bmp", kOther);
       if (symlink("a.bmp", d.Path("out.bmp").c_str()) != 0 || symlink("b.bmp", d.Path("swap").c_str()) != 0)
         ADD_FAILURE() << "symlink";
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"VANTREL_FAULT_MOVE=lookup:1", "VANTREL_FAULT_MOVE_FROM=" + d.Path("swap"),
                                       "VANTREL_FAULT_MOVE_TO=" + d.Path("out.bmp")};
     },
     "move 1 0",
     [](const TempDir&, Snapshot& expected, const Bytes& output) {
       expected.at("out.bmp") = expected.at("swap");
       expected.erase("swap");
       expected.at("b.bmp").bytes = output;
     }},
    {"a link that appears after the name was not found: the file it leads to",
     [](const TempDir& d) {
       d.Write("target.bmp", kOther);
       if (symlink("target.bmp", d.Path("appearing").c_str()) != 0) ADD_FAILURE() << "symlink";
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"VANTREL_FAULT_MOVE=missed:1", "VANTREL_FAULT_MOVE_FROM=" + d.Path("appearing"),
                                       "VANTREL_FAULT_MOVE_TO=" + d.Path("out.bmp")};
     },
     "move 1 0",
     [](const TempDir&, Snapshot& expected, const Bytes& output) {
       expected["out.bmp"] = expected.at("appearing");
       expected.erase("appearing");
       expected.at("target.bmp").bytes = output;
     }},
    {"another name of a file planted under the temporary file's name",
     [](const TempDir& d) {
       d.Write("out.bmp", kOther);
       d.Write("victim.bmp", kOther);
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"VANTREL_FAULT_PLANT=file:1",
                                       "VANTREL_FAULT_PLANT_FROM=" + d.Path("victim.bmp")};
     },
     "plant 1 0",
     [](const TempDir& d, Snapshot& expected, const Bytes& output) {
       expected.at("out.bmp").bytes = output;
       for (const std::string& name : Temporaries(d.path()))
         expected[name.substr(d.path().size() + 1)] = expected.at("victim.bmp");
     }},
    {"a link planted under the temporary file's name",
     [](const TempDir& d) {
       d.Write("out.bmp", kOther);
       d.Write("victim.bmp", kOther);
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"VANTREL_FAULT_PLANT=link:1",
                                       "VANTREL_FAULT_PLANT_FROM=" + d.Path("victim.bmp")};
     },
     "plant 1 0",
     [](const TempDir& d, Snapshot& expected, const Bytes& output) {
       expected.at("out.bmp").bytes = output;
       EXPECT_EQ(1u, Temporaries(d.path()).size());
       for (const std::string& name : Temporaries(d.path())) {
         Entry link;
         link.kind = 'l';
         link.mode = S_IFLNK | 0777;
         link.link = d.Path("victim.bmp");
         expected[name.substr(d.path().size() + 1)] = link;
       }
     }},
    {"a file planted under a new output's name", [](const TempDir& d) { d.Write("victim.bmp", kOther); },
     [](const TempDir& d) {
       return std::vector<std::string>{"VANTREL_FAULT_PLANT=file:1",
                                       "VANTREL_FAULT_PLANT_FROM=" + d.Path("victim.bmp")};
     },
     "plant 1 0",
     [](const TempDir& d, Snapshot& expected, const Bytes& output) {
       // Replaced by the rename, as by any later writer: the victim keeps its bytes.
       const mode_t mask = umask(0);
       umask(mask);
       Entry made;
       made.kind = 'f';
       made.bytes = output;
       made.mode = S_IFREG | (0666 & ~mask);
       expected["out.bmp"] = made;
       for (const std::string& name : Temporaries(d.path()))
         expected[name.substr(d.path().size() + 1)] = expected.at("victim.bmp");
     }},
};

TEST(OutputPlacement, AnotherProcessInTheWindowsOfThePlacementChangesNothingButTheResolvedFile) {
  if (kPreload[0] == '\0')
    GTEST_SKIP() << "the other process is the LD_PRELOAD fault library, which cannot run beneath AddressSanitizer";
  for (const bool named : {false, true})
    for (const PlacementWindow& w : kPlacementWindows) {
      SCOPED_TRACE(std::string(w.label) + (named ? ", named temporary" : ", unnamed temporary"));
      TempDir dir;
      TempDir logDir;
      dir.Write("in.bmp", Picture());
      w.setUp(dir);
      Snapshot expected = TakeSnapshot(dir.path());
      RunOptions options = In(dir.path());
      options.environment = w.fault(dir);
      options.environment.push_back(std::string("LD_PRELOAD=") + kPreload);
      options.environment.push_back("VANTREL_FAULT_LOG=" + logDir.Path("log"));
      if (named) options.environment.push_back("VANTREL_FAULT_NO_TMPFILE=1");
      const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
      EXPECT_EQ(0, r.exitStatus) << r.err;
      ASSERT_TRUE(std::filesystem::exists(logDir.Path("log"))) << "the fault was never injected";
      const Bytes log = ReadFileBytes(logDir.Path("log"));
      EXPECT_EQ(std::string(w.logged) + "\n", std::string(log.begin(), log.end()));
      w.expect(dir, expected, ExpectedUnreducedOutput(Picture()));
      const Snapshot after = TakeSnapshot(dir.path());
      EXPECT_EQ(Names(expected), Names(after)) << "a file appeared or vanished";
      EXPECT_TRUE(expected == after) << "not only the resolved file changed";
    }
}

struct ShrinkingInput {
  const char* label;
  int width;
  int rows;
  int wholeRowsLeft;  // rows that the input still holds once it shrank, or before the failed read
  int failedRead;     // 0: the input shrinks; else the fault library fails this fread
};

// The reader of a FIFO gets the rows before the one whose reading failed,
// whole, and not a byte of that row, whether the row is held until it ends
// or is not begun at all: the input shrinks to the middle of a row, or the
// read of a row's later piece fails.
void ExpectOnlyWholeRows(const ShrinkingInput& c) {
  SCOPED_TRACE(c.label);
  TempDir dir;
  TempDir logDir;
  const Bytes input = MakeBmp24(c.width, c.rows, [](int x, int y) {
    return RgbTriple{static_cast<std::uint8_t>(x % 200), static_cast<std::uint8_t>(y), 50};
  });
  dir.Write("in.bmp", input);
  ASSERT_EQ(0, RunVantrel(Typed("in.bmp", "reference.bmp"), In(dir.path())).exitStatus);
  const Bytes reference = ReadFileBytes(dir.Path("reference.bmp"));
  const std::string fifo = dir.Path("out.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::size_t inputRow = 3 * static_cast<std::size_t>(c.width);
  // Two thirds into the row: its first piece can be read, not all of it.
  const off_t cut = static_cast<off_t>(54 + inputRow * static_cast<std::size_t>(c.wholeRowsLeft) + inputRow * 2 / 3);
  Bytes received;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The first byte comes in the mapping pass, which cannot run far
    // ahead of a reader through a full FIFO: the cut lies before it.
    std::uint8_t buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, received.empty() ? 1 : sizeof buffer)) > 0;) {
      if (received.empty() && c.failedRead == 0 && truncate(dir.Path("in.bmp").c_str(), cut) != 0)
        ADD_FAILURE() << "truncate";
      received.insert(received.end(), buffer, buffer + got);
    }
    close(fd);
  });
  RunOptions options = In(dir.path());
  if (c.failedRead != 0)
    options.environment = {std::string("LD_PRELOAD=") + kPreload, "VANTREL_FAULT_READ=" + std::to_string(c.failedRead),
                           "VANTREL_FAULT_LOG=" + logDir.Path("log")};
  const RunResult r = RunVantrel(Typed("in.bmp", "out.fifo"), options);
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // a reader that nobody opened for
  if (release >= 0) close(release);
  reader.join();
  EXPECT_EQ(2, r.exitStatus);
  EXPECT_EQ(kBuilding + kInitializing + kMapping + "ERROR: could not read from file in.bmp\n" + kComplete, r.err);
  const std::size_t outputRow = (static_cast<std::size_t>(c.width) + 3) / 4 * 4;
  const std::size_t whole = 1078 + outputRow * static_cast<std::size_t>(c.wholeRowsLeft);
  EXPECT_EQ(whole, received.size()) << "not the rows before the cut, whole";
  EXPECT_TRUE(SameBytes(Bytes(reference.begin(), reference.begin() + static_cast<long>(whole)), received));
  if (c.failedRead != 0) {
    const std::string line = "fread " + std::to_string(c.failedRead) + " " + std::to_string(3 * (70000 - 32768));
    const Bytes logged = ReadFileBytes(logDir.Path("log"));
    EXPECT_EQ(line + "\n", std::string(logged.begin(), logged.end())) << "not the read of that piece";
  }
}

TEST(OutputPlacement, AFifoGetsOnlyWholeRowsOfAnInputThatShrinks) {
  const ShrinkingInput cases[] = {
      {"rows held until they end", 70000, 8, 5, 0},
      {"rows too wide to hold", 4200000, 3, 2, 0},
  };
  for (const ShrinkingInput& c : cases) ExpectOnlyWholeRows(c);
}

// 70,000 pixels are read in two pieces, of 32,768 and 37,232 pixels. The
// failed read: after the 2 headers and the build pass's 16, row 2's last
// piece in the mapping pass.
TEST(OutputPlacement, AFifoGetsOnlyWholeRowsWhenALaterPieceOfARowCannotBeRead) {
  if (kPreload[0] == '\0')
    GTEST_SKIP() << "the read fails through the LD_PRELOAD fault library, which cannot run beneath AddressSanitizer";
  ExpectOnlyWholeRows({"rows held until they end", 70000, 8, 2, 2 + 16 + 2 * 2 + 2});
}

// The files of program and of every library it loads, copied into root at
// the same paths, as ldd lists them.
void InstallWithLibraries(const std::string& program, const std::string& root) {
  RunOptions options;
  options.arguments = {program};
  const RunResult listed = RunProgram("/usr/bin/ldd", "", options);
  ASSERT_EQ(0, listed.exitStatus) << listed.err;
  std::filesystem::copy_file(program, root + "/vantrel");
  for (std::string::size_type at = 0; (at = listed.out.find('/', at)) != std::string::npos;) {
    const std::string::size_type end = listed.out.find_first_of(" \n", at);
    const std::string library = listed.out.substr(at, end - at);
    at = end;
    const std::filesystem::path copy = root + library;
    std::filesystem::create_directories(copy.parent_path());
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(library, copy);
  }
}

struct NoDevCase {
  const char* label;
  std::vector<int> closed;
  long openFiles;  // -1: no limit; else so few that no pipe can be had either
  bool converts;
  const char* output = "out.bmp";
  bool replaces = false;  // a file of that name is there before the run
};

// In a root without /dev (a minimal chroot or container) a closed console
// stream gets another harmless descriptor and the run goes on; when none
// can be had at all, it says so on standard error and stops. A name directly
// in / has / for its folder, new or replaced.
TEST(OutputPlacement, ClosedConsoleStreamsInARootWithoutDev) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
#if defined(VANTREL_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer's runtime needs /proc, which this root lacks";
#endif
  const NoDevCase cases[] = {
      {"standard input closed", {0}, -1, true},
      {"standard output closed", {1}, -1, true},
      {"standard error closed", {2}, -1, true},
      {"both output streams closed", {1, 2}, -1, true},
      {"standard output closed, no descriptor to spare", {1}, 3, false},
      {"a new output directly in /", {}, -1, true, "/out.bmp"},
      {"an output directly in / replaced", {}, -1, true, "/out.bmp", true},
  };
  TempDir root;
  InstallWithLibraries(VANTREL_BINARY, root.path());
  ASSERT_FALSE(std::filesystem::exists(root.Path("dev")));
  for (const NoDevCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(root.Path("out.bmp"));
    if (c.replaces) root.Write("out.bmp", kOther);
    root.Write("in.bmp", Picture());
    RunOptions options;
    options.root = root.path();
    options.arguments = {"in.bmp", c.output};
    options.closedDescriptors = c.closed;
    options.openFiles = c.openFiles;
    const RunResult r = RunProgram("/vantrel", "", options);
    const bool errorClosed = !c.closed.empty() && c.closed.back() == 2;
    if (c.converts) {
      EXPECT_EQ(0, r.exitStatus) << r.err;
      EXPECT_EQ(errorClosed ? "" : SuccessErr(), r.err);
      EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(root.Path("out.bmp"))));
    } else {
      EXPECT_EQ(2, r.exitStatus);
      EXPECT_EQ("ERROR: could not open file /dev/null\n", r.err);
      EXPECT_FALSE(root.Exists("out.bmp"));
    }
    EXPECT_EQ(std::vector<std::string>{}, Temporaries(root.path()));
  }
}

}  // namespace
