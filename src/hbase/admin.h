// The HBase admin client: table work through the active master, and the
// raw master call through which callers send requests of their own.
//
//   auto admin = hbase::NewAdminClient("127.0.0.1:2181", {hbase::EffectiveUser("me")});
//   Status st = admin->CreateTable(ctx, "t1", {{"cf", {{"VERSIONS", "3"}}}});
//
// The master is found through ZooKeeper (<parent>/master) and reached on
// a connection bound to "MasterService". CreateTable, EnableTable,
// DisableTable and DeleteTable return once the master reports the
// procedure finished ("getProcedureResult"); a procedure that failed gives
// its exception as an HBaseError (e.g. TableExistsException), the same
// class as when the master refuses the request at once. A master that is
// starting or has moved is waited for and looked up again, a bounded
// number of times; a master znode that is missing (a failover) is read
// again until the operation time-out. A procedure still running when the
// operation time-out passes gives a ProcedurePendingError (errors.h): the
// master may still complete it.
//
// Errors, time-outs and cancellation as for the data client (client.h).
// Making a client never fails and contacts nothing.
//
// Thread safety: an AdminClient may be used from several threads at once.
#ifndef KESTROM_HBASE_ADMIN_H_
#define KESTROM_HBASE_ADMIN_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "hbase/master_call.h"
#include "hbase/options.h"
#include "hbase/table_name.h"

namespace kestrom::hbase {

// Family name -> attribute key -> attribute value (e.g. "VERSIONS" -> "3").
using FamilyMap = std::map<std::string, std::map<std::string, std::string>>;

// Method names of the master service, exact and case-sensitive.
namespace master_method {
inline constexpr std::string_view kCreateTable = "CreateTable";
inline constexpr std::string_view kDeleteTable = "DeleteTable";
inline constexpr std::string_view kEnableTable = "EnableTable";
inline constexpr std::string_view kDisableTable = "DisableTable";
inline constexpr std::string_view kTruncateTable = "truncateTable";
inline constexpr std::string_view kModifyTable = "ModifyTable";
inline constexpr std::string_view kGetTableNames = "GetTableNames";
inline constexpr std::string_view kGetTableDescriptors = "GetTableDescriptors";
inline constexpr std::string_view kGetTableState = "GetTableState";
inline constexpr std::string_view kCreateNamespace = "CreateNamespace";
inline constexpr std::string_view kDeleteNamespace = "DeleteNamespace";
inline constexpr std::string_view kListNamespaceDescriptors = "ListNamespaceDescriptors";
inline constexpr std::string_view kGetProcedureResult = "getProcedureResult";
inline constexpr std::string_view kIsMasterRunning = "IsMasterRunning";
}  // namespace master_method

class AdminClient {
 public:
  virtual ~AdminClient() = default;
  // Creates `table` (in the default namespace unless "ns:t") with the
  // given families and their attributes, no split keys.
  virtual Status CreateTable(const Context& ctx, const std::string& table, const FamilyMap& families) = 0;
  // Enable, disable and delete take the name as its two parts: a colon in
  // the qualifier is sent as it stands (the master refuses such a name).
  virtual Status EnableTable(const Context& ctx, const TableName& table) = 0;
  virtual Status DisableTable(const Context& ctx, const TableName& table) = 0;
  virtual Status DeleteTable(const Context& ctx, const TableName& table) = 0;
  // The names of the user tables whose name matches `regex` (the master
  // matches it; ".*" for every table), in the master's order.
  virtual Result<std::vector<TableName>> ListTableNames(const Context& ctx, const std::string& regex = ".*") = 0;
  // Sends one call of the caller's own to the active master (see
  // master_call.h). Waits on the call's result queue until the answer, the
  // end of the call's Context or the RPC time-out; returns the outcome it
  // also put into the queue. The call is not retried once sent.
  virtual Result<std::shared_ptr<google::protobuf::MessageLite>> SendRPC(MasterCall& call) = 0;
  // Waits for master procedure `proc_id` (announced by the answer to a
  // SendRPC) until it finishes, within `ctx` and the operation time-out.
  // A procedure that finished with an exception gives an HBaseError of its
  // class and message; one the master no longer knows has finished (its
  // result was handed out or aged away). When the time runs out first, a
  // ProcedurePendingError naming `what` ("truncateTable of t1").
  virtual Status WaitProcedure(const Context& ctx, uint64_t proc_id, std::string_view what) = 0;
  virtual void Close() = 0;
};

std::unique_ptr<AdminClient> NewAdminClient(const std::string& quorum, const std::vector<Option>& options);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_ADMIN_H_
