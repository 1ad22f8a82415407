/*
 * Implements the HBase admin client over a Cluster that locates the master and carries its calls.
 * Table changes go through RunProcedure: one master call under the operation timeout, then
 * PollProcedure asks getProcedureResult until the procedure finishes. When the master has
 * forgotten the procedure, a verify callback inspects the table instead. SendRPC is the
 * asynchronous path: it starts a call on a master connection and hands the result through the
 * call's ResultQueue, which also receives any early failure.
 */
#include "hbase/admin.h"

#include <fmt/format.h>
#include <google/protobuf/message_lite.h>

#include "hbase/cluster.h"
#include "hbase/errors.h"
#include "hbase/master.pb.h"
#include "hbase/request_build.h"

namespace kestrom::hbase {

void ResultQueue::Put(Result<MessagePtr> result) { slot_.Give(std::move(result)); }

// Returns the given value, or the context's error when ctx ends first; Filled lets a caller tell a
// late reply from no reply at all.
Result<MessagePtr> ResultQueue::Wait(const Context& ctx) {
  if (slot_.Wait(ctx) != WaitSlot<Result<MessagePtr>>::Waited::kGiven) return Fail(ctx.Err());
  return slot_.value();
}

bool ResultQueue::Filled() const { return slot_.Given(); }

namespace {

namespace pb = ::hbase::pb;

// "DisableTable of t1": the work of a procedure, for its errors.
std::string Describe(std::string_view method, std::string_view table) { return fmt::format("{} of {}", method, table); }

class AdminImpl final : public AdminClient {
 public:
  AdminImpl(const std::string& quorum, Options options) : cluster_(quorum, std::move(options)) {}
  ~AdminImpl() override { cluster_.Close(); }

  Status CreateTable(const Context& ctx, const std::string& table, const FamilyMap& families) override {
    pb::CreateTableRequest req;
    auto* schema = req.mutable_table_schema();
    *schema->mutable_table_name() = ToTableName(table);
    for (const auto& [family, attrs] : families) {
      auto* cf = schema->add_column_families();
      cf->set_name(family);
      for (const auto& [key, value] : attrs) {
        auto* a = cf->add_attributes();
        a->set_first(key);
        a->set_second(value);
      }
    }
    pb::CreateTableResponse resp;
    const std::string what = Describe(master_method::kCreateTable, TableName::Parse(table).Display());
    // verify runs only when the master no longer knows the procedure; the table now existing
    // counts as success.
    return RunProcedure(ctx, master_method::kCreateTable, req, &resp, what, [&](const Context& c) -> Status {
      auto exists = TableExists(c, table);
      if (!exists) return Fail(exists.error());
      if (!*exists) return Fail(Errorf("hbase: the master lost the procedure creating {}", table));
      return {};
    });
  }

  Status EnableTable(const Context& ctx, const TableName& table) override {
    pb::EnableTableRequest req;
    *req.mutable_table_name() = ToProto(table);
    pb::EnableTableResponse resp;
    return RunProcedure(ctx, master_method::kEnableTable, req, &resp,
                        Describe(master_method::kEnableTable, table.Display()),
                        [&](const Context& c) { return ExpectState(c, table, pb::TableState::ENABLED); });
  }

  Status DisableTable(const Context& ctx, const TableName& table) override {
    pb::DisableTableRequest req;
    *req.mutable_table_name() = ToProto(table);
    pb::DisableTableResponse resp;
    return RunProcedure(ctx, master_method::kDisableTable, req, &resp,
                        Describe(master_method::kDisableTable, table.Display()),
                        [&](const Context& c) { return ExpectState(c, table, pb::TableState::DISABLED); });
  }

  Status DeleteTable(const Context& ctx, const TableName& table) override {
    pb::DeleteTableRequest req;
    *req.mutable_table_name() = ToProto(table);
    pb::DeleteTableResponse resp;
    const std::string what = Describe(master_method::kDeleteTable, table.Display());
    // For delete, the table being gone counts as success, and a table still listed means the
    // procedure was lost.
    return RunProcedure(ctx, master_method::kDeleteTable, req, &resp, what, [&](const Context& c) -> Status {
      auto exists = TableExists(c, table);
      if (!exists) return Fail(exists.error());
      if (*exists) return Fail(Errorf("hbase: the master lost the procedure deleting {}", table.Display()));
      return {};
    });
  }

