// The HBase road through the built binary while the cluster does what
// clusters do: hbase:meta being opened and the master znode gone during a
// failover (waited out), a procedure that does not finish (bounded by the
// command's time-out), and a znode the protobuf library cannot parse (its
// log stays out of the output).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "hbase_road_fixture.h"

namespace kestrom::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kMetaOpening = 2, kMetaOpen = 3;

struct TimedRun {
  RunResult result;
  Clock::duration took{};
};

// Runs `run` on a thread of its own, timing it.
std::thread Timed(TimedRun& out, std::function<RunResult()> run) {
  return std::thread([&out, run = std::move(run)] {
    const auto start = Clock::now();
    out.result = run();
    out.took = Clock::now() - start;
  });
}

TEST_F(HBaseRoadTest, RoutineClusterEventsAreWaitedOut) {
  // Both at once, for 1.5 s: hbase:meta OPENING and no master znode. The
  // get needs only meta, the list only the master.
  fake_->SetMetaState(kMetaOpening);
  fake_->HideMaster(true);
  const auto start = Clock::now();
  TimedRun get, list;
  std::thread a = Timed(get, [&] { return Exec("get 't1','r2'", {"-skipCheckConnect", "-format", "csv"}); });
  std::thread b = Timed(list, [&] { return Exec("list", {"-format", "csv"}); });
  std::this_thread::sleep_until(start + 1500ms);
  fake_->SetMetaState(kMetaOpen);
  fake_->HideMaster(false);
  a.join();
  b.join();

  EXPECT_EQ(get.result.exit_code, 0) << get.result.err;
  EXPECT_EQ(Timeless(get.result.out),
            "row_key,column_family,qualifier,timestamp,value\nr2,cf,a,100,r2a\n1 row(s) in T seconds\n");
  EXPECT_EQ(list.result.exit_code, 0) << list.result.err;
  EXPECT_EQ(list.result.out, "TABLE\nt1\n");
  for (const TimedRun* run : {&get, &list}) {
    EXPECT_EQ(run->result.err, "");
    EXPECT_GE(run->took, 1400ms);  // they did wait for the cluster
  }
}

TEST_F(HBaseRoadTest, ClusterThatStaysInTransitionEndsWithTheTimeOut) {
  fake_->SetMetaState(kMetaOpening);
  RunResult r = Exec("get 't1','r2'", {"-skipCheckConnect", "-connectTimeout", "500ms"});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_TRUE(r.err.starts_with("ERR: hbase: hbase:meta is in transition (OPENING); still so after ")) << r.err;
  fake_->SetMetaState(kMetaOpen);
}

TEST_F(HBaseRoadTest, StuckProcedureEndsWithTheCommandsTimeOut) {
  fake_->SetProcedureRunningPolls(1 << 30);
  TimedRun disable, create_ns;
  std::thread a = Timed(disable, [&] { return Exec("disable 't1'", {"-connectTimeout", "500ms"}); });
  std::thread b = Timed(create_ns, [&] {
    return Exec("create_namespace 'nsx'", {"-connectTimeout", "500ms", "-format", "json"});
  });
  a.join();
  b.join();

  EXPECT_EQ(disable.result.exit_code, 5) << disable.result.err;
  EXPECT_EQ(disable.result.out, "");
  EXPECT_TRUE(RE2::FullMatch(disable.result.err,
                             R"(ERR: disable: procedure \d+ \(DisableTable of t1\) did not finish within 500ms; )"
                             R"(the operation may still complete on the server\n)"))
      << disable.result.err;

  EXPECT_EQ(create_ns.result.exit_code, 5) << create_ns.result.err;
  const nlohmann::json record = nlohmann::json::parse(create_ns.result.err);
  EXPECT_EQ(record.at("exit_code"), 5);
  EXPECT_TRUE(RE2::FullMatch(record.at("message").get<std::string>(),
                             R"(create_namespace: procedure \d+ \(CreateNamespace nsx\) did not finish within 500ms; )"
                             R"(the operation may still complete on the server)"))
      << create_ns.result.err;
  for (const TimedRun* run : {&disable, &create_ns}) EXPECT_LT(run->took, 10s);
}

TEST_F(HBaseRoadTest, ProtobufLogStaysOutOfTheOutput) {
  // A master znode whose message lacks its required field.
  fake_->SetZnode("master", std::string("\xff\0\0\0\0PBUF", 9));
  RunResult r = Exec("list", {"-format", "json"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("libprotobuf"), std::string::npos) << r.err;
  // One error record, nothing else.
  ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  const nlohmann::json record = nlohmann::json::parse(r.err);
  EXPECT_NE(record.at("message").get<std::string>().find("does not hold a hbase.pb.Master message"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kestrom::testing
