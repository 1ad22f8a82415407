// What the tests of the HBase road through the built binary share: the
// private ZooKeeper, a fake cluster publishing under /hbase with table t1
// of two regions, and ways to run the binary and read the fake's log.
#ifndef KESTROM_TESTS_HBASE_HBASE_ROAD_FIXTURE_H_
#define KESTROM_TESTS_HBASE_HBASE_ROAD_FIXTURE_H_

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "peers/hbase/fake_hbase.h"
#include "peers/shared_zookeeper.h"
#include "support/run_binary.h"
#include "two_region_table.h"

namespace kestrom::testing {

// The binary always looks for its cluster under /hbase, so each test's
// fake cluster publishes there anew (the client tests use other parents).
inline ZooKeeperServer* RoadZk(std::string* error) { return SharedZooKeeper(error); }

// The elapsed time of the summaries, which differs from run to run.
inline std::string Timeless(std::string text) {
  static const RE2 kElapsed(R"( in \d+\.\d{4} seconds)");
  RE2::GlobalReplace(&text, kElapsed, " in T seconds");
  return text;
}

class HBaseRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    zk_ = RoadZk(&error);
    ASSERT_NE(zk_, nullptr) << error;
    fake_ = FakeHBase::Start(zk_->quorum(), "/hbase", &error);
    ASSERT_NE(fake_, nullptr) << error;
    SeedTwoRegionTable(*fake_);
  }

  std::string Url() const { return fmt::format("hbase://127.0.0.1:{}", zk_->port()); }

  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"-url", Url(), "-username", "alice", "-connectTimeout", "5s"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // One command through -execute, with the given flags before it.
  RunResult Exec(const std::string& command, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = Args(flags);
    args.push_back("-execute");
    args.push_back(command);
    return RunCli(args);
  }

  // Several lines through standard input.
  RunResult Lines(const std::string& lines, const std::vector<std::string>& flags = {}) {
    return RunCli(Args(flags), RunOptions{.stdin_text = lines});
  }

  // What one run must give: its exit code, its standard output and its
  // standard error in full (elapsed times read as " in T seconds"), and a
  // part that its standard error holds. What is left unset goes unchecked.
  struct Want {
    int code = 0;
    std::optional<std::string> out{}, err{};
    std::optional<std::string> err_has{};
  };
  // Checks `r` against `want`; `what` (the command or the lines) names the
  // run in the failure messages.
  static void Check(const RunResult& r, const Want& want, const std::string& what) {
    EXPECT_EQ(r.exit_code, want.code) << what << "\n" << r.err;
    if (want.out) {
      EXPECT_EQ(Timeless(r.out), *want.out) << what;
    }
    if (want.err) {
      EXPECT_EQ(Timeless(r.err), *want.err) << what;
    }
    if (want.err_has) {
      EXPECT_NE(r.err.find(*want.err_has), std::string::npos) << what << "\n" << r.err;
    }
  }
  // Exec and Lines, checked against `want`; the result for further checks.
  RunResult ExpectExec(const std::string& command, const Want& want, const std::vector<std::string>& flags = {}) {
    RunResult r = Exec(command, flags);
    Check(r, want, command);
    return r;
  }
  RunResult ExpectLines(const std::string& lines, const Want& want, const std::vector<std::string>& flags = {}) {
    RunResult r = Lines(lines, flags);
    Check(r, want, lines);
    return r;
  }

  // Each command fails with exit code `code`, writing nothing to standard
  // output and exactly `err` to standard error.
  struct Refusal {
    std::string command, err;
  };
  void ExpectRefusals(std::span<const Refusal> refusals, int code = 1) {
    for (const Refusal& c : refusals) ExpectExec(c.command, {.code = code, .out = "", .err = c.err});
  }

  int Calls(const std::string& method) const {
    int n = 0;
    for (const FakeCall& c : fake_->Log()) n += c.method == method;
    return n;
  }

  ZooKeeperServer* zk_ = nullptr;
  std::unique_ptr<FakeHBase> fake_;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_HBASE_HBASE_ROAD_FIXTURE_H_
