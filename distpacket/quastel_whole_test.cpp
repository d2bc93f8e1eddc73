// SPDX-License-Identifier: MIT
// QUASTEL's packet reaches its name whole or not at all. It is written in place where a rename would
// change what the name means; a symbolic link is followed and stays a link; a replaced packet keeps
// its mode and owner. Whatever happens meanwhile, the name holds the earlier packet or the whole new
// one: a kill at any point, a second run on the same name, the name flipped between a file and a
// link to an input, a limit of open files, a signal in the final sync; and while the tool waits for
// a slow input, what it has produced is in the new file beside the target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/cases.h"
#include "testkit/heldfiles.h"
#include "testkit/realcause.h"
#include "testkit/records.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace {

using namespace std::chrono_literals;
using testkit::absent;
using testkit::contentOf;
using testkit::entriesOf;
using testkit::RunOptions;
using testkit::TempDir;
using testkit::writeFile;

const std::string tool = QUASTEL_PATH;
const std::string faulty = QUASTEL_FAULTY_PATH;

const std::string& banner = testkit::quastelBanner;
const std::string askNodeList(quastelMessages::askNodeList);
const std::string askSubsX(quastelMessages::askSubsX);
const std::string done = testkit::line(quastelMessages::done);
const std::string oldPacket = "the packet of an earlier run";

// Every run sends to the nodes 5 and 6.
const std::string nodes = testkit::nodeList({5, 6});

std::string packetOf(std::uint16_t subsX, const std::string& body) {
  return testkit::distributionHeader(subsX, 2, static_cast<std::uint32_t>(body.size())) + nodes + body;
}

std::string repeated(const std::string& group, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += group;
  return s;
}

// The console of a complete run on the two nodes with a body of n bytes.
std::string console(std::size_t n) {
  return banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + "2") + askSubsX +
         repeated(std::string(quastelMessages::listMark), 2) + repeated(std::string(quastelMessages::bodyMark), n) +
         done;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

