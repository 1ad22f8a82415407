// describe prints a table's schema as the master gives it; alter changes a
// copy of that schema and sends the whole of it back, then waits for the
// master's procedure.
#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "cli/hbase/hbase_args.h"
#include "cli/hbase/hbase_commands.h"
#include "cli/hbase/hbase_describe.h"
#include "cli/hbase/hbase_master_calls.h"
#include "hbase/admin.h"

namespace kestrom::cli {
namespace {

// The first schema the master returns for `table`, or the server error
// "<word>: table %q does not exist" naming `typed`.
Result<HBaseTableSchema> fetchSchema(hbase::AdminClient& admin, const Context& ctx, std::string_view word,
                                     const hbase::TableName& table, std::string_view typed) {
  // Asks the master for the descriptors of this one table; a transport or server failure is
  // returned unchanged.
  auto call = newGetTableDescriptorsCall(ctx, table);
  auto answer = admin.SendRPC(*call);
  if (!answer) return Fail(answer.error());
  // The sender answers with a generic message; a type other than GetTableDescriptorsResponse is
  // reported by its type name instead of being read as empty.
  const auto* resp = dynamic_cast<const hpb::GetTableDescriptorsResponse*>(answer->get());
  if (resp == nullptr) {
    return Fail(fmt::format("{}: unexpected response type {}", word, hbaseMessageTypeName(answer->get())));
  }
  // An empty schema list is how a missing table shows up. It becomes a server error that quotes
  // the name as the user typed it, not the parsed name.
  if (resp->table_schema_size() == 0) {
    return Fail(MakeServerError(Errorf("{}: table {} does not exist", word, Quote(typed))));
  }
  // Only the first schema is used, however many come back.
  return hbaseSchemaFromProto(resp->table_schema(0));
}

// The admin client as the sender of the table calls, with the table the
// typed name stands for.
Result<std::pair<hbase::AdminClient*, hbase::TableName>> tableSender(HBaseShell& c, std::string_view typed) {
  // The admin check runs before the sender is fetched, so its error is the one the user sees
  // first.
  if (Status st = hbaseRequireAdmin(c); !st) return Fail(st.error());
  auto admin = hbaseSendRPCSender(c);
  if (!admin) return Fail(admin.error());
  // The parsed name goes into the RPC, while callers keep the typed text for their messages.
  return std::pair{*admin, hbase::TableName::Parse(typed)};
}

// Parse keeps the typed table name. Execute fetches that table's schema and prints it through the
// describe view.
class DescribeCommand final : public HBaseCommand {
 public:
  explicit DescribeCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "describe"; }

  Status Parse(std::string_view args) override {
    auto table = hbaseParseTableName("describe", args);
    if (!table) return Fail(table.error());
    table_ = std::move(*table);
    return {};
  }

  Status Execute(const Context& ctx) override {
    auto sender = tableSender(c_, table_);
    if (!sender) return Fail(sender.error());
    auto schema = fetchSchema(*sender->first, ctx, "describe", sender->second, table_);
    if (!schema) return Fail(schema.error());
    QueryResult result = hbaseDescribeResult(*schema);
    if (Status st = c_.FormatQueryResult(result); !st) return st;
    // FormatQueryResult writes no summary for the describe view, so this one counts column
    // families: a table with cf1 and cf2 ends with "2 row(s)" and the elapsed time.
    c_.emitHBaseRowsSummary(static_cast<int64_t>(schema->column_families.size()));
    return {};
  }

