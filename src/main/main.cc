// kestrom-cli: the command-line client of the Kestrom database service.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/writer.h"
#include "main/last_resort.h"
#include "main/startup.h"

int main(int argc, char** argv) {
  using namespace kestrom;
  startup::InstallTerminateHandler();

  FdWriter out(1, "/dev/stdout", /*buffered=*/true);
  FdWriter err(2, "/dev/stderr", /*buffered=*/false);
  err.SetPeer(&out);

  startup::StartupIO io;
  io.streams = ProcessStreams{&out, &err};
  io.stdin_fd = 0;
  io.getenv = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? std::string(v) : std::string();
  };

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = startup::RunGuarded([&] { return startup::Start(startup::CompiledBuildInfo(), args, io); }, err);
  (void)out.Flush();
  return code;
}
