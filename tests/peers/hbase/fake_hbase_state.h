// Internal pieces of the fake HBase cluster shared by its files: the data
// model, the state behind FakeHBase, and the handlers of one call.
// Everything here is used under State::mu unless said otherwise.
#ifndef KESTROM_TESTS_PEERS_HBASE_FAKE_HBASE_STATE_H_
#define KESTROM_TESTS_PEERS_HBASE_FAKE_HBASE_STATE_H_

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <zookeeper/zookeeper.h>

#include "hbase/client.pb.h"
#include "hbase/filter.pb.h"
#include "peers/hbase/fake_hbase.h"

namespace kestrom::testing {
namespace pb = ::hbase::pb;

namespace fake {

constexpr uint64_t kStartCode = 1700000000000;
constexpr int kMaster = -1;

using Versions = std::map<uint64_t, std::string, std::greater<>>;
using Row = std::map<std::string, std::map<std::string, Versions>>;  // family -> qualifier -> versions

struct Region {
  std::string start, end;
  uint64_t id = 0;
  std::string name;
  int server = 0;
};

struct Table {
  std::vector<std::string> families;
  bool enabled = true;
  std::vector<Region> regions;  // by start key
  std::map<std::string, Row> rows;
};

struct ScannerState {
  int server = 0;
  std::vector<pb::Result> results;
  size_t pos = 0;
  bool last_region = false;  // the scan's stop row lies in this region
  uint64_t seq = 0;
};

struct Failure {
  std::string class_name;
  bool do_not_retry = false;
  int count = 0;
  int after = 0;  // calls answered as usual first
};

struct Procedure {
  int polls = 0;
  std::optional<std::pair<std::string, std::string>> failure;
};

struct Fault {
  std::string class_name, message;
  bool do_not_retry = true;
};


uint64_t NowMs();
// Meta row order: table part (to the first comma), start key (to the last
// comma), then the rest, each compared bytewise.
bool MetaLess(const std::string& a, const std::string& b);
std::string HexName(const std::string& text);
pb::TableName SplitName(const std::string& table);
std::string JoinName(const pb::TableName& t);

}  // namespace fake

struct FakeHBase::State {
  using Region = fake::Region;
  using Table = fake::Table;
  using ScannerState = fake::ScannerState;
  using Failure = fake::Failure;
  using Procedure = fake::Procedure;
  using Fault = fake::Fault;
  using Row = fake::Row;
  using Versions = fake::Versions;
  std::string quorum, parent;
  zhandle_t* zh = nullptr;

  struct Listener {
    int fd = -1;
    int port = 0;
    std::thread thread;
  };
  Listener listeners[3];  // master, rs0, rs1

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, Table> tables;
  std::map<uint64_t, ScannerState> scanners;
  uint64_t next_scanner = 1000;
  std::map<uint64_t, Procedure> procs;
  uint64_t next_proc = 1;
  uint64_t next_region_id = fake::kStartCode;
  std::map<std::string, Failure> failures;
  std::map<std::string, Fault> proc_failures;
  std::vector<FakeCall> log;
  int running_polls = 1;  // RUNNING answers before a procedure finishes
  // Schemas given at create or alter time; a table without one (or whose
  // families changed behind it) is described from its family names.
  std::map<std::string, pb::TableSchema> schemas;
  std::vector<pb::NamespaceDescriptor> namespaces;  // "default", "hbase" added at start
  bool stall = false;
  std::chrono::milliseconds scan_delay{0};
  // A region to move once the next call of a method has been answered:
  // method, table, start key.
  std::optional<std::array<std::string, 3>> move_after;
  // The time spent answering Scan calls (bench/): under stats_mu, apart
  // from mu so that noting it never waits for the data.
  mutable std::mutex stats_mu;
  FakeHBase::ServeStats scan_stats;
  void NoteScanServed(std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point sent) {
    std::lock_guard lock(stats_mu);
    if (scan_stats.calls == 0 || received < scan_stats.first) scan_stats.first = received;
    if (scan_stats.calls == 0 || sent > scan_stats.last) scan_stats.last = sent;
    scan_stats.busy += sent - received;
    ++scan_stats.calls;
  }
  // The family attributes of each CreateTable, as sent.
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> created_families;

  std::mutex conn_mu;
  std::vector<int> conn_fds;
  std::vector<std::thread> conn_threads;

  int Port(int server) const { return listeners[server + 1].port; }

  // ---- Data model, under mu --------------------------------------------

  void AddTableLocked(const std::string& name, const std::vector<std::string>& families,
                      std::vector<std::string> splits) {
    Table t;
    t.families = families;
    std::sort(splits.begin(), splits.end());
    std::vector<std::string> starts = {""};
    for (const auto& s : splits) {
      if (!s.empty()) starts.push_back(s);
    }
    uint64_t id = next_region_id++;
    for (size_t i = 0; i < starts.size(); ++i) {
      Region r;
      r.start = starts[i];
      r.end = i + 1 < starts.size() ? starts[i + 1] : "";
      r.id = id;
      std::string base = fmt::format("{},{},{}", name, r.start, id);
      r.name = base + "." + fake::HexName(base) + ".";
      r.server = static_cast<int>(i % 2);
      t.regions.push_back(r);
    }
    tables[name] = std::move(t);
  }

