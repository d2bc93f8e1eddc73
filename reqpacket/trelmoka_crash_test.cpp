// SPDX-License-Identifier: MIT
// TRELMOKA's packet file across the moments that decide it: the order of the final sync, rename
// and closing line, seen system call by system call (ptrace, as strace sees them), and a signal at
// each of those calls. A kill at any point, two runs at once and a name flipped to an input are
// rows of the table of every tool that writes an output (testkit/wholeoutput_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testkit/cases.h"
#include "testkit/faultloop.h"
#include "testkit/newfiles.h"
#include "testkit/realcause.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using testkit::TempDir;
using testkit::writeFile;

const std::string tool = TRELMOKA_PATH;

const std::string nodeList = testkit::nodeList({101, 202});
const std::string beforeDone =
    "File to Read in Node from? Input File Registered... Size: 1\r\n"
    "What Node should responses be sent to? Number of boards sending to: 2\r\n"
    " @101 @202";
const std::string packet = testkit::requestRecord(3101, nodeList);
const std::string yesterday = testkit::requestRecord(42, testkit::nodeList({9}));

// Starts the tool in the folder with standard input from the file and standard output to
// /dev/null, directly (never under a wrapper such as valgrind): the moments these tests aim at are
// the tool's own.
pid_t startTool(const std::string& folder, const std::vector<std::string>& args, const std::string& stdinPath,
                const std::string& stdoutPath = "/dev/null", bool traced = false, long openFiles = -1) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int in = open(stdinPath.c_str(), O_RDONLY);
  int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (chdir(folder.c_str()) != 0 || in < 0 || out < 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  testkit::restoreDefaultSignals();
  close_range(3, ~0u, 0);
  if (openFiles >= 0) {
    rlimit limit{static_cast<rlim_t>(openFiles), static_cast<rlim_t>(openFiles)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (traced) {
    // A sanitizer build's leak check stops the process with ptrace of its own, which a traced
    // process cannot take; the untraced tests check for leaks.
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options == nullptr ? "" : options) + ":detect_leaks=0").c_str(), 1);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
  }
  execv(tool.c_str(), argv.data());
  _exit(127);
}

int statusOf(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// ---- The final steps, call by call ---------------------------------------------------------

// A run traced call by call. Each call of interest is written as one line: "sync NAME", "mode NAME",
// "close NAME", "rename FROM TO", "unlink NAME", "open NAME", "console TEXT", NAME being the file's path
// relative to the run's folder ("." for the folder itself).
struct TracedRun {
  bool traced = false;  // false when this machine refuses ptrace
  int status = -1;
  std::vector<std::string> calls;
  bool signalled = false;  // the signal was sent
};

std::string textAt(pid_t pid, std::uint64_t address, std::size_t n) {
  std::string text(n, '\0');
  iovec local{text.data(), n};
  // An address in the traced process, not in this one.
  iovec remote{reinterpret_cast<void*>(address), n};  // NOLINT(performance-no-int-to-ptr)
  ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

std::string nameAt(pid_t pid, std::uint64_t address) {
  std::string text = textAt(pid, address, 256);
  return text.substr(0, text.find('\0'));
}

std::string relative(const std::string& path, const std::string& folder) {
  if (path == folder) return ".";
  return path.rfind(folder + "/", 0) == 0 ? path.substr(folder.size() + 1) : path;
}

// The file of a descriptor of the tool, by its name in the folder; the new file, which has no name
// of its own until it is linked, is "(new file)".
std::string descriptorName(pid_t pid, std::uint64_t fd, const std::string& folder) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), target, sizeof target);
  if (n < 0) return "?";
  std::string name = relative(std::string(target, static_cast<std::size_t>(n)), folder);
  const std::string gone = " (deleted)";
  if (name.size() > gone.size() + 1 && name[0] == '#' &&
      name.compare(name.size() - gone.size(), gone.size(), gone) == 0)
    return "(new file)";
  return name;
}

// The file that a link is made of: a descriptor's, named through /proc/self/fd.
std::string linkedFile(pid_t pid, std::uint64_t address, const std::string& folder) {
  std::string name = nameAt(pid, address);
  const std::string descriptors = "/proc/self/fd/";
  if (name.rfind(descriptors, 0) != 0) return name;
  return descriptorName(pid, std::stoull(name.substr(descriptors.size())), folder);
}

