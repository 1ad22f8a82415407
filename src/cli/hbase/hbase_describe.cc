/*
 * Renders a table schema for describe and turns the pieces of an alter command into a schema
 * change. hbaseDescribeResult builds a four-column result: one row for the table and one per table
 * attribute and configuration pair, then the same for each family. hbaseDescribeViewRows renders
 * each family as one hash text. planAlter groups alter pieces into a plan of table attributes,
 * family changes and family deletions. applyAlterToSchema applies that plan to a copy of a fetched
 * schema.
 */
#include "cli/hbase/hbase_describe.h"

#include <fmt/format.h>

#include <memory>

#include "base/quote.h"
#include "hbase/table_name.h"

namespace kestrom::cli {
namespace {

// Each pair becomes , KEY => 'VALUE', with the value put between single quotes as is, with no
// escaping.
void appendHashPairs(std::string& out, const std::vector<HBaseSchemaPair>& pairs) {
  for (const HBaseSchemaPair& p : pairs) {
    out += ", ";
    out += p.key;
    out += " => '";
    out += p.value;
    out += "'";
  }
}

Row textRow(std::string_view scope, const std::string& name, const std::string& attribute, const std::string& value) {
  return Row{Cell(std::string(scope)), Cell(name), Cell(attribute), Cell(value)};
}

const HBaseAlterEntry* findEntry(const std::vector<HBaseAlterEntry>& entries, std::string_view key) {
  for (const HBaseAlterEntry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

// Sets `entry` in a run of pairs: a later key replaces an earlier one, as
// in a hash.
void setEntry(std::vector<HBaseAlterEntry>& entries, const HBaseAlterEntry& entry) {
  // A replaced key keeps the position where it first appeared.
  for (HBaseAlterEntry& e : entries) {
    if (e.key == entry.key) {
      e.value = entry.value;
      return;
    }
  }
  entries.push_back(entry);
}

// One hash, braced or a run of pairs: with NAME the change of that family
// (its deletion with METHOD => 'delete'), without NAME table attributes.
Status planHash(const std::vector<HBaseAlterEntry>& entries, HBaseAlterPlan& plan) {
  const HBaseAlterEntry* name = findEntry(entries, "NAME");
  const HBaseAlterEntry* method = findEntry(entries, "METHOD");
  // METHOD alone has no family to act on, and delete is the only method accepted; it is compared
  // on the value's text.
  if (method != nullptr && name == nullptr) {
    return Fail(MakeUsageError(Error::New("alter: METHOD must come with NAME => 'family'")));
  }
  if (method != nullptr && method->value.text != "delete") {
    return Fail(
        MakeUsageError(Errorf("alter: METHOD {} is not supported (only \"delete\")", Quote(method->value.text))));
  }
  if (name == nullptr) {
    plan.tableAttrs.insert(plan.tableAttrs.end(), entries.begin(), entries.end());
  } else if (method != nullptr) {
    plan.deleteCFs.push_back(name->value.bytes);
  } else {
    // The family keeps every entry, NAME included. cfAttrsFromSpec drops NAME and METHOD when the
    // plan is applied.
    plan.families.push_back({name->value.bytes, entries});
  }
  return {};
}

}  // namespace

std::string hbaseTableNameString(std::string_view name_space, std::string_view qualifier) {
  return hbase::TableName{std::string(name_space), std::string(qualifier)}.Display();
}

// Attributes come before configuration. A family cf with VERSIONS 1 renders as {NAME => 'cf',
// VERSIONS => '1'}.
std::string hbaseDescribeCFHash(const HBaseColumnFamilySchema& family) {
  std::string out = "{NAME => '" + family.name + "'";
  appendHashPairs(out, family.attributes);
  appendHashPairs(out, family.configuration);
  out += "}";
  return out;
}

QueryResult hbaseDescribeResult(const HBaseTableSchema& schema) {
  QueryResult result;
  result.Columns = {"SCOPE", "NAME", "ATTRIBUTE", "VALUE"};
  result.ColumnTypes = {"VARCHAR", "VARCHAR", "VARCHAR", "VARCHAR"};
  result.HBaseView = "describe";
  // The result keeps its own shared copy of the schema next to the text rows.
  result.hbaseDescribeSchema = std::make_shared<const HBaseTableSchema>(schema);

  const std::string table = hbaseTableNameString(schema.name_space, schema.qualifier);
  // The table's own row has empty attribute and value cells. A table with two attributes and one
  // bare family gives four rows.
  result.Rows.push_back(textRow("TABLE", table, "", ""));
  for (const HBaseSchemaPair& p : schema.attributes) result.Rows.push_back(textRow("TABLE", table, p.key, p.value));
  for (const HBaseSchemaPair& p : schema.configuration) {
    result.Rows.push_back(textRow("TABLE", table, p.key, p.value));
  }
  for (const HBaseColumnFamilySchema& f : schema.column_families) {
    // Every family has its own row, as the table does, attributes or not.
    result.Rows.push_back(textRow("COLUMN_FAMILY", f.name, "", ""));
    for (const HBaseSchemaPair& p : f.attributes)
      result.Rows.push_back(textRow("COLUMN_FAMILY", f.name, p.key, p.value));
    for (const HBaseSchemaPair& p : f.configuration) {
      result.Rows.push_back(textRow("COLUMN_FAMILY", f.name, p.key, p.value));
    }
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> hbaseDescribeViewRows(const HBaseTableSchema& schema) {
  const std::string table = hbaseTableNameString(schema.name_space, schema.qualifier);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const HBaseColumnFamilySchema& f : schema.column_families) rows.emplace_back(table, hbaseDescribeCFHash(f));
  return rows;
}

Result<HBaseAlterPlan> planAlter(std::span<const HBaseAlterPiece> pieces) {
  HBaseAlterPlan plan;
  // Consecutive top-level pairs read as one hash without braces.
  std::vector<HBaseAlterEntry> run;
  const auto flush = [&]() -> Status {
    if (run.empty()) return {};
    Status st = planHash(run, plan);
    run.clear();
    return st;
  };
  for (const HBaseAlterPiece& piece : pieces) {
    // A one-entry pair whose key is not delete joins the current run. So NAME => 'cf', VERSIONS =>
    // 5 given as two top-level pairs plans like one braced hash.
    if (piece.kind == HBaseAlterPiece::Kind::kPair && piece.entries.size() == 1 &&
        piece.entries.front().key != "delete") {
      setEntry(run, piece.entries.front());
      continue;
    }
    // Any other piece closes the run first. Pairs before and after a 'delete' pair are therefore
    // planned as two separate hashes.
    if (Status st = flush(); !st) return Fail(st.error());
    switch (piece.kind) {
      case HBaseAlterPiece::Kind::kHash:
        if (Status st = planHash(piece.entries, plan); !st) return Fail(st.error());
        break;
      case HBaseAlterPiece::Kind::kFamily:
        plan.families.push_back({piece.family, std::nullopt});
        break;
      case HBaseAlterPiece::Kind::kPair:
        // 'delete' => 'cf'
        for (const HBaseAlterEntry& e : piece.entries) plan.deleteCFs.push_back(e.value.bytes);
        break;
    }
  }
  if (Status st = flush(); !st) return Fail(st.error());
  // A plan with no change at all is a usage error.
  if (plan.families.empty() && plan.deleteCFs.empty() && plan.tableAttrs.empty()) {
    return Fail(MakeUsageError(Error::New("alter: nothing to alter")));
  }
  return plan;
}

std::vector<HBaseSchemaPair> cfAttrsFromSpec(const HBaseAlterFamily& spec) {
  std::vector<HBaseSchemaPair> pairs;
  if (!spec.attrs) return pairs;
  for (const HBaseAlterEntry& e : *spec.attrs) {
    if (e.key != "NAME" && e.key != "METHOD") pairs.push_back({e.key, e.value.text});
  }
  return pairs;
}

std::optional<size_t> findColumnFamily(const std::vector<HBaseColumnFamilySchema>& families, std::string_view name) {
  for (size_t i = 0; i < families.size(); ++i) {
    if (families[i].name == name) return i;
  }
  return std::nullopt;
}

void setBytesBytesPair(std::vector<HBaseSchemaPair>& pairs, std::string_view key, std::string_view value) {
  for (HBaseSchemaPair& p : pairs) {
    if (p.key == key) {
      p.value = std::string(value);
      return;
    }
  }
  pairs.push_back({std::string(key), std::string(value)});
}

Result<HBaseTableSchema> applyAlterToSchema(const HBaseTableSchema& fetched, const HBaseAlterPlan& plan) {
  HBaseTableSchema schema = fetched;
  // Works on a copy, so a failure below leaves the fetched schema untouched. Table attributes are
  // set first, then deletions are made, then families are added or changed.
  for (const HBaseAlterEntry& e : plan.tableAttrs) setBytesBytesPair(schema.attributes, e.key, e.value.text);

  for (const std::string& name : plan.deleteCFs) {
    std::optional<size_t> at = findColumnFamily(schema.column_families, name);
    if (!at) return Fail(fmt::format("alter: column family {} does not exist", Quote(name)));
    // Checked per deletion against the current count. With families a and b, deleting both fails
    // at the second; deleting the only family a while adding b also fails, since additions come
    // later.
    if (schema.column_families.size() == 1) {
      return Fail(fmt::format("alter: cannot delete column family {}: a table must have at least one column family",
                              Quote(name)));
    }
    schema.column_families.erase(schema.column_families.begin() + static_cast<std::ptrdiff_t>(*at));
  }

  for (const HBaseAlterFamily& spec : plan.families) {
    const std::vector<HBaseSchemaPair> pairs = cfAttrsFromSpec(spec);
    std::optional<size_t> at = findColumnFamily(schema.column_families, spec.name);
    if (!at) {
      // A new family goes to the end and holds only the attributes given for it.
      HBaseColumnFamilySchema& added = schema.column_families.emplace_back();
      added.name = spec.name;
      for (const HBaseSchemaPair& p : pairs) setBytesBytesPair(added.attributes, p.key, p.value);
      continue;
    }
    // An existing family keeps its other attributes; only the given keys are set or replaced.
    for (const HBaseSchemaPair& p : pairs) setBytesBytesPair(schema.column_families[*at].attributes, p.key, p.value);
  }
  return schema;
}

}  // namespace kestrom::cli
