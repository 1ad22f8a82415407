// A fake HBase cluster for tests: one master and two region servers in
// this process, each on its own 127.0.0.1 port, speaking the HBase RPC
// protocol without cell blocks. It publishes /hbase/master and
// /hbase/meta-region-server in a ZooKeeper (the real one of the tests),
// serves hbase:meta (on region server 0) and user tables of one or more
// regions whose cells keep several versions, runs table DDL as procedures
// that finish on the second getProcedureResult (or later, on request), and
// keeps a log of every call, its request message included, for assertions.
// The master also serves table schemas (GetTableDescriptors, ModifyTable),
// truncateTable and the namespace calls.
//
// Written from the protocol description alone, apart from the client
// library: it shares only the generated message code.
//
// Faults on command: FailNext makes the next calls of a method answer with
// an exception; MoveRegion moves a region to the other server (the old one
// then answers NotServingRegionException); StallMaster makes the master
// read calls and never answer; SetScanDelay slows every scanner call;
// SetMetaState and HideMaster change the znodes as a cluster in transition
// does; SetProcedureRunningPolls keeps procedures running.
//
// Thread safety: every method may be called from any thread while the
// servers run; the destructor stops them and waits for their threads.
#ifndef KESTROM_TESTS_PEERS_HBASE_FAKE_HBASE_H_
#define KESTROM_TESTS_PEERS_HBASE_FAKE_HBASE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrom::testing {

struct FakeCall {
  int server;           // -1 the master, else the region server index
  std::string service;  // from the ConnectionHeader
  std::string user;     // the effective user
  std::string method;
  std::string region;   // region name of data calls, empty otherwise
  std::string row;      // Get/Mutate row, Scan start row
  bool close_scanner = false;
  bool has_version_info = false;
  std::string request;  // the serialized request message, as received
  // The filter of a Get or of a Scan that opens a scanner: the class names
  // without their package, the members of a filter list in order, joined
  // by "+", each prefix in parentheses ("PrefixFilter(r)+KeyOnlyFilter");
  // empty when none.
  std::string filter;
};

class FakeHBase {
 public:
  // Starts the servers and publishes the znodes under /hbase in the
  // ZooKeeper at `zk_quorum`, below `znode_parent` ("/hbase"). Returns
  // nullptr with `error` set on failure.
  static std::unique_ptr<FakeHBase> Start(const std::string& zk_quorum, const std::string& znode_parent,
                                          std::string* error);
  const std::string& znode_parent() const;
  ~FakeHBase();
  FakeHBase(const FakeHBase&) = delete;
  FakeHBase& operator=(const FakeHBase&) = delete;

  int master_port() const;
  int region_server_port(int index) const;

  // A table of regions split at `split_keys` (sorted), spread over the two
  // region servers in turn, enabled.
  void AddTable(const std::string& name, const std::vector<std::string>& families,
                const std::vector<std::string>& split_keys = {});
  void PutCell(const std::string& table, const std::string& row, const std::string& family,
               const std::string& qualifier, uint64_t timestamp, const std::string& value);
  // Every stored version, newest first, as "family:qualifier@ts=value".
  std::vector<std::string> Cells(const std::string& table, const std::string& row) const;
  bool HasTable(const std::string& name) const;
  std::string TableState(const std::string& name) const;  // "ENABLED", "DISABLED", ""

  // Moves the region of `table` that starts at `start_key` to the other
  // region server and updates hbase:meta.
  void MoveRegion(const std::string& table, const std::string& start_key);
  // As MoveRegion, once the next call of `method` has been answered (a
  // region that moves between two calls of one client).
  void MoveRegionAfter(const std::string& method, const std::string& table, const std::string& start_key);
  // The next `count` calls of `method` (any server) fail with `class_name`,
  // once `after` more calls of it have been answered as usual.
  void FailNext(const std::string& method, const std::string& class_name, bool do_not_retry, int count = 1,
                int after = 0);
  // Failing procedure: the next DDL of `method` finishes with this exception.
  void FailProcedure(const std::string& method, const std::string& class_name, const std::string& message);
  void StallMaster(bool stall);
  // Shuts every open client connection down (the servers keep listening).
  void DropConnections();
  void SetScanDelay(std::chrono::milliseconds delay);

  // Family name -> attribute -> value of the last CreateTable of `table`.
  std::map<std::string, std::map<std::string, std::string>> CreatedFamilies(const std::string& table) const;

  // The Scan calls answered since the last reset: how many, the time spent
  // on them (from the request read to the answer sent), and the first
  // request and the last answer.
  struct ServeStats {
    int64_t calls = 0;
    std::chrono::steady_clock::duration busy{0};
    std::chrono::steady_clock::time_point first, last;
  };
  ServeStats ScanServeStats() const;
  void ResetServeStats();
  // Procedures answer RUNNING to the first `polls` getProcedureResult
  // calls, then FINISHED (1 unless set).
  void SetProcedureRunningPolls(int polls);
  // The schema GetTableDescriptors gives for `table` (families with their
  // attributes, table attributes), serialized; empty when there is none.
  std::string TableSchema(const std::string& table) const;
  // Namespaces, in the master's order; "default" and "hbase" are there
  // from the start.
  std::vector<std::string> Namespaces() const;
  // Republishes <parent>/meta-region-server with `state` (a
  // RegionState.State: 2 OPENING, 3 OPEN).
  void SetMetaState(int state);
  // Removes <parent>/master (a failover under way), or publishes it again.
  void HideMaster(bool hidden);
  // Writes raw data into a znode below the parent ("master").
  void SetZnode(const std::string& name, const std::string& data);
  // The region start keys of `table`, in order.
  std::vector<std::string> RegionStarts(const std::string& table) const;

  std::vector<FakeCall> Log() const;
  void ClearLog();
  // Scanners opened and not yet closed or exhausted.
  int OpenScanners() const;

  struct State;

 private:
  FakeHBase() = default;
  std::unique_ptr<State> state_;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_HBASE_FAKE_HBASE_H_