// The names of the folder that begin with a dot: a new file left beside its target.
std::vector<std::string> hiddenEntries(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : entriesOf(folder)) {
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

// True when the name is that of a new file written beside the target: "." NAME "." and 6 letters or
// digits.
bool isNewFileOf(const std::string& name, const std::string& target) {
  const std::string start = "." + target + ".";
  if (name.size() != start.size() + 6 || name.compare(0, start.size(), start) != 0) return false;
  return std::all_of(name.begin() + static_cast<long>(start.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A file to send of size bytes, sparse but for a stamp of 64 KiB every 8 MiB and at its end, whose
// bytes change with their offset, so that a lost, doubled or shifted block shows.
void writeLargeFile(const std::string& path, std::uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  std::string stamp(64 << 10, '\0');
  auto stampAt = [&](std::uint64_t at) {
    for (std::size_t i = 0; i < stamp.size(); ++i) stamp[i] = static_cast<char>((at + i) * 7 + (at + i) / 4099);
    ASSERT_EQ(pwrite(fd, stamp.data(), stamp.size(), static_cast<off_t>(at)), static_cast<ssize_t>(stamp.size()));
  };
  for (std::uint64_t at = 0; at + stamp.size() <= size; at += 8 << 20) stampAt(at);
  stampAt(size - stamp.size());
  close(fd);
}

// True when the file holds exactly head and then every byte of the file at bodyPath.
bool holdsHeadAndFile(const std::string& path, const std::string& head, const std::string& bodyPath) {
  int packet = open(path.c_str(), O_RDONLY);
  int body = open(bodyPath.c_str(), O_RDONLY);
  std::string got(head.size(), '\0');
  bool same = packet >= 0 && body >= 0 && read(packet, got.data(), got.size()) == static_cast<ssize_t>(got.size()) &&
              got == head;
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  while (same) {
    ssize_t n = read(body, b.data(), b.size());
    if (n <= 0) {
      same = n == 0 && read(packet, a.data(), 1) == 0;
      break;
    }
    std::size_t taken = 0;
    while (taken < static_cast<std::size_t>(n)) {
      ssize_t m = read(packet, a.data() + taken, static_cast<std::size_t>(n) - taken);
      if (m <= 0) break;
      taken += static_cast<std::size_t>(m);
    }
    same = taken == static_cast<std::size_t>(n) && a.compare(0, taken, b, 0, taken) == 0;
  }
  if (packet >= 0) close(packet);
  if (body >= 0) close(body);
  return same;
}

// The arguments of execv, made before a fork, so that the child only calls what is safe there.
struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit Command(std::vector<std::string> all) : words(std::move(all)) {
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
};

// In a child: the folder, standard input and output from and to the files, the default actions of
// the signals the tool takes, and nothing open beyond the standard streams.
void enterChild(const std::string& cwd, const std::string& in, const std::string& out) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  int input = open(in.c_str(), O_RDONLY);
  int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0) _exit(126);
  dup2(input, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  close_range(3, ~0u, 0);
  testkit::restoreDefaultSignals();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts the tool itself, with no wrapper between (these runs race one another, a kill or a
// signal, and a wrapper would race in their place), in the folder, standard input from the file
// and standard output to the file.
pid_t startRun(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               const std::string& in, const std::string& out) {
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  Command command(words);
  pid_t pid = fork();
  if (pid == 0) {
    enterChild(cwd, in, out);
    execv(command.argv[0], command.argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of the run, or 128 + the signal that ended it.
int finishRun(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// A reader of a FIFO in a thread of its own: it takes everything until the writer closes it.
class FifoReader {
 public:
  explicit FifoReader(std::string path)
      : path_(std::move(path)), thread_([this] {
          int fd = open(path_.c_str(), O_RDONLY);
          char block[65536];
          for (ssize_t n; fd >= 0 && (n = read(fd, block, sizeof block)) > 0;)
            got_.append(block, static_cast<std::size_t>(n));
          if (fd >= 0) close(fd);
        }) {}
  ~FifoReader() {
    if (!thread_.joinable()) return;
    // No writer came: one that comes and goes releases the reader.
    int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  // Waits for the writer's close and gives what was read.
  const std::string& take() {
    thread_.join();
    return got_;
  }

 private:
  std::string path_;
  std::string got_;
  std::thread thread_;
};

// Clears the immutable attribute of a folder at the end of a scope, so that it can be removed.
struct Unfreeze {
  std::string path;
  ~Unfreeze() {
    if (!path.empty()) testkit::setImmutable(path, false);
  }
};

// ---- Written in place ---------------------------------------------------------------------------

// Where a rename would change what the name means, the packet is written in place, as always: the
// target is emptied when it is created and keeps its inode, a failed run leaves it emptied, no new
// entry comes into its folder, and what stands under the name is still what it was.
TEST(QuastelWholeOutput, WrittenInPlaceWhereARenameWouldChangeWhatTheNameMeans) {
  enum class Kind { file, device, fifo };
  struct Row {
    std::string name;
    Kind kind;
    std::string target;  // relative to the run's folder
    bool asUser;         // run as the ordinary user nobody
    // Makes the target and its folder, the inputs being in place; gives the reason when it cannot.
    std::function<std::string(const TempDir&)> setup;
  };
  const auto ownedBy = [](const std::string& path, uid_t user, mode_t mode) {
    writeFile(path, oldPacket);
    return chown(path.c_str(), user, user) == 0 && chmod(path.c_str(), mode) == 0;
  };
  const std::vector<Row> rows = {
      {"/dev/null", Kind::device, "/dev/null", false, [](const TempDir&) { return std::string(); }},
      {"a FIFO", Kind::fifo, "out.pkt", false,
       [](const TempDir& dir) { return mkfifo(dir.file("out.pkt").c_str(), 0644) == 0 ? "" : "mkfifo failed"; }},
      {"a packet with a second name", Kind::file, "out.pkt", false,
       [](const TempDir& dir) {
         writeFile(dir.file("out.pkt"), oldPacket);
         return link(dir.file("out.pkt").c_str(), dir.file("also.pkt").c_str()) == 0 ? "" : "link failed";
       }},
      {"an immutable folder, which takes no new file, with a packet that may be written", Kind::file, "spool/out.pkt",
       false,
       [](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0755);
         writeFile(dir.file("spool/out.pkt"), oldPacket);
         return testkit::setImmutable(dir.file("spool"), true) ? "" : "chattr +i is refused here";
       }},
      {"another user's spool folder with the user's own packet", Kind::file, "spool/out.pkt", true,
       [&](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0755);
         return ownedBy(dir.file("spool/out.pkt"), 65534, 0644) ? "" : "chown failed";
       }},
      {"a folder the user may write but not read, so it cannot be synced", Kind::file, "spool/out.pkt", true,
       [&](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0333);
         chmod(dir.file("spool").c_str(), 0333);
         return ownedBy(dir.file("spool/out.pkt"), 65534, 0644) ? "" : "chown failed";
       }},
      {"another user's packet that the user may write, which a new file could not be given", Kind::file,
       "spool/out.pkt", true,
       [&](const TempDir& dir) {
         mkdir(dir.file("spool").c_str(), 0777);
         chmod(dir.file("spool").c_str(), 0777);
         return ownedBy(dir.file("spool/out.pkt"), 0, 0666) ? "" : "chown failed";
       }},
  };
  const std::string body = "a body of some bytes";
  std::string skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.asUser) {
      if (std::string reason = testkit::ordinaryUserRefused(); !reason.empty()) {
        skipped = reason;
        continue;
      }
    }
    TempDir dir;
    Unfreeze unfreeze;
    chmod(dir.path().c_str(), 0755);
    writeFile(dir.file("nodes.lst"), nodes);
    writeFile(dir.file("send"), body);
    // The tool opens its inputs for reading and writing.
    chmod(dir.file("nodes.lst").c_str(), 0666);
    chmod(dir.file("send").c_str(), 0666);
    if (std::string reason = row.setup(dir); !reason.empty()) {
      skipped = reason;
      continue;
    }
    if (row.name.find("immutable") != std::string::npos) unfreeze.path = dir.file("spool");
    const std::string target = row.target[0] == '/' ? row.target : dir.file(row.target);
    const std::string folder = target.substr(0, target.rfind('/'));
    const struct stat before = statOf(target);
    // /dev is not the test's own: there only a new file beside the target would be an entry of the run.
    const auto entriesOfRun = [&] {
      std::vector<std::string> names = entriesOf(folder);
      if (row.kind == Kind::device) {
        names.erase(
            std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".null", 0) != 0; }),
            names.end());
      }
      return names;
    };
    const std::vector<std::string> entries = entriesOfRun();
    for (const bool succeeds : {false, true}) {
      SCOPED_TRACE(succeeds ? "a complete run" : "a run that fails: the node list is missing");
      std::unique_ptr<FifoReader> reader;
      if (row.kind == Kind::fifo) reader = std::make_unique<FifoReader>(target);
      const std::vector<std::string> args = {row.target, "send"};
      const std::string input = succeeds ? "nodes.lst\n42\n" : "missing.lst\n42\n";
      const testkit::RunResult r =
          row.asUser ? testkit::runIn(dir, testkit::setprivPath, testkit::asOrdinaryUser(tool, args), input)
                     : testkit::runIn(dir, tool, args, input);
      EXPECT_EQ(r.status, succeeds ? 0 : 1);
      EXPECT_TRUE(
          testkit::consoleIs(r.out, succeeds ? console(body.size())
                                             : banner + askNodeList + testkit::line(quastelMessages::nodeListError)));
      const std::string written = succeeds ? packetOf(42, body) : "";
      const struct stat after = statOf(target);
      EXPECT_EQ(after.st_ino, before.st_ino) << "not the same file";
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
      if (row.kind == Kind::device) {
        EXPECT_EQ(after.st_rdev, makedev(1, 3));
      } else if (row.kind == Kind::fifo) {
        EXPECT_EQ(reader->take(), written);
      } else {
        EXPECT_EQ(contentOf(dir, row.target), written);
        EXPECT_EQ(after.st_uid, before.st_uid);
      }
      EXPECT_EQ(entriesOfRun(), entries) << "the folder's entries changed";
    }
  }
  if (!skipped.empty()) return testkit::skipOrFail(skipped);
}

// ---- Followed links, kept modes and owners ------------------------------------------------------

// A symbolic link as the packet's name is followed by the system: the new file is written in the
// folder of the file it names and renamed over that file, and the link stays the same link. A link
// to a packet that does not exist yet is written in place: the system creates the file it names at
// the create, as for any other program, and a failed run leaves that file empty.
TEST(QuastelWholeOutput, ASymbolicLinkIsFollowedAndStaysALink) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // made in order: name, what it names
    bool packetBefore;                                       // spool/p.pkt exists before the run
  };
  const std::vector<Row> rows = {
      {"a link to the packet in another folder", {{"out.pkt", "spool/p.pkt"}}, true},
      {"a link to a packet that does not exist yet", {{"out.pkt", "spool/p.pkt"}}, false},
      {"a link to a link to the packet", {{"middle", "spool/p.pkt"}, {"out.pkt", "middle"}}, true},
      {"a link to a link in the packet's folder, relative to it", {{"spool/l", "p.pkt"}, {"out.pkt", "spool/l"}}, true},
  };
  const std::string body = "linked";
  for (const Row& row : rows) {
    for (const bool succeeds : {true, false}) {
      SCOPED_TRACE(row.name + (succeeds ? ", a complete run" : ", a run that fails: the node list is missing"));
      TempDir dir;
      mkdir(dir.file("spool").c_str(), 0755);
      writeFile(dir.file("nodes.lst"), nodes);
      writeFile(dir.file("send"), body);
      if (row.packetBefore) writeFile(dir.file("spool/p.pkt"), oldPacket);
      for (const auto& [name, names] : row.links) ASSERT_EQ(symlink(names.c_str(), dir.file(name).c_str()), 0);
      const struct stat before = statOf(dir.file("spool/p.pkt"));
      const std::vector<std::string> top = entriesOf(dir.path());
      const std::vector<std::string> spool = entriesOf(dir.file("spool"));
      auto r = testkit::runIn(dir, tool, {"out.pkt", "send"}, succeeds ? "nodes.lst\n42\n" : "missing.lst\n42\n");
      EXPECT_EQ(r.status, succeeds ? 0 : 1);
      // Every link names what it named.
      for (const auto& [name, names] : row.links) {
        char text[256] = {};
        EXPECT_EQ(readlink(dir.file(name).c_str(), text, sizeof text - 1), static_cast<ssize_t>(names.size())) << name;
        EXPECT_EQ(std::string(text), names) << name;
      }
      const std::string earlier = row.packetBefore ? oldPacket : "";
      EXPECT_EQ(contentOf(dir, "spool/p.pkt"), succeeds ? packetOf(42, body) : earlier);
      EXPECT_EQ(contentOf(dir, "out.pkt"), contentOf(dir, "spool/p.pkt"));
      if (succeeds && row.packetBefore) {
        EXPECT_NE(statOf(dir.file("spool/p.pkt")).st_ino, before.st_ino);
      }
      EXPECT_EQ(entriesOf(dir.path()), top);
      std::vector<std::string> spoolAfter = spool;
      if (!row.packetBefore) spoolAfter.push_back("p.pkt");
      std::sort(spoolAfter.begin(), spoolAfter.end());
      EXPECT_EQ(entriesOf(dir.file("spool")), spoolAfter);
    }
  }
}