// The line for a call at its entry, or the empty text for a call of no interest.
std::string describe(pid_t pid, const __ptrace_syscall_info& info, const std::string& folder) {
  const auto nr = static_cast<long>(info.entry.nr);
  const std::uint64_t* a = info.entry.args;
  if (nr == SYS_fdatasync || nr == SYS_fsync) return "sync " + descriptorName(pid, a[0], folder);
  if (nr == SYS_fchmod) return "mode " + descriptorName(pid, a[0], folder);
  if (nr == SYS_close) {
    std::string name = descriptorName(pid, a[0], folder);
    return name.empty() || name[0] == '/' || name == "?" ? "" : "close " + name;
  }
#ifdef SYS_rename
  if (nr == SYS_rename) return "rename " + nameAt(pid, a[0]) + " " + nameAt(pid, a[1]);
#endif
  if (nr == SYS_renameat || nr == SYS_renameat2) return "rename " + nameAt(pid, a[1]) + " " + nameAt(pid, a[3]);
#ifdef SYS_unlink
  if (nr == SYS_unlink) return "unlink " + nameAt(pid, a[0]);
#endif
  if (nr == SYS_unlinkat) return "unlink " + nameAt(pid, a[1]);
  if (nr == SYS_linkat) return "link " + linkedFile(pid, a[1], folder) + " " + nameAt(pid, a[3]);
  if (nr == SYS_openat) return "open " + nameAt(pid, a[1]);
  if (nr == SYS_write && a[0] == 1) return "console " + textAt(pid, a[1], static_cast<std::size_t>(a[2]));
  return "";
}

// Runs the tool in the folder under ptrace; when a call whose line satisfies stopAt is entered, the
// signal is sent to the tool there, so that it is pending while the call runs.
TracedRun traceRun(const std::string& folder, const std::vector<std::string>& args, const std::string& stdinPath,
                   const std::function<bool(const std::string&)>& stopAt = {}, int signal = 0, long openFiles = -1) {
  TracedRun run;
  TempDir console;
  pid_t pid = startTool(folder, args, stdinPath, console.file("out"), true, openFiles);
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid || !WIFSTOPPED(raw)) return run;  // ptrace refused: the child ended
  run.traced = ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
    deliver = 0;
    if (waitpid(pid, &raw, 0) != pid) break;
    if (WIFEXITED(raw) || WIFSIGNALED(raw)) {
      run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return run;
    }
    if (!WIFSTOPPED(raw)) continue;
    if (WSTOPSIG(raw) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(raw);  // a signal for the tool: it gets it
      continue;
    }
    __ptrace_syscall_info info{};
    // This request takes the size of the record where others take an address.
    void* size = reinterpret_cast<void*>(sizeof info);  // NOLINT(performance-no-int-to-ptr)
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, size, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    std::string call = describe(pid, info, folder);
    if (call.empty()) continue;
    run.calls.push_back(call);
    if (!run.signalled && stopAt && stopAt(call)) {
      kill(pid, signal);
      run.signalled = true;
    }
  }
  kill(pid, SIGKILL);
  statusOf(pid);
  return run;
}

// What the run's lines say about the packet out.pkt: its new file's sync, mode, link, close and
// rename (from the hidden name newName), the folder's sync, and the closing line, in the order made.
// Any other sync shows too.
std::vector<std::string> finalSteps(const std::vector<std::string>& calls, const std::string& newName) {
  const std::string newFile = "(new file)";
  std::vector<std::string> steps;
  for (const std::string& call : calls) {
    if (call == "sync " + newFile) steps.push_back("sync of the new file");
    if (call == "mode " + newFile) steps.push_back("its mode");
    if (call == "link " + newFile + " " + (newName.empty() ? "out.pkt" : newName)) steps.push_back("its link");
    if (call == "close " + newFile) steps.push_back("its close");
    if (!newName.empty() && call == "rename " + newName + " out.pkt") steps.push_back("rename");
    if (call == "sync .") steps.push_back("sync of the folder");
    if (call.rfind("sync ", 0) == 0 && call != "sync " + newFile && call != "sync .") steps.push_back(call);
    if (call.rfind("console ", 0) == 0 && call.find("Done!") != std::string::npos) steps.push_back("Done!");
  }
  return steps;
}

// The hidden name that the run linked its new file under beside out.pkt, from its lines; empty for
// a new file linked under out.pkt itself.
std::string newFileOf(const std::vector<std::string>& calls) {
  for (const std::string& call : calls) {
    if (call.rfind("link ", 0) != 0) continue;
    std::string name = call.substr(call.rfind(' ') + 1);
    if (testkit::isNewFileOf(name, "out.pkt")) return name;
  }
  return "";
}

