// The table of output formats: each format's name, writer and batching.
//
// Everything that depends on the format reads this table: the dispatch of
// a result batch, the `format` command, -capabilities and the HBase tool
// schema. A new format is one new row.
//
// Read-only, built into the program; any thread may read it.
#ifndef KESTROM_CLI_OUTPUT_FORMATS_H_
#define KESTROM_CLI_OUTPUT_FORMATS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "cli/config.h"
#include "cli/output/query_result.h"

namespace kestrom::cli {

// A streamed query hands the whole result over in one batch, once every
// row is read (the writer prints it at the end).
inline constexpr size_t kWholeResult = 0;

struct OutputFormat {
  std::string_view name;
  // Writes one batch; `first_batch` is true for the first batch of a
  // result (the CSV header). Returns the writer's failure.
  Status (*write)(const Config& config, const QueryResult& result, Writer& out, bool first_batch);
  // Rows per batch of a streamed query, or kWholeResult.
  size_t batch_rows;
  // The format prints one object for the whole result: the printer keeps
  // the encoded batches and writes them once the result ends (json).
  bool one_object;
  // Summaries and other information lines go to standard error, so that
  // standard output holds the data alone (the JSON formats).
  bool info_on_stderr;
  // The summary line (and the warnings) follows a streamed query.
  bool summary;
  // The `format` command accepts the name.
  bool settable;
  // The batches of one result printed one after another give the text of
  // the whole result printed at once: nothing is measured over all rows
  // (csv, json, jsonl).
  bool batches_join;
};

// Every format, in the published order (json, jsonl, csv, column, table,
// vertical).
std::span<const OutputFormat> OutputFormats();

// The format of a -format / `format` text: the empty text is "column";
// null for a name that no row has.
const OutputFormat* FindOutputFormat(std::string_view name);

// The one other name a user may give: "horizontal" stands for "table".
inline constexpr std::string_view kHorizontalFormat = "horizontal";
// The Format value that a name stands for: "table" for "horizontal", the
// name itself otherwise.
std::string_view FormatForName(std::string_view name);
// Every name a user may give at start-up, for messages: the rows' names
// and "horizontal", joined as "json, jsonl, ... or horizontal".
std::string KnownFormatNames();

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_OUTPUT_FORMATS_H_
