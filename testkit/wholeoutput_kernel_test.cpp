// SPDX-License-Identifier: MIT
// Where an output goes is the kernel's to decide, for every tool that writes one: a name that the
// system's protections of shared folders refuse to the shell's > is refused to the tool too, with
// the create's code, and nothing is touched; a target whose attributes a new file would not carry,
// a mount point and a folder that lets no entry be removed are written in place; a new target gets
// the mode an ordinary create gives in its folder; a folder swapped for a link before the rename
// never makes the tool end with 0 over another file; another user racing for the new file of a
// setgid target never gets their bytes into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/newfiles.h"
#include "testkit/realcause.h"
#include "testkit/testkit.h"
#include "testkit/writers.h"

namespace {

using testkit::absent;
using testkit::contentOf;
using testkit::entriesOf;
using testkit::oldOutput;
using testkit::runComplete;
using testkit::statOf;
using testkit::TempDir;
using testkit::writeFile;
using testkit::Writer;
using testkit::writers;

// ---- The system's settings --------------------------------------------------------------------

std::string sysctlPath(const std::string& name) { return "/proc/sys/fs/" + name; }

int sysctlValue(const std::string& name) {
  std::ifstream in(sysctlPath(name));
  int value = -1;
  in >> value;
  return in ? value : -1;
}

// Holds one of the system's fs.protected_* values at what a Debian machine has while a test runs,
// and gives the earlier value back at its end. why() tells why it could not be set.
class ProtectedValue {
 public:
  ProtectedValue(std::string name, int wanted) : name_(std::move(name)), before_(sysctlValue(name_)) {
    if (before_ < 0) {
      why_ = "fs." + name_ + " cannot be read here";
      return;
    }
    if (before_ == wanted) return;
    if (!write(wanted) || sysctlValue(name_) != wanted) why_ = "fs." + name_ + " cannot be set here";
    changed_ = why_.empty();
  }
  ~ProtectedValue() {
    if (changed_) write(before_);
  }
  ProtectedValue(const ProtectedValue&) = delete;
  ProtectedValue& operator=(const ProtectedValue&) = delete;
  const std::string& why() const { return why_; }

 private:
  bool write(int value) {
    std::ofstream out(sysctlPath(name_));
    out << value << '\n';
    out.close();
    return !out.fail();
  }
  std::string name_;
  int before_;
  bool changed_ = false;
  std::string why_;
};

// The status and console of a run whose output the kernel refuses: the create's code 5, or the
// tool's own refusal of an output it cannot create.
void expectRefusedAsACreate(const Writer& w, const testkit::RunResult& r) {
  if (!w.createRefused.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testkit::consoleIs(r.out, w.createRefused));
    return;
  }
  EXPECT_EQ(r.status, 5);
  std::string before, location;
  EXPECT_TRUE(testkit::splitReport(r.out, 5, before, location)) << r.out;
  EXPECT_TRUE(testkit::startOf(before, w.complete.console));
}

// Runs the command of the shell, giving its exit status and its standard output.
int shell(const std::string& command, std::string* out = nullptr) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) text.append(block, n);
  const int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string inQuotes(const std::string& path) { return "'" + path + "'"; }

// What stands under the name, without following a link (which the kernel may refuse to this test
// too): the text of a link, or the bytes of a file.
std::string whatStands(const TempDir& dir, const std::string& name) {
  const std::string text = testkit::linkText(dir.file(name));
  return text != absent ? "a link to " + text : contentOf(dir, name);
}

// ---- Links and files in shared folders -------------------------------------------------------

