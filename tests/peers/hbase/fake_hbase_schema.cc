// The master's schema, truncate and namespace calls of the fake HBase
// cluster: GetTableDescriptors, ModifyTable, truncateTable,
// CreateNamespace, DeleteNamespace and ListNamespaceDescriptors. Every
// change runs as a procedure; a refused one finishes with the exception a
// real master reports.
#include <algorithm>

#include <fmt/format.h>

#include "hbase/master.pb.h"
#include "peers/hbase/fake_hbase_state.h"

namespace kestrom::testing {

using namespace fake;

namespace {

// These exception class names are the ones a real master reports, and the refusals below use them
// as the class of their failure.
constexpr const char* kDoNotRetry = "org.apache.hadoop.hbase.DoNotRetryIOException";
constexpr const char* kTableNotFound = "org.apache.hadoop.hbase.TableNotFoundException";
constexpr const char* kConstraint = "org.apache.hadoop.hbase.constraint.ConstraintException";

using Failure = std::optional<std::pair<std::string, std::string>>;

// Wraps a serialized message as a successful answer, with no fault.
Answer Ok(const google::protobuf::MessageLite& m) { return Answer{m.SerializeAsString(), std::nullopt}; }

// A body that does not parse is refused on the call itself rather than through a procedure, so the
// client sees it at once.
Answer BadRequest() { return Exception(kDoNotRetry, "bad request"); }

// Seeds "default" and "hbase" on first use, so the state can start with an empty list. Every
// namespace read and write goes through here. Deleting either name is refused, so once seeded the
// list never becomes empty again.
std::vector<pb::NamespaceDescriptor>& Namespaces(State& s) {
  if (s.namespaces.empty()) {
    s.namespaces.emplace_back().set_name("default");
    s.namespaces.emplace_back().set_name("hbase");
  }
  return s.namespaces;
}

// The schema of an existing table: the one recorded at create or alter
// time when its families still match, else one built from the names.
pb::TableSchema SchemaOf(const State& s, const std::string& name, const Table& t) {
  // The recorded schema is used only when its family names match the table's in the same order.
  // For example, a recorded {a,b} against table families {b,a} is rebuilt. A table added with
  // AddTable has no record, so its schema carries names without attributes.
  auto it = s.schemas.find(name);
  if (it != s.schemas.end()) {
    std::vector<std::string> names;
    for (const auto& cf : it->second.column_families()) names.push_back(cf.name());
    if (names == t.families) return it->second;
  }
  pb::TableSchema schema;
  *schema.mutable_table_name() = SplitName(name);
  for (const std::string& f : t.families) schema.add_column_families()->set_name(f);
  return schema;
}

Answer GetTableDescriptors(State& s, const std::string& body) {
  pb::GetTableDescriptorsRequest req;
  if (!req.ParseFromString(body)) return BadRequest();
  pb::GetTableDescriptorsResponse resp;
  // An empty name list means every table; requested names that are not found are skipped without
  // an exception.
  if (req.table_names_size() == 0) {
    for (const auto& [name, t] : s.tables) *resp.add_table_schema() = SchemaOf(s, name, t);
  }
  for (const auto& tn : req.table_names()) {
    const std::string name = JoinName(tn);
    auto it = s.tables.find(name);
    if (it != s.tables.end()) *resp.add_table_schema() = SchemaOf(s, name, it->second);
  }
  return Ok(resp);
}

Answer ModifyTable(State& s, const std::string& body) {
  pb::ModifyTableRequest req;
  if (!req.ParseFromString(body)) return BadRequest();
  const std::string name = JoinName(req.table_name());
  auto it = s.tables.find(name);
  // An unknown table still gets a procedure id; the TableNotFoundException shows only when
  // getProcedureResult finishes it.
  if (it == s.tables.end()) return StartProcedure(s, "ModifyTable", Failure{{kTableNotFound, name}});
  if (req.table_schema().column_families_size() == 0) {
    return Exception(kDoNotRetry, "Table should have at least one column family.");
  }
  Table& t = it->second;
  std::vector<std::string> families;
  for (const auto& cf : req.table_schema().column_families()) families.push_back(cf.name());
  // The cells of a dropped family go with it.
  for (auto& [key, row] : t.rows) {
    for (auto f = row.begin(); f != row.end();) {
      f = std::find(families.begin(), families.end(), f->first) == families.end() ? row.erase(f) : std::next(f);
    }
  }
  std::erase_if(t.rows, [](const auto& r) { return r.second.empty(); });
  t.families = families;
  // Stores the schema under the canonical table name; since its families now match t.families,
  // SchemaOf returns it as given.
  pb::TableSchema schema = req.table_schema();
  *schema.mutable_table_name() = SplitName(name);
  s.schemas[name] = std::move(schema);
  return StartProcedure(s, "ModifyTable", std::nullopt);
}

// Needs a disabled table; the rows go, the regions are made anew (at the
// old split points when they are kept) and the table ends enabled.
Answer TruncateTable(State& s, const std::string& body) {
  pb::TruncateTableRequest req;
  if (!req.ParseFromString(body)) return BadRequest();
  const std::string name = JoinName(req.tablename());
  auto it = s.tables.find(name);
  if (it == s.tables.end()) return StartProcedure(s, "truncateTable", Failure{{kTableNotFound, name}});
  if (it->second.enabled) {
    return StartProcedure(s, "truncateTable", Failure{{"org.apache.hadoop.hbase.TableNotDisabledException", name}});
  }
  std::vector<std::string> splits;
  // Keeps every region start except the empty first one. For example, regions starting "", "m" and
  // "t" give the splits {"m","t"}.
  if (req.preservesplits()) {
    for (const Region& r : it->second.regions) {
      if (!r.start.empty()) splits.push_back(r.start);
    }
  }
  // Copied first, so AddTableLocked receives a value that does not alias the table entry it
  // recreates.
  const std::vector<std::string> families = it->second.families;
  s.AddTableLocked(name, families, splits);
  return StartProcedure(s, "truncateTable", std::nullopt);
}

Answer CreateNamespace(State& s, const std::string& body) {
  pb::CreateNamespaceRequest req;
  if (!req.ParseFromString(body)) return BadRequest();
  auto& all = Namespaces(s);
  const std::string& name = req.namespacedescriptor().name();
  // A duplicate name is refused through the procedure, as NamespaceExistException.
  for (const auto& ns : all) {
    if (ns.name() == name) {
      return StartProcedure(s, "CreateNamespace", Failure{{"org.apache.hadoop.hbase.NamespaceExistException", name}});
    }
  }
  all.push_back(req.namespacedescriptor());
  // Kept sorted by name, so Namespaces() and ListNamespaceDescriptors return names alphabetically
  // after any create.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
  return StartProcedure(s, "CreateNamespace", std::nullopt);
}

Answer DeleteNamespace(State& s, const std::string& body) {
  pb::DeleteNamespaceRequest req;
  if (!req.ParseFromString(body)) return BadRequest();
  auto& all = Namespaces(s);
  const std::string& name = req.namespacename();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& ns) { return ns.name() == name; });
  if (it == all.end()) {
    return StartProcedure(s, "DeleteNamespace", Failure{{"org.apache.hadoop.hbase.NamespaceNotFoundException", name}});
  }
  if (name == "default" || name == "hbase") {
    return StartProcedure(s, "DeleteNamespace",
                          Failure{{kConstraint, fmt::format("Reserved namespace {} cannot be removed.", name)}});
  }
  // Counts tables stored as "name:qualifier". Tables of the default namespace are stored without a
  // prefix, but deleting "default" is refused above anyway.
  const auto tables = std::count_if(s.tables.begin(), s.tables.end(),
                                    [&](const auto& t) { return t.first.starts_with(name + ":"); });
  if (tables > 0) {
    return StartProcedure(
        s, "DeleteNamespace",
        Failure{{kConstraint,
                 fmt::format("Only empty namespaces can be removed. Namespace {} has {} tables", name, tables)}});
  }
  all.erase(it);
  return StartProcedure(s, "DeleteNamespace", std::nullopt);
}

}  // namespace

