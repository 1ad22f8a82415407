// The program's start-up: options, environment, start-up checks, the
// one-shot requests, then the shell.
#ifndef KESTROM_MAIN_STARTUP_H_
#define KESTROM_MAIN_STARTUP_H_

#include <functional>
#include <string>
#include <vector>

#include "base/writer.h"

namespace kestrom::startup {

struct StartupIO {
  ProcessStreams streams;
  int stdin_fd = 0;
  // main's own argument list (argc entries), in which the -password value
  // is overwritten once read; null in tests.
  int argc = 0;
  char** argv = nullptr;
  // Reads an environment variable; the empty text when unset.
  std::function<std::string(const std::string&)> getenv;
};

// The build-time identity of the program.
struct BuildInfo {
  std::string version;  // empty means "unknown"
  std::string edition;  // "internal" turns on internal mode
};
BuildInfo CompiledBuildInfo();

// Runs the whole program on `args` (without the program name) and returns
// the process exit code. Runs on the main flow only.
int Start(const BuildInfo& build, const std::vector<std::string>& args, StartupIO& io);

}  // namespace kestrom::startup

#endif  // KESTROM_MAIN_STARTUP_H_
