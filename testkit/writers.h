// SPDX-License-Identifier: MIT
// The tools that write an output (TRELMOKA's and QUASTEL's packet file, BRAVINTO's and NODEADD's
// node list), each through a small adapter that says how it is started to write a given target,
// what its inputs are and what a complete run, a run that stops at a wait and a long run give; and
// the ways the tables of where an output goes start them. For the tests that are built with the
// four tools and their fault builds.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/cases.h"
#include "testkit/realcause.h"
#include "testkit/records.h"
#include "testkit/steps.h"
#include "testkit/testkit.h"

namespace testkit {

// ---- The tools, each through its adapter ------------------------------------------------------

// One run of a tool that writes the target: its words for a target (relative to the run's folder,
// or absolute), its standard input, and what a complete run gives.
struct ToolRun {
  std::function<std::vector<std::string>(const std::string& target)> args;
  std::string answers;
  std::string output;   // the target's bytes afterwards
  std::string console;  // the whole console
};

// A tool that writes an output, and how a test starts it.
struct Writer {
  std::string name;
  std::string exe;
  std::string faulty;                         // the same tool with the fault seam
  std::map<std::string, std::string> inputs;  // the files every run reads, in its folder
  ToolRun complete;
  ToolRun other;  // another complete run, whose output differs
  // A run that waits for its input once its output is open: its words, what is typed before the
  // wait, the console up to the wait, and the bytes produced for the output by then.
  std::function<std::vector<std::string>(const std::string& target)> waitingArgs;
  std::string typed;
  std::string typedInto;  // the FIFO of the run's folder that takes the typed text, or standard input
  std::string shownAtWait;
  std::string atWait;
  std::string closingLine;  // the complete console's last line
  // The console of a run whose output cannot be created, for the create's code 5: the tool's own
  // refusal where it has one, or empty for the fatal report.
  std::string createRefused;
  std::string closeAt;            // the report location of the output's close
  int folderSyncAfterRename = 0;  // which of the run's syncs is the folder's after the rename (0: none)
  // The inputs that a flipped output name may come to link to, each with the run that reads it.
  std::vector<std::pair<std::string, ToolRun>> flips;
  // A long run, for the kills and the runs at once: its inputs beyond the usual ones, and the run.
  std::function<std::map<std::string, std::string>()> largeInputs;
  ToolRun large;
  ToolRun largeOther;
};

// The output of an earlier run: a packet of one record of 28 bytes, which is also a node list of 14
// entries, so that every tool takes it for an output of its own kind.
inline const std::string oldOutput = distributionHeader(5, 1, 2) + nodeList({9}) + "ab";

inline std::string randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

inline Writer trelmoka() {
  Writer w;
  w.name = "TRELMOKA";
  w.exe = TRELMOKA_PATH;
  w.faulty = TRELMOKA_FAULTY_PATH;
  const std::string nodes = nodeList({101, 202});
  // A record of main type 2 with the title Hello, copied in two-file mode, so that a run that
  // stops has written something, and what the copy shows.
  const std::string record =
      header({.toNode = 7, .mainType = 2, .opaqueLong = 0x01020304, .bodyLength = 6}) + std::string("Hello\0", 6);
  const std::string shown =
      "First Record:\r\n From: 0@0  To: 0@7\r\n  2.0\r\nSize: 6  Comp: 0\r\n\r\n\r\nMessage:\r\n>HELLO<\r\n>";
  const std::string dialogue =
      "File to Read in Node from? Input File Registered... Size: 1\r\n"
      "What Node should responses be sent to? Number of boards sending to: 2\r\n"
      " @101 @202Done!\r\n";
  w.inputs = {{"in.pkt", record}, {"nodes.lst", nodes}};
  const auto twoFiles = [](const std::string& target) { return std::vector<std::string>{"in.pkt", target}; };
  w.complete = {twoFiles, "nodes.lst\n3101\n", record + requestRecord(3101, nodes, 0x01020304), shown + dialogue};
  w.other = {twoFiles, "nodes.lst\n3102\n", record + requestRecord(3102, nodes, 0x01020304), shown + dialogue};
  w.waitingArgs = twoFiles;
  w.shownAtWait = shown + "File to Read in Node from? ";
  w.atWait = record;
  w.closingLine = "Done!\r\n";
  w.closeAt = trelmokaAt::closeOutput;
  w.folderSyncAfterRename = 2;
  ToolRun oneFile = {[](const std::string& target) { return std::vector<std::string>{target}; }, "nodes.lst\n3101\n",
                     requestRecord(3101, nodes), dialogue};
  w.flips = {{"in.pkt", w.complete}, {"nodes.lst", w.complete}, {"nodes.lst", oneFile}};
  // Four records of 4 MiB and a few bytes.
  std::string big;
  for (std::uint32_t r = 0; r < 4; ++r) {
    const std::uint32_t size = 4 * 1024 * 1024 + r;
    big += header({.toNode = 9, .mainType = 9, .opaqueLong = r, .bodyLength = size}) + randomBytes(size, 20261224 + r);
  }
  w.largeInputs = [big] { return std::map<std::string, std::string>{{"big.pkt", big}}; };
  const auto fromBig = [](const std::string& target) { return std::vector<std::string>{"big.pkt", target}; };
  w.large = {fromBig, "nodes.lst\n3101\n", big + requestRecord(3101, nodes, 3), ""};
  w.largeOther = {fromBig, "nodes.lst\n3102\n", big + requestRecord(3102, nodes, 3), ""};
  return w;
}

inline Writer quastel() {
  Writer w;
  w.name = "QUASTEL";
  w.exe = QUASTEL_PATH;
  w.faulty = QUASTEL_FAULTY_PATH;
  const std::string nodes = nodeList({5, 6});
  const std::string body = "a body of some bytes";
  const auto packetOf = [nodes](std::uint16_t subsX, const std::string& bytes) {
    return distributionHeader(subsX, 2, static_cast<std::uint32_t>(bytes.size())) + nodes + bytes;
  };
  const auto console = [](std::size_t n) {
    return quastelBanner + std::string(quastelMessages::askNodeList) +
           line(std::string(quastelMessages::listLength) + "2") + std::string(quastelMessages::askSubsX) +
           quastelListMarks(2) + quastelBodyMarks(n) + line(quastelMessages::done);
  };
  w.inputs = {{"nodes.lst", nodes}, {"send", body}};
  const auto sending = [](const std::string& file) {
    return [file](const std::string& target) { return std::vector<std::string>{target, file}; };
  };
  w.complete = {sending("send"), "nodes.lst\n42\n", packetOf(42, body), console(body.size())};
  w.other = {sending("send"), "nodes.lst\n43\n", packetOf(43, body), console(body.size())};
  w.waitingArgs = sending("send");
  w.shownAtWait = quastelBanner + std::string(quastelMessages::askNodeList);
  w.atWait = "";
  w.closingLine = line(quastelMessages::done);
  w.closeAt = quastelAt::closeOutput;
  w.folderSyncAfterRename = 2;
  w.flips = {{"send", w.complete}, {"nodes.lst", w.complete}};
  const std::string big = randomBytes(16 << 20, 3101);
  w.largeInputs = [big] { return std::map<std::string, std::string>{{"big", big}}; };
  w.large = {sending("big"), "nodes.lst\n42\n", packetOf(42, big), ""};
  w.largeOther = {sending("big"), "nodes.lst\n43\n", packetOf(43, big), ""};
  return w;
}

inline Writer bravinto() {
  Writer w;
  w.name = "BRAVINTO";
  w.exe = BRAVINTO_PATH;
  w.faulty = BRAVINTO_FAULTY_PATH;
  w.inputs = {{"CONNECT.NET", "Connection list of the network\r\nX5 first\r\nX6 second\r\n"},
              {"OTHER.NET", "Another connection list\r\nX7 third\r\n"}};
  const auto from = [](const std::string& list) {
    return [list](const std::string& target) { return std::vector<std::string>{list, target}; };
  };
  w.complete = {from("CONNECT.NET"), "", nodeList({5, 6}), bravintoBanner + "..\r\n" + bravintoDone("2")};
  w.other = {from("OTHER.NET"), "", nodeList({7}), bravintoBanner + ".\r\n" + bravintoDone("1")};
  // The connection list from a FIFO, which stops after its first node.
  w.waitingArgs = from("list.fifo");
  w.typed = "Connection list\r\nX5\r\n";
  w.typedInto = "list.fifo";
  w.shownAtWait = bravintoBanner + ".";
  w.atWait = nodeList({5});
  w.closingLine = bravintoDone("2");
  w.closeAt = bravintoAt::closeNodeList;
  w.createRefused = bravintoBanner + line(bravintoMessages::invalidOutput);
  w.folderSyncAfterRename = 2;
  w.flips = {{"CONNECT.NET", w.complete}};
  // Lists of 150,000 lines, each naming a node.
  const auto bigList = [](std::uint16_t first) {
    std::string text = "A long connection list\r\n", nodes;
    for (std::uint32_t i = 0; i < 150000; ++i) {
      const auto node = static_cast<std::uint16_t>(first + i % 30000);
      text += "X" + std::to_string(node) + " a board\r\n";
      nodes += le16(node);
    }
    return std::make_pair(text, nodes);
  };
  const std::pair<std::string, std::string> bigPair = bigList(10000);
  const std::pair<std::string, std::string> otherPair = bigList(20000);
  const std::string& big = bigPair.first;
  const std::string& other = otherPair.first;
  const std::string& bigNodes = bigPair.second;
  const std::string& otherNodes = otherPair.second;
  w.largeInputs = [big, other] {
    return std::map<std::string, std::string>{{"BIG.NET", big}, {"BIGOTHER.NET", other}};
  };
  w.large = {from("BIG.NET"), "", bigNodes, ""};
  w.largeOther = {from("BIGOTHER.NET"), "", otherNodes, ""};
  return w;
}

inline Writer nodeadd() {
  Writer w;
  w.name = "NODEADD";
  w.exe = NODEADD_PATH;
  w.faulty = NODEADD_FAULTY_PATH;
  const std::string prompt = "Node Number?  > ";
  const auto entry = [prompt](const std::string& shown) { return prompt + nodeaddError(shown); };
  const auto named = [](const std::string& target) { return std::vector<std::string>{target}; };
  w.complete = {named, "3101\n1201\n\n", nodeList({3101, 1201}), entry("0") + entry("0") + entry("1") + "Done!\r\n"};
  w.other = {named, "7\n\n", nodeList({7}), entry("0") + entry("1") + "Done!\r\n"};
  w.waitingArgs = named;
  w.shownAtWait = prompt;
  w.atWait = "";
  w.closingLine = "Done!\r\n";
  w.closeAt = nodeaddAt::closeOutput;
  // The new list takes the old one's name at the first accepted number, and is written in place from
  // then on: the folder's sync comes then, not after the last byte.
  return w;
}

inline const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {trelmoka(), quastel(), bravinto(), nodeadd()};
  return all;
}

