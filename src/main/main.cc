// kestrom-cli: the command-line client of the Kestrom database service.
#include <google/protobuf/stubs/logging.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/writer.h"
#include "cli/exitcode.h"
#include "main/last_resort.h"
#include "main/startup.h"
#include "port/process.h"
#include "port/std_fds.h"
#include "port/terminal.h"

int main(int argc, char** argv) {
  using namespace kestrom;
  // Before anything opens a descriptor that could take a standard number.
  (void)port::OpenClosedStdFds();
  startup::InstallTerminateHandler();
  // A reader that closes its end of standard output (head -1) makes the
  // next write fail as a broken pipe, reported as a failed write like any
  // other, and the same on every road: some client libraries ignore the
  // signal themselves, others leave it to end the process.
  port::IgnoreBrokenPipe();
  // The protobuf library logs what it cannot parse on standard error, which
  // would break the output contract (one error record in the JSON
  // formats): its log goes nowhere, before anything parses.
  google::protobuf::SetLogHandler(nullptr);
  // Results stream through buffers of a few hundred KiB per batch; keep
  // freed memory instead of handing it back to the system after every
  // batch, which would fault the same pages in again.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 16 << 20);

  FdWriter out(1, "standard output", /*buffered=*/true);
  FdWriter err(2, "standard error", /*buffered=*/false);
  err.SetPeer(&out);
  out.SetTerminal(port::IsTerminal(1));
  err.SetTerminal(port::IsTerminal(2));

  startup::StartupIO io;
  io.streams = ProcessStreams{&out, &err};
  io.stdin_fd = 0;
  io.argc = argc;
  io.argv = argv;
  io.getenv = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? std::string(v) : std::string();
  };

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = startup::RunGuarded([&] { return startup::Start(startup::CompiledBuildInfo(), args, io); }, err);
  // What standard output still holds (a last summary line, a declaration)
  // must reach it as well: a run that could not write it is no success.
  if (Status flushed = out.Flush(); !flushed && code == cli::kExitSuccess) {
    if (!cli::isBrokenPipe(flushed.error())) (void)err.Write(cli::ErrorReportText(flushed.error()));
    code = cli::kExitIO;
  }
  return code;
}
