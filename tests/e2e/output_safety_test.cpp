// SPDX-License-Identifier: MIT
// The output in places that others share or that the system constrains, run
// through the real binary: links planted in shared folders, closed console
// descriptors, umasks and default ACLs, modes and owners of a replaced file,
// signals that stop a run, and pipes that nobody reads. Cases that need other
// users run only as root, as a user id and group id that need no account.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace e2e;

constexpr int kUser = 4242;   // the one who converts
constexpr int kOther = 4343;  // another user of a shared folder

const char kNeedsRoot[] = "needs root, to run as other users and to give files owners";

std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

Bytes Picture() { return MakeBmp24(5, 3, Gradient); }
std::string PictureStatistics() { return Statistics(15, "0.00", "0.00"); }

// Runs check in a child process as the given user and group; its verdict.
bool AsUser(int uid, int gid, const std::function<bool()>& check) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)
      _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the system lets that user do through the name: open it for writing.
bool SystemLetsWrite(int uid, const std::string& name) {
  return AsUser(uid, uid, [&] {
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);  // no O_TRUNC: the file stays as it is
    if (fd >= 0) close(fd);
    return fd >= 0;
  });
}

// The directory open to every user, with a copy of the converter in it that
// they may run wherever the build lies.
std::string SharedSetUp(const TempDir& dir) {
  if (chmod(dir.path().c_str(), 0755) != 0) ADD_FAILURE() << "chmod";
  const std::string program = dir.Path("vantrel");
  std::filesystem::copy_file(VANTREL_BINARY, program);
  if (chmod(program.c_str(), 0755) != 0) ADD_FAILURE() << "chmod";
  return program;
}

void Own(const std::string& path, int uid, int gid) {
  if (lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) ADD_FAILURE() << "chown " << path;
}

std::string MakeDirectory(const TempDir& dir, const std::string& name, mode_t mode, int owner) {
  const std::string path = dir.Path(name);
  if (mkdir(path.c_str(), 0755) != 0 || chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "mkdir " << path;
  Own(path, owner, owner);
  return path;
}

struct PlantedLink {
  const char* label;
  int linkOwner;
  int runner;
  bool targetExists;
};

// A link planted in a sticky world-writable folder, pointing at a file of
// the runner's: the run must do exactly what the system lets the runner do
// through that link, whatever its protection of such links is set to; a
// dangling link is refused whoever planted it.
TEST(OutputSafetyLinks, ALinkInASharedFolderLeadsOnlyWhereTheSystemLetsTheRunnerWrite) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const Bytes setting = ReadFileBytes("/proc/sys/fs/protected_symlinks");
  std::string protection(setting.begin(), setting.end());
  if (!protection.empty() && protection.back() == '\n') protection.pop_back();
  SCOPED_TRACE("fs.protected_symlinks = " + protection);  // either way, the system decides
  const PlantedLink links[] = {
      {"another user's link to the runner's file", kOther, kUser, true},
      {"the runner's own link", kUser, kUser, true},
      {"another user's link, converted by root", kOther, 0, true},
      {"another user's dangling link", kOther, kUser, false},
      {"the runner's own dangling link", kUser, kUser, false},
      {"another user's dangling link, converted by root", kOther, 0, false},
  };
  for (const PlantedLink& c : links) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string program = SharedSetUp(dir);
    MakeDirectory(dir, "home", 0755, c.runner);
    Own(dir.Write("home/pic.bmp", Picture()), c.runner, c.runner);
    Own(dir.Write("home/notes.txt", Bytes{'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'}), c.runner, c.runner);
    MakeDirectory(dir, "shared", 01777, 0);
    const std::string link = dir.Path("shared/pic-8bit.bmp");
    ASSERT_EQ(0, symlink(dir.Path(c.targetExists ? "home/notes.txt" : "home/planted.txt").c_str(), link.c_str()));
    Own(link, c.linkOwner, c.linkOwner);
    const bool allowed = c.targetExists && SystemLetsWrite(c.runner, link);

    Snapshot expected = TakeSnapshot(dir.path());
    RunOptions options;
    options.workingDirectory = dir.path();
    options.uid = c.runner;
    options.gid = c.runner;
    const RunResult r = RunProgram(program, Typed("home/pic.bmp", "shared/pic-8bit.bmp"), options);
    if (allowed) {
      EXPECT_EQ(0, r.exitStatus) << r.err;
      expected.at("home/notes.txt").bytes = ExpectedUnreducedOutput(Picture());  // the one change
    } else {
      EXPECT_EQ(2, r.exitStatus);
      EXPECT_EQ("ERROR: could not open file shared/pic-8bit.bmp\n", r.err);
    }
    const Snapshot after = TakeSnapshot(dir.path());
    EXPECT_EQ(Names(expected), Names(after)) << "a file appeared or vanished";
    EXPECT_TRUE(expected == after) << "a file changed that should not have";
  }
}