// The final steps of a run that writes out.pkt: a new packet has no name until it is linked under
// its own; one that replaces another is linked under a hidden name once it has the old one's mode,
// and renamed over it.
std::vector<std::string> finalStepsOf(bool existed) {
  if (!existed) return {"sync of the new file", "its link", "its close", "sync of the folder", "Done!"};
  return {"sync of the new file", "its mode", "its link", "its close", "rename", "sync of the folder", "Done!"};
}

std::string ptraceRefused() {
  TempDir dir;
  writeFile(dir.file("in"), "");
  return traceRun(dir.path(), {"--version"}, dir.file("in")).traced ? "" : "ptrace is refused here";
}

// The folder of a run that makes a packet for the node list nodes.lst, over yesterday's packet
// out.pkt when there is one, and the answers it is given, in a folder of their own.
struct PacketRun {
  TempDir dir;
  TempDir answers;
  explicit PacketRun(bool overYesterday = true) {
    writeFile(dir.file("nodes.lst"), nodeList);
    if (overYesterday) writeFile(dir.file("out.pkt"), yesterday);
    writeFile(answers.file("in"), "nodes.lst\n3101\n");
  }
  TracedRun trace(const std::function<bool(const std::string&)>& stopAt = {}, int signal = 0,
                  const std::vector<std::string>& args = {"out.pkt"}, long openFiles = -1) const {
    return traceRun(dir.path(), args, answers.file("in"), stopAt, signal, openFiles);
  }
};

// The sync of the new file comes before its rename over the packet file, the folder's sync after
// it, and the closing line last, as `strace -e trace=fdatasync,rename` would show them.
TEST(TrelmokaWhole, TheNewPacketIsSyncedThenRenamedThenTheClosingLineWritten) {
  if (std::string why = ptraceRefused(); !why.empty()) return testkit::skipOrFail(why);
  for (bool existed : {true, false}) {
    for (bool twoFiles : {false, true}) {
      SCOPED_TRACE(std::string(twoFiles ? "two-file mode" : "one-file mode") +
                   (existed ? ", over yesterday's packet" : ", no packet before"));
      PacketRun packetRun(existed);
      const TempDir& dir = packetRun.dir;
      writeFile(dir.file("in.pkt"), yesterday);
      const std::vector<std::string> args =
          twoFiles ? std::vector<std::string>{"in.pkt", "out.pkt"} : std::vector<std::string>{"out.pkt"};
      TracedRun run = packetRun.trace({}, 0, args);
      ASSERT_TRUE(run.traced);
      EXPECT_EQ(run.status, 0);
      const std::string newName = newFileOf(run.calls);
      EXPECT_EQ(newName.empty(), !existed) << "the new file's hidden name: " << newName;
      EXPECT_EQ(finalSteps(run.calls, newName), finalStepsOf(existed));
      EXPECT_EQ(testkit::readFile(dir.file("out.pkt")),
                twoFiles ? yesterday + testkit::requestRecord(3101, nodeList) : packet);
    }
  }
}

// Under every limit of open files from 3 to 10 a run either fails, leaving the packet file as it
// was, or puts the new packet in place and syncs the folder: never success without the folder's sync.
TEST(TrelmokaWhole, UnderEveryOpenFileLimitTheFolderIsSyncedOrTheRunFails) {
  if (std::string why = ptraceRefused(); !why.empty()) return testkit::skipOrFail(why);
  int succeeded = 0;
  for (bool existed : {true, false}) {
    for (long limit = 3; limit <= 10; ++limit) {
      SCOPED_TRACE(std::to_string(limit) + " open files at most" +
                   (existed ? ", over yesterday's packet" : ", no packet before"));
      PacketRun packetRun(existed);
      const TempDir& dir = packetRun.dir;
      const std::vector<std::string> entries = testkit::entriesOf(dir.path());
      TracedRun run = packetRun.trace({}, 0, {"out.pkt"}, limit);
      ASSERT_TRUE(run.traced);
      if (run.status != 0) {
        // At the lowest limits the loader may not open the tool's libraries: 127, nothing touched.
        EXPECT_TRUE(run.status == 4 || run.status == 127) << run.status;
        EXPECT_EQ(testkit::contentOf(dir, "out.pkt"), existed ? yesterday : testkit::absent);
        EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
        continue;
      }
      ++succeeded;
      const std::string newName = newFileOf(run.calls);
      EXPECT_EQ(finalSteps(run.calls, newName), finalStepsOf(existed));
      EXPECT_EQ(testkit::readFile(dir.file("out.pkt")), packet);
    }
  }
  // From some limit on, the run has what it needs.
  EXPECT_GE(succeeded, 2);
}

