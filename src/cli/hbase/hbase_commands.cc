/*
 * Helpers that the HBase commands share. They cover the connection checks, the arity check that
 * evaluates a command's leading positional arguments, the single-table shortcut built on it, and
 * the test of hash options against a command's known keys.
 */
#include "cli/hbase/hbase_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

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

Result<hbaseLeadingArgs> hbaseParseLeading(std::string_view word, std::string_view args,
                                           std::span<const std::string_view> names) {
  auto parsed = parseHBaseArgs(args);
  if (!parsed) return Fail(parsed.error());
  // The count is taken after blank pieces are dropped. For the names table and row, the error
  // lists 'table','row'.
  if (parsed->size() < names.size()) {
    std::string expected;
    for (std::string_view name : names) expected += fmt::format("{}'{}'", expected.empty() ? "" : ",", name);
    return Fail(fmt::format("{}: missing arguments, expected {}", word, expected));
  }
  hbaseLeadingArgs out;
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the leading arguments are evaluated, to their bytes. An integer gives its decimal text
    // and a hash fails as not a scalar; the rest stay as parsed.
    auto value = evalHBaseArg((*parsed)[i].kind, (*parsed)[i].text);
    if (!value) return Fail(value.error());
    out.leading.push_back(std::move(value->bytes));
  }
  out.rest.assign(std::make_move_iterator(parsed->begin() + static_cast<std::ptrdiff_t>(names.size())),
                  std::make_move_iterator(parsed->end()));
  return out;
}

Result<std::string> hbaseParseTableName(std::string_view word, std::string_view args) {
  static constexpr std::string_view kTable[] = {"table"};
  auto parsed = hbaseParseLeading(word, args, kTable);
  if (!parsed) return Fail(parsed.error());
  return std::move(parsed->leading[0]);
}

Status hbaseCheckOptions(std::string_view word, const hbaseHash& options, std::span<const std::string_view> known) {
  // The hash is a map, so with several unknown keys the first in byte order is reported.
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