// /dev/stdout is a link to the standard output itself, which only the
// system can follow: the converted file goes down the pipe between the
// prompts and the statistics.
TEST(OutputSafetyLinks, StandardOutputByTheNameOfItsLink) {
  for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.Write("in.bmp", Picture());
    RunOptions options;
    options.workingDirectory = dir.path();
    const RunResult r = RunVantrel(Typed("in.bmp", name), options);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_EQ(SuccessErr(), r.err);
    const Bytes bmp = ExpectedUnreducedOutput(Picture());
    EXPECT_EQ(kBanner + kPrompts + std::string(bmp.begin(), bmp.end()) + PictureStatistics(), r.out);
    EXPECT_EQ(std::vector<std::string>{"in.bmp"}, dir.List());
  }
}

// Run from cron or a daemon with standard output or error closed, the files
// opened must not take their place and receive the console text.
TEST(OutputSafetyDescriptors, ClosedConsoleStreamsNeverReceiveAFile) {
  const std::vector<int> closings[] = {{1}, {2}, {1, 2}};
  for (const std::vector<int>& closed : closings) {
    SCOPED_TRACE("closed: " + std::to_string(closed.front()) + (closed.size() > 1 ? " and 2" : ""));
    TempDir dir;
    dir.Write("in.bmp", Picture());
    RunOptions options;
    options.workingDirectory = dir.path();
    options.closedDescriptors = closed;
    const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(dir.Path("out.bmp"))));
    EXPECT_TRUE(SameBytes(Picture(), ReadFileBytes(dir.Path("in.bmp"))));
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List());
  }
}

// The mode bits and the access ACL of a file, as the system reports them.
struct Permissions {
  mode_t mode = 0;
  std::string acl;  // empty: none beyond the mode
  bool operator==(const Permissions& o) const { return mode == o.mode && acl == o.acl; }
};
std::ostream& operator<<(std::ostream& os, const Permissions& p) {
  return os << Octal(p.mode) << (p.acl.empty() ? "" : " with an ACL");
}

Permissions PermissionsOf(const std::string& path) {
  Permissions p;
  p.mode = ModeOf(path);
  char acl[1024];
  const ssize_t length = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
  if (length > 0) p.acl.assign(acl, static_cast<std::size_t>(length));
  return p;
}

// What any program gets there for a new file it asks to be 0666, as a
// shell's redirection does.
Permissions NewFilePermissions(const std::string& directory) {
  const std::string path = directory + "/reference";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) ADD_FAILURE() << "cannot create " << path;
  close(fd);
  const Permissions p = PermissionsOf(path);
  unlink(path.c_str());
  return p;
}

// A new output converted in dir under the given umask; its permissions.
Permissions ConvertNew(const std::string& directory, mode_t mask) {
  const mode_t previous = umask(mask);  // the child inherits it
  RunOptions options;
  options.workingDirectory = directory;
  const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
  umask(previous);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(directory + "/out.bmp")));
  return PermissionsOf(directory + "/out.bmp");
}

TEST(OutputSafetyModes, ANewOutputGetsWhatTheUmaskGivesAnyNewFile) {
  for (const mode_t mask : {mode_t{077}, mode_t{000}}) {
    SCOPED_TRACE("umask " + Octal(mask));
    TempDir dir;
    dir.Write("in.bmp", Picture());
    const mode_t previous = umask(mask);
    const Permissions reference = NewFilePermissions(dir.path());
    umask(previous);
    EXPECT_EQ(0666u & ~mask, reference.mode);
    EXPECT_EQ(reference, ConvertNew(dir.path(), mask));
  }
}