// A packet that replaces another gets that one's mode, owner and group; a new one gets 0666 less
// the umask.
TEST(QuastelWholeOutput, AReplacedPacketKeepsItsModeAndOwner) {
  struct Row {
    std::string name;
    bool before;  // out.pkt exists, with this mode, owner and group
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool asUser;   // the run is the ordinary user nobody's
    mode_t umask;  // the run's umask
  };
  const std::vector<Row> rows = {
      {"0640 with a group of its own, replaced as root", true, 0640, 0, 65534, false, 022},
      {"0604 of another user, replaced as root", true, 0604, 65534, 65534, false, 022},
      {"0600, replaced as root with a umask that would give 0644", true, 0600, 0, 0, false, 022},
      {"0640, the ordinary user's own, replaced by that user", true, 0640, 65534, 65534, true, 022},
      {"a new packet with the umask 022", false, 0644, 0, 0, false, 022},
      {"a new packet with the umask 027", false, 0640, 0, 0, false, 027},
      {"a new packet with the umask 0", false, 0666, 0, 0, false, 0},
      {"a new packet of the ordinary user", false, 0644, 65534, 65534, true, 022},
  };
  const std::string body = "moded";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.asUser) {
      if (std::string reason = testkit::ordinaryUserRefused(); !reason.empty()) return testkit::skipOrFail(reason);
    }
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    writeFile(dir.file("nodes.lst"), nodes);
    writeFile(dir.file("send"), body);
    chmod(dir.file("nodes.lst").c_str(), 0666);
    chmod(dir.file("send").c_str(), 0666);
    ino_t earlier = 0;
    if (row.before) {
      writeFile(dir.file("out.pkt"), oldPacket);
      ASSERT_EQ(chown(dir.file("out.pkt").c_str(), row.owner, row.group), 0);
      ASSERT_EQ(chmod(dir.file("out.pkt").c_str(), row.mode), 0);
      earlier = statOf(dir.file("out.pkt")).st_ino;
    }
    const std::vector<std::string> args = {"out.pkt", "send"};
    const mode_t mask = umask(row.umask);
    auto r = row.asUser
                 ? testkit::runIn(dir, testkit::setprivPath, testkit::asOrdinaryUser(tool, args), "nodes.lst\n7\n")
                 : testkit::runIn(dir, tool, args, "nodes.lst\n7\n");
    umask(mask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(contentOf(dir, "out.pkt"), packetOf(7, body));
    const struct stat after = statOf(dir.file("out.pkt"));
    if (row.before) {
      EXPECT_NE(after.st_ino, earlier) << "written in place";
    }
    EXPECT_EQ(after.st_mode & 07777, row.mode);
    EXPECT_EQ(after.st_uid, row.owner);
    EXPECT_EQ(after.st_gid, row.group);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"nodes.lst", "out.pkt", "send"}));
  }
}

