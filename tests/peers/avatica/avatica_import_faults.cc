// What the test Avatica server adds for the CSV import: the wide-table
// engines' "upsert into", failing statements by their text, and batch
// replies that do not account for every row.
#include <algorithm>
#include <cctype>
#include <regex>

#include "avatica/common.pb.h"
#include "avatica/requests.pb.h"
#include "avatica/responses.pb.h"
#include "peers/avatica/server_impl.h"

namespace kestrom::testing {
namespace {

namespace wire = ::kestrom::avatica::wire;

// Compares bytes through unsigned char so that std::tolower only sees values it accepts; a text
// shorter than the prefix never matches, and an empty prefix matches any text.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::string SqliteText(const std::string& sql) {
  const size_t start = sql.find_first_not_of(" \t\r\n");
  // Leading blanks are skipped, and only a statement whose first words are "upsert into" is
  // rewritten; blank text and every other statement are returned unchanged.
  if (start == std::string::npos || !StartsWithNoCase(sql.substr(start), "upsert into")) return sql;
  // The 11 characters of "upsert into" are replaced and the leading blanks are kept: "  UPSERT
  // INTO t values (1)" has start 2 and becomes "  insert or replace into t values (1)". The two
  // words must be separated by exactly one space to match.
  return sql.substr(0, start) + "insert or replace into" + sql.substr(start + 11);
}

std::vector<std::string> ParameterTypeNames(sqlite3* db, const std::string& sql, int count) {
  // Every parameter starts as VARCHAR and keeps that type unless a column type is found for it; a
  // negative count gives an empty result.
  std::vector<std::string> out(static_cast<size_t>(std::max(count, 0)), "VARCHAR");
  // Captures the table name, bare or quoted with a backtick or a double quote, and the
  // parenthesised column list. A statement without an explicit column list before VALUES does not
  // match, and all of its parameters stay VARCHAR.
  static const std::regex insert(R"(^\s*(?:insert|upsert)\s+into\s+[`"]?(\w+)[`"]?\s*\(([^)]*)\)\s*values)",
                                 std::regex::icase);
  std::smatch m;
  if (!std::regex_search(sql, m, insert)) return out;
  const std::string table = m[1];
  std::string list = m[2];
  std::vector<std::string> names;
  static const std::regex name(R"([`"]?(\w+)[`"]?)");
  // The column names are collected in order, and the i-th name is paired with the i-th parameter.
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  // Stops at the shorter of the two lists, so parameters beyond the named columns stay VARCHAR.
  for (size_t i = 0; i < names.size() && i < out.size(); ++i) {
    sqlite3_stmt* s = nullptr;
    // A prepare failure skips only this column, which keeps VARCHAR.
    if (sqlite3_prepare_v2(db, "select type from pragma_table_info(?1) where name = ?2", -1, &s, nullptr) != SQLITE_OK) {
      continue;
    }
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, names[i].c_str(), -1, SQLITE_TRANSIENT);
    // When there is no row, because the table or the column is unknown, the parameter keeps
    // VARCHAR.
    if (sqlite3_step(s) == SQLITE_ROW) out[i] = TypeNameOfDeclared(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  return out;
}

// Echoes the request's connection and statement ids into an ExecuteBatchResponse without running
// the batch. For kBatchShortCounts, a batch of 3 rows gets the counts 1 and 1 (the loop runs for i
// = 1 and 2), and a batch of 0 or 1 rows gets none.
std::string BatchFaultReply(ScriptedFault fault, const std::string& wrapped) {
  wire::ExecuteBatchRequest req;
  req.ParseFromString(wrapped);
  wire::ExecuteBatchResponse resp;
  resp.set_connection_id(req.connection_id());
  resp.set_statement_id(req.statement_id());
  if (fault == ScriptedFault::kBatchMissingStatement) {
    resp.set_missing_statement(true);
  } else {
    for (int i = 1; i < req.updates_size(); ++i) resp.add_update_counts(1);
  }
  wire::WireMessage out;
  out.set_name("org.apache.calcite.avatica.proto.Responses$ExecuteBatchResponse");
  out.set_wrapped_message(resp.SerializeAsString());
  return out.SerializeAsString();
}

// Takes the first registered fault whose prefix begins the statement text, which is not trimmed,
// and uses up one of its times. Returns the enveloped ErrorResponse, or an empty string when no
// fault matches.
std::string AvaticaServer::Impl::TakeStatementFault(const std::string& sql) {
  for (auto it = statement_faults.begin(); it != statement_faults.end(); ++it) {
    if (!StartsWithNoCase(sql, it->prefix)) continue;
    // Read before the erase, because erasing the entry invalidates the iterator.
    const bool exceptions_only = it->exceptions_only;
    if (--it->times <= 0) statement_faults.erase(it);
    wire::ErrorResponse err;
    err.set_severity(wire::ERROR_SEVERITY);
    err.mutable_metadata()->set_server_address("127.0.0.1:" + std::to_string(port));
    if (exceptions_only) {
      err.add_exceptions("java.lang.IllegalStateException: no message\n\tat kestrom.Engine.run(Engine.java:2)");
      err.add_exceptions("second");
    } else {
      err.set_error_message("scripted failure of: " + sql);
      err.set_error_code(1105);
      err.set_sql_state("HY000");
      err.add_exceptions("java.sql.SQLException: scripted failure of: " + sql + "\n\tat kestrom.Engine.run(Engine.java:1)");
    }
    return Envelope("ErrorResponse", err);
  }
  return "";
}

void AvaticaServer::FailStatements(const std::string& sql_prefix, int times, ScriptedFault fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A count of zero or less registers nothing. Only kErrorNoMessage selects the exceptions-only
  // error; every other fault gives the full error.
  if (times > 0) {
    impl_->statement_faults.push_back({sql_prefix, times, fault == ScriptedFault::kErrorNoMessage});
  }
}

// Read under mu because worker threads update the counter.
int AvaticaServer::BatchesExecuted() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->batches_executed;
}

}  // namespace kestrom::testing