// A folder's default ACL, not the umask, decides what a new file there
// allows (setfacl is Debian's acl package).
TEST(OutputSafetyModes, ANewOutputGetsWhatTheFoldersDefaultAclGivesAnyNewFile) {
  const char* const defaults[] = {"u::rw,g::rw,o::-", "u::rw,u:4343:rw,g::r,m::rw,o::-"};
  for (const char* entries : defaults) {
    SCOPED_TRACE(entries);
    if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl (Debian's acl package) is not installed";
    TempDir dir;
    dir.Write("in.bmp", Picture());
    const std::string folder = dir.Path("acl");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
    RunOptions setfacl;
    setfacl.arguments = {"-d", "-m", entries, folder};
    const RunResult set = RunProgram("/usr/bin/setfacl", "", setfacl);
    if (set.exitStatus != 0) GTEST_SKIP() << "this file system takes no default ACL: " << set.err;
    std::filesystem::rename(dir.Path("in.bmp"), folder + "/in.bmp");
    const mode_t mask = 022;
    const mode_t previous = umask(mask);
    const Permissions reference = NewFilePermissions(folder);
    umask(previous);
    EXPECT_EQ(reference, ConvertNew(folder, mask));
    if (std::string(entries) == defaults[0]) {
      EXPECT_EQ(0660u, reference.mode);  // where the umask alone would give 0644
    }
  }
}

// Converts in.bmp onto an existing out.bmp of the given mode; the mode after.
mode_t ReplaceWithMode(mode_t mode) {
  TempDir dir;
  dir.Write("in.bmp", Picture());
  dir.Write("out.bmp", Bytes(100, 7));
  if (chmod(dir.Path("out.bmp").c_str(), mode) != 0) ADD_FAILURE() << "chmod";
  RunOptions options;
  options.workingDirectory = dir.path();
  const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(dir.Path("out.bmp"))));
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List());
  return ModeOf(dir.Path("out.bmp"));
}

TEST(OutputSafetyModes, AReplacedFileKeepsItsModeButNotItsSetIdAndStickyBits) {
  for (const mode_t mode : {mode_t{04751}, mode_t{02770}, mode_t{06755}, mode_t{01644}, mode_t{0604}}) {
    SCOPED_TRACE("mode " + Octal(mode));
    EXPECT_EQ(mode & 0777, ReplaceWithMode(mode));
  }
}

// The file's own permission must allow writing, as for writing in place;
// root may, as it may with cp.
TEST(OutputSafetyModes, AReadOnlyOutputIsReplacedOnlyByWhoMayWriteIt) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  for (const int runner : {kUser, 0}) {
    SCOPED_TRACE(runner == 0 ? "root" : "the file's owner");
    TempDir dir;
    const std::string program = SharedSetUp(dir);
    MakeDirectory(dir, "work", 0755, runner);
    Own(dir.Write("work/in.bmp", Picture()), runner, runner);
    const std::string output = dir.Write("work/out.bmp", Bytes{'o', 'l', 'd'});
    Own(output, runner, runner);
    ASSERT_EQ(0, chmod(output.c_str(), 0444));
    Snapshot expected = TakeSnapshot(dir.path());
    RunOptions options;
    options.workingDirectory = dir.Path("work");
    options.uid = runner;
    options.gid = runner;
    const RunResult r = RunProgram(program, Typed("in.bmp", "out.bmp"), options);
    if (runner == 0) {
      EXPECT_EQ(0, r.exitStatus) << r.err;
      expected.at("work/out.bmp").bytes = ExpectedUnreducedOutput(Picture());
    } else {
      EXPECT_EQ(2, r.exitStatus);
      EXPECT_EQ("ERROR: could not open file out.bmp\n", r.err);
    }
    EXPECT_TRUE(expected == TakeSnapshot(dir.path()));
  }
}