namespace fake {

// Returns nullopt for methods it does not own, so ServeMaster goes on to its own handlers.
// CreateTable also returns nullopt after recording its schema, so that ServeMaster still creates
// the table.
std::optional<Answer> ServeMasterSchema(State& s, const std::string& method, const std::string& body) {
  if (method == "CreateTable") {
    // Keep the schema as given for describe; the creation itself is the
    // master's usual handler.
    pb::CreateTableRequest req;
    if (req.ParseFromString(body)) {
      const std::string name = JoinName(req.table_schema().table_name());
      // Only for a table that does not exist yet, so a refused create keeps the old schema. An
      // unparsable body is left for ServeMaster to refuse.
      if (!s.tables.count(name)) s.schemas[name] = req.table_schema();
    }
    return std::nullopt;
  }
  if (method == "GetTableDescriptors") return GetTableDescriptors(s, body);
  if (method == "ModifyTable") return ModifyTable(s, body);
  if (method == "truncateTable") return TruncateTable(s, body);
  if (method == "CreateNamespace") return CreateNamespace(s, body);
  if (method == "DeleteNamespace") return DeleteNamespace(s, body);
  if (method == "ListNamespaceDescriptors") {
    pb::ListNamespaceDescriptorsResponse resp;
    for (const auto& ns : Namespaces(s)) *resp.add_namespacedescriptor() = ns;
    return Ok(resp);
  }
  return std::nullopt;
}

}  // namespace fake

void FakeHBase::SetProcedureRunningPolls(int polls) {
  std::lock_guard lock(state_->mu);
  state_->running_polls = polls;
}

// Returns an empty string for an unknown table; otherwise returns the same schema that
// GetTableDescriptors answers with.
std::string FakeHBase::TableSchema(const std::string& table) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->tables.find(table);
  if (it == state_->tables.end()) return "";
  return SchemaOf(*state_, table, it->second).SerializeAsString();
}

std::vector<std::string> FakeHBase::Namespaces() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> names;
  // The qualified name selects the free function, which seeds the defaults while the lock is held,
  // rather than this member.
  for (const auto& ns : kestrom::testing::Namespaces(*state_)) names.push_back(ns.name());
  return names;
}

// An unknown table gives an empty list.
std::vector<std::string> FakeHBase::RegionStarts(const std::string& table) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> starts;
  auto it = state_->tables.find(table);
  if (it == state_->tables.end()) return starts;
  for (const Region& r : it->second.regions) starts.push_back(r.start);
  return starts;
}

}  // namespace kestrom::testing
