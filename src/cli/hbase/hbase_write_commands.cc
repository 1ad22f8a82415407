// The row writes: put writes one cell, delete removes one version of one
// cell, deleteall removes a row, a family of a row or every version of one
// column. Each sends one mutation through the data client and ends with
// the affected summary.
#include <fmt/format.h>

#include <optional>

#include "cli/hbase/hbase_args.h"
#include "cli/hbase/hbase_commands.h"
#include "hbase/client.h"

namespace kestrom::cli {
namespace {

// The arguments of a write: the leading ones evaluated, the further
// non-hash ones kept raw in order. A write takes no options: a hash after
// the leading arguments must be empty.
Result<hbaseLeadingArgs> parseWriteArgs(std::string_view word, std::string_view args,
                                        std::span<const std::string_view> names) {
  auto parsed = hbaseParseLeading(word, args, names);
  if (!parsed) return Fail(parsed.error());
  std::vector<hbaseArg> plain;
  for (hbaseArg& a : parsed->rest) {
    if (a.kind != hbaseArgKind::argHash) {
      plain.push_back(std::move(a));
      continue;
    }
    auto options = parseHBaseHash(a.text);
    if (!options) return Fail(options.error());
    if (Status st = hbaseCheckOptions(word, *options, {}); !st) return Fail(st.error());
  }
  parsed->rest = std::move(plain);
  return parsed;
}

struct Column {
  std::string family, qualifier;
};

// "family:qualifier", split at the first colon; the qualifier may be empty
// or hold further colons.
Result<Column> splitColumn(std::string_view word, std::string_view column) {
  const size_t colon = column.find(':');
  if (colon == std::string_view::npos) return Fail(fmt::format("{}: column must be 'family:qualifier'", word));
  if (colon == 0) return Fail(fmt::format("{}: family must not be empty", word));
  return Column{std::string(column.substr(0, colon)), std::string(column.substr(colon + 1))};
}

// The optional timestamp among the further arguments, at `index`; an
// argument after it is one too many.
Result<std::optional<uint64_t>> timestampAt(std::string_view word, const std::vector<hbaseArg>& rest, size_t index) {
  if (rest.size() > index + 1) return Fail(fmt::format("{}: too many arguments", word));
  if (rest.size() <= index) return std::optional<uint64_t>();
  auto ts = evalHBaseTimestamp(rest[index].kind, rest[index].text, word);
  if (!ts) return Fail(ts.error());
  return std::optional<uint64_t>(static_cast<uint64_t>(*ts));
}

// Every write: the data client, one mutation, the affected summary.
class WriteCommand : public HBaseCommand {
 public:
  explicit WriteCommand(HBaseShell& c) : c_(c) {}
  Status Execute(const Context& ctx) override {
    if (Status st = hbaseRequireClient(c_); !st) return st;
    if (Status st = Send(*c_.dataClient(), ctx); !st) return st;
    c_.emitHBaseAffectedSummary();
    return {};
  }

 protected:
  virtual Status Send(hbase::Client& client, const Context& ctx) = 0;
  HBaseShell& c_;
};

class PutCommand final : public WriteCommand {
 public:
  using WriteCommand::WriteCommand;
  std::string_view Name() const override { return "put"; }

  Status Parse(std::string_view args) override {
    static constexpr std::string_view kArgs[] = {"table", "rowkey", "family:qualifier", "value"};
    auto parsed = parseWriteArgs("put", args, kArgs);
    if (!parsed) return Fail(parsed.error());
    auto column = splitColumn("put", parsed->leading[2]);
    if (!column) return Fail(column.error());
    auto ts = timestampAt("put", parsed->rest, 0);
    if (!ts) return Fail(ts.error());
    put_.table = parsed->leading[0];
    put_.row = parsed->leading[1];
    // An empty value goes out as a zero-length value, never as none.
    put_.cells = {hbase::PutCell{column->family, column->qualifier, parsed->leading[3], std::nullopt}};
    put_.timestamp = *ts;
    return {};
  }


 private:
  Status Send(hbase::Client& client, const Context& ctx) override { return client.Put(ctx, put_); }
  hbase::Put put_;
};

// delete and deleteall share the send.
class DeleteBase : public WriteCommand {
 public:
  using WriteCommand::WriteCommand;

 protected:
  Status Send(hbase::Client& client, const Context& ctx) override { return client.Delete(ctx, del_); }
  hbase::Delete del_;
};

class DeleteCommand final : public DeleteBase {
 public:
  using DeleteBase::DeleteBase;
  std::string_view Name() const override { return "delete"; }

  Status Parse(std::string_view args) override {
    static constexpr std::string_view kArgs[] = {"table", "rowkey", "family:qualifier"};
    auto parsed = parseWriteArgs("delete", args, kArgs);
    if (!parsed) return Fail(parsed.error());
    auto column = splitColumn("delete", parsed->leading[2]);
    if (!column) return Fail(column.error());
    auto ts = timestampAt("delete", parsed->rest, 0);
    if (!ts) return Fail(ts.error());
    del_.table = parsed->leading[0];
    del_.row = parsed->leading[1];
    // One version: the newest, or exactly the one at the timestamp.
    del_.entries = {{hbase::Delete::Kind::kColumnVersion, column->family, column->qualifier, *ts}};
    return {};
  }
};

class DeleteAllCommand final : public DeleteBase {
 public:
  using DeleteBase::DeleteBase;
  std::string_view Name() const override { return "deleteall"; }

  Status Parse(std::string_view args) override {
    static constexpr std::string_view kArgs[] = {"table", "rowkey"};
    auto parsed = parseWriteArgs("deleteall", args, kArgs);
    if (!parsed) return Fail(parsed.error());
    del_.table = parsed->leading[0];
    del_.row = parsed->leading[1];
    if (parsed->rest.empty()) return {};  // the whole row
    auto column = evalHBaseArg(parsed->rest[0].kind, parsed->rest[0].text);
    if (!column) return Fail(column.error());
    const std::string& text = column->bytes;
    if (text.empty()) return Fail("deleteall: column must not be empty");
    const size_t colon = text.find(':');
    if (colon == 0) return Fail("deleteall: family must not be empty");
    // The timestamp can only follow a column.
    auto ts = timestampAt("deleteall", parsed->rest, 1);
    if (!ts) return Fail(ts.error());
    if (colon == std::string::npos) {
      del_.entries = {{hbase::Delete::Kind::kFamily, text, "", *ts}};
    } else {
      del_.entries = {{hbase::Delete::Kind::kColumn, text.substr(0, colon), text.substr(colon + 1), *ts}};
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<HBaseCommand> NewHBasePutCommand(HBaseShell& c) { return std::make_unique<PutCommand>(c); }
std::unique_ptr<HBaseCommand> NewHBaseDeleteCommand(HBaseShell& c) { return std::make_unique<DeleteCommand>(c); }
std::unique_ptr<HBaseCommand> NewHBaseDeleteAllCommand(HBaseShell& c) { return std::make_unique<DeleteAllCommand>(c); }

}  // namespace kestrom::cli