struct OwnerCase {
  const char* label;
  int fileGroup;
  mode_t mode;
  mode_t expectedMode;
  int expectedGroup;
  std::vector<int> runnerGroups;  // besides the runner's own
};

constexpr int kTeam = 4444;  // a group the runner may belong to besides its own

// A user who may write another's file replaces it with a file of their own:
// its group is kept where the user belongs to it, and where it cannot be,
// the new group gets nothing, for the mode never meant it.
TEST(OutputSafetyOwners, AFileWhoseOwnerCannotBeKeptGrantsNoGroupThatNeverHadAccess) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const OwnerCase cases[] = {
      {"a group the runner is not in", 2, 0666, 0606, kUser, {}},
      {"the runner's own group", kUser, 0664, 0664, kUser, {}},
      {"a group the runner belongs to besides its own", kTeam, 0664, 0664, kTeam, {kTeam}},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string program = SharedSetUp(dir);
    MakeDirectory(dir, "work", 0777, 0);
    Own(dir.Write("work/in.bmp", Picture()), kUser, kUser);
    const std::string output = dir.Write("work/out.bmp", Bytes{'o', 'l', 'd'});
    Own(output, 1, c.fileGroup);
    ASSERT_EQ(0, chmod(output.c_str(), c.mode));
    RunOptions options;
    options.workingDirectory = dir.Path("work");
    options.uid = kUser;
    options.gid = kUser;
    options.groups = c.runnerGroups;
    const RunResult r = RunProgram(program, Typed("in.bmp", "out.bmp"), options);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(output)));
    struct stat st;
    ASSERT_EQ(0, stat(output.c_str(), &st));
    EXPECT_EQ(static_cast<uid_t>(kUser), st.st_uid);
    EXPECT_EQ(static_cast<gid_t>(c.expectedGroup), st.st_gid);
    EXPECT_EQ(c.expectedMode, st.st_mode & 07777);
  }
}

#if defined(VANTREL_FAULT_PRELOAD) && !defined(VANTREL_UNDER_ASAN)
const char kPreload[] = VANTREL_FAULT_PRELOAD;
#else
const char kPreload[] = "";
#endif

const char kNoPreload[] =
    "the signals are raised by the LD_PRELOAD fault library, which cannot run beneath AddressSanitizer";

// Where the replaced file's mode cannot be given to the new one, the file
// keeps the mode it was made with: its owner's part of the old mode, never
// more, and so never more than the old file allowed.
TEST(OutputSafetyModes, AFileWhoseModeCannotBeSetAllowsNoMoreThanItsOwnersPart) {
  if (kPreload[0] == '\0')
    GTEST_SKIP() << "the fault is injected by the LD_PRELOAD library, which cannot run beneath AddressSanitizer";
  for (const mode_t mode : {mode_t{0666}, mode_t{0644}, mode_t{0604}, mode_t{0640}}) {
    SCOPED_TRACE("mode " + Octal(mode));
    TempDir dir;
    TempDir logDir;
    dir.Write("in.bmp", Picture());
    dir.Write("out.bmp", Bytes(100, 7));
    ASSERT_EQ(0, chmod(dir.Path("out.bmp").c_str(), mode));
    RunOptions options;
    options.workingDirectory = dir.path();
    options.environment = {std::string("LD_PRELOAD=") + kPreload, "VANTREL_FAULT_FCHMOD=1",
                           "VANTREL_FAULT_LOG=" + logDir.Path("log")};
    const mode_t previous = umask(022);
    const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
    umask(previous);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(dir.Path("out.bmp"))));
    EXPECT_EQ(0600u, ModeOf(dir.Path("out.bmp")));
    ASSERT_TRUE(std::filesystem::exists(logDir.Path("log"))) << "the fault was never injected";
    EXPECT_TRUE(
        SameBytes(Bytes{'f', 'c', 'h', 'm', 'o', 'd', ' ', '1', ' ', '0', '\n'}, ReadFileBytes(logDir.Path("log"))));
  }
}

