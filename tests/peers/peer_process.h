// Process helpers shared by the test peers: starting a server process with
// its output in a log file, stopping it, and picking a free loopback port.
#ifndef KESTROM_TESTS_PEERS_PEER_PROCESS_H_
#define KESTROM_TESTS_PEERS_PEER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrom::testing {

// Starts `args` with standard output and error going to `log_path`
// (appended) and standard input from /dev/null. The child is killed when
// the thread that started it ends, so a test binary that dies leaves no
// server behind.
Result<pid_t> SpawnPeer(std::vector<std::string> args, const std::string& log_path);

// SIGTERM, then SIGKILL once `grace` has passed; reaps the child.
void StopPeer(pid_t pid, std::chrono::milliseconds grace);

// A TCP port on 127.0.0.1 that was free a moment ago.
Result<int> FreeLoopbackPort();

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_PEER_PROCESS_H_