// In a sticky, world-writable folder, under fs.protected_symlinks=1 and fs.protected_regular=2: a
// name that the kernel refuses to a create-open by the runner (as the shell's > makes it) is
// refused by the tool with the create's code, and the file it names is unchanged; a name that the
// kernel lets through is written. The names: another user's link to a file, a dangling one, a chain
// of two, the runner's own link, and another user's 0666 file.
TEST(WholeOutputKernel, ANameInASharedFolderIsRefusedExactlyWhenTheKernelRefusesItsCreate) {
  ProtectedValue symlinks("protected_symlinks", 1);
  ProtectedValue regular("protected_regular", 2);
  for (const ProtectedValue* value : {&symlinks, &regular}) {
    if (!value->why().empty()) return testkit::skipOrFail(value->why());
  }
  if (std::string why = testkit::ordinaryUserRefused(); !why.empty()) return testkit::skipOrFail(why);
  const uid_t other = 65533;  // neither root nor the ordinary user the kit runs tools as
  struct Row {
    std::string name;
    bool asUser;  // the run is the ordinary user's, whose file the victim is
    // Makes shared/out; the victim is the file victim beside the shared folder.
    std::function<void(const TempDir&)> make;
    bool refused;  // what the kernel gives, checked by a create-open before the run
  };
  const auto linkOf = [](const TempDir& dir, const std::string& name, const std::string& to, uid_t owner) {
    ASSERT_EQ(symlink(to.c_str(), dir.file(name).c_str()), 0);
    ASSERT_EQ(lchown(dir.file(name).c_str(), owner, owner), 0);
  };
  const std::vector<Row> rows = {
      {"another user's link to a file of root's", false,
       [&](const TempDir& dir) { linkOf(dir, "shared/out", dir.file("victim"), other); }, true},
      {"another user's dangling link", false,
       [&](const TempDir& dir) { linkOf(dir, "shared/out", dir.file("spool/new"), other); }, true},
      {"a chain of two links of another user", false,
       [&](const TempDir& dir) {
         linkOf(dir, "shared/mid", dir.file("victim"), other);
         linkOf(dir, "shared/out", "mid", other);
       },
       true},
      {"another user's link to the runner's own file, run as that runner", true,
       [&](const TempDir& dir) { linkOf(dir, "shared/out", dir.file("victim"), other); }, true},
      {"root's own link to a file of root's", false,
       [&](const TempDir& dir) { linkOf(dir, "shared/out", dir.file("victim"), 0); }, false},
      {"another user's 0666 file", false,
       [&](const TempDir& dir) {
         writeFile(dir.file("shared/out"), oldOutput);
         ASSERT_EQ(chown(dir.file("shared/out").c_str(), other, other), 0);
         ASSERT_EQ(chmod(dir.file("shared/out").c_str(), 0666), 0);
       },
       true},
  };
  for (const Writer& w : writers()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(w.name + ", " + row.name);
      TempDir dir;
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      testkit::writeInputs(w, dir);
      ASSERT_EQ(mkdir(dir.file("shared").c_str(), 01777), 0);
      ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
      ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0777), 0);
      ASSERT_EQ(chmod(dir.file("spool").c_str(), 0777), 0);
      // An output of an earlier run, so that no tool refuses it as a file of another kind.
      writeFile(dir.file("victim"), testkit::oldOutput);
      if (row.asUser) {
        ASSERT_EQ(chown(dir.file("victim").c_str(), 65534, 65534), 0);
      }
      row.make(dir);
      // What the kernel gives a create-open of the name, as the shell's > makes it, by the runner.
      {
        const pid_t pid = fork();
        if (pid == 0) {
          if (row.asUser && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
          const int fd = open(dir.file("shared/out").c_str(), O_WRONLY | O_CREAT, 0644);
          _exit(fd < 0 && errno == EACCES ? 1 : 0);
        }
        int raw = 0;
        waitpid(pid, &raw, 0);
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) != 2);
        ASSERT_EQ(WEXITSTATUS(raw) == 1, row.refused) << "the kernel's protections are not those of the row";
        // A name the kernel let through may have been created: the run starts without it.
        if (!row.refused) unlink(dir.file("spool/new").c_str());
      }
      const std::string victim = contentOf(dir, "victim");
      const std::string shared = whatStands(dir, "shared/out");
      const std::vector<std::string> top = entriesOf(dir.path());
      const std::vector<std::string> sharedEntries = entriesOf(dir.file("shared"));
      const testkit::RunResult r = runComplete(w, w.complete, dir, "shared/out", row.asUser);
      if (row.refused) {
        expectRefusedAsACreate(w, r);
        EXPECT_EQ(contentOf(dir, "victim"), victim);
        EXPECT_EQ(whatStands(dir, "shared/out"), shared);
      } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "victim"), w.complete.output));
      }
      EXPECT_EQ(contentOf(dir, "spool/new"), absent);
      EXPECT_EQ(entriesOf(dir.path()), top);
      EXPECT_EQ(entriesOf(dir.file("shared")), sharedEntries);
    }
  }
}

