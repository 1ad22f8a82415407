// Start-up with an injected build identity and streams: what the built
// binary cannot show without rebuilding it.
#include "main/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "main/last_resort.h"

namespace kestrom::startup {
namespace {

// Holds what one start-up wrote to each stream, for checking after Start returns; -1 marks a run
// not yet made.
struct Run {
  StringWriter out, err;
  int code = -1;
};

std::unique_ptr<Run> Start(BuildInfo build, std::vector<std::string> args) {
  // Allocated on the heap so that the writers io.streams points at stay where they are once the
  // Run is returned.
  auto r = std::make_unique<Run>();
  StartupIO io;
  io.streams = ProcessStreams{&r->out, &r->err};
  io.stdin_fd = -1;  // never read in these cases
  // Every environment lookup yields an empty string, so variables on the test host cannot change
  // the outcome.
  io.getenv = [](const std::string&) { return std::string(); };
  r->code = startup::Start(build, args, io);
  return r;
}

TEST(StartupBuild, VersionAndEdition) {
  struct Case {
    BuildInfo build;
    std::vector<std::string> args;
    std::string out, err;
  };
  // Only the exact lower-case edition "internal" adds the suffix. With -format jsonl the version
  // line goes to err instead of out, and an empty version prints as unknown.
  const Case cases[] = {
      {{"2.4.0", ""}, {"-version"}, "kestrom-cli version: 2.4.0\n", ""},
      {{"2.4.0", "internal"}, {"-version"}, "kestrom-cli version: 2.4.0 (INTERNAL USE VERSION)\n", ""},
      {{"2.4.0", "Internal"}, {"-version"}, "kestrom-cli version: 2.4.0\n", ""},
      {{"", "internal"}, {"-version", "-format", "jsonl"}, "", "kestrom-cli version: unknown (INTERNAL USE VERSION)\n"},
  };
  for (const Case& c : cases) {
    auto r = Start(c.build, c.args);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->out.str(), c.out);
    EXPECT_EQ(r->err.str(), c.err);
  }
}

TEST(StartupBuild, DeclarationsCarryTheVersionWithoutSuffix) {
  auto r = Start({"2.4.0", "internal"}, {"-capabilities"});
  EXPECT_EQ(r->code, 0);
  // rfind at 0 checks that the JSON starts with these fields, and that the version in it has no
  // suffix.
  EXPECT_EQ(r->out.str().rfind("{\"capabilities_version\":1,\"version\":\"2.4.0\",\"engines\"", 0), 0u);
}

TEST(LastResort, EscapingExceptionGivesNine) {
  StringWriter err;
  // RunGuarded catches the exception, writes its message after a fixed prefix, ends with a blank
  // line and returns 9.
  int code = RunGuarded([]() -> int { throw std::out_of_range("vector index 7 out of range"); }, err);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(err.str().rfind("kestrom-cli: internal error (panic): vector index 7 out of range\n", 0), 0u);
  EXPECT_TRUE(err.str().ends_with("\n\n"));
}

TEST(LastResortDeathTest, TerminateGivesNine) {
  // EXPECT_EXIT runs the block in a child process, because std::terminate ends the process; the
  // installed handler must print the prefix and exit with 9.
  EXPECT_EXIT(
      {
        InstallTerminateHandler();
        std::terminate();
      },
      ::testing::ExitedWithCode(9), "kestrom-cli: internal error \\(panic\\): ");
}

}  // namespace
}  // namespace kestrom::startup
