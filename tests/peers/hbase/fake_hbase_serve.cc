// The handlers of the fake HBase cluster: data calls of the region
// servers and the master's table calls.
#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "hbase/filter.pb.h"
#include "hbase/master.pb.h"
#include "peers/hbase/fake_hbase_state.h"

namespace kestrom::testing::fake {

// Wall-clock milliseconds since the epoch, used as the timestamp of Put cells that carry none.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}


// Orders meta row keys by parts: table name, then start key, then the rest after the last comma.
// The start key may itself hold commas: "t,a,b,99" splits into ("t","a,b","99"). Table names
// therefore compare first, so "t" sorts before "t!" even though '!' is less than ','. A key with
// no comma becomes (k,"","").
bool MetaLess(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& k) {
    size_t first = k.find(','), last = k.rfind(',');
    if (first == std::string::npos) return std::make_tuple(k, std::string(), std::string());
    return std::make_tuple(k.substr(0, first), k.substr(first + 1, last - first - 1), k.substr(last + 1));
  };
  return parts(a) < parts(b);
}

// Produces 32 hex digits from two std::hash values of the text; the result is stable only within
// one process.
std::string HexName(const std::string& text) {
  size_t h1 = std::hash<std::string>{}(text), h2 = std::hash<std::string>{}(text + "#");
  return fmt::format("{:016x}{:016x}", h1, h2);
}

// "ns:q" becomes {ns, q}, and "q" becomes {default, q}.
pb::TableName SplitName(const std::string& table) {
  pb::TableName t;
  size_t colon = table.find(':');
  t.set_namespace_(colon == std::string::npos ? "default" : table.substr(0, colon));
  t.set_qualifier(colon == std::string::npos ? table : table.substr(colon + 1));
  return t;
}

// The inverse of SplitName: "default" or an empty namespace gives the bare qualifier, so
// "default:t" and "t" name the same table.
std::string JoinName(const pb::TableName& t) {
  if (t.namespace_() == "default" || t.namespace_().empty()) return t.qualifier();
  return t.namespace_() + ":" + t.qualifier();
}


// An answer with an empty body and a fault; dnr is carried into the fault as given.
Answer Exception(std::string cls, std::string msg, bool dnr) {
  Answer a;
  a.fault = Fault{std::move(cls), std::move(msg), dnr};
  return a;
}

namespace {

Answer Ok(const google::protobuf::MessageLite& m) { return Answer{m.SerializeAsString(), std::nullopt}; }

constexpr const char* kNotServing = "org.apache.hadoop.hbase.NotServingRegionException";

}  // namespace