// ---- In place where a new file cannot stand for the target ---------------------------------

// A target with an access list that names a user and an attribute of the user.* space: a new file
// would carry neither, so the target is written in place, and afterwards getfacl and getfattr show
// both as they were.
TEST(WholeOutputKernel, ATargetWithAnAccessListAndAUserAttributeIsWrittenInPlaceWithBoth) {
  if (shell("command -v setfacl getfacl getfattr >/dev/null") != 0) {
    return testkit::skipOrFail("setfacl, getfacl or getfattr is missing (the packages acl and attr)");
  }
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    testkit::writeInputs(w, dir);
    writeFile(dir.file("out"), oldOutput);
    const std::string target = inQuotes(dir.file("out"));
    if (shell("setfacl -m u:65533:rw " + target + " 2>/dev/null") != 0 ||
        setxattr(dir.file("out").c_str(), "user.note", "kept", 4, 0) != 0) {
      return testkit::skipOrFail("this file system takes no access list or user attribute");
    }
    std::string acl, attributes;
    ASSERT_EQ(shell("getfacl -c " + target, &acl), 0);
    ASSERT_EQ(shell("getfattr -d " + target, &attributes), 0);
    ASSERT_NE(acl.find("user:65533:rw-"), std::string::npos) << acl;
    ASSERT_NE(attributes.find("user.note=\"kept\""), std::string::npos) << attributes;
    const ino_t inode = statOf(dir.file("out")).st_ino;
    const std::vector<std::string> entries = entriesOf(dir.path());
    const testkit::RunResult r = runComplete(w, w.complete, dir, "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::consoleIs(r.out, w.complete.console));
    EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "out"), w.complete.output));
    EXPECT_EQ(statOf(dir.file("out")).st_ino, inode) << "not written in place";
    std::string aclAfter, attributesAfter;
    EXPECT_EQ(shell("getfacl -c " + target, &aclAfter), 0);
    EXPECT_EQ(shell("getfattr -d " + target, &attributesAfter), 0);
    EXPECT_EQ(aclAfter, acl);
    EXPECT_EQ(attributesAfter, attributes);
    EXPECT_EQ(entriesOf(dir.path()), entries);
  }
}

// A folder with a default access list: a new target gets the mode that touch gives a new file in
// the same folder, not 0666 less the umask.
TEST(WholeOutputKernel, ANewTargetInAFolderWithADefaultAccessListGetsTheModeOfTouch) {
  if (shell("command -v setfacl >/dev/null") != 0) return testkit::skipOrFail("setfacl is missing (the package acl)");
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    testkit::writeInputs(w, dir);
    ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
    if (shell("setfacl -d -m u::rw,g::rw,o::r " + inQuotes(dir.file("spool")) + " 2>/dev/null") != 0) {
      return testkit::skipOrFail("this file system takes no default access list");
    }
    const mode_t mask = umask(077);
    const int touched = shell("touch " + inQuotes(dir.file("spool/touched")));
    const testkit::RunResult r = runComplete(w, w.complete, dir, "spool/out");
    umask(mask);
    ASSERT_EQ(touched, 0);
    const mode_t touchMode = statOf(dir.file("spool/touched")).st_mode & 07777;
    EXPECT_EQ(touchMode, 0664u) << "the default access list gives touch another mode";
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "spool/out"), w.complete.output));
    EXPECT_EQ(statOf(dir.file("spool/out")).st_mode & 07777, touchMode);
    EXPECT_EQ(entriesOf(dir.file("spool")), (std::vector<std::string>{"out", "touched"}));
  }
}