// ---- Races --------------------------------------------------------------------------------------

// SIGKILL at random points of a long run over an earlier packet: the name holds the earlier packet
// or the whole new one, never anything else. Only the new file, by its hidden name, may be left.
TEST(QuastelWholeOutput, AKillAtAnyPointLeavesTheEarlierOrTheWholeNewPacket) {
  TempDir dir;
  TempDir apart;
  writeFile(dir.file("nodes.lst"), nodes);
  writeLargeFile(dir.file("big"), 16 << 20);
  writeFile(apart.file("answers"), "nodes.lst\n42\n");
  const std::string head = testkit::distributionHeader(42, 2, 16 << 20) + nodes;
  const std::vector<std::string> args = {"out.pkt", "big"};
  // A run to the end shows how long one takes here.
  writeFile(dir.file("out.pkt"), oldPacket);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(finishRun(startRun(tool, args, dir.path(), apart.file("answers"), "/dev/null")), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(holdsHeadAndFile(dir.file("out.pkt"), head, dir.file("big")));
  std::mt19937 random(3101);
  std::uniform_int_distribution<long> point(0, whole.count() * 5 / 4);
  int kept = 0, replaced = 0;
  for (int round = 0; round < 50; ++round) {
    const long at = point(random);
    SCOPED_TRACE("SIGKILL after " + std::to_string(at) + " us of a run of " + std::to_string(whole.count()) + " us");
    writeFile(dir.file("out.pkt"), oldPacket);
    pid_t pid = startRun(tool, args, dir.path(), apart.file("answers"), "/dev/null");
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    kill(pid, SIGKILL);
    const int status = finishRun(pid);
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;
    if (contentOf(dir, "out.pkt") == oldPacket) {
      ++kept;
    } else {
      EXPECT_TRUE(holdsHeadAndFile(dir.file("out.pkt"), head, dir.file("big")))
          << "neither packet: " << statOf(dir.file("out.pkt")).st_size << " bytes";
      ++replaced;
    }
    for (const std::string& name : hiddenEntries(dir.path())) {
      EXPECT_TRUE(isNewFileOf(name, "out.pkt")) << name;
      unlink(dir.file(name).c_str());
    }
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"big", "nodes.lst", "out.pkt"}));
  }
  RecordProperty("earlier_packet_kept", kept);
  RecordProperty("new_packet_whole", replaced);
}

