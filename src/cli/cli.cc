#include "cli/cli.h"

namespace kestrom::cli {

std::unique_ptr<CommandLine> CommandLine::New(std::string version, bool internal_mode, ProcessStreams streams) {
  std::unique_ptr<CommandLine> c(new CommandLine(streams));
  c->ClientVersion = std::move(version);
  c->InternalMode = internal_mode;
  return c;
}

std::string CommandLine::getVersion() const {
  return InternalMode ? ClientVersion + " (INTERNAL USE VERSION)" : ClientVersion;
}

void CommandLine::Version() { (void)infoWriter().Write("kestrom-cli version: " + getVersion() + "\n"); }

Status CommandLine::Run() {
  return Fail("the command shell is not available in this build yet");
}

void CommandLine::Exit() {}

}  // namespace kestrom::cli