// A signal that comes while the tool syncs, closes or renames the new packet, or syncs the folder,
// ends it with 255 and no closing line; the packet file is whole, the old one or the new one, and
// nothing is left beside it. Once the rename is made the hidden name is no longer the tool's: a file
// that another program puts there is not removed at the interrupt.
TEST(TrelmokaInterrupts, ASignalInTheFinalStepsEndsWith255AndNoClosingLine) {
  if (std::string why = ptraceRefused(); !why.empty()) return testkit::skipOrFail(why);
  struct Case {
    std::string name;
    std::string step;  // of finalSteps
    std::vector<std::string> packetAfter;
    bool otherFileAtHiddenName = false;  // made just before the signal
  };
  const std::vector<Case> cases = {
      {"in the final fdatasync of the new file", "sync of the new file", {yesterday}},
      {"as it gets its mode", "its mode", {yesterday}},
      {"as it is linked under its hidden name", "its link", {yesterday}},
      {"as it is closed", "its close", {yesterday}},
      // The rename is made whole or not at all.
      {"in the rename", "rename", {yesterday, packet}},
      {"in the fdatasync of the folder", "sync of the folder", {packet}},
      {"in the fdatasync of the folder, another file at the hidden name", "sync of the folder", {packet}, true},
  };
  for (const Case& c : cases) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.name + ", signal " + std::to_string(signal));
      PacketRun packetRun;
      const TempDir& dir = packetRun.dir;
      std::string newName;
      TracedRun run = packetRun.trace(
          [&](const std::string& call) {
            if (newName.empty()) newName = newFileOf({call});
            const std::vector<std::string> step = finalSteps({call}, newName);
            const bool there = step.size() == 1 && step[0] == c.step && (!c.otherFileAtHiddenName || !newName.empty());
            if (there && c.otherFileAtHiddenName) writeFile(dir.file(newName), "another program's");
            return there;
          },
          signal);
      ASSERT_TRUE(run.traced);
      EXPECT_TRUE(run.signalled) << "the run never came to " << c.step;
      EXPECT_EQ(run.status, 255);
      std::string console;
      for (const std::string& call : run.calls) {
        if (call.rfind("console ", 0) == 0) console += call.substr(8);
      }
      EXPECT_TRUE(testkit::isPrefix(console, beforeDone)) << console;
      const std::string after = testkit::readFile(dir.file("out.pkt"));
      EXPECT_TRUE(std::find(c.packetAfter.begin(), c.packetAfter.end(), after) != c.packetAfter.end())
          << "the packet file is neither yesterday's nor the new one (" << after.size() << " bytes)";
      std::vector<std::string> entries = {"nodes.lst", "out.pkt"};
      if (c.otherFileAtHiddenName) {
        EXPECT_EQ(testkit::readFile(dir.file(newName)), "another program's");
        entries.insert(entries.begin(), newName);
      }
      EXPECT_EQ(testkit::entriesOf(dir.path()), entries);
    }
  }
}

// The packet file replaced another between the tool's look at its name and its open: the new packet
// takes the mode of the file it replaces, the one opened, not of the one looked at.
TEST(TrelmokaWhole, APacketFileSwappedBeforeItsOpenGivesTheNewPacketItsMode) {
  if (std::string why = ptraceRefused(); !why.empty()) return testkit::skipOrFail(why);
  PacketRun packetRun;
  const TempDir& dir = packetRun.dir;
  ASSERT_EQ(chmod(dir.file("out.pkt").c_str(), 0644), 0);
  bool swapped = false;
  TracedRun run = packetRun.trace([&](const std::string& call) {
    if (!swapped && call == "open out.pkt") {
      writeFile(dir.file("other"), yesterday);
      EXPECT_EQ(chmod(dir.file("other").c_str(), 0640), 0);
      EXPECT_EQ(rename(dir.file("other").c_str(), dir.file("out.pkt").c_str()), 0);
      swapped = true;
    }
    return false;
  });
  ASSERT_TRUE(run.traced);
  ASSERT_TRUE(swapped) << "the packet file was never opened by its name";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testkit::readFile(dir.file("out.pkt")), packet);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("out.pkt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{"nodes.lst", "out.pkt"}));
}

