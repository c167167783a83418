// SPDX-License-Identifier: MIT
// OutputFile alone: the names it refuses, the file a link leads it to, and
// the permissions and owner of the file it leaves, also while writing.
#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using e2e::ModeOf;
using e2e::Snapshot;
using e2e::TakeSnapshot;

const Bytes kOld = {'o', 'l', 'd', '\n'};
const Bytes kNew = {'n', 'e', 'w', '\n'};

// The temporary file as the system makes it where it can (without a name
// until the end) and as where it cannot (a named one), for a scope.
class Temporaries {
 public:
  explicit Temporaries(bool named) : trace(__FILE__, __LINE__, named ? "named temporary" : "unnamed temporary") {
    outputFileNamedTemporaries = named;
  }
  ~Temporaries() { outputFileNamedTemporaries = false; }
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;

 private:
  testing::ScopedTrace trace;
};

// The mode of the file open as stream, whatever its name, if any.
mode_t StreamMode(std::FILE* stream) {
  struct stat st;
  return fstat(fileno(stream), &st) == 0 ? st.st_mode & 07777 : ~mode_t{0};
}

// The stream that Open gives, or null when it fails.
std::FILE* Open(OutputFile& file, const std::string& name) {
  std::FILE* stream = nullptr;
  return file.Open(name, nullptr, stream) == Failure::kNone ? stream : nullptr;
}

// Writes kNew through an OutputFile, closes the stream and commits the file:
// 1 when committed, 0 when the commit failed, -1 before it.
int Write(OutputFile& file, const std::string& name) {
  std::FILE* stream = Open(file, name);
  if (stream == nullptr) return -1;
  std::fwrite(kNew.data(), 1, kNew.size(), stream);
  if (std::fclose(stream) != 0) return -1;
  return file.Commit() == Failure::kNone ? 1 : 0;
}

void Link(const std::string& target, const std::string& at) {
  if (symlink(target.c_str(), at.c_str()) != 0) ADD_FAILURE() << "symlink " << at;
}

// links links in d, from out.bmp through hop1, hop2, ... to target.
void Chain(const TempDir& d, int links, const std::string& target) {
  std::string at = "out.bmp";
  for (int i = 1; i < links; ++i) {
    const std::string next = "hop" + std::to_string(i);
    Link(next, d.Path(at));
    at = next;
  }
  Link(target, d.Path(at));
}

// A link text of 300 bytes that leads to target: "./" again and again first.
std::string LongLinkText(const std::string& target) {
  std::string text;
  while (text.size() + target.size() < 300) text += "./";
  return text + target;
}

struct Refusal {
  const char* label;
  std::string name;  // under the directory
  void (*setUp)(const TempDir&);
};

TEST(OutputFile, RefusesANameThatLeadsToNoFileItMayReplace) {
  const Refusal refusals[] = {
      {"a loop of two links", "a",
       [](const TempDir& d) {
         Link("b", d.Path("a"));
         Link("a", d.Path("b"));
       }},
      {"a link to itself", "self", [](const TempDir& d) { Link("self", d.Path("self")); }},
      {"a dangling link", "out.bmp", [](const TempDir& d) { Link("missing.bmp", d.Path("out.bmp")); }},
      {"a dangling link into a missing folder", "out.bmp",
       [](const TempDir& d) { Link(d.Path("nowhere/out.bmp"), d.Path("out.bmp")); }},
      {"a link to a folder", "out.bmp",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.Path("folder"));
         Link("folder", d.Path("out.bmp"));
       }},
      {"a name below a file", "file/out.bmp", [](const TempDir& d) { d.Write("file", kOld); }},
      {"a chain of 41 links, one more than the system follows", "out.bmp",
       [](const TempDir& d) {
         d.Write("target.bmp", kOld);
         Chain(d, 41, "target.bmp");
       }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    TempDir dir;
    r.setUp(dir);
    const Snapshot before = TakeSnapshot(dir.path());
    OutputFile file;
    EXPECT_EQ(nullptr, Open(file, dir.Path(r.name)));
    EXPECT_TRUE(before == TakeSnapshot(dir.path())) << "something was written or left";
  }
}

struct Followed {
  const char* label;
  std::string typed;   // the name given, relative to the working directory
  std::string target;  // where the data must land
  void (*setUp)(const TempDir&);
};

