// CommandLine: the running shell, one per process.
//
// Made once by the entry and handed to every command. Everything here runs
// on the main flow unless a member says otherwise.
#ifndef KESTROM_CLI_CLI_H_
#define KESTROM_CLI_CLI_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "base/writer.h"
#include "cli/config.h"

namespace kestrom::cli {

class CommandLine {
 public:
  // Makes the shell from the version text and the internal-mode switch.
  // `streams` are the process's standard streams; they must outlive it.
  static std::unique_ptr<CommandLine> New(std::string version, bool internal_mode, ProcessStreams streams);

  // ClientVersion, with " (INTERNAL USE VERSION)" in internal mode.
  std::string getVersion() const;
  // Writes "kestrom-cli version: %s\n" to infoWriter().
  void Version();

  // Runs the shell: one -execute text, the import, or the command loop.
  Status Run();
  // Closes the SQL handle and the HBase clients.
  void Exit();

  // Writes the report of one failure to the process's standard error: the
  // ErrorJSON line for the formats "json" and "jsonl", else the text form.
  // The empty Error writes nothing.
  void HandleErrorIfNecessary(const Error& err);

  // Stdout when set, else the process's standard output.
  Writer& stdoutWriter();
  // Stderr when set, else the process's standard error.
  Writer& stderrWriter();
  // stderrWriter() for the formats "json" and "jsonl", else stdoutWriter().
  Writer& infoWriter();
  // True when Format is exactly "json" or "jsonl".
  bool isJSONFormat() const;

  std::string ClientVersion;
  std::string ServerVersion;
  bool InternalMode = false;
  bool IgnoreSignals = false;
  bool ForceTTY = false;
  Writer* Stdout = nullptr;  // not owned
  Writer* Stderr = nullptr;  // not owned
  cli::Config Config;

  const ProcessStreams& process() const { return streams_; }

 private:
  explicit CommandLine(ProcessStreams streams) : streams_(streams) {}
  ProcessStreams streams_;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_CLI_H_
