/*
 * Builds the master calls that the HBase commands send, and converts table schemas between the
 * protobuf form and the plain HBaseTableSchema. Each new...Call function fills a request and wraps
 * it with its method name and a short work text that its errors carry. The caller gets the admin
 * client from one of the sender helpers, sends the call with hbaseSendCall, and can wait on a
 * procedure id with hbaseWaitProcedure. Schema conversion keeps the order of attributes,
 * configuration entries and families in both directions.
 */
#include "cli/hbase/hbase_master_calls.h"

#include <fmt/format.h>

#include "hbase/admin.h"
#include "hbase/errors.h"

namespace kestrom::cli {
namespace {

namespace method = hbase::master_method;

// Copies the namespace and qualifier as given; no default namespace is filled in for an empty one.
hpb::TableName tableNameProto(const hbase::TableName& table) {
  hpb::TableName name;
  name.set_namespace_(table.ns);
  name.set_qualifier(table.qualifier);
  return name;
}

// "truncateTable of t1": the work of a table call, for its errors.
std::string tableWork(std::string_view method, const hbase::TableName& table) {
  return fmt::format("{} of {}", method, table.Display());
}

// For repeated pairs with first/second fields (table and family attributes); their order and any
// duplicate keys are kept.
template <typename Pairs>
std::vector<HBaseSchemaPair> pairsFromBytes(const Pairs& pairs) {
  std::vector<HBaseSchemaPair> out;
  for (const auto& p : pairs) out.push_back({p.first(), p.second()});
  return out;
}

// For repeated pairs with name/value fields (configuration entries); their order and any duplicate
// keys are kept.
template <typename Pairs>
std::vector<HBaseSchemaPair> pairsFromNames(const Pairs& pairs) {
  std::vector<HBaseSchemaPair> out;
  for (const auto& p : pairs) out.push_back({p.name(), p.value()});
  return out;
}

// Appends to `out` without clearing it, so the result equals `pairs` only when the field starts
// empty, as it does in hbaseSchemaToProto.
template <typename Pairs>
void bytesToProto(const std::vector<HBaseSchemaPair>& pairs, Pairs* out) {
  for (const HBaseSchemaPair& p : pairs) {
    auto* pair = out->Add();
    pair->set_first(p.key);
    pair->set_second(p.value);
  }
}

// Mirrors bytesToProto for name/value pairs, with the same rule that `out` must start empty.
template <typename Pairs>
void namesToProto(const std::vector<HBaseSchemaPair>& pairs, Pairs* out) {
  for (const HBaseSchemaPair& p : pairs) {
    auto* pair = out->Add();
    pair->set_name(p.key);
    pair->set_value(p.value);
  }
}

}  // namespace

// The request names exactly this one table.
std::unique_ptr<GetTableDescriptorsCall> newGetTableDescriptorsCall(const Context& ctx, const hbase::TableName& table) {
  hpb::GetTableDescriptorsRequest req;
  *req.add_table_names() = tableNameProto(table);
  return std::make_unique<GetTableDescriptorsCall>(ctx, method::kGetTableDescriptors, std::move(req),
                                                   tableWork(method::kGetTableDescriptors, table));
}

std::unique_ptr<TruncateTableCall> newTruncateTableCall(const Context& ctx, const hbase::TableName& table,
                                                        bool preserve_splits) {
  hpb::TruncateTableRequest req;
  *req.mutable_tablename() = tableNameProto(table);
  req.set_preservesplits(preserve_splits);  // present, false included
  return std::make_unique<TruncateTableCall>(ctx, method::kTruncateTable, std::move(req),
                                             tableWork(method::kTruncateTable, table));
}

std::unique_ptr<ModifyTableCall> newModifyTableCall(const Context& ctx, const hbase::TableName& table,
                                                    const HBaseTableSchema& schema) {
  // The table to modify comes from `table`. The schema is converted on its own, and it carries a
  // name only when its namespace or qualifier is non-empty.
  hpb::ModifyTableRequest req;
  *req.mutable_table_name() = tableNameProto(table);
  *req.mutable_table_schema() = hbaseSchemaToProto(schema);
  return std::make_unique<ModifyTableCall>(ctx, method::kModifyTable, std::move(req),
                                           tableWork(method::kModifyTable, table));
}

std::unique_ptr<CreateNamespaceCall> newCreateNamespaceCall(const Context& ctx, std::string_view name,
                                                            const HBaseNamespaceConfig& config) {
  hpb::CreateNamespaceRequest req;
  auto* ns = req.mutable_namespacedescriptor();
  ns->set_name(std::string(name));
  // Without a config the descriptor gets no configuration entries; with one, each entry is added
  // in the config's iteration order.
  if (config) {
    for (const auto& [key, value] : *config) {
      auto* pair = ns->add_configuration();
      pair->set_name(key);
      pair->set_value(value);
    }
  }
  // Namespace calls use the method name, a blank and the namespace as their work text, instead of
  // the "of" form that table calls use.
  return std::make_unique<CreateNamespaceCall>(ctx, method::kCreateNamespace, std::move(req),
                                               fmt::format("{} {}", method::kCreateNamespace, name));
}

std::unique_ptr<DeleteNamespaceCall> newDeleteNamespaceCall(const Context& ctx, std::string_view name) {
  hpb::DeleteNamespaceRequest req;
  req.set_namespacename(std::string(name));
  return std::make_unique<DeleteNamespaceCall>(ctx, method::kDeleteNamespace, std::move(req),
                                               fmt::format("{} {}", method::kDeleteNamespace, name));
}

std::unique_ptr<ListNamespaceDescriptorsCall> newListNamespaceDescriptorsCall(const Context& ctx) {
  // The request is empty, and the work text is the method name alone.
  return std::make_unique<ListNamespaceDescriptorsCall>(ctx, method::kListNamespaceDescriptors,
                                                        hpb::ListNamespaceDescriptorsRequest(),
                                                        std::string(method::kListNamespaceDescriptors));
}

// The library's admin interface always offers SendRPC, so the sender is
// the admin client itself; the refusals stand for a shell that holds none.
Result<hbase::AdminClient*> hbaseSendRPCSender(HBaseShell& c) {
  if (c.adminClient() == nullptr) {
    return Fail("hbase describe is not available: admin client does not expose SendRPC");
  }
  return c.adminClient();
}

// Makes the same check as hbaseSendRPCSender; only the refusal text differs, naming the namespace
// commands.
Result<hbase::AdminClient*> hbaseNamespaceSender(HBaseShell& c) {
  if (c.adminClient() == nullptr) {
    return Fail("hbase namespace commands are not available: admin client does not expose SendRPC");
  }
  return c.adminClient();
}

std::string hbaseMessageTypeName(const google::protobuf::MessageLite* message) {
  // A null message gives "<nil>" instead of a type name.
  if (message == nullptr) return "<nil>";
  return message->GetTypeName();
}

Result<hbase::MessagePtr> hbaseSendCall(hbase::AdminClient& admin, hbase::MasterCall& call) {
  return admin.SendRPC(call);
}

Status hbaseWaitProcedure(hbase::AdminClient& admin, const Context& ctx, uint64_t proc_id, std::string_view what) {
  return admin.WaitProcedure(ctx, proc_id, what);
}

HBaseTableSchema hbaseSchemaFromProto(const hpb::TableSchema& schema) {
  HBaseTableSchema out;
  // Without a table name the plain schema keeps an empty namespace and qualifier, which is the
  // nameless form that alter and describe expect.
  if (schema.has_table_name()) {
    out.name_space = schema.table_name().namespace_();
    out.qualifier = schema.table_name().qualifier();
  }
  out.attributes = pairsFromBytes(schema.attributes());
  out.configuration = pairsFromNames(schema.configuration());
  for (const auto& cf : schema.column_families()) {
    HBaseColumnFamilySchema family;
    family.name = cf.name();
    family.attributes = pairsFromBytes(cf.attributes());
    family.configuration = pairsFromNames(cf.configuration());
    out.column_families.push_back(std::move(family));
  }
  return out;
}

hpb::TableSchema hbaseSchemaToProto(const HBaseTableSchema& schema) {
  hpb::TableSchema out;
  // A name is written only when either part is non-empty. A proto name whose two fields are both
  // empty is therefore dropped on a round trip through hbaseSchemaFromProto and back.
  if (!schema.name_space.empty() || !schema.qualifier.empty()) {
    out.mutable_table_name()->set_namespace_(schema.name_space);
    out.mutable_table_name()->set_qualifier(schema.qualifier);
  }
  bytesToProto(schema.attributes, out.mutable_attributes());
  namesToProto(schema.configuration, out.mutable_configuration());
  // Families are written in vector order, each with its attributes and then its configuration, so
  // the master receives them in the order the schema holds.
  for (const HBaseColumnFamilySchema& f : schema.column_families) {
    auto* cf = out.add_column_families();
    cf->set_name(f.name);
    bytesToProto(f.attributes, cf->mutable_attributes());
    namesToProto(f.configuration, cf->mutable_configuration());
  }
  return out;
}

}  // namespace kestrom::cli
