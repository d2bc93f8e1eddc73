// SPDX-License-Identifier: MIT
// Real causes of failure brought about on the machine: immutable files, sockets, an ordinary user,
// a read-only mount, a file system without a free inode, and a tool seen waiting in the kernel. Each helper that needs
// the machine's consent says how it tells a refusal, so that a test can skip (or, under BOARDTOOLS_NO_SKIPS=1, fail)
// with the reason.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testkit {

struct ToolCase;

// Waits until the process sleeps in one of the kernel's wait places (its wchan); false on a timeout.
bool waitUntilSleepingIn(pid_t pid, const std::vector<std::string>& places,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until the process is blocked opening a FIFO that has no peer yet.
bool waitUntilWaitingForFifoPeer(pid_t pid);

// Waits until the process is blocked writing to a full pipe or FIFO.
bool waitUntilBlockedWritingAPipe(pid_t pid);

// For each case and each of SIGINT, SIGTERM and SIGHUP: the tool runs in a fresh folder that holds
// the FIFO "fifo" (and what the case's setup adds), is fed the case's input, and is seen waiting in
// an open of the FIFO for a peer; the signal must then end it with 255, the console and the files
// as the case says (its status is not used), and no new hidden file left in the folder.
void expectSignalsEndAWaitForAFifoPeer(const std::string& exe, const std::vector<ToolCase>& cases);

// Sets or clears the immutable attribute; false when the file system or the process may not.
bool setImmutable(const std::string& path, bool on);

// A socket bound at the path, left behind as a file of the socket kind.
bool makeSocketFile(const std::string& path);

inline constexpr const char* setprivPath = "/usr/bin/setpriv";
inline constexpr const char* unsharePath = "/usr/bin/unshare";

// The arguments of setpriv that run exe as the ordinary user nobody with every capability dropped.
std::vector<std::string> asOrdinaryUser(const std::string& exe, const std::vector<std::string>& args);

// Empty when a tool can run as an ordinary user here; else the reason it cannot.
std::string ordinaryUserRefused();

// The arguments of unshare that run exe in a private mount namespace where folder is read-only,
// with that folder as its working folder. The shell ends with 77 when the mounts are refused.
std::vector<std::string> withReadOnlyFolder(const std::string& folder, const std::string& exe,
                                            const std::vector<std::string>& args);

// Empty when a folder can be mounted read-only in a private mount namespace here; else the reason.
std::string readOnlyMountRefused();

// The arguments of unshare that run exe, in a private mount namespace, in a fresh tmpfs mounted on
// mountPoint that holds a copy of the files of fixture and no free inode, so that no file can be
// created there. Afterwards the names in that folder are written to listing, one a line. The shell
// ends with 77 when the mount is refused, 78 when the folder cannot be filled.
std::vector<std::string> inFullTmpfs(const std::string& mountPoint, const std::string& fixture,
                                     const std::string& listing, const std::string& exe,
                                     const std::vector<std::string>& args);

// Empty when a tmpfs can be mounted in a private mount namespace here; else the reason.
std::string tmpfsMountRefused();

}  // namespace testkit
