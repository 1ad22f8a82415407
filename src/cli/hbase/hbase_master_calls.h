// The shell's own requests to the HBase master, sent through the admin
// client's raw call (hbase::AdminClient::SendRPC): reading and replacing a
// table's schema, truncating a table, and creating, deleting and listing
// namespaces; the work a master answer announces as a procedure is waited
// for through the admin client (AdminClient::WaitProcedure).
//
// Each call type is made for one send and dropped after it; it holds the
// command's Context, the region the library records, a fresh one-slot
// result queue, its own fields and the text that names its work in errors
// ("truncateTable of t1"). Table names go out with their namespace.
//
// Threading: a call is built and sent on the command flow; the library's
// reader thread fills its queue. Cancelling the Context ends every wait.
#ifndef KESTROM_CLI_HBASE_HBASE_MASTER_CALLS_H_
#define KESTROM_CLI_HBASE_HBASE_MASTER_CALLS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cli/hbase/hbase_describe.h"
#include "cli/hbase/hbase_shell.h"
#include "hbase/master.pb.h"
#include "hbase/master_call.h"
#include "hbase/table_name.h"

namespace kestrom::hbase {
class AdminClient;
}

namespace kestrom::cli {

// A master call whose request is one message of a fixed type and whose
// answer is a fresh message of another.
template <typename Req, typename Resp>
class HBaseMasterCall : public hbase::MasterCallBase {
 public:
  HBaseMasterCall(Context ctx, std::string_view method, Req request, std::string what)
      : MasterCallBase(std::move(ctx)), method_(method), request_(std::move(request)), what_(std::move(what)) {}
  std::string_view Name() const override { return method_; }
  hbase::MessagePtr NewResponse() const override { return std::make_shared<Resp>(); }
  const google::protobuf::MessageLite& ToProto() const override { return request_; }
  const Req& request() const { return request_; }
  // The work of the call, e.g. "truncateTable of t1".
  const std::string& what() const { return what_; }

 private:
  std::string_view method_;
  Req request_;
  std::string what_;
};

namespace hpb = ::hbase::pb;

using GetTableDescriptorsCall = HBaseMasterCall<hpb::GetTableDescriptorsRequest, hpb::GetTableDescriptorsResponse>;
using TruncateTableCall = HBaseMasterCall<hpb::TruncateTableRequest, hpb::TruncateTableResponse>;
using ModifyTableCall = HBaseMasterCall<hpb::ModifyTableRequest, hpb::ModifyTableResponse>;
using CreateNamespaceCall = HBaseMasterCall<hpb::CreateNamespaceRequest, hpb::CreateNamespaceResponse>;
using DeleteNamespaceCall = HBaseMasterCall<hpb::DeleteNamespaceRequest, hpb::DeleteNamespaceResponse>;
using ListNamespaceDescriptorsCall =
    HBaseMasterCall<hpb::ListNamespaceDescriptorsRequest, hpb::ListNamespaceDescriptorsResponse>;

// Text -> text configuration of a namespace; absent when none was given.
using HBaseNamespaceConfig = std::optional<std::map<std::string, std::string>>;

std::unique_ptr<GetTableDescriptorsCall> newGetTableDescriptorsCall(const Context& ctx, const hbase::TableName& table);
std::unique_ptr<TruncateTableCall> newTruncateTableCall(const Context& ctx, const hbase::TableName& table,
                                                        bool preserve_splits);
std::unique_ptr<ModifyTableCall> newModifyTableCall(const Context& ctx, const hbase::TableName& table,
                                                    const HBaseTableSchema& schema);
std::unique_ptr<CreateNamespaceCall> newCreateNamespaceCall(const Context& ctx, std::string_view name,
                                                            const HBaseNamespaceConfig& config);
std::unique_ptr<DeleteNamespaceCall> newDeleteNamespaceCall(const Context& ctx, std::string_view name);
std::unique_ptr<ListNamespaceDescriptorsCall> newListNamespaceDescriptorsCall(const Context& ctx);

// The admin client as the sender of the table calls, or "hbase describe
// is not available: admin client does not expose SendRPC" (the same text
// for describe, alter, truncate and truncate_preserve).
[[nodiscard]] Result<hbase::AdminClient*> hbaseSendRPCSender(HBaseShell& c);
// The same for the namespace calls, with "hbase namespace commands are
// not available: admin client does not expose SendRPC".
[[nodiscard]] Result<hbase::AdminClient*> hbaseNamespaceSender(HBaseShell& c);

// The name of a message's type as the "unexpected response type" texts
// show it ("hbase.pb.GetTableDescriptorsResponse"); "<nil>" for none.
std::string hbaseMessageTypeName(const google::protobuf::MessageLite* message);

// Sends `call` and, when the answer names a procedure (proc_id), waits for
// it with AdminClient::WaitProcedure: until it finishes, the Context ends
// or the operation time-out passes (a ProcedurePendingError naming the
// call's work). A procedure that finished with an exception gives an
// HBaseError of its class and message.
template <typename Req, typename Resp>
[[nodiscard]] Status hbaseRunMasterProcedure(hbase::AdminClient& admin, HBaseMasterCall<Req, Resp>& call);

// hbaseRunMasterProcedure, then on success the affected summary.
template <typename Req, typename Resp>
[[nodiscard]] Status hbaseRunAffecting(HBaseShell& c, hbase::AdminClient& admin, HBaseMasterCall<Req, Resp>& call) {
  if (Status st = hbaseRunMasterProcedure(admin, call); !st) return st;
  c.emitHBaseAffectedSummary();
  return {};
}

// The master's table schema as the describe and alter rules see it, and back.
HBaseTableSchema hbaseSchemaFromProto(const hpb::TableSchema& schema);
hpb::TableSchema hbaseSchemaToProto(const HBaseTableSchema& schema);

// ---- template definition ----

[[nodiscard]] Result<hbase::MessagePtr> hbaseSendCall(hbase::AdminClient& admin, hbase::MasterCall& call);
[[nodiscard]] Status hbaseWaitProcedure(hbase::AdminClient& admin, const Context& ctx, uint64_t proc_id,
                                        std::string_view what);

template <typename Req, typename Resp>
Status hbaseRunMasterProcedure(hbase::AdminClient& admin, HBaseMasterCall<Req, Resp>& call) {
  auto answer = hbaseSendCall(admin, call);
  if (!answer) return Fail(answer.error());
  const auto* resp = dynamic_cast<const Resp*>(answer->get());
  if (resp == nullptr || !resp->has_proc_id()) return {};
  return hbaseWaitProcedure(admin, call.Ctx(), resp->proc_id(), call.what());
}

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_MASTER_CALLS_H_
