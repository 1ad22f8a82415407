// The whole-table commands: create, list, exists, enable, disable, drop.
// Each talks to the master through the admin client.
#include <fmt/format.h>

#include "cli/hbase/hbase_args.h"
#include "cli/hbase/hbase_commands.h"
#include "cli/hbase/hbase_describe.h"
#include "cli/hbase/hbase_table_names.h"
#include "hbase/admin.h"

namespace kestrom::cli {
namespace {

// The attributes every family is created with, and their defaults.
constexpr std::pair<std::string_view, std::string_view> kFamilyDefaults[] = {
    {"BLOOMFILTER", "ROW"},
    {"VERSIONS", "3"},
    {"IN_MEMORY", "false"},
    {"KEEP_DELETED_CELLS", "false"},
    {"DATA_BLOCK_ENCODING", "FAST_DIFF"},
    {"TTL", "2147483647"},
    {"COMPRESSION", "NONE"},
    {"MIN_VERSIONS", "0"},
    {"BLOCKCACHE", "true"},
    {"BLOCKSIZE", "65536"},
    {"REPLICATION_SCOPE", "0"},
};

// The evaluated bytes of one argument.
Result<std::string> argBytes(const hbaseArg& arg) {
  // Only the bytes of the evaluated value are kept; its text form is dropped.
  auto value = evalHBaseArg(arg.kind, arg.text);
  if (!value) return std::unexpected(value.error());
  return value->bytes;
}

// Parse reads the leading table argument and treats every later argument as one family spec.
// Execute merges the specs, fills in the default attributes, makes one CreateTable call and writes
// the affected summary.
class CreateCommand final : public HBaseCommand {
 public:
  explicit CreateCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "create"; }

  Status Parse(std::string_view args) override {
    // leading[0] is the table text, and rest holds every argument after it.
    static constexpr std::string_view kTable[] = {"table"};
    auto parsed = hbaseParseLeading("create", args, kTable);
    if (!parsed) return std::unexpected(parsed.error());
    table_ = std::move(parsed->leading[0]);
    for (const hbaseArg& arg : parsed->rest) {
      hbaseCFSpec spec;
      // A hash takes its family name from the NAME key and keeps every key, NAME included, as
      // attributes; a hash without NAME leaves the name empty.
      if (arg.kind == hbaseArgKind::argHash) {
        auto hash = parseHBaseHash(arg.text);
        if (!hash) return std::unexpected(hash.error());
        if (auto name = hash->find("NAME"); name != hash->end()) spec.name = name->second.bytes;
        spec.attrs = std::move(*hash);
      } else {
        auto name = argBytes(arg);
        if (!name) return std::unexpected(name.error());
        spec.name = std::move(*name);
      }
      families_.push_back(std::move(spec));
    }
    // Checked after the loop, so "create 't1'" alone is refused before any server contact.
    if (families_.empty()) return Fail("create: missing arguments, expected at least one column family");
    return {};
  }

  Status Execute(const Context& ctx) override {
    if (auto st = hbaseRequireAdmin(c_); !st) return st;
    // Specs become a family map (a later duplicate name wins) and the defaults are then filled in.
    // {NAME=>'cf', VERSIONS=>5} sends VERSIONS from the hash plus ten defaults, and NAME itself is
    // dropped because it is not one of the eleven keys.
    if (auto st = c_.adminClient()->CreateTable(ctx, table_, hbaseCreateFamilies(hbaseFamiliesMap(families_))); !st) {
      return st;
    }
    c_.emitHBaseAffectedSummary();
    return {};
  }

 private:
  HBaseShell& c_;
  std::string table_;
  std::vector<hbaseCFSpec> families_;
};

class ListCommand final : public HBaseCommand {
 public:
  explicit ListCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "list"; }

  Status Parse(std::string_view args) override {
    auto parsed = parseHBaseArgs(args);
    if (!parsed) return std::unexpected(parsed.error());
    // Takes zero or one argument; with none, pattern_ stays empty.
    if (parsed->size() > 1) return Fail("list: too many arguments, expected at most a pattern");
    if (parsed->size() == 1) {
      auto pattern = argBytes((*parsed)[0]);
      if (!pattern) return std::unexpected(pattern.error());
      pattern_ = std::move(*pattern);
    }
    return {};
  }

  Status Execute(const Context& ctx) override {
    if (auto st = hbaseRequireAdmin(c_); !st) return st;
    // An empty pattern lists every table through ".*", and so does an argument that evaluates to
    // an empty string.
    auto names = c_.adminClient()->ListTableNames(ctx, pattern_.empty() ? ".*" : pattern_);
    if (!names) return std::unexpected(names.error());
    // One row per table name, in the server's order.
    QueryResult result = hbaseTableNamesResult(*names);
    return c_.FormatQueryResult(result);
  }

 private:
  HBaseShell& c_;
  std::string pattern_;
};