// A rename that fails (the packet's name has become a folder) ends the run with the report at the
// final step and removes the new file, once: a file that another program then puts at the freed
// hidden name is not the tool's, and stays.
TEST(TrelmokaWhole, AFailedRenameRemovesTheNewFileOnceAndLeavesWhatLaterTakesItsName) {
  if (std::string why = ptraceRefused(); !why.empty()) return testkit::skipOrFail(why);
  PacketRun packetRun;
  const TempDir& dir = packetRun.dir;
  std::string newName;
  bool removed = false;
  bool othersFile = false;
  TracedRun run = packetRun.trace([&](const std::string& call) {
    if (newName.empty()) newName = newFileOf({call});
    if (call == "sync (new file)") {
      // Before the rename, the packet's name comes to name a folder, which no file replaces.
      EXPECT_EQ(unlink(dir.file("out.pkt").c_str()), 0);
      EXPECT_EQ(mkdir(dir.file("out.pkt").c_str(), 0755), 0);
    } else if (removed && !othersFile) {
      writeFile(dir.file(newName), "another program's");
      othersFile = true;
    } else if (call == "unlink " + newName) {
      removed = true;
    }
    return false;
  });
  ASSERT_TRUE(run.traced);
  ASSERT_TRUE(othersFile) << "the new file was never removed, or the run made no call after it";
  EXPECT_EQ(run.status, 162);
  std::string console;
  for (const std::string& call : run.calls) {
    if (call.rfind("console ", 0) == 0) console += call.substr(8);
  }
  EXPECT_EQ(console, beforeDone + testkit::report(162, testkit::trelmokaAt::closeOutput));
  EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "unlink " + newName), 1);
  EXPECT_EQ(testkit::readFile(dir.file(newName)), "another program's");
  EXPECT_EQ(testkit::entriesOf(dir.path()), (std::vector<std::string>{newName, "nodes.lst", "out.pkt"}));
}

// The position of the descriptor of the process that names the file, from the system's table of its
// open files; -1 when none names it.
long long positionOf(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : testkit::entriesOf(fds)) {
    char target[PATH_MAX];
    std::string link = fds;
    link += '/';
    link += fd;
    ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) continue;
    std::FILE* info = std::fopen(("/proc/" + std::to_string(pid) + "/fdinfo/" + fd).c_str(), "r");
    if (info == nullptr) return -1;
    long long position = -1;
    if (std::fscanf(info, "pos: %lld", &position) != 1) position = -1;
    std::fclose(info);
    return position;
  }
  return -1;
}

// A packet copied into a FIFO whose reader stops: a signal while the tool waits in a write of the
// body ends it with 255, and a reader that goes on reading within the interrupt's grace gets every
// byte that the tool had read from the input packet, the rest of the block it was writing included
// (through the kernel's copy; its replacement sets back what it could not write).
TEST(TrelmokaInterrupts, ASignalWhileAPacketGoesToAStoppedFifoWritesOutEveryByteReadSoFar) {
  TempDir dir;
  std::string input = testkit::header({.toNode = 9, .mainType = 9, .bodyLength = 8 * 1024 * 1024});
  std::mt19937 random(31);
  for (std::size_t i = 0; i < 8 * 1024 * 1024; ++i) input += static_cast<char>(random());
  writeFile(dir.file("in.pkt"), input);
  ASSERT_EQ(mkfifo(dir.file("out.pkt").c_str(), 0600), 0);
  writeFile(dir.file("answers"), "");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const pid_t pid = startTool(dir.path(), {"in.pkt", "out.pkt"}, dir.file("answers"));
    const int reader = open(dir.file("out.pkt").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    std::string got;
    char block[65536];
    while (got.size() < 1024 * 1024) {
      ssize_t n = read(reader, block, sizeof block);
      ASSERT_GT(n, 0);
      got.append(block, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(testkit::waitUntilBlockedWritingAPipe(pid));
    const long long read = positionOf(pid, dir.file("in.pkt"));
    ASSERT_GT(read, static_cast<long long>(got.size()));
    kill(pid, signal);
    for (ssize_t n; (n = ::read(reader, block, sizeof block)) > 0;) got.append(block, static_cast<std::size_t>(n));
    close(reader);
    EXPECT_EQ(statusOf(pid), 255);
#if BOARDTOOLS_HAVE_COPY_FILE_RANGE
    EXPECT_EQ(got.size(), static_cast<std::size_t>(read));
#else
    // Where the system has no copy of its own, its replacement reads a block of 64 KiB and then
    // writes it; what the interrupted write did not move is set back in the input, unread, so the
    // reader may get up to a block less than the position read while the tool waited.
    EXPECT_LE(got.size(), static_cast<std::size_t>(read));
    EXPECT_GE(got.size() + 64 * 1024, static_cast<std::size_t>(read));
#endif
    EXPECT_TRUE(testkit::startOf(got, input));
  }
}

}  // namespace
