// Runs the built kestrom-cli binary as a child process and collects what
// it wrote, for end-to-end tests.
#ifndef KESTROM_TESTS_SUPPORT_RUN_BINARY_H_
#define KESTROM_TESTS_SUPPORT_RUN_BINARY_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrom::testing {

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;
};

struct RunOptions {
  // Extra environment; the child starts from a clean one (PATH, HOME, TZ,
  // LANG only) so the caller's KESTROM_* settings never leak in.
  std::map<std::string, std::string> env{};
  // Written to the child's standard input, which is then closed. When
  // unset, standard input is /dev/null (a character device).
  std::optional<std::string> stdin_text{};
  std::string cwd{};
  int timeout_seconds = 60;
  // Standard input closed in the child, as with "<&-" (stdin_text unused).
  bool close_stdin = false;
  // RunCli: standard output goes to this file (e.g. "/dev/full") instead
  // of being collected.
  std::string stdout_path{};
  // RunCli: once this many bytes of standard output are read, its pipe is
  // closed, as a reader like "head -c N" does (0: read to the end).
  size_t close_stdout_after = 0;
  // RunCliPty: the input is typed only once the program has turned the
  // terminal's echo off (or timeout_seconds passed), as a person waits
  // for a password prompt.
  bool type_when_echo_off = false;
  // Called in the parent with the child's pid right after it started
  // (RunCli and RunCliPty), e.g. to hand the pid to a thread that signals
  // the child once a peer has seen what it waits for. Output keeps being
  // collected meanwhile.
  std::function<void(int pid)> on_spawn{};
  // RunCliPty: chunk `index` of the input is typed only once this returns
  // true for the screen so far (or timeout_seconds passed); the terminal
  // is read meanwhile, so the child never blocks on its output.
  std::function<bool(size_t index, const std::string& screen)> chunk_ready{};
};

// The path of the binary under test.
std::string CliBinary();

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs the binary on a pseudo-terminal, as a person at a console would:
// `input` is typed in chunks (each chunk written after the previous one,
// with `chunk_delay_ms` between), and the terminal's output is collected
// until the child exits. Standard output and standard error both go to the
// terminal.
struct PtyRun {
  std::string screen;
  int exit_code = -1;
  int signal = 0;
  // The terminal's modes once the child ended: echo, canonical input.
  bool echo_after = false;
  bool canonical_after = false;
};
PtyRun RunCliPty(const std::vector<std::string>& args, const std::vector<std::string>& input,
                 const RunOptions& options = {}, int chunk_delay_ms = 200);

// A fresh temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_SUPPORT_RUN_BINARY_H_