// A link's relative target counts from the link's own folder, whatever the
// working directory; a decoy of the target's name there must stay as it is.
TEST(OutputFile, ALinkLeadsToTheFileItNamesAndStaysALink) {
  const Followed links[] = {
      {"a relative link into another folder", "out.bmp", "other/target.bmp",
       [](const TempDir& d) { Link("other/target.bmp", d.Path("out.bmp")); }},
      {"a relative link in another folder than the current one", "sub/link.bmp", "sub/target.bmp",
       [](const TempDir& d) { Link("target.bmp", d.Path("sub/link.bmp")); }},
      {"a relative link up and across", "sub/link.bmp", "other/target.bmp",
       [](const TempDir& d) { Link("../other/target.bmp", d.Path("sub/link.bmp")); }},
      {"a chain of links across folders", "out.bmp", "sub/target.bmp",
       [](const TempDir& d) {
         Link("other/hop", d.Path("out.bmp"));
         Link("../sub/target.bmp", d.Path("other/hop"));
       }},
      {"an absolute link", "out.bmp", "other/target.bmp",
       [](const TempDir& d) { Link(d.Path("other/target.bmp"), d.Path("out.bmp")); }},
      {"a chain of 40 links, as many as the system follows", "out.bmp", "other/target.bmp",
       [](const TempDir& d) { Chain(d, 40, "other/target.bmp"); }},
      {"a link text of 300 bytes", "out.bmp", "other/target.bmp",
       [](const TempDir& d) {
         ASSERT_EQ(300u, LongLinkText("other/target.bmp").size());
         Link(LongLinkText("other/target.bmp"), d.Path("out.bmp"));
       }},
  };
  const std::filesystem::path start = std::filesystem::current_path();
  for (const Followed& c : links) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const char* folder : {"sub", "other"}) std::filesystem::create_directory(dir.Path(folder));
    c.setUp(dir);
    dir.Write(c.target, kOld);
    dir.Write("target.bmp", kOld);  // the decoy
    Snapshot expected = TakeSnapshot(dir.path());
    expected.at(c.target).bytes = kNew;
    std::filesystem::current_path(dir.path());
    OutputFile file;
    EXPECT_EQ(1, Write(file, c.typed));
    std::filesystem::current_path(start);
    EXPECT_TRUE(expected == TakeSnapshot(dir.path())) << "not only the target changed, or a file was left";
  }
}

TEST(OutputFile, ALinkToADeviceWritesTheDeviceInPlace) {
  TempDir dir;
  Link("/dev/null", dir.Path("out.bmp"));
  OutputFile file;
  std::FILE* stream = Open(file, dir.Path("out.bmp"));
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ("", file.TemporaryName());
  EXPECT_EQ(kNew.size(), std::fwrite(kNew.data(), 1, kNew.size(), stream));
  EXPECT_EQ(0, std::fclose(stream));
  EXPECT_EQ(Failure::kNone, file.Commit());
  EXPECT_EQ("/dev/null", std::filesystem::read_symlink(dir.Path("out.bmp")).string());
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// The mode of the temporary file while it is written, and of the file after.
std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

struct Modes {
  mode_t whileWritten = 0;
  mode_t after = 0;
};

Modes WriteOver(const TempDir& dir, mode_t mode) {
  const std::string target = dir.Write("out.bmp", kOld);
  if (chmod(target.c_str(), mode) != 0) ADD_FAILURE() << "chmod";
  OutputFile file;
  std::FILE* stream = Open(file, target);
  if (stream == nullptr) {
    ADD_FAILURE() << "not opened";
    return {};
  }
  Modes m;
  m.whileWritten = StreamMode(stream);
  std::fwrite(kNew.data(), 1, kNew.size(), stream);
  EXPECT_EQ(0, std::fclose(stream));
  EXPECT_EQ(Failure::kNone, file.Commit());
  EXPECT_EQ(kNew, ReadFileBytes(target));
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.List());
  m.after = ModeOf(target);
  return m;
}