// A target that is a mount point (a file bound over it) and a target in an append-only folder,
// which lets no entry be removed: both are written in place, with status 0.
TEST(WholeOutputKernel, ABindMountedTargetAndAnAppendOnlyFolderAreWrittenInPlace) {
  for (const Writer& w : writers()) {
    for (const bool bound : {true, false}) {
      SCOPED_TRACE(w.name + (bound ? ", a file bound over the target" : ", an append-only folder"));
      TempDir dir;
      testkit::writeInputs(w, dir);
      ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
      writeFile(dir.file("spool/out"), oldOutput);
      writeFile(dir.file("source"), oldOutput);
      struct Undo {
        std::string mountPoint, appendOnly;
        ~Undo() {
          if (!mountPoint.empty()) umount2(mountPoint.c_str(), MNT_DETACH);
          if (!appendOnly.empty()) shell("chattr -a " + inQuotes(appendOnly) + " 2>/dev/null");
        }
      } undo;
      if (bound) {
        if (mount(dir.file("source").c_str(), dir.file("spool/out").c_str(), nullptr, MS_BIND, nullptr) != 0) {
          return testkit::skipOrFail("a bind mount is refused here");
        }
        undo.mountPoint = dir.file("spool/out");
      } else {
        if (shell("chattr +a " + inQuotes(dir.file("spool")) + " 2>/dev/null") != 0) {
          return testkit::skipOrFail("chattr +a is refused here");
        }
        undo.appendOnly = dir.file("spool");
      }
      const ino_t inode = statOf(dir.file("spool/out")).st_ino;
      const std::vector<std::string> entries = entriesOf(dir.file("spool"));
      const testkit::RunResult r = runComplete(w, w.complete, dir, "spool/out");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(testkit::consoleIs(r.out, w.complete.console));
      EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "spool/out"), w.complete.output));
      EXPECT_EQ(statOf(dir.file("spool/out")).st_ino, inode) << "not written in place";
      EXPECT_EQ(entriesOf(dir.file("spool")), entries);
      if (bound) {
        EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "source"), w.complete.output)) << "the bound file";
      }
    }
  }
}

// ---- Races for the folder and the new file ----------------------------------------------------

// Runs the tool in the folder under ptrace, standard input from the file and standard output to
// /dev/null; at the entry of its first call that gives a file a name by a rename or a link, calls
// atNaming once, the tool stopped there. Gives the exit status, or -1 when the call never came.
int runStoppedAtNaming(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& in, const std::function<void()>& atNaming) {
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  testkit::Command command(words);
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    testkit::tieToTest(test);
    const int input = open(in.c_str(), O_RDONLY);
    const int output = open("/dev/null", O_WRONLY);
    if (chdir(cwd.c_str()) != 0 || input < 0 || output < 0) _exit(126);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    close_range(3, ~0u, 0);
    testkit::restoreDefaultSignals();
    // A sanitizer build's leak check stops the process with ptrace of its own, which a traced
    // process cannot take; the untraced tests check for leaks.
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options == nullptr ? "" : options) + ":detect_leaks=0").c_str(), 1);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    execv(command.argv[0], command.argv.data());
    _exit(127);
  }
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid || !WIFSTOPPED(raw)) return -2;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool met = false;
  int handOn = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, handOn) != 0) break;
    handOn = 0;
    if (waitpid(pid, &raw, 0) != pid) break;
    if (WIFEXITED(raw) || WIFSIGNALED(raw)) {
      const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return met ? status : -1;
    }
    if (!WIFSTOPPED(raw)) continue;
    if (WSTOPSIG(raw) != (SIGTRAP | 0x80)) {
      handOn = WSTOPSIG(raw);
      continue;
    }
    __ptrace_syscall_info info{};
    if (syscall(SYS_ptrace, PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY) {
      continue;
    }
    const auto nr = static_cast<long>(info.entry.nr);
    bool naming = nr == SYS_renameat || nr == SYS_renameat2 || nr == SYS_linkat;
#ifdef SYS_rename
    naming = naming || nr == SYS_rename;
#endif
#ifdef SYS_link
    naming = naming || nr == SYS_link;
#endif
    if (naming && !met) {
      met = true;
      atNaming();
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  return -1;
}

// The target's folder is swapped for a link to another folder, whose file of the target's name
// holds other bytes, while the tool stands at the call that names its new file: the output lands in
// the folder that was checked, or the run fails and the target keeps its bytes. Never 0 over the
// other folder's file.
TEST(WholeOutputKernel, AFolderSwappedForALinkBeforeTheRenameNeverGivesZeroOverAnotherFile) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    TempDir apart;
    testkit::writeInputs(w, dir);
    writeFile(apart.file("answers"), w.complete.answers);
    ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("other").c_str(), 0755), 0);
    writeFile(dir.file("spool/out"), oldOutput);
    writeFile(dir.file("other/out"), "another file's bytes");
    bool swapped = false;
    const int status = runStoppedAtNaming(w.exe, w.complete.args("spool/out"), dir.path(), apart.file("answers"), [&] {
      swapped = rename(dir.file("spool").c_str(), dir.file("checked").c_str()) == 0 &&
                symlink("other", dir.file("spool").c_str()) == 0;
    });
    if (status == -2 || status == 125) return testkit::skipOrFail("this process may not trace the tool");
    ASSERT_NE(status, -1) << "the run never named a file";
    ASSERT_TRUE(swapped);
    EXPECT_EQ(contentOf(dir, "other/out"), "another file's bytes");
    EXPECT_EQ(entriesOf(dir.file("other")), std::vector<std::string>{"out"});
    if (status == 0) {
      EXPECT_TRUE(testkit::bytesAre(contentOf(dir, "checked/out"), w.complete.output));
    } else {
      EXPECT_EQ(contentOf(dir, "checked/out"), oldOutput) << "status " << status;
    }
    EXPECT_EQ(entriesOf(dir.file("checked")), std::vector<std::string>{"out"});
  }
}