struct AclCase {
  const char* label;
  const char* entries;         // setfacl -m on the old file; empty: it has none
  const char* folderDefaults;  // setfacl -d -m on its folder; empty: none
  bool setFails;               // the new file's fsetxattr fails, as on a file system without ACLs
  bool byAnotherUser;          // the file is owned by 1:2 and replaced by kUser, in neither (root only)
  mode_t expectedMode;
  std::vector<std::string> expectedEntries;  // getfacl -c -n, one entry a line
};

std::vector<std::string> AclEntries(const std::string& path) {
  RunOptions options;
  options.arguments = {"-c", "-n", path};
  const RunResult r = RunProgram("/usr/bin/getfacl", "", options);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  std::vector<std::string> entries;
  for (std::string::size_type at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    if (end > at) entries.push_back(r.out.substr(at, end - at));
  return entries;
}

// A replaced file's access ACL goes over to the new file, as its mode does:
// the group's bits of a mode with an ACL are its mask, and taking them for
// the group would let every member write what only the named user might.
// Where the list cannot be set, its named entries are lost, and the group
// gets no more than its own entry. A user who may write another's file only
// through a named entry (and not read it) replaces it with a file of their
// own, whose group gets nothing, as without an ACL.
TEST(OutputSafetyModes, AReplacedFileKeepsItsAccessAcl) {
  if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl (Debian's acl package) is not installed";
  const std::vector<std::string> named = {"user::rw-", "user:4343:rw-", "group::r--", "mask::rw-", "other::---"};
  const std::vector<std::string> plain = {"user::rw-", "group::r--", "other::---"};
  const AclCase cases[] = {
      {"a named user and a mask wider than the group", "u:4343:rw,g::r,m::rw,o::-", "", false, false, 0660, named},
      {"no ACL", "", "", false, false, 0640, plain},
      {"no ACL, in a folder whose default ACL names a user", "", "u::rw,u:4343:rw,g::r,m::rw,o::-", false, false, 0640,
       plain},
      {"an ACL that cannot be set on the new file", "u:4343:rw,g::r,m::rw,o::-", "", true, false, 0640, plain},
      {"replaced by a user who may only write it, through a named entry",
       "u:4242:w,g::rw,m::rw,o::-",
       "",
       false,
       true,
       0660,
       {"user::rw-", "user:4242:-w-", "group::---", "mask::rw-", "other::---"}},
  };
  for (const AclCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.setFails && kPreload[0] == '\0') continue;  // the fault needs the LD_PRELOAD library
    if (c.byAnotherUser && geteuid() != 0) continue;  // giving files owners needs root
    TempDir dir;
    TempDir logDir;
    TempDir programDir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), c.byAnotherUser ? 0777 : 0755));
    dir.Write("in.bmp", Picture());
    const std::string output = dir.Write("out.bmp", Bytes(100, 7));
    ASSERT_EQ(0, chmod(output.c_str(), c.byAnotherUser ? 0660 : 0640));
    if (c.byAnotherUser) Own(output, 1, 2);
    for (const auto& [entries, path, isDefault] :
         {std::tuple(c.entries, output, false), std::tuple(c.folderDefaults, dir.path(), true)}) {
      if (entries[0] == '\0') continue;
      RunOptions setfacl;
      setfacl.arguments = isDefault ? std::vector<std::string>{"-d", "-m", entries, path}
                                    : std::vector<std::string>{"-m", entries, path};
      const RunResult set = RunProgram("/usr/bin/setfacl", "", setfacl);
      if (set.exitStatus != 0) GTEST_SKIP() << "this file system takes no ACL: " << set.err;
    }
    const std::vector<std::string> before = AclEntries(output);
    RunOptions options;
    options.workingDirectory = dir.path();
    if (c.setFails)
      options.environment = {std::string("LD_PRELOAD=") + kPreload, "VANTREL_FAULT_FSETXATTR=1",
                             "VANTREL_FAULT_LOG=" + logDir.Path("log")};
    std::string program = VANTREL_BINARY;
    if (c.byAnotherUser) {
      ASSERT_EQ(0, chmod(programDir.path().c_str(), 0755));
      program = SharedSetUp(programDir);
      options.uid = kUser;
      options.gid = kUser;
    }
    const mode_t previous = umask(022);
    const RunResult r = RunProgram(program, Typed("in.bmp", "out.bmp"), options);
    umask(previous);
    EXPECT_EQ(0, r.exitStatus) << r.err;
    EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(output)));
    EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List());
    EXPECT_EQ(c.expectedMode, ModeOf(output));
    EXPECT_EQ(c.expectedEntries, AclEntries(output));
    if (c.setFails) {
      EXPECT_TRUE(std::filesystem::exists(logDir.Path("log"))) << "the fault was never injected";
    } else if (!c.byAnotherUser) {
      EXPECT_EQ(before, AclEntries(output)) << "not the old file's own list";
    }
    if (geteuid() == 0) {
      // What the system lets a member of the file's group, and the named user, do.
      struct stat st;
      ASSERT_EQ(0, stat(output.c_str(), &st));
      const bool namedUserKept = c.expectedEntries == named;
      EXPECT_FALSE(AsUser(4545, static_cast<int>(st.st_gid), [&] {
        const int fd = open(output.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return fd >= 0;
      })) << "a member of the group may write";
      EXPECT_EQ(namedUserKept, SystemLetsWrite(kOther, output));
    }
  }
}

