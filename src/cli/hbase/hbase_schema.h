// The "hbase" section of the tool schema: the HBase command catalogue that
// agents read.
#ifndef KESTROM_CLI_HBASE_SCHEMA_H_
#define KESTROM_CLI_HBASE_SCHEMA_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"

namespace kestrom::cli {

struct HBaseCommandEntry {
  std::string Name;
  std::string Syntax;
  std::string Description;
  std::vector<std::string> Aliases;  // never null in JSON: [] when none
};

struct HBaseCommandCategory {
  std::string Category;
  std::vector<HBaseCommandEntry> Commands;
};

struct HBaseSchemaOutput {
  std::string URLFormat;
  std::vector<std::string> OutputFormats;
  std::vector<HBaseCommandCategory> CommandCategories;
  std::vector<std::string> Examples;
};

// Checks that the tool-schema metadata covers every command. The failure
// text is "hbaseCommandMeta missing entry for command: " and the word.
Status CheckHBaseCommandMeta();

// The catalogue, categories in their fixed order, commands in the fixed
// command order within each.
Result<HBaseSchemaOutput> buildHBaseSchema();

// Writes the catalogue as one JSON object: "url_format", "output_formats",
// "command_categories", "examples".
void WriteHBaseSchema(JsonWriter& w, const HBaseSchemaOutput& schema);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_SCHEMA_H_