// Two runs on one name, the second started 0 to 20 ms after the first, with different SUBS.X
// answers: both succeed, and the name holds one run's whole packet.
TEST(QuastelWholeOutput, TwoRunsOnOneNameLeaveOneRunsWholePacket) {
  TempDir dir;
  TempDir apart;
  writeFile(dir.file("nodes.lst"), nodes);
  writeLargeFile(dir.file("big"), 16 << 20);
  writeFile(apart.file("first"), "nodes.lst\n1\n");
  writeFile(apart.file("second"), "nodes.lst\n2\n");
  const std::string firstHead = testkit::distributionHeader(1, 2, 16 << 20) + nodes;
  const std::string secondHead = testkit::distributionHeader(2, 2, 16 << 20) + nodes;
  const std::vector<std::string> args = {"out.pkt", "big"};
  std::mt19937 random(1202);
  std::uniform_int_distribution<int> apartBy(0, 20'000);
  std::map<int, int> won;
  for (int round = 0; round < 30; ++round) {
    const int gap = apartBy(random);
    SCOPED_TRACE("the second run " + std::to_string(gap) + " us after the first");
    writeFile(dir.file("out.pkt"), oldPacket);
    pid_t first = startRun(tool, args, dir.path(), apart.file("first"), "/dev/null");
    std::this_thread::sleep_for(std::chrono::microseconds(gap));
    pid_t second = startRun(tool, args, dir.path(), apart.file("second"), "/dev/null");
    EXPECT_EQ(finishRun(first), 0);
    EXPECT_EQ(finishRun(second), 0);
    const bool firstWon = holdsHeadAndFile(dir.file("out.pkt"), firstHead, dir.file("big"));
    const bool secondWon = !firstWon && holdsHeadAndFile(dir.file("out.pkt"), secondHead, dir.file("big"));
    EXPECT_TRUE(firstWon || secondWon) << "neither run's packet: " << statOf(dir.file("out.pkt")).st_size << " bytes";
    ++won[firstWon ? 1 : secondWon ? 2 : 0];
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"big", "nodes.lst", "out.pkt"}));
  }
  RecordProperty("first_run_won", won[1]);
  RecordProperty("second_run_won", won[2]);
}

// While a thread flips the packet's name between a file and a link to the file to send (and then
// to the node list), 200 runs: the inputs never lose a byte, and no run leaves a file.
TEST(QuastelWholeOutput, ANameFlippedToALinkToAnInputNeverCostsTheInputAByte) {
  TempDir dir;
  TempDir apart;
  std::string body(5000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + i / 256);
  writeFile(dir.file("nodes.lst"), nodes);
  writeFile(dir.file("SUBS.LST"), body);
  writeFile(dir.file("out.pkt"), oldPacket);
  writeFile(apart.file("answers"), "nodes.lst\n42\n");
  int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> linkTo{0};  // 0: SUBS.LST, 1: nodes.lst
  std::atomic<long> flips{0};
  std::thread flipper([&] {
    while (!stop.load()) {
      // Each name comes in by a rename, so that the packet's name always stands for something.
      symlinkat(linkTo.load() == 0 ? "SUBS.LST" : "nodes.lst", folder, "flip.lnk");
      renameat(folder, "flip.lnk", folder, "out.pkt");
      int fd = openat(folder, "flip.reg", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) close(fd);
      renameat(folder, "flip.reg", folder, "out.pkt");
      flips.fetch_add(1);
    }
  });
  std::map<int, int> statuses;
  for (int round = 0; round < 200; ++round) {
    linkTo.store(round < 100 ? 0 : 1);
    const int status =
        finishRun(startRun(tool, {"out.pkt", "SUBS.LST"}, dir.path(), apart.file("answers"), "/dev/null"));
    ++statuses[status];
    if (contentOf(dir, "SUBS.LST") != body || contentOf(dir, "nodes.lst") != nodes) {
      ADD_FAILURE() << "an input changed in run " << round << ", status " << status << ": SUBS.LST "
                    << contentOf(dir, "SUBS.LST").size() << " bytes, nodes.lst "
                    << testing::PrintToString(contentOf(dir, "nodes.lst").substr(0, 100)) << " entries "
                    << testing::PrintToString(entriesOf(dir.path()));
      break;
    }
    for (const std::string& name : hiddenEntries(dir.path())) ADD_FAILURE() << name << " is left by run " << round;
  }
  stop.store(true);
  flipper.join();
  close(folder);
  // A run makes the packet, or is refused as the same file; nothing else.
  for (const auto& [status, count] : statuses)
    EXPECT_TRUE(status == 0 || status == 1) << count << " runs ended with " << status;
  EXPECT_GT(flips.load(), 200);
  RecordProperty("runs_done", statuses[0]);
  RecordProperty("runs_refused", statuses[1]);
}

