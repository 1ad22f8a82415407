/*
 * Defines the built-in table of output formats and the lookups over it. Each row binds a name to a
 * writer adapter with the common batch signature, plus the flags that printers read. Lookup is a
 * linear scan by name, and the table order is the order listed to users.
 */
#include "cli/output/formats.h"

#include "cli/output/output.h"

namespace kestrom::cli {
namespace {

// Rows per batch of the streaming formats.
constexpr size_t kStreamBatch = 1000;

// Adapters to the table's writer signature; only csv uses first_batch, which decides whether its
// header row is written.
Status table(const Config& c, const QueryResult& r, Writer& w, bool) { return writeTable(c, r, w); }
Status column(const Config& c, const QueryResult& r, Writer& w, bool) { return writeColumns(c, r, w); }
Status vertical(const Config& c, const QueryResult& r, Writer& w, bool) { return writeVertical(c, r, w); }
Status csv(const Config& c, const QueryResult& r, Writer& w, bool first) { return writeCSV(c, r, w, first); }
Status json(const Config& c, const QueryResult& r, Writer& w, bool) { return writeJSON(c, r, w); }
Status jsonl(const Config& c, const QueryResult& r, Writer& w, bool) { return writeJSONL(c, r, w); }

// Row order is the order in which OutputFormats and KnownFormatNames list the formats.
constexpr OutputFormat kFormats[] = {
    // name, writer, batch, one object, info on stderr, summary, settable, batches join
    {"json", json, kStreamBatch, true, true, true, true, true},
    {"jsonl", jsonl, kStreamBatch, false, true, true, false, true},
    {"csv", csv, kStreamBatch, false, false, false, true, true},
    {"column", column, kStreamBatch, false, false, true, true, false},
    {"table", table, kStreamBatch, false, false, true, true, false},
    {"vertical", vertical, kStreamBatch, false, false, true, true, false},
};

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

const OutputFormat* FindOutputFormat(std::string_view name) {
  // An empty name means the default "column"; matching is exact, so a name that differs only in
  // case finds no row.
  if (name.empty()) name = "column";
  for (const OutputFormat& f : kFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string_view FormatForName(std::string_view name) { return name == kHorizontalFormat ? "table" : name; }

std::string KnownFormatNames() {
  std::string out;
  for (const OutputFormat& f : kFormats) out += std::string(f.name) + ", ";
  // Drops the trailing ", " after the last name; with the rows above this gives "json, jsonl, csv,
  // column, table, vertical or horizontal".
  return out.substr(0, out.size() - 2) + " or " + std::string(kHorizontalFormat);
}

}  // namespace kestrom::cli