  Result<std::vector<TableName>> ListTableNames(const Context& parent, const std::string& regex) override {
    // The listing runs under its own operation timeout; when the parent is what ended, the
    // parent's error is returned in place of the call's.
    auto [ctx, cancel] = Context::WithTimeout(parent, cluster_.options().operation_timeout);
    pb::GetTableNamesRequest req;
    req.set_regex(regex.empty() ? ".*" : regex);
    req.set_include_sys_tables(false);
    req.set_namespace_("");
    pb::GetTableNamesResponse resp;
    // Listing changes nothing, so OnMaster is allowed to retry it.
    Status st = OnMaster(ctx, master_method::kGetTableNames, req, &resp, true);
    cancel();
    if (!st) return Fail(parent.Err() ? parent.Err() : st.error());
    std::vector<TableName> names;
    for (const auto& t : resp.table_names()) names.push_back({t.namespace_(), t.qualifier()});
    return names;
  }

  Result<MessagePtr> SendRPC(MasterCall& call) override {
    std::shared_ptr<ResultQueue> queue = call.ResultChannel();
    auto [ctx, cancel] = Context::WithTimeout(call.Ctx(), cluster_.options().rpc_timeout);
    // finish ends the timeout and also puts the result into the queue, so whoever waits on the
    // call's channel sees an early failure too.
    auto finish = [&](Result<MessagePtr> r) {
      cancel();
      queue->Put(r);
      return r;
    };
    auto master = cluster_.Master(ctx, false);
    if (!master) return finish(Fail(master.error()));
    auto conn = cluster_.Connection(ctx, *master, kMasterService);
    if (!conn) {
      // A stale master location: look it up once more.
      master = cluster_.Master(ctx, true);
      if (master) conn = cluster_.Connection(ctx, *master, kMasterService);
      if (!master) return finish(Fail(master.error()));
      if (!conn) return finish(Fail(conn.error()));
    }
    call.SetRegion({"", master->HostPort()});
    MessagePtr response = call.NewResponse();
    const std::string method(call.Name());
    const auto timeout_ms = static_cast<uint32_t>(cluster_.options().rpc_timeout.count());
    // The reply callback can run after this method has returned, so it captures the queue,
    // response and method by value; each of its paths puts one result.
    uint32_t id = (*conn)->Start(method, call.ToProto(), timeout_ms,
                                 [queue, response, method](Result<wire::Reply> reply) {
                                   if (!reply) return queue->Put(Fail(reply.error()));
                                   if (Error e = wire::ReplyException(reply->header)) return queue->Put(Fail(e));
                                   if (!response || !response->ParseFromString(reply->body)) {
                                     return queue->Put(
                                         Fail(Errorf("hbase: cannot decode the {} response from the master", method)));
                                   }
                                   queue->Put(response);
                                 });
    auto outcome = queue->Wait(ctx);
    // A failed wait with an empty queue means no reply came: the call is cancelled on the
    // connection, and the error is the caller's own context error when that ended, otherwise a
    // timeout wrapping ContextDeadlineExceeded.
    if (!outcome && !queue->Filled()) {
      (*conn)->Cancel(id);
      Error err = call.Ctx().Err() ? call.Ctx().Err()
                                   : Error::WithCause(fmt::format("hbase: master call {} timed out", method),
                                                      ContextDeadlineExceeded());
      return finish(Fail(err));
    }
    cancel();
    // Otherwise a reply was given, possibly just as the wait failed, so the value is read again
    // without the expired timeout.
    return queue->Wait(Context::Background());
  }

  Status WaitProcedure(const Context& parent, uint64_t proc_id, std::string_view what) override {
    const Clock::time_point start = Clock::now();
    auto [ctx, cancel] = Context::WithTimeout(parent, cluster_.options().operation_timeout);
    Status st = PollProcedure(ctx, proc_id, std::string(what), start, [](const Context&) { return Status(); });
    cancel();
    return st;
  }

  void Close() override { cluster_.Close(); }

 private:
  // One call to the active master, retried when the master moved or asks
  // to wait.
  Status OnMaster(const Context& ctx, std::string_view method, const google::protobuf::MessageLite& req,
                  google::protobuf::MessageLite* resp, bool idempotent) {
    // The error handler sets reload, so the next attempt looks the master up again instead of
    // using its cached location.
    bool reload = false;
    std::optional<ServerAddress> master;
    return cluster_.Retry(
        ctx,
        [&]() -> Status {
          auto m = cluster_.Master(ctx, reload);
          if (!m) return Fail(m.error());
          master = *m;
          return cluster_.Call(ctx, *m, kMasterService, std::string(method), req, resp);
        },
        [&](const Error& err) {
          // A relocation error also makes the cluster forget the failed master, passed as a
          // RegionLocation with only the server set.
          reload = NeedsRelocation(err);
          if (reload && master) {
            RegionLocation where;
            where.server = *master;
            cluster_.Forget(where, err);
          }
        },
        idempotent);
  }