struct SignalPoint {
  const char* label;
  const char* call;  // raised at the start of the k-th call of this on a file (created: right after it)
  int k;
};

// 37 x 24 pixels: reads are the two headers, then one per row in each pass;
// writes the two headers and the palette, then one per row.
const SignalPoint kSignalPoints[] = {
    {"right after the temporary file is created", "created", 1},
    {"in the build pass", "fread", 2 + 12},
    {"in the mapping pass", "fread", 2 + 24 + 12},
    {"writing a row", "fwrite", 3 + 12},
    {"at the final flush", "fflush", 1},
    {"closing the finished file", "fclose", 1},
};

// named: the temporary file a named one from the start, as where the file
// system cannot make an unnamed one.
std::vector<std::string> RaiseAt(int signalNumber, const SignalPoint& point, const std::string& log,
                                 bool named = false) {
  std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + kPreload,
      "VANTREL_FAULT_RAISE=" + std::to_string(signalNumber) + ":" + point.call + ":" + std::to_string(point.k),
      "VANTREL_FAULT_LOG=" + log};
  if (named) environment.push_back("VANTREL_FAULT_NO_TMPFILE=1");
  return environment;
}

// A run stopped there by the signal: it must end by that very signal and
// leave the folder as it was, its temporary file named or not.
void ExpectStoppedCleanly(int signalNumber, const SignalPoint& point, bool outputExisted, bool named) {
  SCOPED_TRACE(std::string(strsignal(signalNumber)) + " " + point.label + (outputExisted ? ", an output existed" : "") +
               (named ? ", named temporary" : ", unnamed temporary"));
  const Bytes input = MakeBmp24(37, 24, Gradient);
  const Bytes old = {'o', 'l', 'd', '\n'};
  TempDir dir;
  TempDir logDir;
  dir.Write("in.bmp", input);
  if (outputExisted) dir.Write("out.bmp", old);
  const std::vector<std::string> before = dir.List();
  RunOptions options;
  options.workingDirectory = dir.path();
  options.environment = RaiseAt(signalNumber, point, logDir.Path("log"), named);
  const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
  EXPECT_EQ(signalNumber, r.signal) << "exit status " << r.exitStatus << ": " << r.err;
  ASSERT_TRUE(std::filesystem::exists(logDir.Path("log"))) << "the signal was never raised";
  const Bytes log = ReadFileBytes(logDir.Path("log"));
  EXPECT_EQ(std::string(point.call) + " " + std::to_string(point.k) + " 0\n", std::string(log.begin(), log.end()));
  EXPECT_EQ(before, dir.List()) << "a temporary file was left";
  EXPECT_TRUE(SameBytes(input, ReadFileBytes(dir.Path("in.bmp"))));
  if (outputExisted) {
    EXPECT_TRUE(SameBytes(old, ReadFileBytes(dir.Path("out.bmp"))));
  }
}

