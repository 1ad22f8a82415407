#include "cli/hbase/hbase_commands.h"

#include <fmt/format.h>

#include <algorithm>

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

Status hbaseCheckOptions(std::string_view word, const hbaseHash& options, std::span<const std::string_view> known) {
  for (const auto& [key, value] : options) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    if (known.empty()) return Fail(fmt::format("{}: unknown option {}; {} takes no options", word, Quote(key), word));
    std::string names;
    for (std::string_view k : known) names += (names.empty() ? "" : ", ") + std::string(k);
    return Fail(fmt::format("{}: unknown option {}; known options: {}", word, Quote(key), names));
  }
  return {};
}

}  // namespace kestrom::cli
