// The fixture of the CSV import tests: a test Avatica server, files in a
// temporary directory, the built binary run on them, and the server's
// table and request log read back.
#ifndef KESTROM_TESTS_AVATICA_IMPORT_FIXTURE_H_
#define KESTROM_TESTS_AVATICA_IMPORT_FIXTURE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "avatica/requests.pb.h"
#include "peers/avatica/avatica_server.h"
#include "support/run_binary.h"

namespace kestrom::testing {

class CsvImport : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AvaticaServer>(AvaticaServerOptions{}, db_path());
  }

  std::string db_path() const { return dir_.path() + "/db.sqlite"; }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // "id,name\n" and `rows` rows "i,name-i".
  std::string Numbered(int rows) {
    std::string text = "id,name\n";
    for (int i = 1; i <= rows; ++i) text += std::to_string(i) + ",name-" + std::to_string(i) + "\n";
    return WriteFile("rows.csv", text);
  }

  RunResult Import(const std::string& file, const std::string& table, std::vector<std::string> extra = {},
                   const std::string& prefix = "jdbc:kestrom:tsdb") {
    std::vector<std::string> args = {"-url",   prefix + ":url=" + server_->url(), "-username", "u", "-input", file,
                                     "-table", table, "-format", "csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = RunCli(args, RunOptions{.env = {{"KESTROM_PASSWORD", "pw"}}, .timeout_seconds = 120});
    return r;
  }

  // One text result of `query` on the server's database, rows joined by
  // "\n" and cells by "|".
  std::string Select(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += "\n";
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i > 0) out += "|";
          const unsigned char* t = sqlite3_column_text(st, i);
          out += t == nullptr ? "NULL" : reinterpret_cast<const char*>(t);
        }
      }
    } else {
      out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  std::vector<LoggedRequest> Named(const std::string& name) const {
    std::vector<LoggedRequest> out;
    for (const LoggedRequest& r : server_->Requests()) {
      if (r.name == name) out.push_back(r);
    }
    return out;
  }

  // The rows of each ExecuteBatchRequest, in the order they arrived.
  std::vector<int> BatchSizes() const {
    std::vector<int> out;
    for (const LoggedRequest& r : Named("ExecuteBatchRequest")) {
      ::kestrom::avatica::wire::ExecuteBatchRequest req;
      req.ParseFromString(r.wrapped);
      out.push_back(req.updates_size());
    }
    return out;
  }

  std::vector<std::string> PreparedTexts() const {
    std::vector<std::string> out;
    for (const LoggedRequest& r : Named("PrepareRequest")) {
      ::kestrom::avatica::wire::PrepareRequest req;
      req.ParseFromString(r.wrapped);
      out.push_back(req.sql());
    }
    return out;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }

  TempDir dir_;
  std::unique_ptr<AvaticaServer> server_;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_AVATICA_IMPORT_FIXTURE_H_