class ExistsCommand final : public HBaseCommand {
 public:
  explicit ExistsCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "exists"; }

  Status Parse(std::string_view args) override {
    auto table = hbaseParseTableName("exists", args);
    if (!table) return std::unexpected(table.error());
    table_ = std::move(*table);
    return {};
  }

  Status Execute(const Context& ctx) override {
    if (auto st = hbaseRequireAdmin(c_); !st) return st;
    // Lists every table and compares names locally instead of asking about one name.
    auto names = c_.adminClient()->ListTableNames(ctx, ".*");
    if (!names) return std::unexpected(names.error());
    // The whole name: namespace and qualifier.
    const hbase::TableName want = hbase::TableName::Parse(table_);
    bool found = false;
    // The loop visits every name; found stays true once any name matches.
    for (const hbase::TableName& name : *names) found = found || name.SameTable(want);
    (void)c_.infoWriter().Write(fmt::format("Table {} does {}exist\n", table_, found ? "" : "not "));
    return {};
  }

 private:
  HBaseShell& c_;
  std::string table_;
};

// enable, disable and drop: one table, one admin call, the affected
// summary.
class TableStateCommand final : public HBaseCommand {
 public:
  using Call = Status (hbase::AdminClient::*)(const Context&, const hbase::TableName&);
  // call points to the AdminClient member chosen by the factories below; word_ views the string
  // literal they pass.
  TableStateCommand(HBaseShell& c, std::string_view word, Call call) : c_(c), word_(word), call_(call) {}
  std::string_view Name() const override { return word_; }

  Status Parse(std::string_view args) override {
    auto table = hbaseParseTableName(word_, args);
    if (!table) return std::unexpected(table.error());
    table_ = std::move(*table);
    return {};
  }

  Status Execute(const Context& ctx) override {
    if (auto st = hbaseRequireAdmin(c_); !st) return st;
    // The typed name is parsed at execution. A failing call is returned as-is, and no summary is
    // written.
    if (auto st = (c_.adminClient()->*call_)(ctx, hbase::TableName::Parse(table_)); !st) return st;
    c_.emitHBaseAffectedSummary();
    return {};
  }

 private:
  HBaseShell& c_;
  std::string_view word_;
  Call call_;
  std::string table_;
};

}  // namespace

// For each family builds exactly the kFamilyDefaults keys, matched by exact spelling. Given
// {VERSIONS: "1", FOO: "x"}, it sends VERSIONS "1", drops FOO, and uses the default for the other
// ten.
hbase::FamilyMap hbaseCreateFamilies(const hbase::FamilyMap& families) {
  hbase::FamilyMap sent;
  for (const auto& [name, given] : families) {
    // sent[name] creates the family even when it has no attributes, so a bare name still sends all
    // eleven defaults.
    auto& attrs = sent[name];
    for (const auto& [key, fallback] : kFamilyDefaults) {
      auto it = given.find(std::string(key));
      attrs[std::string(key)] = it != given.end() ? it->second : std::string(fallback);
    }
  }
  return sent;
}

// Assignment by name means a later spec with the same name replaces an earlier one whole.
hbase::FamilyMap hbaseFamiliesMap(const std::vector<hbaseCFSpec>& specs) {
  hbase::FamilyMap families;
  for (const hbaseCFSpec& spec : specs) {
    std::map<std::string, std::string> attrs;
    // A bare family name has no hash, so it maps to an empty attribute map.
    if (spec.attrs) {
      // Each value is stored as its text form.
      for (const auto& [key, value] : *spec.attrs) attrs[key] = hbaseValueString(value);
    }
    families[spec.name] = std::move(attrs);
  }
  return families;
}

// An empty name list gives a result with the column but no rows.
QueryResult hbaseTableNamesResult(const std::vector<hbase::TableName>& names) {
  QueryResult result;
  result.Columns = {"TABLE"};
  result.ColumnTypes = {"VARCHAR"};
  for (const hbase::TableName& name : names) result.Rows.push_back({Cell(name.Display())});
  return result;
}

std::unique_ptr<HBaseCommand> NewHBaseListCommand(HBaseShell& c) { return std::make_unique<ListCommand>(c); }
std::unique_ptr<HBaseCommand> NewHBaseCreateCommand(HBaseShell& c) { return std::make_unique<CreateCommand>(c); }
std::unique_ptr<HBaseCommand> NewHBaseExistsCommand(HBaseShell& c) { return std::make_unique<ExistsCommand>(c); }
// enable, disable and drop share TableStateCommand and differ only in the word and the member
// called; drop calls DeleteTable.
std::unique_ptr<HBaseCommand> NewHBaseEnableCommand(HBaseShell& c) {
  return std::make_unique<TableStateCommand>(c, "enable", &hbase::AdminClient::EnableTable);
}
std::unique_ptr<HBaseCommand> NewHBaseDisableCommand(HBaseShell& c) {
  return std::make_unique<TableStateCommand>(c, "disable", &hbase::AdminClient::DisableTable);
}
std::unique_ptr<HBaseCommand> NewHBaseDropCommand(HBaseShell& c) {
  return std::make_unique<TableStateCommand>(c, "drop", &hbase::AdminClient::DeleteTable);
}

}  // namespace kestrom::cli