  template <typename Resp>
  Status RunProcedure(const Context& parent, std::string_view method, const google::protobuf::MessageLite& req,
                      Resp* resp, const std::string& what, const std::function<Status(const Context&)>& verify) {
    const Clock::time_point start = Clock::now();
    auto [ctx, cancel] = Context::WithTimeout(parent, cluster_.options().operation_timeout);
    // The call that starts the procedure is passed to Retry as not idempotent, unlike the reads.
    Status st = OnMaster(ctx, method, req, resp, false);
    // Without a proc_id in the response there is nothing to poll, and the call's status stands.
    if (st && resp->has_proc_id()) st = PollProcedure(ctx, resp->proc_id(), what, start, verify);
    cancel();
    // When the parent ended, its error replaces the status, except for a ProcedurePendingError,
    // which keeps the procedure id and the time it was given.
    if (!st && parent.Err() && st.error().Find<ProcedurePendingError>() == nullptr) return Fail(parent.Err());
    return st;
  }

  // Polls getProcedureResult with a doubling pause until the procedure
  // finishes or `ctx` is done; `verify` checks the outcome when the master
  // no longer knows the procedure. The operation began at `start`: a
  // procedure still running at the deadline names the time it was given.
  Status PollProcedure(const Context& ctx, uint64_t proc_id, const std::string& what, Clock::time_point start,
                       const std::function<Status(const Context&)>& verify) {
    // A deadline that passes while the procedure runs leaves it running on
    // the master.
    const auto pending = [&](Error err) -> Error {
      // The error is replaced only when ctx ended by its deadline; a cancellation passes through
      // unchanged.
      if (!ctx.Err().Is(ContextDeadlineExceeded())) return err;
      // With a deadline 30 s after start, the error names 30000 ms; without a deadline, the time
      // elapsed so far.
      const auto bound = std::chrono::round<std::chrono::milliseconds>(ctx.Deadline().value_or(Clock::now()) - start);
      return Error(std::make_shared<const ProcedurePendingError>(proc_id, what, bound));
    };
    // The pause doubles from 20 ms and is capped at 1000 ms: 20, 40, 80, 160, 320, 640, then 1000
    // for each later poll.
    auto pause = std::chrono::milliseconds(20);
    for (;;) {
      pb::GetProcedureResultRequest req;
      req.set_proc_id(proc_id);
      pb::GetProcedureResultResponse resp;
      if (auto st = OnMaster(ctx, master_method::kGetProcedureResult, req, &resp, true); !st) {
        return Fail(pending(st.error()));
      }
      // Any state other than FINISHED or NOT_FOUND falls through to the pause and another poll.
      switch (resp.state()) {
        case pb::GetProcedureResultResponse::FINISHED: {
          if (!resp.has_exception()) return {};
          const auto& g = resp.exception().generic_exception();
          return Fail(ProcedureFailure(g.class_name(), g.message()));
        }
        case pb::GetProcedureResultResponse::NOT_FOUND:
          // The master keeps no record: check the outcome instead.
          return verify(ctx);
        default:
          break;
      }
      // A ctx that ends during the pause stops the polling with its own error, turned into a
      // pending error on a deadline.
      if (ctx.WaitFor(pause)) return Fail(pending(ctx.Err()));
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
  }

  static pb::TableName ToProto(const TableName& table) {
    pb::TableName name;
    name.set_namespace_(table.ns);
    name.set_qualifier(table.qualifier);
    return name;
  }

  Result<bool> TableExists(const Context& ctx, const std::string& table) {
    return TableExists(ctx, TableName::Parse(table));
  }

  // Lists all tables and compares each with SameTable; a listing failure is returned as the error
  // rather than as false.
  Result<bool> TableExists(const Context& ctx, const TableName& want) {
    auto names = ListTableNames(ctx, ".*");
    if (!names) return Fail(names.error());
    for (const TableName& n : *names) {
      if (n.SameTable(want)) return true;
    }
    return false;
  }

  Status ExpectState(const Context& ctx, const TableName& table, pb::TableState::State want) {
    pb::GetTableStateRequest req;
    *req.mutable_table_name() = ToProto(table);
    pb::GetTableStateResponse resp;
    // The master's actual state goes into the error, so a mismatch says which state the table was
    // left in.
    if (auto st = OnMaster(ctx, master_method::kGetTableState, req, &resp, true); !st) return st;
    if (resp.table_state().state() != want) {
      return Fail(Errorf("hbase: the master lost the procedure; table {} is {}", table.Display(),
                         pb::TableState::State_Name(resp.table_state().state())));
    }
    return {};
  }

  Cluster cluster_;
};

}  // namespace

// Options are applied once here; the returned client owns its Cluster, which the destructor
// closes.
std::unique_ptr<AdminClient> NewAdminClient(const std::string& quorum, const std::vector<Option>& options) {
  return std::make_unique<AdminImpl>(quorum, ApplyOptions(options));
}

}  // namespace kestrom::hbase
