// libFuzzer target for the CSV reader.
//
// Checks, besides not crashing: the outcome does not depend on how the
// input is cut into reads; every record has the first record's field
// count; and the records, written back with every field quoted, read back
// to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "base/csv_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Outcome {
  std::vector<std::vector<std::string>> records;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(std::string_view input, size_t chunk) {
  kestrom::StringByteReader in(input, chunk);
  kestrom::CsvReader r(in);
  Outcome out;
  std::vector<std::string> rec;
  for (;;) {
    auto got = r.Read(rec);
    if (!got) {
      out.error = got.error().Text();
      return out;
    }
    if (!*got) return out;
    out.records.push_back(rec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Outcome whole = ReadAll(input, 0);
  Check(ReadAll(input, 1) == whole);
  Check(ReadAll(input, 7) == whole);

  for (const auto& rec : whole.records) Check(!rec.empty() && rec.size() == whole.records[0].size());

  std::string again;
  for (const auto& rec : whole.records) {
    for (size_t i = 0; i < rec.size(); ++i) {
      if (i > 0) again += ',';
      again += '"';
      for (char c : rec[i]) {
        if (c == '"') again += '"';
        again += c;
      }
      again += '"';
    }
    again += "\r\n";
  }
  const Outcome back = ReadAll(again, 0);
  Check(back.error.empty() && back.records == whole.records);
  return 0;
}