TEST(OutputFile, AReplacedFileKeepsItsModeWithoutSetIdOrStickyBits) {
  for (const bool named : {false, true}) {
    const Temporaries kind(named);
    for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0755}, mode_t{04751}, mode_t{02750}, mode_t{01666}}) {
      SCOPED_TRACE("mode " + Octal(mode));
      TempDir dir;
      const Modes m = WriteOver(dir, mode);
      EXPECT_EQ(mode & 0777, m.after);
      EXPECT_EQ(0u, m.whileWritten & ~m.after) << "the temporary file allowed more: " << m.whileWritten;
    }
  }
}

// As any new file there: 0666 less the umask, from the first byte on.
TEST(OutputFile, ANewFileHasTheModeTheUmaskGivesWhileWrittenToo) {
  for (const bool named : {false, true}) {
    const Temporaries kind(named);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
      SCOPED_TRACE("umask " + Octal(mask));
      TempDir dir;
      const mode_t previous = umask(mask);
      OutputFile file;
      std::FILE* stream = Open(file, dir.Path("out.bmp"));
      ASSERT_NE(nullptr, stream);
      const mode_t whileWritten = StreamMode(stream);
      EXPECT_EQ(named ? 1u : 0u, dir.List().size()) << "a temporary file with a name, or one without";
      EXPECT_EQ(0, std::fclose(stream));
      EXPECT_EQ(Failure::kNone, file.Commit());
      umask(previous);
      EXPECT_EQ(0666u & ~mask, whileWritten);
      EXPECT_EQ(0666u & ~mask, ModeOf(dir.Path("out.bmp")));
      EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.List());
    }
  }
}

TEST(OutputFile, AReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file another owner";
  TempDir dir;
  const std::string target = dir.Write("out.bmp", kOld);
  ASSERT_EQ(0, chown(target.c_str(), 1, 2));
  const Modes m = WriteOver(dir, 0640);
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  EXPECT_EQ(1u, st.st_uid);
  EXPECT_EQ(2u, st.st_gid);
  EXPECT_EQ(0640u, m.after);
}

// What a handler of a stopping signal calls: a named temporary file goes at
// once (one without a name has nothing to remove), and what the object does
// afterwards harms nothing.
TEST(OutputFile, TheTemporaryFileGoesOnASignal) {
  for (const bool named : {false, true}) {
    const Temporaries kind(named);
    TempDir dir;
    dir.Write("out.bmp", kOld);
    OutputFile file;
    std::FILE* stream = Open(file, dir.Path("out.bmp"));
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(named ? 2u : 1u, dir.List().size());
    OutputFile::RemoveTemporaryOnSignal();
    EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.List());
    std::fclose(stream);
    file.Abandon();
    EXPECT_EQ(kOld, ReadFileBytes(dir.Path("out.bmp")));
    EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.List());
  }
}

// An unnamed temporary file takes a name only at the end: straight under a
// new target's name, or beside a replaced one and renamed onto it; given up,
// it leaves nothing.
TEST(OutputFile, AnUnnamedTemporaryFileIsNamedOnlyByTheCommit) {
  for (const bool existed : {false, true}) {
    for (const bool committed : {false, true}) {
      SCOPED_TRACE(std::string(existed ? "replaced" : "new") + (committed ? ", committed" : ", abandoned"));
      TempDir dir;
      if (existed) dir.Write("out.bmp", kOld);
      const std::vector<std::string> before = dir.List();
      OutputFile file;
      std::FILE* stream = Open(file, dir.Path("out.bmp"));
      ASSERT_NE(nullptr, stream);
      EXPECT_EQ("", file.TemporaryName());
      EXPECT_FALSE(file.WritesDirectly());
      EXPECT_EQ(kNew.size(), std::fwrite(kNew.data(), 1, kNew.size(), stream));
      EXPECT_EQ(0, std::fclose(stream));
      EXPECT_EQ(before, dir.List()) << "a name while written";
      if (committed) {
        EXPECT_EQ(Failure::kNone, file.Commit());
        EXPECT_EQ(kNew, ReadFileBytes(dir.Path("out.bmp")));
        struct stat st;
        ASSERT_EQ(0, stat(dir.Path("out.bmp").c_str(), &st));
        EXPECT_EQ(1u, st.st_nlink) << "the temporary name left as a second link";
      } else {
        file.Abandon();
        if (existed) {
          EXPECT_EQ(kOld, ReadFileBytes(dir.Path("out.bmp")));
        }
      }
      EXPECT_EQ(committed ? std::vector<std::string>{"out.bmp"} : before, dir.List());
    }
  }
}