// A target of mode 2755 owned by an ordinary user, with a group that user is not in, replaced
// again and again as root while a process of that user opens and writes every other name in the
// folder: whenever the target has the setgid bit afterwards, it is the tool's whole output with its
// mode, owner and group, or the run failed and the target kept its bytes. Never another's bytes with
// the setgid bit: a file the owner could open once it was theirs, and wrote, loses the bit.
TEST(WholeOutputKernel, ASetgidTargetNeverTakesTheBytesOfItsOwnersProcess) {
  if (std::string why = testkit::ordinaryUserRefused(); !why.empty()) return testkit::skipOrFail(why);
  const std::string hostile = "#!/bin/sh\necho another's program\n";
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    TempDir apart;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    testkit::writeInputs(w, dir);
    writeFile(apart.file("answers"), w.complete.answers);
    ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.file("spool").c_str(), 65534, 65534), 0);
    const std::string folder = dir.file("spool");
    const pid_t test = getpid();
    const pid_t racer = fork();
    if (racer == 0) {
      // Tied after the change of user, which clears the signal that the test's end sends.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
      testkit::tieToTest(test);
      for (;;) {
        for (const std::string& name : entriesOf(folder)) {
          if (name == "out") continue;
          std::string path = folder;
          path += '/';
          path += name;
          const int fd = open(path.c_str(), O_WRONLY);
          if (fd < 0) continue;
          if (write(fd, hostile.data(), hostile.size()) < 0) _exit(2);
          close(fd);
        }
      }
    }
    int runs = 0, replaced = 0, stripped = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (; runs < 200 && std::chrono::steady_clock::now() < until && !HasFailure(); ++runs) {
      SCOPED_TRACE("run " + std::to_string(runs));
      // A file the other process never held open: it may still hold the new file of an earlier run,
      // which took this name, and write into it at any time.
      unlink(dir.file("spool/out").c_str());
      writeFile(dir.file("spool/out"), oldOutput);
      ASSERT_EQ(chown(dir.file("spool/out").c_str(), 65534, 42), 0);
      ASSERT_EQ(chmod(dir.file("spool/out").c_str(), 02755), 0);
      const int status =
          testkit::finishRun(testkit::startRun(w.exe, w.complete.args("spool/out"), dir.path(), apart.file("answers")));
      const std::string after = contentOf(dir, "spool/out");
      const struct stat st = statOf(dir.file("spool/out"));
      if (status == 0) ++replaced;
      if ((st.st_mode & S_ISGID) == 0) {
        // The owner wrote the file once it was theirs, and the system dropped the bit.
        ++stripped;
        continue;
      }
      EXPECT_TRUE(testkit::bytesAre(after, status == 0 ? w.complete.output : oldOutput)) << "status " << status;
      EXPECT_EQ(st.st_mode & 07777, 02755u);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 42u);
    }
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    std::printf("%s: %d runs beside another user's process, %d replaced the target, %d ended without the bit\n",
                w.name.c_str(), runs, replaced, stripped);
    EXPECT_GT(replaced, 0);
  }
}

}  // namespace