// The inputs of every run of the tool, in the folder, readable and writable by anyone (the tools
// open their inputs for reading and writing, and some rows run as an ordinary user).
inline void writeInputs(const Writer& w, const TempDir& dir) {
  for (const auto& [name, bytes] : w.inputs) {
    writeFile(dir.file(name), bytes);
    chmod(dir.file(name).c_str(), 0666);
  }
}

inline std::vector<std::string> inputNames(const Writer& w) {
  std::vector<std::string> names;
  for (const auto& entry : w.inputs) names.push_back(entry.first);
  return names;
}

inline struct stat statOf(const std::string& path, bool followLinks = true) {
  struct stat st {};
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) st.st_ino = 0;
  return st;
}

inline std::string linkText(const std::string& path) {
  char text[4096];
  ssize_t n = readlink(path.c_str(), text, sizeof text);
  return n < 0 ? absent : std::string(text, static_cast<std::size_t>(n));
}

// A complete run of the tool on the target, in the folder, as root or as the ordinary user.
inline RunResult runComplete(const Writer& w, const ToolRun& run, const TempDir& dir, const std::string& target,
                             bool asUser = false, const RunOptions& options = {}) {
  const std::vector<std::string> args = run.args(target);
  return asUser ? runIn(dir, setprivPath, asOrdinaryUser(w.exe, args), run.answers, options)
                : runIn(dir, w.exe, args, run.answers, options);
}