// SIGQUIT and the crash signals would leave a core file in the folder.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &saved);
    const rlimit none{0, saved.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &saved); }

 private:
  rlimit saved{};
};

// Interrupt, termination, hang-up and quit: the requests that users, shells
// and service managers send, at every step where a temporary file exists.
TEST(OutputSafetySignals, AStopSignalRemovesTheTemporaryFileAndEndsTheRunByThatSignal) {
  if (kPreload[0] == '\0') GTEST_SKIP() << kNoPreload;
  const NoCoreFiles noCoreFiles;
  for (const bool named : {false, true})
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      for (const SignalPoint& point : kSignalPoints)
        for (const bool outputExisted : {false, true}) ExpectStoppedCleanly(signalNumber, point, outputExisted, named);
}

// Every other signal that ends a process by default, crashes included.
TEST(OutputSafetySignals, EveryOtherSignalThatEndsTheRunRemovesTheTemporaryFileToo) {
  if (kPreload[0] == '\0') GTEST_SKIP() << kNoPreload;
  const NoCoreFiles noCoreFiles;
  for (const int signalNumber : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGSEGV, SIGBUS,
                                 SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGPOLL, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX})
    for (const bool named : {false, true}) ExpectStoppedCleanly(signalNumber, kSignalPoints[2], true, named);
}

// A second signal that comes while the first one's clean-up runs (here
// from within its removal of the named temporary file) waits: the file goes
// all the same, and the run ends by the first.
TEST(OutputSafetySignals, ASecondSignalDuringTheCleanUpOfTheFirstWaitsForIt) {
  if (kPreload[0] == '\0') GTEST_SKIP() << kNoPreload;
  TempDir dir;
  TempDir logDir;
  const Bytes input = MakeBmp24(37, 24, Gradient);
  dir.Write("in.bmp", input);
  dir.Write("out.bmp", Bytes{'o', 'l', 'd', '\n'});
  RunOptions options;
  options.workingDirectory = dir.path();
  options.environment = {
      std::string("LD_PRELOAD=") + kPreload,
      "VANTREL_FAULT_RAISE=" + std::to_string(SIGTERM) + ":fread:14," + std::to_string(SIGINT) + ":unlinkat:1",
      "VANTREL_FAULT_LOG=" + logDir.Path("log"), "VANTREL_FAULT_NO_TMPFILE=1"};
  const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
  EXPECT_EQ(SIGTERM, r.signal) << "exit status " << r.exitStatus << ", signal " << r.signal;
  ASSERT_TRUE(std::filesystem::exists(logDir.Path("log")));
  const Bytes log = ReadFileBytes(logDir.Path("log"));
  EXPECT_EQ("fread 14 0\nunlinkat 1 0\n", std::string(log.begin(), log.end())) << "not both signals were raised";
  EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List()) << "a temporary file was left";
  EXPECT_TRUE(SameBytes(Bytes{'o', 'l', 'd', '\n'}, ReadFileBytes(dir.Path("out.bmp"))));
}

