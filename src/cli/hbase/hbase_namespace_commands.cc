// The namespace commands: create_namespace (with an optional configuration
// hash), list_namespace and drop_namespace. Names go out as typed: the
// namespace rule of the table commands does not apply here.
#include <fmt/format.h>

#include "cli/hbase/hbase_args.h"
#include "cli/hbase/hbase_commands.h"
#include "cli/hbase/hbase_master_calls.h"
#include "hbase/admin.h"

namespace kestrom::cli {
namespace {

// The namespace name of create_namespace and drop_namespace: the first
// argument, evaluated; every further argument must be a hash.
Result<std::pair<std::string, std::vector<hbaseArg>>> parseNamespaceArgs(std::string_view word,
                                                                          std::string_view args) {
  // The single leading argument; on success its evaluated text is read back as leading[0] and
  // taken as the namespace name.
  static constexpr std::string_view kNamespace[] = {"namespace"};
  auto parsed = hbaseParseLeading(word, args, kNamespace);
  if (!parsed) return Fail(parsed.error());
  for (const hbaseArg& a : parsed->rest) {
    // Only hashes may follow the name: a bare word or number after it fails as "create_namespace:
    // too many arguments" (or with drop_namespace), and the hashes are handed back unparsed for
    // the caller.
    if (a.kind != hbaseArgKind::argHash) return Fail(fmt::format("{}: too many arguments", word));
  }
  return std::pair{std::move(parsed->leading[0]), std::move(parsed->rest)};
}

Result<hbase::AdminClient*> namespaceSender(HBaseShell& c) {
  // hbaseRequireAdmin's failure is returned first; the namespace sender is looked up only when
  // that check passes.
  if (Status st = hbaseRequireAdmin(c); !st) return Fail(st.error());
  return hbaseNamespaceSender(c);
}

class CreateNamespaceCommand final : public HBaseCommand {
 public:
  explicit CreateNamespaceCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "create_namespace"; }

  Status Parse(std::string_view args) override {
    auto parsed = parseNamespaceArgs("create_namespace", args);
    if (!parsed) return Fail(parsed.error());
    name_ = std::move(parsed->first);
    for (const hbaseArg& a : parsed->second) {
      auto hash = parseHBaseHash(a.text);
      if (!hash) return Fail(hash.error());
      // The optional is set only once a hash is seen, so with no hash config_ stays absent rather
      // than holding an empty map; several hashes merge into the one map.
      if (!config_) config_.emplace();
      // Keys as typed, quotes included; a later entry replaces an earlier one.
      for (const auto& [key, value] : *hash) (*config_)[key] = hbaseValueString(value);
    }
    return {};
  }

  Status Execute(const Context& ctx) override {
    auto admin = namespaceSender(c_);
    if (!admin) return Fail(admin.error());
    auto call = newCreateNamespaceCall(ctx, name_, config_);
    // Sends the create, waits for any procedure the answer names, and prints the affected summary
    // only when both succeed.
    return hbaseRunAffecting(c_, **admin, *call);
  }

 private:
  HBaseShell& c_;
  std::string name_;
  HBaseNamespaceConfig config_;
};

class ListNamespaceCommand final : public HBaseCommand {
 public:
  explicit ListNamespaceCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "list_namespace"; }

  // Hash arguments are accepted and ignored.
  Status Parse(std::string_view args) override {
    auto parsed = parseHBaseArgs(args);
    if (!parsed) return Fail(parsed.error());
    for (const hbaseArg& a : *parsed) {
      // Any non-hash argument fails, e.g. list_namespace foo.
      if (a.kind != hbaseArgKind::argHash) return Fail("list_namespace: too many arguments, expected none");
    }
    return {};
  }

  Status Execute(const Context& ctx) override {
    auto admin = namespaceSender(c_);
    if (!admin) return Fail(admin.error());
    auto call = newListNamespaceDescriptorsCall(ctx);
    // Sent directly rather than through hbaseRunMasterProcedure: the listing is read straight from
    // the answer, with no procedure to wait for.
    auto answer = (*admin)->SendRPC(*call);
    if (!answer) return Fail(answer.error());
    const auto* resp = dynamic_cast<const hpb::ListNamespaceDescriptorsResponse*>(answer->get());
    // A missing or differently typed answer fails, naming the type it got, or "<nil>" when there
    // was none.
    if (resp == nullptr) {
      return Fail(fmt::format("list_namespace: unexpected response type {}", hbaseMessageTypeName(answer->get())));
    }
    QueryResult result;
    result.Columns = {"NAMESPACE"};
    result.ColumnTypes = {"VARCHAR"};
    // One VARCHAR row per descriptor, holding only its name, in the order the answer lists them.
    for (const auto& ns : resp->namespacedescriptor()) result.Rows.push_back(Row{Cell(ns.name())});
    return c_.FormatQueryResult(result);
  }

 private:
  HBaseShell& c_;
};

class DropNamespaceCommand final : public HBaseCommand {
 public:
  explicit DropNamespaceCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "drop_namespace"; }

  // Hash arguments are accepted and ignored, their content unread.
  Status Parse(std::string_view args) override {
    auto parsed = parseNamespaceArgs("drop_namespace", args);
    if (!parsed) return Fail(parsed.error());
    // The hashes returned in parsed->second are dropped here.
    name_ = std::move(parsed->first);
    return {};
  }

  Status Execute(const Context& ctx) override {
    auto admin = namespaceSender(c_);
    if (!admin) return Fail(admin.error());
    auto call = newDeleteNamespaceCall(ctx, name_);
    // Same path as create: a procedure wait, then the affected summary on success.
    return hbaseRunAffecting(c_, **admin, *call);
  }

 private:
  HBaseShell& c_;
  std::string name_;
};

}  // namespace

std::unique_ptr<HBaseCommand> NewHBaseCreateNamespaceCommand(HBaseShell& c) {
  return std::make_unique<CreateNamespaceCommand>(c);
}
std::unique_ptr<HBaseCommand> NewHBaseListNamespaceCommand(HBaseShell& c) {
  return std::make_unique<ListNamespaceCommand>(c);
}
std::unique_ptr<HBaseCommand> NewHBaseDropNamespaceCommand(HBaseShell& c) {
  return std::make_unique<DropNamespaceCommand>(c);
}

}  // namespace kestrom::cli
