#include "peers/hbase/fake_hbase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zookeeper/zookeeper.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "hbase/client.pb.h"
#include "hbase/filter.pb.h"
#include "hbase/master.pb.h"
#include "hbase/rpc.pb.h"
#include "hbase/zookeeper.pb.h"

namespace kestrom::testing {
namespace pb = ::hbase::pb;

namespace {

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
};

struct Procedure {
  int polls = 0;
  std::optional<std::pair<std::string, std::string>> failure;
};

struct Fault {
  std::string class_name, message;
  bool do_not_retry = true;
};

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

uint32_t GetBE32(const char* b) {
  auto u = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

bool ReadFull(int fd, char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::recv(fd, buf, len, 0);
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool ReadVarint(const std::string& in, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64 && pos < in.size(); shift += 7) {
    auto b = static_cast<uint8_t>(in[pos++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Meta row order: table part (to the first comma), start key (to the last
// comma), then the rest, each compared bytewise.
bool MetaLess(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& k) {
    size_t first = k.find(','), last = k.rfind(',');
    if (first == std::string::npos) return std::make_tuple(k, std::string(), std::string());
    return std::make_tuple(k.substr(0, first), k.substr(first + 1, last - first - 1), k.substr(last + 1));
  };
  return parts(a) < parts(b);
}

std::string HexName(const std::string& text) {
  size_t h1 = std::hash<std::string>{}(text), h2 = std::hash<std::string>{}(text + "#");
  return fmt::format("{:016x}{:016x}", h1, h2);
}

pb::TableName SplitName(const std::string& table) {
  pb::TableName t;
  size_t colon = table.find(':');
  t.set_namespace_(colon == std::string::npos ? "default" : table.substr(0, colon));
  t.set_qualifier(colon == std::string::npos ? table : table.substr(colon + 1));
  return t;
}

std::string JoinName(const pb::TableName& t) {
  if (t.namespace_() == "default" || t.namespace_().empty()) return t.qualifier();
  return t.namespace_() + ":" + t.qualifier();
}

}  // namespace

struct FakeHBase::State {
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
  uint64_t next_region_id = kStartCode;
  std::map<std::string, Failure> failures;
  std::map<std::string, Fault> proc_failures;
  std::vector<FakeCall> log;
  bool stall = false;
  std::chrono::milliseconds scan_delay{0};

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
      r.name = base + "." + HexName(base) + ".";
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
        *info.mutable_table_name() = SplitName(name);
        info.set_start_key(r.start);
        info.set_end_key(r.end);
        pb::Result res;
        auto add = [&](const std::string& q, const std::string& v) {
          auto* c = res.add_cell();
          c->set_row(r.name);
          c->set_family("info");
          c->set_qualifier(q);
          c->set_timestamp(kStartCode);
          c->set_cell_type(pb::PUT);
          c->set_value(v);
        };
        add("regioninfo", "PBUF" + info.SerializeAsString());
        add("server", fmt::format("127.0.0.1:{}", Port(r.server)));
        add("state", "OPEN");
        rows.emplace_back(r.name, std::move(res));
      }
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return MetaLess(a.first, b.first); });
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

  // One row as a Result, after columns, versions and filter; nullopt when
  // nothing is left.
  static std::optional<pb::Result> ReadRow(const std::string& key, const Row& row, const ReadSpec& spec) {
    std::string prefix, column_prefix;
    bool key_only = false;
    if (spec.filter) {
      const std::string& n = spec.filter->name();
      if (n == "org.apache.hadoop.hbase.filter.PrefixFilter") {
        pb::PrefixFilter f;
        f.ParseFromString(spec.filter->serialized_filter());
        prefix = f.prefix();
        if (!key.starts_with(prefix)) return std::nullopt;
      } else if (n == "org.apache.hadoop.hbase.filter.KeyOnlyFilter") {
        key_only = true;
      } else if (n == "org.apache.hadoop.hbase.filter.ColumnPrefixFilter") {
        pb::ColumnPrefixFilter f;
        f.ParseFromString(spec.filter->serialized_filter());
        column_prefix = f.prefix();
      }
    }
    pb::Result res;
    for (const auto& [family, quals] : row) {
      for (const auto& [qualifier, versions] : quals) {
        if (!Wanted(spec, family, qualifier) || !qualifier.starts_with(column_prefix)) continue;
        uint32_t n = 0;
        for (const auto& [ts, value] : versions) {
          if (n++ >= spec.max_versions) break;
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

namespace {

using State = FakeHBase::State;

struct Answer {
  std::string body;  // serialized response message
  std::optional<Fault> fault;
};

Answer Exception(std::string cls, std::string msg, bool dnr = true) {
  Answer a;
  a.fault = Fault{std::move(cls), std::move(msg), dnr};
  return a;
}

Answer Ok(const google::protobuf::Message& m) { return Answer{m.SerializeAsString(), std::nullopt}; }

constexpr const char* kNotServing = "org.apache.hadoop.hbase.NotServingRegionException";

Answer ServeScan(State& s, int server, const pb::ScanRequest& req) {
  pb::ScanResponse resp;
  uint64_t id = 0;
  if (!req.has_scanner_id()) {
    // Open.
    const pb::Scan& scan = req.scan();
    State::ReadSpec spec;
    spec.columns.assign(scan.column().begin(), scan.column().end());
    spec.max_versions = scan.has_max_versions() ? scan.max_versions() : 1;
    if (scan.has_filter()) spec.filter = scan.filter();
    ScannerState st;
    st.server = server;
    if (req.region().value() == "hbase:meta,,1") {
      if (server != 0) return Exception(kNotServing, "hbase:meta is not on this server", false);
      auto rows = s.MetaRows();
      if (scan.reversed()) {
        // Rows at or before the start row, walking backwards.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
          if (!scan.has_start_row() || !MetaLess(scan.start_row(), it->first)) st.results.push_back(it->second);
        }
      } else {
        for (auto& [key, res] : rows) {
          if (MetaLess(key, scan.start_row())) continue;
          if (scan.has_stop_row() && !scan.stop_row().empty() && !MetaLess(key, scan.stop_row())) break;
          st.results.push_back(res);
        }
      }
      st.last_region = true;
    } else {
      auto [table, region] = s.FindRegion(req.region().value());
      if (table == nullptr || region->server != server) {
        return Exception(kNotServing, fmt::format("Region {} is not online on this server", req.region().value()),
                         false);
      }
      if (!table->enabled) return Exception("org.apache.hadoop.hbase.TableNotEnabledException", "table is disabled");
      const std::string& start = std::max(scan.start_row(), region->start);
      const bool include_start = !scan.has_include_start_row() || scan.include_start_row();
      for (auto it = table->rows.lower_bound(start); it != table->rows.end(); ++it) {
        const std::string& key = it->first;
        if (!region->end.empty() && key >= region->end) break;
        if (!scan.stop_row().empty() && key >= scan.stop_row()) break;
        if (!include_start && key == scan.start_row()) continue;
        if (auto r = State::ReadRow(key, it->second, spec)) st.results.push_back(std::move(*r));
      }
      st.last_region = region->end.empty() || (!scan.stop_row().empty() && scan.stop_row() <= region->end);
    }
    id = s.next_scanner++;
    s.scanners[id] = std::move(st);
    resp.set_scanner_id(id);
    resp.set_ttl(60000);
  } else {
    id = req.scanner_id();
    auto it = s.scanners.find(id);
    if (it == s.scanners.end() || it->second.server != server) {
      if (req.close_scanner()) return Ok(resp);
      return Exception("org.apache.hadoop.hbase.UnknownScannerException", fmt::format("Unknown scanner '{}'", id));
    }
    if (req.has_next_call_seq()) {
      if (req.next_call_seq() != it->second.seq) {
        return Exception("org.apache.hadoop.hbase.exceptions.OutOfOrderScannerNextException", "bad next_call_seq");
      }
      ++it->second.seq;
    }
    if (req.close_scanner()) {
      s.scanners.erase(it);
      return Ok(resp);
    }
  }
  ScannerState& st = s.scanners[id];
  uint32_t n = req.has_number_of_rows() ? req.number_of_rows() : (req.close_scanner() ? 0 : 1);
  for (uint32_t i = 0; i < n && st.pos < st.results.size(); ++i) *resp.add_results() = st.results[st.pos++];
  const bool exhausted = st.pos >= st.results.size();
  if (exhausted || req.close_scanner()) {
    const bool last = st.last_region;
    s.scanners.erase(id);
    resp.set_more_results_in_region(false);
    resp.set_more_results(!(exhausted && last));
  } else {
    resp.set_more_results_in_region(true);
    resp.set_more_results(true);
  }
  return Ok(resp);
}

Answer ServeGet(State& s, int server, const pb::GetRequest& req) {
  auto [table, region] = s.FindRegion(req.region().value());
  if (table == nullptr || region->server != server) {
    return Exception(kNotServing, fmt::format("Region {} is not online on this server", req.region().value()), false);
  }
  if (!table->enabled) return Exception("org.apache.hadoop.hbase.TableNotEnabledException", "table is disabled");
  const std::string& key = req.get().row();
  if (key < region->start || (!region->end.empty() && key >= region->end)) {
    return Exception("org.apache.hadoop.hbase.regionserver.WrongRegionException", "row out of range", false);
  }
  State::ReadSpec spec;
  spec.columns.assign(req.get().column().begin(), req.get().column().end());
  spec.max_versions = req.get().max_versions();
  if (req.get().has_filter()) spec.filter = req.get().filter();
  pb::GetResponse resp;
  resp.mutable_result();
  auto it = table->rows.find(key);
  if (it != table->rows.end()) {
    if (auto r = State::ReadRow(key, it->second, spec)) *resp.mutable_result() = std::move(*r);
  }
  return Ok(resp);
}

Answer ServeMutate(State& s, int server, const pb::MutateRequest& req) {
  using MP = pb::MutationProto;
  auto [table, region] = s.FindRegion(req.region().value());
  if (table == nullptr || region->server != server) {
    return Exception(kNotServing, fmt::format("Region {} is not online on this server", req.region().value()), false);
  }
  const MP& m = req.mutation();
  for (const auto& cv : m.column_value()) {
    if (std::find(table->families.begin(), table->families.end(), cv.family()) == table->families.end()) {
      return Exception("org.apache.hadoop.hbase.regionserver.NoSuchColumnFamilyException",
                       fmt::format("Column family {} does not exist", cv.family()));
    }
  }
  Row& row = table->rows[m.row()];
  const uint64_t now = NowMs();
  if (m.mutate_type() == MP::PUT) {
    for (const auto& cv : m.column_value()) {
      for (const auto& qv : cv.qualifier_value()) {
        uint64_t ts = qv.has_timestamp() ? qv.timestamp() : (m.has_timestamp() ? m.timestamp() : now);
        row[cv.family()][qv.qualifier()][ts] = qv.value();
      }
    }
  } else if (m.mutate_type() == MP::DELETE) {
    auto erase_upto = [](Versions& v, uint64_t t) {
      for (auto it = v.begin(); it != v.end();) it = it->first <= t ? v.erase(it) : std::next(it);
    };
    const uint64_t row_ts = m.has_timestamp() ? m.timestamp() : UINT64_MAX;
    if (m.column_value_size() == 0) {
      for (auto& [f, quals] : row) {
        for (auto& [q, v] : quals) erase_upto(v, row_ts);
      }
    }
    for (const auto& cv : m.column_value()) {
      auto& quals = row[cv.family()];
      for (const auto& qv : cv.qualifier_value()) {
        const uint64_t t = qv.has_timestamp() ? qv.timestamp() : row_ts;
        switch (qv.delete_type()) {
          case MP::DELETE_FAMILY:
            for (auto& [q, v] : quals) erase_upto(v, t);
            break;
          case MP::DELETE_FAMILY_VERSION:
            for (auto& [q, v] : quals) v.erase(t);
            break;
          case MP::DELETE_MULTIPLE_VERSIONS:
            erase_upto(quals[qv.qualifier()], t);
            break;
          case MP::DELETE_ONE_VERSION: {
            Versions& v = quals[qv.qualifier()];
            if (qv.has_timestamp()) {
              v.erase(qv.timestamp());
            } else if (!v.empty()) {
              v.erase(v.begin());
            }
            break;
          }
        }
      }
    }
    // Drop what became empty.
    for (auto f = row.begin(); f != row.end();) {
      for (auto q = f->second.begin(); q != f->second.end();) q = q->second.empty() ? f->second.erase(q) : std::next(q);
      f = f->second.empty() ? row.erase(f) : std::next(f);
    }
    if (row.empty()) table->rows.erase(m.row());
  } else {
    return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "unsupported mutation type");
  }
  pb::MutateResponse resp;
  resp.set_processed(true);
  return Ok(resp);
}

Answer StartProcedure(State& s, const std::string& method, std::optional<std::pair<std::string, std::string>> failure) {
  auto pf = s.proc_failures.find(method);
  if (pf != s.proc_failures.end()) {
    failure = std::pair{pf->second.class_name, pf->second.message};
    s.proc_failures.erase(pf);
  }
  uint64_t id = s.next_proc++;
  s.procs[id] = Procedure{0, failure};
  pb::CreateTableResponse resp;  // every DDL response is {1: proc_id}
  resp.set_proc_id(id);
  return Ok(resp);
}

Answer ServeMaster(State& s, const std::string& method, const std::string& body) {
  auto not_found = [](const std::string& t) {
    return std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableNotFoundException", t};
  };
  if (method == "IsMasterRunning") {
    pb::IsMasterRunningResponse r;
    r.set_is_master_running(true);
    return Ok(r);
  }
  if (method == "CreateTable") {
    pb::CreateTableRequest req;
    if (!req.ParseFromString(body)) return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
    std::string name = JoinName(req.table_schema().table_name());
    if (req.table_schema().column_families_size() == 0) {
      return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "Table should have at least one column family.");
    }
    if (s.tables.count(name)) {
      return StartProcedure(s, method, std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableExistsException", name});
    }
    std::vector<std::string> families;
    for (const auto& cf : req.table_schema().column_families()) families.push_back(cf.name());
    s.AddTableLocked(name, families, {req.split_keys().begin(), req.split_keys().end()});
    return StartProcedure(s, method, std::nullopt);
  }
  if (method == "EnableTable" || method == "DisableTable" || method == "DeleteTable") {
    pb::EnableTableRequest req;  // the three requests share field 1
    if (!req.ParseFromString(body)) return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
    std::string name = JoinName(req.table_name());
    auto it = s.tables.find(name);
    if (it == s.tables.end()) return StartProcedure(s, method, not_found(name));
    Table& t = it->second;
    if (method == "EnableTable") {
      if (t.enabled) return StartProcedure(s, method, std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableNotDisabledException", name});
      t.enabled = true;
    } else if (method == "DisableTable") {
      if (!t.enabled) return StartProcedure(s, method, std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableNotEnabledException", name});
      t.enabled = false;
    } else {
      if (t.enabled) return StartProcedure(s, method, std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableNotDisabledException", name});
      s.tables.erase(it);
    }
    return StartProcedure(s, method, std::nullopt);
  }
  if (method == "getProcedureResult") {
    pb::GetProcedureResultRequest req;
    if (!req.ParseFromString(body)) return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
    pb::GetProcedureResultResponse resp;
    auto it = s.procs.find(req.proc_id());
    if (it == s.procs.end()) {
      resp.set_state(pb::GetProcedureResultResponse::NOT_FOUND);
      return Ok(resp);
    }
    if (it->second.polls++ == 0) {
      resp.set_state(pb::GetProcedureResultResponse::RUNNING);
      return Ok(resp);
    }
    resp.set_state(pb::GetProcedureResultResponse::FINISHED);
    if (it->second.failure) {
      auto* g = resp.mutable_exception()->mutable_generic_exception();
      g->set_class_name(it->second.failure->first);
      g->set_message(it->second.failure->second);
    }
    s.procs.erase(it);
    return Ok(resp);
  }
  if (method == "GetTableNames") {
    pb::GetTableNamesRequest req;
    if (!req.ParseFromString(body)) return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
    std::regex re;
    try {
      re = std::regex(req.has_regex() ? req.regex() : ".*");
    } catch (const std::regex_error&) {
      return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad pattern");
    }
    pb::GetTableNamesResponse resp;
    for (const auto& [name, t] : s.tables) {
      if (std::regex_match(name, re)) *resp.add_table_names() = SplitName(name);
    }
    return Ok(resp);
  }
  if (method == "GetTableState") {
    pb::GetTableStateRequest req;
    if (!req.ParseFromString(body)) return Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
    auto it = s.tables.find(JoinName(req.table_name()));
    if (it == s.tables.end()) return Exception("org.apache.hadoop.hbase.TableNotFoundException", JoinName(req.table_name()));
    pb::GetTableStateResponse resp;
    resp.mutable_table_state()->set_state(it->second.enabled ? pb::TableState::ENABLED : pb::TableState::DISABLED);
    return Ok(resp);
  }
  if (method == "ListNamespaceDescriptors") {
    pb::ListNamespaceDescriptorsResponse resp;
    resp.add_namespacedescriptor()->set_name("default");
    resp.add_namespacedescriptor()->set_name("hbase");
    return Ok(resp);
  }
  return Exception("org.apache.hadoop.hbase.DoNotRetryIOException",
                   fmt::format("java.lang.UnsupportedOperationException: no method {}", method));
}

}  // namespace

namespace {

void ServeConnection(State& s, int server, int fd) {
  char preamble[6];
  if (!ReadFull(fd, preamble, 6)) return;
  std::mutex write_mu;
  std::vector<std::thread> calls;
  auto send_frame = [&](const pb::ResponseHeader& h, const std::string* body) {
    std::lock_guard wlock(write_mu);
    std::string payload;
    std::string hb = h.SerializeAsString();
    PutVarint(payload, hb.size());
    payload += hb;
    if (body != nullptr) {
      PutVarint(payload, body->size());
      payload += *body;
    }
    std::string frame;
    PutBE32(frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    return WriteAll(fd, frame);
  };
  if (std::memcmp(preamble, "HBas", 4) != 0 || preamble[4] != 0 || preamble[5] != 0x50) {
    pb::ResponseHeader h;
    h.set_call_id(0xffffffffu);
    h.mutable_exception()->set_exception_class_name("org.apache.hadoop.hbase.ipc.FatalConnectionException");
    send_frame(h, nullptr);
    return;
  }
  char len_bytes[4];
  if (!ReadFull(fd, len_bytes, 4)) return;
  uint32_t hlen = GetBE32(len_bytes);
  if (hlen > (1u << 20)) return;
  std::string hbytes(hlen, '\0');
  if (!ReadFull(fd, hbytes.data(), hlen)) return;
  pb::ConnectionHeader conn_header;
  if (!conn_header.ParseFromString(hbytes)) return;
  const std::string service = conn_header.service_name();
  if ((server == kMaster && service != "MasterService") || (server != kMaster && service != "ClientService")) {
    pb::ResponseHeader h;
    h.set_call_id(0xffffffffu);
    h.mutable_exception()->set_exception_class_name("org.apache.hadoop.hbase.ipc.UnknownServiceException");
    send_frame(h, nullptr);
    return;
  }
  // Each call runs on its own thread, as on a real server, so a slow call
  // does not hold up the others on the same connection.
  auto handle = [&s, server, service, &conn_header, &send_frame](pb::RequestHeader rh, std::string body) {
    const std::string method = rh.method_name();
    FakeCall call{server, service, conn_header.user_info().effective_user(), method, "", "", false,
                  conn_header.has_version_info()};
    Answer answer;
    {
      std::unique_lock lock(s.mu);
      if (server == kMaster && s.stall) {
        s.log.push_back(call);
        s.cv.wait(lock, [&] { return s.stopping || !s.stall; });
        if (s.stopping) return;
        s.log.pop_back();
      }
      if (method == "Scan" && server != kMaster && s.scan_delay.count() > 0) {
        pb::ScanRequest peek;
        peek.ParseFromString(body);
        if (peek.has_scanner_id() && !peek.close_scanner()) {
          auto delay = s.scan_delay;
          s.cv.wait_for(lock, delay, [&] { return s.stopping; });
          if (s.stopping) return;
        }
      }
      if (server != kMaster) {
        if (method == "Get") {
          pb::GetRequest r;
          r.ParseFromString(body);
          call.region = r.region().value();
          call.row = r.get().row();
        } else if (method == "Mutate") {
          pb::MutateRequest r;
          r.ParseFromString(body);
          call.region = r.region().value();
          call.row = r.mutation().row();
        } else if (method == "Scan") {
          pb::ScanRequest r;
          r.ParseFromString(body);
          call.region = r.region().value();
          call.row = r.scan().start_row();
          call.close_scanner = r.close_scanner();
        }
      }
      s.log.push_back(call);
      auto f = s.failures.find(method);
      if (f != s.failures.end() && f->second.count > 0) {
        if (--f->second.count == 0) {
          answer = Exception(f->second.class_name, "injected failure", f->second.do_not_retry);
          s.failures.erase(f);
        } else {
          answer = Exception(f->second.class_name, "injected failure", f->second.do_not_retry);
        }
      } else if (server == kMaster) {
        answer = ServeMaster(s, method, body);
      } else if (method == "Scan") {
        pb::ScanRequest r;
        answer = r.ParseFromString(body) ? ServeScan(s, server, r)
                                         : Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
      } else if (method == "Get") {
        pb::GetRequest r;
        answer = r.ParseFromString(body) ? ServeGet(s, server, r)
                                         : Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
      } else if (method == "Mutate") {
        pb::MutateRequest r;
        answer = r.ParseFromString(body) ? ServeMutate(s, server, r)
                                         : Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
      } else {
        answer = Exception("org.apache.hadoop.hbase.DoNotRetryIOException",
                           fmt::format("java.lang.UnsupportedOperationException: no method {}", method));
      }
    }
    pb::ResponseHeader h;
    h.set_call_id(rh.call_id());
    if (answer.fault) {
      auto* e = h.mutable_exception();
      e->set_exception_class_name(answer.fault->class_name);
      e->set_stack_trace(answer.fault->class_name + ": " + answer.fault->message + "\n\tat fake.Server(Fake.java:1)");
      e->set_do_not_retry(answer.fault->do_not_retry);
      send_frame(h, nullptr);
    } else {
      send_frame(h, &answer.body);
    }
  };
  for (;;) {
    if (!ReadFull(fd, len_bytes, 4)) break;
    uint32_t len = GetBE32(len_bytes);
    if (len > (64u << 20)) break;
    std::string frame(len, '\0');
    if (!ReadFull(fd, frame.data(), len)) break;
    size_t pos = 0;
    uint64_t n = 0;
    if (!ReadVarint(frame, pos, n) || n > frame.size() - pos) break;
    pb::RequestHeader rh;
    if (!rh.ParseFromArray(frame.data() + pos, static_cast<int>(n))) break;
    pos += n;
    if (!ReadVarint(frame, pos, n) || n > frame.size() - pos) break;
    calls.emplace_back(handle, std::move(rh), frame.substr(pos, n));
  }
  for (auto& t : calls) t.join();
}

void AcceptLoop(State& s, int index) {
  const int server = index - 1;
  for (;;) {
    int fd = ::accept4(s.listeners[index].fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(s.conn_mu);
    {
      std::lock_guard state_lock(s.mu);
      if (s.stopping) {
        ::close(fd);
        return;
      }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s.conn_fds.push_back(fd);
    s.conn_threads.emplace_back([&s, server, fd] { ServeConnection(s, server, fd); ::shutdown(fd, SHUT_RDWR); });
  }
}

void Watcher(zhandle_t*, int, int, const char*, void*) {}

bool ZkPut(zhandle_t* zh, const std::string& path, const std::string& data) {
  int rc = zoo_create(zh, path.c_str(), data.data(), static_cast<int>(data.size()), &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
  if (rc == ZNODEEXISTS) rc = zoo_set(zh, path.c_str(), data.data(), static_cast<int>(data.size()), -1);
  return rc == ZOK;
}

// The HBase znode layout: metadata block, "PBUF", message.
std::string ZnodeData(const google::protobuf::Message& m, const std::string& id) {
  std::string out(1, '\xff');
  PutBE32(out, static_cast<uint32_t>(id.size()));
  out += id;
  out += "PBUF";
  out += m.SerializeAsString();
  return out;
}

}  // namespace

std::unique_ptr<FakeHBase> FakeHBase::Start(const std::string& zk_quorum, const std::string& znode_parent,
                                            std::string* error) {
  std::unique_ptr<FakeHBase> fake(new FakeHBase());
  fake->state_ = std::make_unique<State>();
  State& s = *fake->state_;
  s.quorum = zk_quorum;
  s.parent = znode_parent;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      *error = fmt::format("fake hbase: cannot listen: {}", std::strerror(errno));
      return nullptr;
    }
    s.listeners[i].fd = fd;
    s.listeners[i].port = ntohs(addr.sin_port);
  }
  for (int i = 0; i < 3; ++i) s.listeners[i].thread = std::thread([&s, i] { AcceptLoop(s, i); });

  static FILE* const sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) zoo_set_log_stream(sink);
  s.zh = zookeeper_init(zk_quorum.c_str(), Watcher, 10000, nullptr, nullptr, 0);
  if (s.zh == nullptr) {
    *error = "fake hbase: zookeeper_init failed";
    return nullptr;
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (zoo_state(s.zh) != ZOO_CONNECTED_STATE) {
    if (std::chrono::steady_clock::now() > give_up) {
      *error = "fake hbase: cannot connect to ZooKeeper " + zk_quorum;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pb::Master master;
  master.mutable_master()->set_host_name("127.0.0.1");
  master.mutable_master()->set_port(static_cast<uint32_t>(s.listeners[0].port));
  master.mutable_master()->set_start_code(kStartCode);
  master.set_rpc_version(0);
  master.set_info_port(16010);
  pb::MetaRegionServer meta;
  meta.mutable_server()->set_host_name("127.0.0.1");
  meta.mutable_server()->set_port(static_cast<uint32_t>(s.listeners[1].port));
  meta.mutable_server()->set_start_code(kStartCode);
  meta.set_state(pb::RegionState::OPEN);
  if (!ZkPut(s.zh, znode_parent, "") || !ZkPut(s.zh, znode_parent + "/master", ZnodeData(master, "master:16000")) ||
      !ZkPut(s.zh, znode_parent + "/meta-region-server", ZnodeData(meta, "regionserver:16020"))) {
    *error = "fake hbase: cannot publish the znodes";
    return nullptr;
  }
  return fake;
}

FakeHBase::~FakeHBase() {
  if (!state_) return;
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.cv.notify_all();
  for (auto& l : s.listeners) {
    if (l.fd >= 0) ::shutdown(l.fd, SHUT_RDWR);
  }
  for (auto& l : s.listeners) {
    if (l.thread.joinable()) l.thread.join();
    if (l.fd >= 0) ::close(l.fd);
  }
  {
    std::lock_guard lock(s.conn_mu);
    for (int fd : s.conn_fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : s.conn_threads) t.join();
  for (int fd : s.conn_fds) ::close(fd);
  if (s.zh != nullptr) zookeeper_close(s.zh);
}

const std::string& FakeHBase::znode_parent() const { return state_->parent; }
int FakeHBase::master_port() const { return state_->listeners[0].port; }
int FakeHBase::region_server_port(int index) const { return state_->listeners[index + 1].port; }

void FakeHBase::AddTable(const std::string& name, const std::vector<std::string>& families,
                         const std::vector<std::string>& split_keys) {
  std::lock_guard lock(state_->mu);
  state_->AddTableLocked(name, families, split_keys);
}

void FakeHBase::PutCell(const std::string& table, const std::string& row, const std::string& family,
                        const std::string& qualifier, uint64_t timestamp, const std::string& value) {
  std::lock_guard lock(state_->mu);
  state_->tables[table].rows[row][family][qualifier][timestamp] = value;
}

std::vector<std::string> FakeHBase::Cells(const std::string& table, const std::string& row) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  auto t = state_->tables.find(table);
  if (t == state_->tables.end()) return out;
  auto r = t->second.rows.find(row);
  if (r == t->second.rows.end()) return out;
  for (const auto& [f, quals] : r->second) {
    for (const auto& [q, versions] : quals) {
      for (const auto& [ts, v] : versions) out.push_back(fmt::format("{}:{}@{}={}", f, q, ts, v));
    }
  }
  return out;
}

bool FakeHBase::HasTable(const std::string& name) const {
  std::lock_guard lock(state_->mu);
  return state_->tables.count(name) > 0;
}

std::string FakeHBase::TableState(const std::string& name) const {
  std::lock_guard lock(state_->mu);
  auto t = state_->tables.find(name);
  if (t == state_->tables.end()) return "";
  return t->second.enabled ? "ENABLED" : "DISABLED";
}

void FakeHBase::MoveRegion(const std::string& table, const std::string& start_key) {
  std::lock_guard lock(state_->mu);
  for (Region& r : state_->tables[table].regions) {
    if (r.start == start_key) r.server = 1 - r.server;
  }
}

void FakeHBase::FailNext(const std::string& method, const std::string& class_name, bool do_not_retry, int count) {
  std::lock_guard lock(state_->mu);
  state_->failures[method] = Failure{class_name, do_not_retry, count};
}

void FakeHBase::FailProcedure(const std::string& method, const std::string& class_name, const std::string& message) {
  std::lock_guard lock(state_->mu);
  state_->proc_failures[method] = Fault{class_name, message, true};
}

void FakeHBase::StallMaster(bool stall) {
  {
    std::lock_guard lock(state_->mu);
    state_->stall = stall;
  }
  state_->cv.notify_all();
}

void FakeHBase::DropConnections() {
  std::lock_guard lock(state_->conn_mu);
  for (int fd : state_->conn_fds) ::shutdown(fd, SHUT_RDWR);
}

void FakeHBase::SetScanDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->scan_delay = delay;
}

std::vector<FakeCall> FakeHBase::Log() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

void FakeHBase::ClearLog() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

int FakeHBase::OpenScanners() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->scanners.size());
}

}  // namespace kestrom::testing