// What a check of the replaced file is given: the first bytes of the very
// file the name resolves to, before anything is created; its refusal leaves
// the folder as it was. A device or FIFO is never read for it.
struct CheckCase {
  const char* label;
  void (*setUp)(const TempDir&);
  bool judged;  // the check is called
  Bytes head;   // with these bytes
  bool refuse;  // and answers with a refusal
};

const Bytes kHead = {'B', 'M', '1', '2', '3', '4', '5', '6', '7', '8'};

TEST(OutputFile, ACheckOfTheReplacedFileSeesItsFirstBytesBeforeAnythingIsMade) {
  const CheckCase cases[] = {
      {"a file, refused", [](const TempDir& d) { d.Write("out.bmp", kHead); }, true,
       Bytes(kHead.begin(), kHead.begin() + 6), true},
      {"a file, accepted", [](const TempDir& d) { d.Write("out.bmp", kHead); }, true,
       Bytes(kHead.begin(), kHead.begin() + 6), false},
      {"a file shorter than asked for",
       [](const TempDir& d) {
         d.Write("out.bmp", Bytes{'B', 'M'});
       },
       true, Bytes{'B', 'M'}, true},
      {"a link: the file it leads to, not its decoy",
       [](const TempDir& d) {
         d.Write("target.bmp", kHead);
         d.Write("decoy.bmp", kOld);
         Link("target.bmp", d.Path("out.bmp"));
       },
       true, Bytes(kHead.begin(), kHead.begin() + 6), true},
      {"a new name", [](const TempDir&) {}, false, {}, true},
      {"a link to a device", [](const TempDir& d) { Link("/dev/null", d.Path("out.bmp")); }, false, {}, true},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.setUp(dir);
    const Snapshot before = TakeSnapshot(dir.path());
    bool called = false;
    Bytes seen;
    ReplacedFileCheck check;
    check.headBytes = 6;
    check.judge = [&](const unsigned char* head, std::size_t size) {
      called = true;
      seen.assign(head, head + size);
      EXPECT_TRUE(before == TakeSnapshot(dir.path())) << "made or changed before the check";
      return c.refuse ? Failure::kReplacesOriginal : Failure::kNone;
    };
    OutputFile file;
    std::FILE* stream = nullptr;
    const Failure opened = file.Open(dir.Path("out.bmp"), nullptr, stream, &check);
    EXPECT_EQ(c.judged, called);
    EXPECT_EQ(c.head, seen);
    if (c.judged && c.refuse) {
      EXPECT_EQ(Failure::kReplacesOriginal, opened);
      EXPECT_EQ(nullptr, stream);
      EXPECT_TRUE(before == TakeSnapshot(dir.path())) << "something was written or left";
    } else {
      ASSERT_EQ(Failure::kNone, opened);
      EXPECT_EQ(0, std::fclose(stream));
      EXPECT_EQ(Failure::kNone, file.Commit());
    }
  }
}

// Bytes waiting in a FIFO stay there: the check never reads them.
TEST(OutputFile, AFifoIsNeverReadForTheCheck) {
  TempDir dir;
  const std::string fifo = dir.Path("out.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int both =
      open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a reader, so that opening to write cannot wait
  ASSERT_GE(both, 0);
  ASSERT_EQ(static_cast<ssize_t>(kHead.size()), write(both, kHead.data(), kHead.size()));
  bool called = false;
  ReplacedFileCheck check;
  check.headBytes = 6;
  check.judge = [&](const unsigned char*, std::size_t) {
    called = true;
    return Failure::kReplacesOriginal;
  };
  OutputFile file;
  std::FILE* stream = nullptr;
  ASSERT_EQ(Failure::kNone, file.Open(fifo, nullptr, stream, &check));
  EXPECT_TRUE(file.WritesDirectly());
  EXPECT_EQ(0, std::fclose(stream));
  EXPECT_EQ(Failure::kNone, file.Commit());
  EXPECT_FALSE(called);
  Bytes waiting(64);
  const ssize_t got = read(both, waiting.data(), waiting.size());
  close(both);
  ASSERT_GE(got, 0);
  waiting.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(kHead, waiting) << "bytes taken from the FIFO";
}

}  // namespace
