// A password inside the address (a "password" or "avaticaPassword" query
// parameter, or URL user information) never shows: not in the messages
// that name the address, not in the JSON error record, not in the
// process's argument list while it runs.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "peers/avatica/avatica_server.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

constexpr char kSecret[] = "QpSecret9";

std::string ReadCmdline(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The forms of the issue, on a port where nothing listens.
TEST(AddressPassword, FailedConnectionMessagesHideIt) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"jdbc:kestrom:tsdb:url=http://127.0.0.1:1?password=QpSecret9",
       "jdbc:kestrom:tsdb:url=http://127.0.0.1:1?password="},
      {"jdbc:kestrom:tsdb:url=http://u:QpSecret9@127.0.0.1:1", "jdbc:kestrom:tsdb:url=http://u:@127.0.0.1:1"},
      {"jdbc:kestrom:tsdb:url=http://127.0.0.1:1?authentication=BASIC&avaticaUser=u&avaticaPassword=QpSecret9",
       "jdbc:kestrom:tsdb:url=http://127.0.0.1:1?authentication=BASIC&avaticaUser=u&avaticaPassword="},
  };
  for (const Case& c : cases) {
    for (const char* format : {"table", "json"}) {
      RunResult r = RunCli({"-url", c.address, "-format", format, "-execute", "select 1"});
      EXPECT_EQ(r.exit_code, 3) << r.err;
      EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
      std::string shown = c.shown;
      if (std::string(format) == "json") {
        EXPECT_TRUE(r.err.starts_with("{\"kind\":\"server\"")) << r.err;
        RE2::GlobalReplace(&shown, "&", R"(\\u0026)");  // the record's escape
      }
      EXPECT_NE(r.err.find("Failed to connect to " + shown + " connection check failed"), std::string::npos)
          << r.err;
    }
  }
  // An address that no form reads is refused without its password.
  RunResult bad = RunCli({"-url", "u:QpSecret9@h:3306", "-execute", "select 1"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "parse url failed: invalid address: u:@h:3306\n");
}

// While a statement waits on the server, /proc/<pid>/cmdline shows "x"
// where the passwords of -url stood.
TEST(AddressPassword, LeavesTheProcessListWhileAQueryRuns) {
  TempDir dir;
  AvaticaServer server(AvaticaServerOptions{}, dir.path() + "/db.sqlite");
  server.Inject("PrepareAndExecuteRequest", ScriptedFault::kStall);
  const std::string port = std::to_string(server.port());
  const std::string address = "jdbc:kestrom:tsdb:url=http://u:QpSecret9@127.0.0.1:" + port + "?password=QpSecret9";
  std::string cmdline;
  bool stalled = false;
  std::thread reader;
  RunOptions options{.timeout_seconds = 30};
  options.on_spawn = [&](int pid) {
    reader = std::thread([&, pid] {
      stalled = server.WaitForStall(20000);
      cmdline = ReadCmdline(pid);
      server.Release();
    });
  };
  RunResult r = RunCli({"-url", address, "-skipCheckConnect", "-execute", "select 1"}, options);
  reader.join();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(cmdline.find(kSecret), std::string::npos) << cmdline;
  const std::string hidden = "jdbc:kestrom:tsdb:url=http://u:xxxxxxxxx@127.0.0.1:" + port + "?password=xxxxxxxxx";
  EXPECT_NE(cmdline.find(std::string("-url\0", 5) + hidden + std::string("\0", 1)), std::string::npos) << cmdline;
  EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
}

// At a terminal: "Connected to", `settings` and a failed `use` (which
// names the address) show it without the password.
TEST(AddressPassword, InteractiveMessagesHideIt) {
  TempDir dir;
  AvaticaServer server(AvaticaServerOptions{}, dir.path() + "/db.sqlite");
  const std::string address = "jdbc:kestrom:tsdb:url=" + server.url() + "?password=QpSecret9";
  const std::string shown = "jdbc:kestrom:tsdb:url=" + server.url() + "?password=";
  RunOptions options{.env = {{"HOME", dir.path()}}, .timeout_seconds = 30};
  options.chunk_ready = [&](size_t index, const std::string& screen) {
    if (index == 0) return screen.find("Kestrom:default> ") != std::string::npos;
    // From here every new connection is refused, so `use` cannot reconnect.
    if (index == 1) server.Inject("OpenConnectionRequest", ScriptedFault::kErrorResponse, 100);
    if (index == 2) return screen.find("Failed to connect to ") != std::string::npos;
    return true;
  };
  PtyRun run = RunCliPty({"-url", address, "-fast"}, {"settings\n", "use other\n", "exit\n"}, options, 200);
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_EQ(run.screen.find(kSecret), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("Connected to " + shown + "\r\n"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("Failed to connect to " + shown + "\r\n"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("?password="), run.screen.rfind("?password=")) << run.screen;  // settings too
  std::ifstream history(dir.path() + "/.kestrom_cli_history");
  const std::string saved(std::istreambuf_iterator<char>(history), {});
  EXPECT_EQ(saved.find(kSecret), std::string::npos) << saved;
}

}  // namespace
}  // namespace kestrom::testing
