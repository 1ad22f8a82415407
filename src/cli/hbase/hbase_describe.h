// The schema of an HBase table as describe prints it and alter changes it:
// a plain copy of the master's table schema, the describe rows and the
// column-family text, and the rules by which alter's arguments change a
// schema.
//
// Pure functions over values; nothing here talks to a server. Any thread
// may call them.
#ifndef KESTROM_CLI_HBASE_DESCRIBE_H_
#define KESTROM_CLI_HBASE_DESCRIBE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/output/query_result.h"

namespace kestrom::cli {

// One attribute (bytes to bytes) or configuration entry (name to value).
// Both sides are byte strings.
struct HBaseSchemaPair {
  std::string key;
  std::string value;
  bool operator==(const HBaseSchemaPair&) const = default;
};

struct HBaseColumnFamilySchema {
  std::string name;
  std::vector<HBaseSchemaPair> attributes;
  std::vector<HBaseSchemaPair> configuration;
  bool operator==(const HBaseColumnFamilySchema&) const = default;
};

// A table's schema as the master gives it. An empty namespace and
// qualifier stand for a schema without a table name.
struct HBaseTableSchema {
  std::string name_space;
  std::string qualifier;
  std::vector<HBaseSchemaPair> attributes;
  std::vector<HBaseColumnFamilySchema> column_families;
  std::vector<HBaseSchemaPair> configuration;
  bool operator==(const HBaseTableSchema&) const = default;
};

// The display text of a table name: the qualifier alone in the namespace
// "default" or an empty one, else namespace, ":" and qualifier.
std::string hbaseTableNameString(std::string_view name_space, std::string_view qualifier);

// "{NAME => 'cf', KEY => 'value', ...}": the family's attributes, then its
// configuration, in their order. Values stand in single quotes unescaped.
std::string hbaseDescribeCFHash(const HBaseColumnFamilySchema& family);

// The describe result: columns SCOPE, NAME, ATTRIBUTE, VALUE (all VARCHAR),
// view "describe", the schema attached for the describe view. One TABLE row
// with empty attribute and value, a TABLE row per table attribute and
// configuration entry, then per family one COLUMN_FAMILY row with empty
// attribute and value and a COLUMN_FAMILY row per attribute and
// configuration entry.
QueryResult hbaseDescribeResult(const HBaseTableSchema& schema);

// The rows of the describe view: per column family, the table's display
// text and the family's text.
std::vector<std::pair<std::string, std::string>> hbaseDescribeViewRows(const HBaseTableSchema& schema);

// ---- alter ----

// One evaluated argument as alter reads it: its byte string (empty for a
// bare integer) and its text form (an integer as its decimal digits).
struct HBaseAlterValue {
  std::string bytes;
  std::string text;
};

// One hash entry or top-level pair; the key is the raw text as typed
// (trimmed, quotes and case kept).
struct HBaseAlterEntry {
  std::string key;
  HBaseAlterValue value;
};

// One argument of alter after the table name.
struct HBaseAlterPiece {
  enum class Kind {
    kHash,    // {K => V, ...}: `entries` holds the hash
    kFamily,  // a bare family name: `family`
    kPair,    // a top-level K => V: `entries` holds the one pair
  };
  Kind kind = Kind::kFamily;
  std::vector<HBaseAlterEntry> entries;
  std::string family;
};

// A family to add or change. `attrs` is the whole hash it came from (NAME
// and METHOD included); none when it was named alone.
struct HBaseAlterFamily {
  std::string name;
  std::optional<std::vector<HBaseAlterEntry>> attrs;
};

// What one alter asks for, each list in the order typed.
struct HBaseAlterPlan {
  std::vector<HBaseAlterFamily> families;
  std::vector<std::string> deleteCFs;
  std::vector<HBaseAlterEntry> tableAttrs;
};

// Reads alter's arguments after the table. A hash, and a run of
// consecutive top-level pairs read as one hash without braces, is:
// - with NAME, that family's change: added or changed with the hash's
//   attributes, or deleted with METHOD => 'delete';
// - without NAME, table attributes, one per entry.
// METHOD without NAME, or with any value but "delete", is a usage error. A
// bare name adds the family (no attributes); a pair 'delete' => 'cf'
// deletes cf (and ends a run). Keys are compared exactly, case included;
// within a run, as within a hash, a later key replaces an earlier one.
// Nothing at all to do is the usage error "alter: nothing to alter".
Result<HBaseAlterPlan> planAlter(std::span<const HBaseAlterPiece> pieces);

// The family attributes of a spec's hash: every entry but NAME and METHOD,
// the value as text. Empty without a hash.
std::vector<HBaseSchemaPair> cfAttrsFromSpec(const HBaseAlterFamily& spec);

// The index of the first family of that name.
std::optional<size_t> findColumnFamily(const std::vector<HBaseColumnFamilySchema>& families, std::string_view name);

// Sets the value of the first pair with that key, or appends a new pair.
void setBytesBytesPair(std::vector<HBaseSchemaPair>& pairs, std::string_view key, std::string_view value);

// The schema that alter sends: table attributes set first, then the
// deletions (a family that does not exist, or the last family, is refused),
// then the additions and changes (a new family gets exactly its attributes,
// appended last; an existing one keeps its other attributes and its
// configuration). `fetched` is not changed; on an error nothing is to be
// sent.
Result<HBaseTableSchema> applyAlterToSchema(const HBaseTableSchema& fetched, const HBaseAlterPlan& plan);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_DESCRIBE_H_
