// What the tests of the HBase road through the built binary share: the
// private ZooKeeper, a fake cluster publishing under /hbase with table t1
// of two regions, and ways to run the binary and read the fake's log.
#ifndef KESTROM_TESTS_HBASE_HBASE_ROAD_FIXTURE_H_
#define KESTROM_TESTS_HBASE_HBASE_ROAD_FIXTURE_H_

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "peers/hbase/fake_hbase.h"
#include "peers/shared_zookeeper.h"
#include "support/run_binary.h"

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
    // Two regions: ["", "s") on one server, ["s", "") on the other.
    fake_->AddTable("t1", {"cf", "cf2"}, {"s"});
    fake_->PutCell("t1", "r1", "cf", "a", 100, "v1");
    fake_->PutCell("t1", "r1", "cf", "a", 300, "v3");
    fake_->PutCell("t1", "r1", "cf", "b", 100, "b1");
    fake_->PutCell("t1", "r2", "cf", "a", 100, "r2a");
    fake_->PutCell("t1", "x1", "cf", "a", 100, "x1a");
    fake_->PutCell("t1", "z9", "cf2", "q", 100, "z9q");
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

  // Each command fails with exit code `code`, writing nothing to standard
  // output and exactly `err` to standard error.
  struct Refusal {
    std::string command, err;
  };
  void ExpectRefusals(std::span<const Refusal> refusals, int code = 1) {
    for (const Refusal& c : refusals) {
      RunResult r = Exec(c.command);
      EXPECT_EQ(r.exit_code, code) << c.command;
      EXPECT_EQ(r.out, "") << c.command;
      EXPECT_EQ(r.err, c.err) << c.command;
    }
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