// ---- The folder's sync ---------------------------------------------------------------------------

// Under every limit of open files from 3 to 10 a run either fails, leaving the earlier packet and
// nothing else, or succeeds with the folder synced after the rename: the same run with that sync
// failing ends with its report in place of the closing line.
TEST(QuastelWholeOutput, UnderEveryOpenFileLimitTheFolderIsSyncedOrTheRunFails) {
  const std::string body = "synced";
  const std::string closeOutputAt = testkit::quastelAt::closeOutput;
  int succeeded = 0, failed = 0;
  std::string seen;  // the limit and the status of each run without a fault
  for (long limit = 3; limit <= 10; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
    for (const bool failTheSecondSync : {false, true}) {
      SCOPED_TRACE(failTheSecondSync ? "the second sync fails" : "no fault");
      TempDir dir;
      writeFile(dir.file("nodes.lst"), nodes);
      writeFile(dir.file("send"), body);
      writeFile(dir.file("out.pkt"), oldPacket);
      RunOptions options;
      options.openFileLimit = limit;
      // The first sync is the new file's, the second the folder's.
      if (failTheSecondSync) options.environment = {"BOARDTOOLS_FAULT_KINDS=sync", "BOARDTOOLS_FAULT_AT=2"};
      auto r = testkit::runIn(dir, faulty, {"out.pkt", "send"}, "nodes.lst\n42\n", options);
      if (!failTheSecondSync) seen += " " + std::to_string(limit) + ":" + std::to_string(r.status);
      EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"nodes.lst", "out.pkt", "send"}));
      if (r.status != 0 && r.out.find(quastelMessages::listLength) == std::string::npos) {
        // The run failed before the questions were done: the earlier packet stands. A build linked
        // with shared libraries may not even load (127) under the lowest limits.
        EXPECT_TRUE(r.status == 4 || r.status == 1 || (r.status == 127 && r.out.empty())) << r.status;
        EXPECT_EQ(contentOf(dir, "out.pkt"), oldPacket);
        EXPECT_EQ(r.out.find(done), std::string::npos);
        if (!failTheSecondSync) ++failed;
        continue;
      }
      if (r.status == 1) {
        // The file to send could not be opened.
        EXPECT_TRUE(testkit::consoleIs(r.out, banner + askNodeList +
                                                  testkit::line(std::string(quastelMessages::listLength) + "2") +
                                                  testkit::line(quastelMessages::sendFileError)));
        EXPECT_EQ(contentOf(dir, "out.pkt"), oldPacket);
        if (!failTheSecondSync) ++failed;
        continue;
      }
      const std::string marks = console(body.size()).substr(0, console(body.size()).size() - done.size());
      if (!failTheSecondSync) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, console(body.size()));
        ++succeeded;
      } else {
        // The rename was made: the new packet stands, but the run does not end as a success.
        EXPECT_EQ(r.status, 160);
        EXPECT_TRUE(testkit::consoleIs(r.out, marks + testkit::report(160, closeOutputAt)));
      }
      EXPECT_EQ(contentOf(dir, "out.pkt"), packetOf(42, body));
    }
  }
  // The range holds limits under which the run cannot be made, and limits under which it is.
  EXPECT_GT(failed, 0);
  EXPECT_GT(succeeded, 0);
  RecordProperty("limit_status", seen);
}

// ---- Waits and signals --------------------------------------------------------------------------