 private:
  HBaseShell& c_;
  std::string table_;
};

// Keeps both the evaluated bytes and their text form as hbaseValueString renders it.
HBaseAlterValue alterValue(const hbaseValue& v) { return {v.bytes, hbaseValueString(v)}; }

// One argument after the table: a hash, a bare family name or a pair.
Result<HBaseAlterPiece> parseAlterPiece(std::string_view piece) {
  HBaseAlterPiece out;
  // The braces are stripped and the inside is parsed as a hash, giving one entry per hash key.
  if (piece.starts_with("{")) {
    // "{" alone both starts and ends with a brace, so the size check is what rejects it.
    if (piece.size() < 2 || !piece.ends_with("}")) return Fail("unterminated hash literal");
    auto hash = parseHBaseHash(piece.substr(1, piece.size() - 2));
    if (!hash) return Fail(hash.error());
    out.kind = HBaseAlterPiece::Kind::kHash;
    for (const auto& [key, value] : *hash) out.entries.push_back({key, alterValue(value)});
    return out;
  }
  // Without "=>" the piece must be exactly one argument, a family name such as 'cf'; "'a' 'b'" is
  // a usage error.
  if (piece.find("=>") == std::string_view::npos) {
    auto args = parseHBaseArgs(piece);
    if (!args) return Fail(args.error());
    if (args->size() != 1) {
      return Fail(MakeUsageError(Errorf("alter: column family name must be a single argument: {}", Quote(piece))));
    }
    auto name = evalHBaseArg((*args)[0].kind, (*args)[0].text);
    if (!name) return Fail(name.error());
    out.kind = HBaseAlterPiece::Kind::kFamily;
    out.family = name->bytes;
    return out;
  }
  // Any other piece with "=>" outside braces is read as one key=>value pair, such as NAME=>'cf'.
  auto pair = parseHBasePair(piece);
  if (!pair) return Fail(pair.error());
  out.kind = HBaseAlterPiece::Kind::kPair;
  out.entries.push_back({pair->first, alterValue(pair->second)});
  return out;
}

// Parse turns the arguments into a plan without contacting the server. Execute fetches the current
// schema, applies the plan and sends the whole resulting schema in one ModifyTable call.
class AlterCommand final : public HBaseCommand {
 public:
  explicit AlterCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "alter"; }

  Status Parse(std::string_view args) override {
    // Commas are split only at top level, so a comma inside a hash literal stays in its piece;
    // blank pieces, such as those left by a trailing comma, are dropped.
    auto split = splitTopLevelCommas(args);
    if (!split) return Fail(split.error());
    std::vector<std::string_view> pieces;
    for (const std::string& raw : *split) {
      std::string_view piece = TrimSpace(raw);
      if (!piece.empty()) pieces.push_back(piece);
    }
    // If nothing is left after blank pieces are dropped, even the table is missing.
    if (pieces.empty()) return Fail(MakeUsageError(Error::New("alter: missing arguments, expected 'table'")));
    auto first = parseHBaseArgs(pieces[0]);
    if (!first) return Fail(first.error());
    if (first->size() != 1) {
      return Fail(MakeUsageError(Errorf("alter: table name must be a single argument: {}", Quote(pieces[0]))));
    }
    auto table = evalHBaseArg((*first)[0].kind, (*first)[0].text);
    if (!table) return Fail(table.error());
    // table_ holds the evaluated bytes of the first piece ('t1' gives t1); Execute parses them
    // again into a TableName.
    table_ = table->bytes;
    std::vector<HBaseAlterPiece> parsed;
    for (size_t i = 1; i < pieces.size(); ++i) {
      auto piece = parseAlterPiece(pieces[i]);
      if (!piece) return Fail(piece.error());
      parsed.push_back(std::move(*piece));
    }
    // planAlter sees all pieces together, so errors that depend on how they combine surface during
    // Parse, before any request is sent.
    auto plan = planAlter(parsed);
    if (!plan) return Fail(plan.error());
    plan_ = std::move(*plan);
    return {};
  }

  Status Execute(const Context& ctx) override {
    auto sender = tableSender(c_, table_);
    if (!sender) return Fail(sender.error());
    hbase::AdminClient& admin = *sender->first;
    auto fetched = fetchSchema(admin, ctx, "alter", sender->second, table_);
    if (!fetched) return Fail(fetched.error());
    // Nothing is sent when the change is refused.
    auto schema = applyAlterToSchema(*fetched, plan_);
    if (!schema) return Fail(schema.error());
    auto call = newModifyTableCall(ctx, sender->second, *schema);
    // The same admin client that fetched the schema sends the change and runs the wait.
    return hbaseRunAffecting(c_, admin, *call);
  }

 private:
  HBaseShell& c_;
  std::string table_;
  HBaseAlterPlan plan_;
};

}  // namespace

std::unique_ptr<HBaseCommand> NewHBaseDescribeCommand(HBaseShell& c) { return std::make_unique<DescribeCommand>(c); }
std::unique_ptr<HBaseCommand> NewHBaseAlterCommand(HBaseShell& c) { return std::make_unique<AlterCommand>(c); }

}  // namespace kestrom::cli
