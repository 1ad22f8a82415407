// What the HBase command tests share: a ZooKeeper of their own for the
// binary (so that the fake cluster may publish under the default /hbase),
// and a shell for the commands that records what they print.
#ifndef KESTROM_TESTS_HBASE_HBASE_COMMAND_FIXTURE_H_
#define KESTROM_TESTS_HBASE_HBASE_COMMAND_FIXTURE_H_

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "base/writer.h"
#include "cli/hbase/hbase_commands.h"
#include "hbase/admin.h"
#include "hbase/client.h"
#include "peers/hbase/fake_hbase.h"
#include "peers/shared_zookeeper.h"

namespace kestrom::testing {

// One ZooKeeper for the command tests of the binary, stopped at exit.
inline ZooKeeperServer* CommandTestZk(std::string* error) { return SharedZooKeeper<1>(error); }

// An HBaseShell over real clients that keeps every printed result and
// summary line.
class RecordingShell final : public cli::HBaseShell {
 public:
  const cli::Config& settings() const override { return config; }
  hbase::Client* dataClient() override { return client.get(); }
  hbase::AdminClient* adminClient() override { return admin.get(); }
  Status FormatQueryResult(cli::QueryResult& result) override {
    printed.push_back(result);
    return {};
  }
  Writer& infoWriter() override { return info; }
  Writer& errorWriter() override { return info; }
  void emitHBaseRowsSummary(int64_t n) override { summaries.push_back(fmt::format("{} row(s)", n)); }
  void emitHBaseAffectedSummary() override { summaries.push_back("0 rows affected"); }

  cli::Config config;
  std::unique_ptr<hbase::Client> client;
  std::unique_ptr<hbase::AdminClient> admin;
  std::vector<cli::QueryResult> printed;
  std::vector<std::string> summaries;
  StringWriter info;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_HBASE_HBASE_COMMAND_FIXTURE_H_
