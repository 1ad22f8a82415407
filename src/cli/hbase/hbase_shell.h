// HBaseShell: what an HBase command uses of the shell.
//
// The HBase commands never see CommandLine. The HBase road gives each
// command an HBaseShell for the length of one line: the settings, the two
// clients of the current connection and the shell's printers. Everything
// runs on the command flow; nothing here is shared with another thread.
#ifndef KESTROM_CLI_HBASE_HBASE_SHELL_H_
#define KESTROM_CLI_HBASE_HBASE_SHELL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"
#include "cli/config.h"
#include "cli/output/query_result.h"
#include "cli/output/result_printer.h"

namespace kestrom::hbase {
class AdminClient;
class Client;
}  // namespace kestrom::hbase

namespace kestrom::cli {

class HBaseShell {
 public:
  virtual ~HBaseShell() = default;

  // The shell's settings, read while a command runs.
  virtual const Config& settings() const = 0;
  // The data client and the admin client of the connection; null when the
  // road is not connected. Owned by the connection, not by the caller.
  virtual hbase::Client* dataClient() = 0;
  virtual hbase::AdminClient* adminClient() = 0;

  // Prints a result with the shell's printer (-output, -field, -quiet,
  // -max-rows; in the table format the get, scan and describe views chosen
  // by result.HBaseView, the describe view drawn from
  // result.hbaseDescribeSchema), followed, for the get and scan views, by
  // the rows summary of the distinct row keys printed (not after -field or
  // -quiet). The describe view gets no summary here: its command writes
  // its own. Every other format prints the result's columns.
  [[nodiscard]] virtual Status FormatQueryResult(QueryResult& result) = 0;
  // The same printer for a result given batch by batch as it is read: it
  // holds what it prints until its Close, and prints no rows summary (the
  // caller writes it after Close). Null when the settings print such a
  // result only whole (-field, -quiet, -max-rows, the column and vertical
  // formats); the caller then collects the rows and uses
  // FormatQueryResult.
  virtual std::unique_ptr<ResultPrinter> heldPrinter() { return nullptr; }
  // Standard error for the formats "json" and "jsonl" and under -quiet,
  // else standard output.
  virtual Writer& infoWriter() = 0;
  // The shell's error stream, for notices written before a result.
  virtual Writer& errorWriter() = 0;
  // "%d row(s)%s\n" with the elapsed time of the current command.
  virtual void emitHBaseRowsSummary(int64_t n) = 0;
  // "0 rows affected%s\n" with the elapsed time of the current command.
  virtual void emitHBaseAffectedSummary() = 0;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_SHELL_H_