// A run that is ended by SIGTERM while it waits for its input, its output open: its status, or -1
// when it never came to the wait (the failure is recorded). whileWaiting, when given, looks at the
// tool (by its process) before the signal.
inline int runInterrupted(const Writer& w, const TempDir& dir, const std::string& target, bool asUser = false,
                          const std::function<void(pid_t)>& whileWaiting = {}) {
  const std::vector<std::string> args = w.waitingArgs(target);
  int fifo = -1;
  if (!w.typedInto.empty()) {
    // Held open for reading and writing, so that the tool's reader never meets its end.
    EXPECT_EQ(mkfifo(dir.file(w.typedInto).c_str(), 0666), 0);
    chmod(dir.file(w.typedInto).c_str(), 0666);
    fifo = open(dir.file(w.typedInto).c_str(), O_RDWR);
    EXPECT_EQ(write(fifo, w.typed.data(), w.typed.size()), static_cast<ssize_t>(w.typed.size()));
  }
  struct Closer {
    int fd;
    const TempDir& dir;
    std::string name;
    ~Closer() {
      if (fd >= 0) close(fd);
      if (!name.empty()) unlink(dir.file(name).c_str());
    }
  } closer{fifo, dir, w.typedInto};
  Child child(asUser ? setprivPath : w.exe, asUser ? asOrdinaryUser(w.exe, args) : args, inFolder(dir));
  if (!child.type(fifo >= 0 ? "" : w.typed) || !child.waitFor(w.shownAtWait)) {
    ADD_FAILURE() << "the run never came to its wait: " << ::testing::PrintToString(child.out());
    child.signal(SIGKILL);
    child.wait();
    return -1;
  }
  if (whileWaiting) whileWaiting(child.pid());
  child.signal(SIGTERM);
  return child.wait();
}