// While the tool waits for the writer of a FIFO named as the node list, and then for the SUBS.X
// answer, the earlier packet stands under its name, and the new file beside it, readable by its
// owner only, holds every byte produced for the packet so far: none, as the header follows the
// answer. The run then replaces the packet.
TEST(QuastelWholeOutput, WhileTheNodeListFifoWaitsTheNewFileHoldsEveryByteProduced) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("list.fifo").c_str(), 0644), 0);
  writeFile(dir.file("send"), "abc");
  writeFile(dir.file("out.pkt"), oldPacket);
  testkit::Child child(tool, {"out.pkt", "send"}, testkit::inFolder(dir));
  ASSERT_TRUE(child.type("list.fifo\n"));
  ASSERT_TRUE(child.waitFor(banner + askNodeList));
  ASSERT_TRUE(testkit::waitUntilWaitingForFifoPeer(child.pid()));
  const auto expectNewFileHolds = [&](const std::string& bytes) {
    // It has no name in the folder yet.
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"list.fifo", "out.pkt", "send"}));
    const std::vector<std::string> held = testkit::newFilesHeldBy(child.pid(), dir.path());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(testkit::readFile(held[0]), bytes);
    struct stat st {};
    ASSERT_EQ(stat(held[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(contentOf(dir, "out.pkt"), oldPacket);
  };
  expectNewFileHolds("");
  {
    // The writer comes and goes: a FIFO has no size, so the list has no entry.
    int writer = open(dir.file("list.fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    close(writer);
  }
  ASSERT_TRUE(child.waitFor(testkit::line(std::string(quastelMessages::listLength) + "0") + askSubsX));
  expectNewFileHolds("");
  ASSERT_TRUE(child.type("42\n"));
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out(), banner + askNodeList + testkit::line(std::string(quastelMessages::listLength) + "0") +
                             askSubsX + repeated(std::string(quastelMessages::bodyMark), 3) + done);
  EXPECT_EQ(contentOf(dir, "out.pkt"), testkit::distributionHeader(42, 0, 3) + "abc");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"list.fifo", "out.pkt", "send"}));
}

// SIGINT, SIGTERM or SIGHUP while the tool waits for the writer of a FIFO named as the node list:
// 255, the earlier packet as it was (or still no packet), and no file left.
TEST(QuastelInterrupts, ASignalWhileTheNodeListFifoWaitsLeavesTheEarlierPacket) {
  for (const bool packetBefore : {true, false}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(packetBefore ? "an earlier packet" : "no packet before") + ", signal " +
                   std::to_string(signal));
      TempDir dir;
      ASSERT_EQ(mkfifo(dir.file("list.fifo").c_str(), 0644), 0);
      writeFile(dir.file("send"), "abc");
      if (packetBefore) writeFile(dir.file("out.pkt"), oldPacket);
      const std::vector<std::string> entries = entriesOf(dir.path());
      testkit::Child child(tool, {"out.pkt", "send"}, testkit::inFolder(dir));
      ASSERT_TRUE(child.type("list.fifo\n42\n"));
      ASSERT_TRUE(testkit::waitUntilWaitingForFifoPeer(child.pid()));
      child.signal(signal);
      EXPECT_EQ(child.wait(), 255);
      EXPECT_EQ(child.out(), banner + askNodeList);
      EXPECT_EQ(contentOf(dir, "out.pkt"), packetBefore ? oldPacket : absent);
      EXPECT_EQ(entriesOf(dir.path()), entries);
    }
  }
}

