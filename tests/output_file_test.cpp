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
  m.whileWritten = ModeOf(dir.Path(file.TemporaryName()));
  std::fwrite(kNew.data(), 1, kNew.size(), stream);
  EXPECT_EQ(0, std::fclose(stream));
  EXPECT_EQ(Failure::kNone, file.Commit());
  EXPECT_EQ(kNew, ReadFileBytes(target));
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.List());
  m.after = ModeOf(target);
  return m;
}

TEST(OutputFile, AReplacedFileKeepsItsModeWithoutSetIdOrStickyBits) {
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0755}, mode_t{04751}, mode_t{02750}, mode_t{01666}}) {
    SCOPED_TRACE("mode " + Octal(mode));
    TempDir dir;
    const Modes m = WriteOver(dir, mode);
    EXPECT_EQ(mode & 0777, m.after);
    EXPECT_EQ(0u, m.whileWritten & ~m.after) << "the temporary file allowed more: " << m.whileWritten;
  }
}

// As any new file there: 0666 less the umask, from the first byte on.
TEST(OutputFile, ANewFileHasTheModeTheUmaskGivesWhileWrittenToo) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE("umask " + Octal(mask));
    TempDir dir;
    const mode_t previous = umask(mask);
    OutputFile file;
    std::FILE* stream = Open(file, dir.Path("out.bmp"));
    ASSERT_NE(nullptr, stream);
    const mode_t whileWritten = ModeOf(dir.Path(file.TemporaryName()));
    EXPECT_EQ(0, std::fclose(stream));
    EXPECT_EQ(Failure::kNone, file.Commit());
    umask(previous);
    EXPECT_EQ(0666u & ~mask, whileWritten);
    EXPECT_EQ(0666u & ~mask, ModeOf(dir.Path("out.bmp")));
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

// What a handler of a stopping signal calls: the temporary file goes at once,
// and what the object does afterwards harms nothing.
TEST(OutputFile, TheTemporaryFileGoesOnASignal) {
  TempDir dir;
  dir.Write("out.bmp", kOld);
  OutputFile file;
  std::FILE* stream = Open(file, dir.Path("out.bmp"));
  ASSERT_NE(nullptr, stream);
  ASSERT_EQ(2u, dir.List().size());
  OutputFile::RemoveTemporaryOnSignal();
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.List());
  std::fclose(stream);
  file.Abandon();
  EXPECT_EQ(kOld, ReadFileBytes(dir.Path("out.bmp")));
  EXPECT_EQ(std::vector<std::string>{"out.bmp"}, dir.List());
}

}  // namespace