// Opening a scanner computes all of its results at once into a ScannerState. Later calls with
// scanner_id only page through those results, so writes made after the open are not seen.
Answer ServeScan(State& s, int server, const pb::ScanRequest& req) {
  pb::ScanResponse resp;
  uint64_t id = 0;
  if (!req.has_scanner_id()) {
    // Open.
    const pb::Scan& scan = req.scan();
    State::ReadSpec spec;
    spec.columns.assign(scan.column().begin(), scan.column().end());
    // Without max_versions, a scan returns one version per cell.
    spec.max_versions = scan.has_max_versions() ? scan.max_versions() : 1;
    if (scan.has_filter()) spec.filter = scan.filter();
    ScannerState st;
    st.server = server;
    if (req.region().value() == "hbase:meta,,1") {
      if (server != 0) return Exception(kNotServing, "hbase:meta is not on this server", false);
      auto rows = s.MetaRows();
      // A reversed meta scan starts at the last meta row not after the start row and walks
      // backwards. That row is the region entry that holds the start row.
      if (scan.reversed()) {
        // Rows at or before the start row, walking backwards.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
          if (!scan.has_start_row() || !MetaLess(scan.start_row(), it->first)) st.results.push_back(it->second);
        }
      } else {
        for (auto& [key, res] : rows) {
          if (MetaLess(key, scan.start_row())) continue;
          // An empty stop row sets no bound.
          if (scan.has_stop_row() && !scan.stop_row().empty() && !MetaLess(key, scan.stop_row())) break;
          st.results.push_back(res);
        }
      }
      // hbase:meta is a single region, so the client has no further region to scan.
      st.last_region = true;
    } else {
      auto [table, region] = s.FindRegion(req.region().value());
      if (table == nullptr || region->server != server) {
        return Exception(kNotServing, fmt::format("Region {} is not online on this server", req.region().value()),
                         false);
      }
      if (!table->enabled) return Exception("org.apache.hadoop.hbase.TableNotEnabledException", "table is disabled");
      // The scan begins at the later of its own start row and the region's start.
      const std::string& start = std::max(scan.start_row(), region->start);
      const bool include_start = !scan.has_include_start_row() || scan.include_start_row();
      for (auto it = table->rows.lower_bound(start); it != table->rows.end(); ++it) {
        const std::string& key = it->first;
        if (!region->end.empty() && key >= region->end) break;
        if (!scan.stop_row().empty() && key >= scan.stop_row()) break;
        // Only the exact start row is skipped when include_start_row is false.
        if (!include_start && key == scan.start_row()) continue;
        // ReadRow can return nothing, for instance when the columns or filter match none of the
        // cells, and then the row is left out.
        if (auto r = State::ReadRow(key, it->second, spec)) st.results.push_back(std::move(*r));
      }
      // The region is the last one when it has no end, or when the stop row falls within it.
      // Region ["g","m") with stop "k" is last; with an empty stop row it is not, and the client
      // goes on to the region starting at "m".
      st.last_region = region->end.empty() || (!scan.stop_row().empty() && scan.stop_row() <= region->end);
    }
    id = s.next_scanner++;
    s.scanners[id] = std::move(st);
    resp.set_scanner_id(id);
    resp.set_ttl(60000);
  } else {
    id = req.scanner_id();
    auto it = s.scanners.find(id);
    // A scanner unknown on this server answers a close quietly; any other call gets
    // UnknownScannerException.
    if (it == s.scanners.end() || it->second.server != server) {
      if (req.close_scanner()) return Ok(resp);
      return Exception("org.apache.hadoop.hbase.UnknownScannerException", fmt::format("Unknown scanner '{}'", id));
    }
    // Each matching next_call_seq advances the expected value. A retried call that repeats an old
    // seq therefore gets OutOfOrderScannerNextException.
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
  // Open and next calls share this paging. Absent number_of_rows, one row is sent (none on a
  // close). For example, 5 results at 2 per call go out as 2, 2 and 1.
  uint32_t n = req.has_number_of_rows() ? req.number_of_rows() : (req.close_scanner() ? 0 : 1);
  for (uint32_t i = 0; i < n && st.pos < st.results.size(); ++i) *resp.add_results() = st.results[st.pos++];
  const bool exhausted = st.pos >= st.results.size();
  // An exhausted or closed scanner is erased at once, which lowers OpenScanners. more_results
  // stays true unless this region is exhausted and last, which tells the client to move to the
  // next region.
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
  // A row outside the region's [start, end) range is refused as WrongRegionException.
  if (key < region->start || (!region->end.empty() && key >= region->end)) {
    return Exception("org.apache.hadoop.hbase.regionserver.WrongRegionException", "row out of range", false);
  }
  State::ReadSpec spec;
  spec.columns.assign(req.get().column().begin(), req.get().column().end());
  spec.max_versions = req.get().max_versions();
  if (req.get().has_filter()) spec.filter = req.get().filter();
  pb::GetResponse resp;
  // The result is set even when the row is absent, so the response always carries a result,
  // possibly empty.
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
  // Every family is checked before anything is written, so an unknown family leaves the table
  // unchanged.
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
        // The cell's timestamp is chosen in order: the qualifier's, then the mutation's, then now.
        // A Put to an existing timestamp overwrites that version's value.
        uint64_t ts = qv.has_timestamp() ? qv.timestamp() : (m.has_timestamp() ? m.timestamp() : now);
        row[cv.family()][qv.qualifier()][ts] = qv.value();
      }
    }
  } else if (m.mutate_type() == MP::DELETE) {
    // Removes every version whose timestamp is at most t.
    auto erase_upto = [](Versions& v, uint64_t t) {
      for (auto it = v.begin(); it != v.end();) it = it->first <= t ? v.erase(it) : std::next(it);
    };
    // Without a timestamp, the bound is UINT64_MAX, so every version goes; with no columns named,
    // the delete covers the whole row.
    const uint64_t row_ts = m.has_timestamp() ? m.timestamp() : UINT64_MAX;
    if (m.column_value_size() == 0) {
      for (auto& [f, quals] : row) {
        for (auto& [q, v] : quals) erase_upto(v, row_ts);
      }
    }
    for (const auto& cv : m.column_value()) {
      // The lookups below may create empty family and qualifier entries; the cleanup pass that
      // follows removes them.
      auto& quals = row[cv.family()];
      for (const auto& qv : cv.qualifier_value()) {
        const uint64_t t = qv.has_timestamp() ? qv.timestamp() : row_ts;
        switch (qv.delete_type()) {
          case MP::DELETE_FAMILY:
            for (auto& [q, v] : quals) erase_upto(v, t);
            break;
          case MP::DELETE_FAMILY_VERSION:
            // Removes exactly the versions at timestamp t, in every qualifier of the family.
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
      // Drops empty qualifiers first, then families left empty, and finally the row itself when
      // nothing is left.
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

// A failure armed with FailProcedure for this method replaces the given one, and it is used up by
// this single procedure. The procedure starts with zero polls.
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
  // Schema, truncate and namespace calls are handled first; CreateTable returns from there to be
  // handled below.
  if (auto answer = ServeMasterSchema(s, method, body)) return std::move(*answer);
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
      // An existing table is refused before created_families is touched, so that map keeps the
      // attributes of the last create that succeeded.
      return StartProcedure(s, method, std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableExistsException", name});
    }
    std::vector<std::string> families;
    for (const auto& cf : req.table_schema().column_families()) families.push_back(cf.name());
    auto& created = s.created_families[name];
    // Cleared on each create, so a table that is dropped and created again keeps no attributes
    // from before.
    created.clear();
    for (const auto& cf : req.table_schema().column_families()) {
      for (const auto& a : cf.attributes()) created[cf.name()][a.first()] = a.second();
    }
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
      // The change is applied at once, before the procedure finishes, so GetTableState already
      // shows it while the client is still polling.
      if (t.enabled) return StartProcedure(s, method, std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableNotDisabledException", name});
      t.enabled = true;
    } else if (method == "DisableTable") {
      if (!t.enabled) return StartProcedure(s, method, std::pair<std::string, std::string>{"org.apache.hadoop.hbase.TableNotEnabledException", name});
      t.enabled = false;
    } else {
      // DeleteTable needs a disabled table.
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
    // Compares before incrementing. With running_polls 1, the first poll sees 0 < 1 and gets
    // RUNNING, and the second sees 1 < 1 and gets FINISHED. A finished procedure is erased, so a
    // further poll gets NOT_FOUND.
    if (it->second.polls++ < s.running_polls) {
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
      // Without a pattern, every name matches. regex_match must cover the whole joined name, such
      // as "ns:t" or the bare name of a default-namespace table.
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
    // Unlike the DDL calls, an unknown table here fails on the call itself.
    if (it == s.tables.end()) return Exception("org.apache.hadoop.hbase.TableNotFoundException", JoinName(req.table_name()));
    pb::GetTableStateResponse resp;
    resp.mutable_table_state()->set_state(it->second.enabled ? pb::TableState::ENABLED : pb::TableState::DISABLED);
    return Ok(resp);
  }
  // Any other method name ends here.
  return Exception("org.apache.hadoop.hbase.DoNotRetryIOException",
                   fmt::format("java.lang.UnsupportedOperationException: no method {}", method));
}


}  // namespace kestrom::testing::fake
