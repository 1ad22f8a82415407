#include "cli/hbase/hbase_commands.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "cli/hbase/hbase_args.h"

namespace kestrom::cli {

Status hbaseRequireClient(HBaseShell& c) {
  if (c.dataClient() == nullptr) return Fail("hbase is not connected");
  return {};
}

Status hbaseRequireAdmin(HBaseShell& c) {
  if (c.adminClient() == nullptr) return Fail("hbase is not connected");
  return {};
}

Result<std::string> hbaseParseTableName(std::string_view word, std::string_view args) {
  auto parsed = parseHBaseArgs(args);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->empty()) return Fail(fmt::format("{}: missing arguments, expected 'table'", word));
  auto value = evalHBaseArg((*parsed)[0].kind, (*parsed)[0].text);
  if (!value) return std::unexpected(value.error());
  return value->bytes;
}

Result<std::string> hbaseResolveTable(std::string_view table) {
  const size_t colon = table.find(':');
  if (colon == std::string_view::npos) return std::string(table);
  const std::string_view ns = table.substr(0, colon);
  if (ns == "default") return std::string(table.substr(colon + 1));
  return Fail(fmt::format("hbase: namespace {} is not supported (the HBase client supports only the default namespace)",
                          Quote(ns)));
}

}  // namespace kestrom::cli