  // The meta row of every region, in meta order.
  std::vector<std::pair<std::string, pb::Result>> MetaRows() const {
    std::vector<std::pair<std::string, pb::Result>> rows;
    for (const auto& [name, t] : tables) {
      for (const Region& r : t.regions) {
        pb::RegionInfo info;
        info.set_region_id(r.id);
        *info.mutable_table_name() = fake::SplitName(name);
        info.set_start_key(r.start);
        info.set_end_key(r.end);
        pb::Result res;
        auto add = [&](const std::string& q, const std::string& v) {
          auto* c = res.add_cell();
          c->set_row(r.name);
          c->set_family("info");
          c->set_qualifier(q);
          c->set_timestamp(fake::kStartCode);
          c->set_cell_type(pb::PUT);
          c->set_value(v);
        };
        add("regioninfo", "PBUF" + info.SerializeAsString());
        add("server", fmt::format("127.0.0.1:{}", Port(r.server)));
        add("state", "OPEN");
        rows.emplace_back(r.name, std::move(res));
      }
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return fake::MetaLess(a.first, b.first); });
    return rows;
  }

  // The table and region of a region name, or nullptr.
  std::pair<Table*, Region*> FindRegion(const std::string& region_name) {
    for (auto& [name, t] : tables) {
      for (Region& r : t.regions) {
        if (r.name == region_name) return {&t, &r};
      }
    }
    return {nullptr, nullptr};
  }

  struct ReadSpec {
    std::vector<pb::Column> columns;
    uint32_t max_versions = 1;
    std::optional<pb::Filter> filter;
  };

  static bool Wanted(const ReadSpec& spec, const std::string& family, const std::string& qualifier) {
    if (spec.columns.empty()) return true;
    for (const auto& c : spec.columns) {
      if (c.family() != family) continue;
      if (c.qualifier_size() == 0) return true;
      for (const auto& q : c.qualifier()) {
        if (q == qualifier) return true;
      }
    }
    return false;
  }

  // The filters of a request, a FilterList (MUST_PASS_ALL) taken apart.
  static std::vector<pb::Filter> FlatFilters(const std::optional<pb::Filter>& filter) {
    std::vector<pb::Filter> out;
    if (!filter) return out;
    if (filter->name() != "org.apache.hadoop.hbase.filter.FilterList") {
      out.push_back(*filter);
      return out;
    }
    pb::FilterList list;
    list.ParseFromString(filter->serialized_filter());
    for (const auto& f : list.filters()) {
      for (auto& inner : FlatFilters(f)) out.push_back(std::move(inner));
    }
    return out;
  }

  // One row as a Result, after columns, versions and filters; nullopt when
  // nothing is left.
  static std::optional<pb::Result> ReadRow(const std::string& key, const Row& row, const ReadSpec& spec) {
    std::string column_prefix;
    bool key_only = false, first_key_only = false;
    for (const pb::Filter& filter : FlatFilters(spec.filter)) {
      const std::string& n = filter.name();
      if (n == "org.apache.hadoop.hbase.filter.PrefixFilter") {
        pb::PrefixFilter f;
        f.ParseFromString(filter.serialized_filter());
        if (!key.starts_with(f.prefix())) return std::nullopt;
      } else if (n == "org.apache.hadoop.hbase.filter.KeyOnlyFilter") {
        key_only = true;
      } else if (n == "org.apache.hadoop.hbase.filter.ColumnPrefixFilter") {
        pb::ColumnPrefixFilter f;
        f.ParseFromString(filter.serialized_filter());
        column_prefix = f.prefix();
      } else if (n == "org.apache.hadoop.hbase.filter.FirstKeyOnlyFilter") {
        first_key_only = true;
      }
    }
    pb::Result res;
    for (const auto& [family, quals] : row) {
      for (const auto& [qualifier, versions] : quals) {
        if (!Wanted(spec, family, qualifier) || !qualifier.starts_with(column_prefix)) continue;
        uint32_t n = 0;
        for (const auto& [ts, value] : versions) {
          if (n++ >= spec.max_versions) break;
          if (first_key_only && res.cell_size() > 0) break;
          auto* c = res.add_cell();
          c->set_row(key);
          c->set_family(family);
          c->set_qualifier(qualifier);
          c->set_timestamp(ts);
          c->set_cell_type(pb::PUT);
          c->set_value(key_only ? "" : value);
        }
      }
    }
    if (res.cell_size() == 0) return std::nullopt;
    return res;
  }
};


namespace fake {

using State = FakeHBase::State;

// The answer to one call: a response message or an exception.
struct Answer {
  std::string body;  // serialized response message
  std::optional<Fault> fault;
};
Answer Exception(std::string cls, std::string msg, bool dnr = true);

Answer ServeScan(State& s, int server, const pb::ScanRequest& req);
Answer ServeGet(State& s, int server, const pb::GetRequest& req);
Answer ServeMutate(State& s, int server, const pb::MutateRequest& req);
Answer ServeMaster(State& s, const std::string& method, const std::string& body);
// Schema, truncate and namespace calls of the master (fake_hbase_schema.cc);
// nullopt for any other method.
std::optional<Answer> ServeMasterSchema(State& s, const std::string& method, const std::string& body);
// A procedure, finished with `failure` when one is given or was asked for
// with FailProcedure.
Answer StartProcedure(State& s, const std::string& method, std::optional<std::pair<std::string, std::string>> failure);

}  // namespace fake
}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_HBASE_FAKE_HBASE_STATE_H_
