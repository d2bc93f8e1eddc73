// SPDX-License-Identifier: MIT
// The real causes of failure, brought about with chattr, setpriv, unshare and the kernel's own
// records of a process.
#include "testkit/realcause.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "testkit/cases.h"
#include "testkit/newfiles.h"
#include "testkit/testkit.h"

namespace testkit {

// Brings about failure conditions on the real machine and tells a caller whether they can be had
// there. The waiting helpers poll the kernel's record of where a process sleeps, so that a signal
// can be sent at a known point. Other functions only build argument lists for setpriv or unshare,
// which the caller then runs. Each matching probe runs such a list with a harmless command and
// turns its exit status into a reason, empty when the condition works, so a test asks the probe
// first.
bool waitUntilSleepingIn(pid_t pid, const std::vector<std::string>& places, std::chrono::milliseconds timeout) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(wchan);
    std::string where;
    // The file is opened afresh each round to get the current place. A failed read, as when the
    // process is gone, does not end the wait: polling goes on until the deadline.
    if (std::getline(in, where)) {
      for (const auto& place : places) {
        // Whole names are compared, so "pipe_write" does not match "anon_pipe_write"; a caller
        // lists every spelling it accepts.
        if (where == place) return true;
      }
    }
    usleep(1000);
  }
  return false;
}

bool waitUntilWaitingForFifoPeer(pid_t pid) { return waitUntilSleepingIn(pid, {"wait_for_partner"}); }

bool waitUntilBlockedWritingAPipe(pid_t pid) { return waitUntilSleepingIn(pid, {"anon_pipe_write", "pipe_write"}); }

void expectSignalsEndAWaitForAFifoPeer(const std::string& exe, const std::vector<ToolCase>& cases) {
  for (const ToolCase& c : cases) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.name + ", signal " + std::to_string(signal));
      TempDir dir;
      ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
      RunOptions options;
      if (c.setup) c.setup(dir, options);
      // Taken after the FIFO and the setup's files exist, so that these do not count as left
      // behind.
      const std::vector<std::string> before = entriesOf(dir.path());
      Child child(exe, c.args, inFolder(dir, options));
      ASSERT_TRUE(child.type(c.input));
      // Without this wait the signal could arrive before the tool opens the FIFO, and the case
      // would test another moment.
      ASSERT_TRUE(waitUntilWaitingForFifoPeer(child.pid()));
      child.signal(signal);
      EXPECT_EQ(child.wait(), 255);
      EXPECT_TRUE(consoleIs(child.out(), c.console));
      for (const auto& [name, want] : c.files) EXPECT_EQ(contentOf(dir, name), want) << name;
      // As in runCases: the folder holds no name that it did not hold before but for the files the
      // case names, on its command line or among its files.
      std::vector<std::string> named = c.args;
      // Arguments that are no file names do no harm here, since the list only excuses names that
      // are found.
      for (const auto& entry : c.files) named.push_back(entry.first);
      for (const std::string& name : leftBehind(dir.path(), before, named)) ADD_FAILURE() << name << " is left";
    }
  }
}

bool setImmutable(const std::string& path, bool on) {
  std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

bool makeSocketFile(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  // The extra byte is the terminating NUL, for which the length check left room: with Linux's
  // 108-byte sun_path the longest path accepted has 107.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Closing the descriptor does not remove the name that bind created.
  close(fd);
  return bound;
}

std::vector<std::string> asOrdinaryUser(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"--reuid=65534",         "--regid=65534",       "--clear-groups",
                                    "--inh-caps=-all",       "--bounding-set=-all", "--",
                                    programForEveryUser(exe)};
  // These follow "--" and the program, so an argument such as "-c" reaches the program and is not
  // read as an option of setpriv.
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string ordinaryUserRefused() {
  if (geteuid() != 0) return "the tests do not run as root, so there is no ordinary user to become";
  RunResult probe = run(setprivPath, asOrdinaryUser("/bin/sh", {"-c", "test \"$(id -u)\" = 65534"}), "");
  return probe.status == 0 ? "" : "setpriv cannot drop to an ordinary user here";
}

std::vector<std::string> withReadOnlyFolder(const std::string& folder, const std::string& exe,
                                            const std::vector<std::string>& args) {
  // $0 is the folder; the shell gives way to the tool in it once the mount is read-only.
  const std::string script =
      "mount --bind \"$0\" \"$0\" 2>/dev/null && mount -o remount,bind,ro \"$0\" 2>/dev/null || exit 77; "
      "cd \"$0\" && exec \"$@\"";
  // Private propagation keeps the mounts out of the machine's own namespace. The folder becomes
  // $0, so "$@" is exactly exe and its arguments.
  std::vector<std::string> words = {"-m", "--propagation", "private", "/bin/sh", "-c", script, folder, exe};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string readOnlyMountRefused() {
  TempDir dir;
  // The inner shell succeeds only if touch fails, so 0 shows that the mount really refuses a new
  // file.
  RunResult probe = run(
      unsharePath, withReadOnlyFolder(dir.path(), "/bin/sh", {"-c", "! touch \"$0/x\" 2>/dev/null", dir.path()}), "");
  if (probe.status == 0) return "";
  return probe.status == 77 ? "the read-only bind mount is refused here" : "unshare -m is refused here";
}

std::vector<std::string> inFullTmpfs(const std::string& mountPoint, const std::string& fixture,
                                     const std::string& listing, const std::string& exe,
                                     const std::vector<std::string>& args) {
  // $0 the mount point, $1 the fixture, $2 the listing. Empty files take the inodes left; a probe
  // shows that none is left. "true", not ":", so that a failed redirection does not end the shell.
  const std::string script =
      "mount -t tmpfs -o size=1m,nr_inodes=32 boardtools \"$0\" 2>/dev/null || exit 77; "
      "cp -a \"$1\"/. \"$0\"/ && cd \"$0\" || exit 78; "
      "i=0; while true 2>/dev/null >\"filler$i\"; do i=$((i + 1)); done; "
      "! true 2>/dev/null >probe || exit 78; "
      "listing=$2; shift 2; \"$@\"; status=$?; ls -A >\"$listing\"; exit $status";
  // After "shift 2" drops fixture and listing, "$@" begins at exe. The tool is not started with
  // exec, because the shell must still list the folder, which is out of the caller's sight in its
  // private namespace, and then pass on the saved status. The listing path must be absolute, as
  // the shell has changed folder, and lie outside the full mount.
  std::vector<std::string> words = {"-m",   "--propagation", "private", "/bin/sh", "-c",
                                    script, mountPoint,      fixture,   listing,   exe};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string tmpfsMountRefused() {
  TempDir mountPoint, fixture, listing;
  // With an empty fixture and /bin/true, a status of 0 depends only on the mounting, the filling
  // and the listing.
  RunResult probe =
      run(unsharePath, inFullTmpfs(mountPoint.path(), fixture.path(), listing.file("names"), "/bin/true", {}), "");
  if (probe.status == 0) return "";
  return probe.status == 77   ? "a tmpfs mount is refused here"
         : probe.status == 78 ? "a tmpfs cannot be filled here"
                              : "unshare -m is refused here";
}

}  // namespace testkit