// Ctrl-C at a terminal in the middle of a run that sends a file of 300 MiB: 255, and the spool
// holds the earlier packet, or none, and no other file.
TEST(QuastelInterrupts, CtrlCInTheMiddleOfARunOfHundredsOfMebibytes) {
  for (const bool packetBefore : {true, false}) {
    SCOPED_TRACE(packetBefore ? "an earlier packet" : "no packet before");
    TempDir dir;
    mkdir(dir.file("spool").c_str(), 0755);
    writeFile(dir.file("nodes.lst"), nodes);
    writeLargeFile(dir.file("big.bin"), 300 << 20);
    if (packetBefore) writeFile(dir.file("spool/big.pkt"), oldPacket);
    testkit::Terminal term(tool, {"spool/big.pkt", "big.bin"}, dir.path());
    ASSERT_TRUE(term.waitFor(askNodeList));
    term.type("nodes.lst\r");
    ASSERT_TRUE(term.waitFor(askSubsX));
    term.type("42\r");
    // Once the new file holds 16 MiB, the run is well under way.
    bool underWay = false;
    for (auto until = std::chrono::steady_clock::now() + 20s; !underWay && std::chrono::steady_clock::now() < until;) {
      for (const std::string& held : testkit::newFilesHeldBy(term.pid(), dir.file("spool"))) {
        struct stat st {};
        underWay = underWay || (stat(held.c_str(), &st) == 0 && st.st_size >= 16 << 20);
      }
      if (!underWay) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(underWay);
    term.type("\x03");
    EXPECT_EQ(term.wait(20s), 255);
    EXPECT_EQ(term.screen().find(quastelMessages::done), std::string::npos);
    EXPECT_EQ(term.screen().find("Runtime error"), std::string::npos);
    EXPECT_EQ(contentOf(dir, "spool/big.pkt"), packetBefore ? oldPacket : absent);
    EXPECT_EQ(entriesOf(dir.file("spool")),
              packetBefore ? std::vector<std::string>{"big.pkt"} : std::vector<std::string>{});
  }
}

// The status of a run that could not be traced.
constexpr int traceRefused = 125;

// Runs the tool under this process's trace, stopped at every system call. At the entry of the nth
// call of one of the given numbers the signal is sent: it is pending all through that call and is
// taken as the call returns, as a signal that comes while the call waits on the disk is. Gives the
// exit status; reached tells whether the nth call came.
int runSignalledInCall(const std::string& cwd, const std::vector<std::string>& args, const std::string& in,
                       const std::string& out, const std::set<long>& calls, int nth, int signal, bool& reached) {
  std::vector<std::string> words = {tool};
  words.insert(words.end(), args.begin(), args.end());
  Command command(words);
  pid_t pid = fork();
  if (pid == 0) {
    enterChild(cwd, in, out);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(traceRefused);
    execv(command.argv[0], command.argv.data());
    _exit(127);
  }
  reached = false;
  int raw = 0;
  // The stop at the exec.
  if (waitpid(pid, &raw, 0) != pid) return -1;
  if (!WIFSTOPPED(raw)) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int seen = 0;
  int handOn = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, handOn);
    handOn = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    if (!WIFSTOPPED(raw)) continue;
    if (WSTOPSIG(raw) != (SIGTRAP | 0x80)) {
      // A signal for the tool: it gets it.
      handOn = WSTOPSIG(raw);
      continue;
    }
    __ptrace_syscall_info info{};
    if (syscall(SYS_ptrace, PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY && calls.count(static_cast<long>(info.entry.nr)) == 1 && ++seen == nth) {
      reached = true;
      kill(pid, signal);
    }
  }
}

// A signal that comes while the tool syncs the new file, links it, renames it, or syncs the folder:
// 255 and no closing line. Before the new packet reaches its name the earlier packet stands (or
// none): a new file linked under a hidden name is removed. From the rename over the earlier packet
// on, or the link of a packet that had none under its own name, the whole new one. No other file is
// left.
TEST(QuastelInterrupts, ASignalInTheFinalSyncOrRenameEndsWith255AndNoClosingLine) {
  // fsync where the C library has no fdatasync.
  const std::set<long> syncs = {SYS_fdatasync, SYS_fsync};
  std::set<long> renames = {SYS_renameat, SYS_renameat2};
#ifdef SYS_rename
  renames.insert(SYS_rename);
#endif
  const std::set<long> links = {SYS_linkat};
  struct Row {
    std::string name;
    std::set<long> calls;
    int nth;
    bool renamed;     // the new packet stands under the name afterwards, over an earlier one
    bool renamedNew;  // the same where there was none
    bool overOnly;    // a call made only over an earlier packet
  };
  const std::vector<Row> rows = {
      {"the sync of the new file", syncs, 1, false, false, false},
      {"the link of the new file", links, 1, false, true, false},
      {"the rename of the new file over the packet", renames, 1, true, true, true},
      {"the sync of the folder after the rename, the last sync", syncs, 2, true, true, false},
  };
  const std::string body(3000, 'b');
  const std::string marks = console(body.size()).substr(0, console(body.size()).size() - done.size());
  for (const Row& row : rows) {
    for (const bool packetBefore : {true, false}) {
      if (row.overOnly && !packetBefore) continue;
      const bool renamed = packetBefore ? row.renamed : row.renamedNew;
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(row.name + (packetBefore ? ", an earlier packet" : ", no packet before") + ", signal " +
                     std::to_string(signal));
        TempDir dir;
        TempDir apart;
        writeFile(dir.file("nodes.lst"), nodes);
        writeFile(dir.file("send"), body);
        if (packetBefore) writeFile(dir.file("out.pkt"), oldPacket);
        writeFile(apart.file("answers"), "nodes.lst\n42\n");
        bool reached = false;
        const int status = runSignalledInCall(dir.path(), {"out.pkt", "send"}, apart.file("answers"),
                                              apart.file("console"), row.calls, row.nth, signal, reached);
        if (status == traceRefused && !reached) return testkit::skipOrFail("this process may not trace the tool");
        ASSERT_TRUE(reached) << "the call never came";
        EXPECT_EQ(status, 255);
        EXPECT_EQ(testkit::readFile(apart.file("console")), marks);
        EXPECT_EQ(contentOf(dir, "out.pkt"), renamed ? packetOf(42, body) : packetBefore ? oldPacket : absent);
        EXPECT_EQ(entriesOf(dir.path()),
                  (renamed || packetBefore ? std::vector<std::string>{"nodes.lst", "out.pkt", "send"}
                                               : std::vector<std::string>{"nodes.lst", "send"}));
      }
    }
  }
}

}  // namespace
