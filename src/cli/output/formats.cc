#include "cli/output/formats.h"

#include "cli/output/output.h"

namespace kestrom::cli {
namespace {

// Rows per batch of the streaming formats.
constexpr size_t kStreamBatch = 1000;

void table(const Config& c, const QueryResult& r, Writer& w, bool) { writeTable(c, r, w); }
void column(const Config& c, const QueryResult& r, Writer& w, bool) { writeColumns(c, r, w); }
void vertical(const Config& c, const QueryResult& r, Writer& w, bool) { writeVertical(c, r, w); }
void csv(const Config& c, const QueryResult& r, Writer& w, bool first) { writeCSV(c, r, w, first); }
void json(const Config& c, const QueryResult& r, Writer& w, bool) { writeJSON(c, r, w); }
void jsonl(const Config& c, const QueryResult& r, Writer& w, bool) { writeJSONL(c, r, w); }

constexpr OutputFormat kFormats[] = {
    // name, writer, batch, one object, info on stderr, summary, settable
    {"json", json, kStreamBatch, true, true, true, true},
    {"jsonl", jsonl, kStreamBatch, false, true, true, false},
    {"csv", csv, kStreamBatch, false, false, false, true},
    {"column", column, kStreamBatch, false, false, true, true},
    {"table", table, kStreamBatch, false, false, true, true},
    {"vertical", vertical, kStreamBatch, false, false, true, true},
};

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

const OutputFormat* FindOutputFormat(std::string_view name) {
  if (name.empty()) name = "column";
  for (const OutputFormat& f : kFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace kestrom::cli
