// Results, shells and files the output tests share: cell makers, small
// results, a shell over two StringWriters and a temporary directory.
#ifndef KESTROM_TESTS_UNIT_OUTPUT_FIXTURE_H_
#define KESTROM_TESTS_UNIT_OUTPUT_FIXTURE_H_

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/writer.h"
#include "cli/cli.h"
#include "cli/output/output.h"
#include "support/scoped_tz.h"

namespace kestrom::cli {

using E = EngineType;

inline Cell I(int64_t v) { return Cell(v); }
inline Cell S(std::string v) { return Cell(std::move(v)); }
inline Cell B(std::string v) { return Cell(Bytes{std::move(v)}); }
inline Cell N() { return Cell(Null{}); }
inline Cell F32(float v) { return Cell(v); }
inline Cell F64(double v) { return Cell(v); }
inline Time T(int64_t secs, int32_t nanos, int32_t offset) { return Time{secs, nanos, offset}; }

inline QueryResult MakeResult(std::vector<std::string> cols, std::vector<std::string> types, std::vector<Row> rows) {
  QueryResult r;
  r.Columns = std::move(cols);
  r.ColumnTypes = std::move(types);
  r.Rows = std::move(rows);
  return r;
}

// A one-column result "n" whose rows hold `first`, `first`+1, ...
inline QueryResult Numbers(size_t count, int64_t first = 0) {
  QueryResult r = MakeResult({"n"}, {"BIGINT"}, {});
  for (size_t i = 0; i < count; ++i) r.Rows.push_back({I(first + static_cast<int64_t>(i))});
  return r;
}

// "n" and the numbers from 0 to `count` - 1, one record each.
inline std::string CsvNumbers(int count) {
  std::string s = "n\n";
  for (int i = 0; i < count; ++i) s += std::to_string(i) + "\n";
  return s;
}

// A one-column result "id" whose every cell is "x".
inline QueryResult Xs(size_t count) {
  QueryResult r = MakeResult({"id"}, {"VARCHAR"}, {});
  r.Rows.assign(count, Row{S("x")});
  return r;
}

// The grid of Xs(rows).
inline std::string XGrid(size_t rows) {
  std::string s = "+----+\n| id |\n+----+\n";
  for (size_t i = 0; i < rows; ++i) s += "| x  |\n";
  return s + "+----+\n";
}

inline size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// A shell whose process streams are two StringWriters.
struct Shell {
  StringWriter out;
  StringWriter err;
  std::unique_ptr<CommandLine> c;
  explicit Shell(std::string format) : c(CommandLine::New("1.0", false, ProcessStreams{&out, &err})) {
    c->mutableConfig().Format = std::move(format);
  }
};

using testing::HaveZoneData;
using testing::ScopedTZ;

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "output_test.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

// Invalid UTF-8 becomes U+FFFD in JSON; the escaped and the raw spelling
// are the same JSON text, so the escape is folded into the raw form.
inline std::string FoldReplacement(std::string s) {
  const std::string esc = "\\ufffd";
  for (size_t pos = s.find(esc); pos != std::string::npos; pos = s.find(esc, pos)) {
    s.replace(pos, esc.size(), "\xef\xbf\xbd");
  }
  return s;
}

inline const std::string kRepl = "\xef\xbf\xbd";
inline const std::string kRaw00ff("\x00\xff", 2);

inline std::string Banner(size_t n) { return "********************* " + std::to_string(n) + ". row *********************\n"; }

// The mixed fixture: wide characters, a NULL and a two-line cell.
inline QueryResult Mixed() {
  return MakeResult({"id", "名字", "note"}, {"BIGINT", "VARCHAR", "VARCHAR"},
                    {{I(1), S("中文"), N()}, {I(22), S("a"), S("x\ny")}});
}

inline QueryResult IdName() { return MakeResult({"id", "name"}, {"BIGINT", "VARCHAR"}, {{I(1), S("a")}}); }

}  // namespace kestrom::cli

#endif  // KESTROM_TESTS_UNIT_OUTPUT_FIXTURE_H_
