// The HBase peer of bench/hbase.sh: a private ZooKeeper and the fake HBase
// cluster of the tests, with one table "bench" of two regions holding
// ROWS rows of CELLS cells each (argv[1], argv[2]). Prints "ready <zk port>"
// once it serves, then answers lines on standard input:
//   reset  -> forgets the Scan timings; prints "ok"
//   stats  -> "<calls> <busy ms> <window ms>": the Scan calls answered since
//             the reset, the time spent answering them, and the time from
//             the first request to the last answer
//   quit   -> stops (as does the end of input)
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "peers/hbase/fake_hbase.h"
#include "peers/zookeeper_server.h"

using kestrom::testing::FakeHBase;
using kestrom::testing::ZooKeeperServer;

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int cells = argc > 2 ? std::atoi(argv[2]) : 5;
  auto zk = ZooKeeperServer::Start();
  if (!zk) {
    std::cerr << "zookeeper: " << zk.error().Text() << "\n";
    return 1;
  }
  std::string error;
  auto fake = FakeHBase::Start((*zk)->quorum(), "/hbase", &error);
  if (!fake) {
    std::cerr << "fake hbase: " << error << "\n";
    return 1;
  }
  fake->AddTable("bench", {"cf"}, {fmt::format("row{:08}", rows / 2)});
  for (int r = 0; r < rows; ++r) {
    const std::string key = fmt::format("row{:08}", r);
    for (int c = 0; c < cells; ++c) {
      fake->PutCell("bench", key, "cf", fmt::format("q{}", c), 1700000000000ULL + r,
                    fmt::format("value {} of row {}", c, r));
    }
  }
  std::cout << "ready " << (*zk)->port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "reset") {
      fake->ResetServeStats();
      std::cout << "ok" << std::endl;
    } else if (line == "stats") {
      const FakeHBase::ServeStats st = fake->ScanServeStats();
      using ms = std::chrono::duration<double, std::milli>;
      std::cout << fmt::format("{} {:.1f} {:.1f}", st.calls, ms(st.busy).count(),
                               st.calls == 0 ? 0.0 : ms(st.last - st.first).count())
                << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}