// ---- Runs outside the kit, for the races -----------------------------------------------------

// The arguments of execv, made before a fork, so that the child only calls what is safe there.
struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit Command(std::vector<std::string> all) : words(std::move(all)) {
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
  }
};

// Starts the tool itself, with no wrapper between (these runs race one another or a kill, and a
// wrapper would race in their place), in the folder, standard input from the file and standard
// output and error to /dev/null, in a process group of its own tied to this test, under a limit
// of 1 GiB on the size of a file it writes; the environment's entries ("NAME=value") are added to
// the test's.
inline pid_t startRun(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& in, const std::vector<std::string>& environment = {}) {
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  Command command(words);
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
  variables.insert(variables.end(), environment.begin(), environment.end());
  Command envp(variables);
  const pid_t test = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    tieToTest(test);
    int input = open(in.c_str(), O_RDONLY);
    int output = open("/dev/null", O_WRONLY);
    if (chdir(cwd.c_str()) != 0 || input < 0 || output < 0) _exit(126);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    close_range(3, ~0u, 0);
    restoreDefaultSignals();
    rlimit size{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_FSIZE, &size);
    execve(command.argv[0], command.argv.data(), envp.argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of the run, or 128 + the signal that ended it; a run past the deadline is
// killed and counts as 128 + SIGKILL, with a failure.
inline int finishRun(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  int raw = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "a run did not end within " << deadline.count() << " s";
      killGroup(pid);
      waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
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
    if (!path.empty()) setImmutable(path, false);
  }
};

}  // namespace testkit