// SIGKILL cannot be caught: a run killed in the middle of a large
// conversion leaves nothing in the output's folder where the temporary file
// has no name, and exactly one named temporary file where the system cannot
// make an unnamed one (the one thing a sweep of ".vantrel-??????" removes).
// The old output stays as it was either way.
TEST(OutputSafetySignals, AKilledRunLeavesNoFileWhereTheTemporaryFileHasNoName) {
  if (kPreload[0] == '\0') GTEST_SKIP() << kNoPreload;
  const Bytes input = MakeBmp24(1000, 800, Gradient);
  const Bytes old = {'o', 'l', 'd', '\n'};
  for (const bool named : {false, true}) {
    for (const bool outputExisted : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named temporary" : "unnamed temporary") +
                   (outputExisted ? ", an output existed" : ""));
      TempDir dir;
      TempDir logDir;
      dir.Write("in.bmp", input);
      ASSERT_EQ(0, mkdir(dir.Path("out").c_str(), 0755));
      if (outputExisted) dir.Write("out/out.bmp", old);
      RunOptions options;
      options.workingDirectory = dir.path();
      // Row 400 of the 800 in the mapping pass.
      options.environment = RaiseAt(SIGKILL, SignalPoint{"row 400", "fwrite", 3 + 400}, logDir.Path("log"), named);
      const RunResult r = RunVantrel(Typed("in.bmp", "out/out.bmp"), options);
      EXPECT_EQ(SIGKILL, r.signal) << "exit status " << r.exitStatus << ": " << r.err;
      const Bytes log = ReadFileBytes(logDir.Path("log"));
      EXPECT_EQ("fwrite 403 0\n", std::string(log.begin(), log.end())) << "not killed there";
      std::vector<std::string> left;
      for (const auto& item : std::filesystem::directory_iterator(dir.Path("out")))
        left.push_back(item.path().filename());
      std::vector<std::string> temporaries;
      for (const std::string& name : left)
        if (name.size() == 15 && name.rfind(".vantrel-", 0) == 0) temporaries.push_back(name);
      EXPECT_EQ(named ? 1u : 0u, temporaries.size());
      EXPECT_EQ(left.size(), temporaries.size() + (outputExisted ? 1 : 0)) << "another file in the folder";
      if (outputExisted) {
        EXPECT_TRUE(SameBytes(old, ReadFileBytes(dir.Path("out/out.bmp"))));
      }
    }
  }
}

// Started under nohup, or as a background job, a signal that was ignored
// from the start stays ignored.
TEST(OutputSafetySignals, ASignalIgnoredFromTheStartStaysIgnored) {
  if (kPreload[0] == '\0') GTEST_SKIP() << kNoPreload;
  TempDir dir;
  TempDir logDir;
  dir.Write("in.bmp", Picture());
  RunOptions options;
  options.workingDirectory = dir.path();
  options.ignoredSignals = {SIGHUP};
  options.environment = RaiseAt(SIGHUP, SignalPoint{"the first row of the build pass", "fread", 3}, logDir.Path("log"));
  const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
  EXPECT_EQ(0, r.exitStatus) << "signal " << r.signal;
  EXPECT_TRUE(std::filesystem::exists(logDir.Path("log"))) << "the signal was never raised";
  EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(Picture()), ReadFileBytes(dir.Path("out.bmp"))));
}

struct UnreadCase {
  const char* label;
  std::string outputName;
  int width, height;
  long fileSizeLimit;
  bool succeeds;
};

// Standard output a pipe that nobody reads (as under "| head -c1"): the
// statistics are lost, but the run goes on, and a failure is reported, the
// temporary file removed and the exit status 2 as anywhere else.
TEST(OutputSafetySignals, APipeThatNobodyReadsIsAnOrdinaryWriteFailure) {
  const UnreadCase cases[] = {
      {"a conversion that succeeds", "out.bmp", 5, 3, -1, true},
      {"the output written to that pipe", "/dev/stdout", 5, 3, -1, false},
      {"a file size limit", "out.bmp", 40, 40, 2000, false},
  };
  for (const UnreadCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const Bytes input = MakeBmp24(c.width, c.height, Gradient);
    dir.Write("in.bmp", input);
    RunOptions options;
    options.workingDirectory = dir.path();
    options.unreadStdout = true;
    options.fileSizeLimit = c.fileSizeLimit;
    const RunResult r = RunVantrel(Typed("in.bmp", c.outputName), options);
    if (c.succeeds) {
      EXPECT_EQ(0, r.exitStatus) << "signal " << r.signal;
      EXPECT_EQ(SuccessErr(), r.err);
      EXPECT_TRUE(SameBytes(ExpectedUnreducedOutput(input), ReadFileBytes(dir.Path("out.bmp"))));
      EXPECT_EQ((std::vector<std::string>{"in.bmp", "out.bmp"}), dir.List());
    } else {
      EXPECT_EQ(2, r.exitStatus) << "signal " << r.signal;
      EXPECT_EQ(
          kBuilding + kInitializing + kMapping + "ERROR: could not write to file " + c.outputName + "\n" + kComplete,
          r.err);
      EXPECT_EQ(std::vector<std::string>{"in.bmp"}, dir.List());
    }
  }
}

}  // namespace
