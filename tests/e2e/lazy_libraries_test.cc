// End-to-end checks that the HTTP, Kerberos and MariaDB client libraries
// are loaded only when a connection needs them, and that a missing one is
// an ordinary connection failure.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

TEST(LazyLibraries, NoneIsMappedAtStart) {
  // The dynamic loader lists what it maps at start, and exits.
  RunResult r = RunCli({"-version"}, RunOptions{.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_NE(r.out.find("libc.so.6"), std::string::npos) << r.out;
  for (const char* lib :
       {"libcurl", "libgssapi_krb5", "libkrb5", "libgnutls", "libmariadb", "libssl", "libcrypto", "libz.so"}) {
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in:\n" << r.out;
  }
}

TEST(LazyLibraries, UnloadableLibcurlIsAConnectionFailure) {
  TempDir dir;
  // Found first on the search path, and not a library.
  { std::ofstream(dir.path() + "/libcurl.so.4") << "not a library"; }
  RunResult r = RunCli({"-url", "jdbc:kestrom:tsdb:url=http://127.0.0.1:1", "-execute", "select 1"},
                       RunOptions{.env = {{"LD_LIBRARY_PATH", dir.path()}}});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ERR: Failed to connect to jdbc:kestrom:tsdb:url=http://127.0.0.1:1 "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("error executing http request: Post \"http://127.0.0.1:1/api/v2/avatica\": cannot load "
                       "libcurl.so.4: " + dir.path() + "/libcurl.so.4: "),
            std::string::npos)
      << r.err;
}

TEST(LazyLibraries, UnloadableLibmariadbIsAConnectionFailure) {
  TempDir dir;
  // Found first on the search path, and not a library.
  { std::ofstream(dir.path() + "/libmariadb.so.3") << "not a library"; }
  const std::string cause = "cannot load libmariadb.so.3: " + dir.path() + "/libmariadb.so.3: ";
  // The start-up check of the connection, and the first statement when
  // that check is skipped.
  RunResult checked = RunCli({"-url", "127.0.0.1:1", "-username", "u", "-execute", "select 1"},
                             RunOptions{.env = {{"LD_LIBRARY_PATH", dir.path()}, {"KESTROM_PASSWORD", "pw"}}});
  EXPECT_EQ(checked.signal, 0);
  EXPECT_EQ(checked.exit_code, 1) << checked.err;
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(checked.err.rfind("ERR: Failed to connect to 127.0.0.1:1 connection check failed: ", 0), 0u)
      << checked.err;
  EXPECT_NE(checked.err.find(cause), std::string::npos) << checked.err;

  RunResult skipped =
      RunCli({"-url", "127.0.0.1:1", "-username", "u", "-skipCheckConnect", "-execute", "select 1"},
             RunOptions{.env = {{"LD_LIBRARY_PATH", dir.path()}, {"KESTROM_PASSWORD", "pw"}}});
  EXPECT_EQ(skipped.signal, 0);
  EXPECT_EQ(skipped.exit_code, 1) << skipped.err;
  EXPECT_EQ(skipped.out, "");
  EXPECT_NE(skipped.err.find(cause), std::string::npos) << skipped.err;
}

}  // namespace
}  // namespace kestrom::testing
