/*
 * Serves HBase RPC on three loopback listeners: index 0 acts as the master, 1 and 2 as region
 * servers. It publishes the master and meta locations in ZooKeeper so that clients can find them.
 * Each accepted connection checks a 6-byte preamble and a connection header, then reads
 * length-framed calls and runs each on its own thread. That thread logs the call, applies scripted
 * stalls, delays, failures and region moves under State::mu, and dispatches to ServeMaster,
 * ServeScan, ServeGet or ServeMutate. It writes the response under a per-connection write mutex.
 * Public methods change the shared State under mu, conn_mu for sockets or stats_mu for scan
 * statistics.
 */
#include "peers/hbase/fake_hbase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "hbase/rpc.pb.h"
#include "hbase/zookeeper.pb.h"
#include "peers/hbase/fake_hbase_state.h"

namespace kestrom::testing {

using namespace fake;

namespace {

// Big-endian: 0x00000102 is written as bytes 00 00 01 02.
void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

uint32_t GetBE32(const char* b) {
  auto u = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

bool ReadFull(int fd, char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::recv(fd, buf, len, 0);
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads a protobuf base-128 varint with the low groups first: bytes AC 02 give 0x2C + (0x02 << 7)
// = 300. It returns false when the input ends mid-number or no last byte arrives within 64 bits.
bool ReadVarint(const std::string& in, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64 && pos < in.size(); shift += 7) {
    auto b = static_cast<uint8_t>(in[pos++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// 300 is written as AC 02, the inverse of ReadVarint.
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Joins the flattened filters with "+", each by the part of its class name after the last dot; a
// name without a dot is kept whole. Prefix and column-prefix filters append their prefix, e.g.
// "PrefixFilter(ab)".
std::string DescribeFilter(const std::optional<pb::Filter>& filter) {
  std::string out;
  for (const pb::Filter& f : State::FlatFilters(filter)) {
    if (!out.empty()) out += "+";
    const std::string& name = f.name();
    out += name.substr(name.rfind('.') + 1);
    if (name.ends_with(".PrefixFilter")) {
      pb::PrefixFilter p;
      p.ParseFromString(f.serialized_filter());
      out += "(" + p.prefix() + ")";
    } else if (name.ends_with(".ColumnPrefixFilter")) {
      pb::ColumnPrefixFilter p;
      p.ParseFromString(f.serialized_filter());
      out += "(" + p.prefix() + ")";
    }
  }
  return out;
}

void ServeConnection(State& s, int server, int fd) {
  char preamble[6];
  if (!ReadFull(fd, preamble, 6)) return;
  std::mutex write_mu;
  std::vector<std::thread> calls;
  // A frame is a 4-byte big-endian length of the rest, then a varint-delimited header and an
  // optional varint-delimited body. write_mu keeps frames written by concurrent call threads from
  // interleaving.
  auto send_frame = [&](const pb::ResponseHeader& h, const std::string* body) {
    std::lock_guard wlock(write_mu);
    std::string payload;
    std::string hb = h.SerializeAsString();
    PutVarint(payload, hb.size());
    payload += hb;
    if (body != nullptr) {
      PutVarint(payload, body->size());
      payload += *body;
    }
    std::string frame;
    PutBE32(frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    return WriteAll(fd, frame);
  };
  // The preamble must be "HBas", version byte 0 and auth byte 0x50. Anything else gets a fatal
  // exception under call id 0xffffffff, which names no call, and the connection ends.
  if (std::memcmp(preamble, "HBas", 4) != 0 || preamble[4] != 0 || preamble[5] != 0x50) {
    pb::ResponseHeader h;
    h.set_call_id(0xffffffffu);
    h.mutable_exception()->set_exception_class_name("org.apache.hadoop.hbase.ipc.FatalConnectionException");
    send_frame(h, nullptr);
    return;
  }
  char len_bytes[4];
  if (!ReadFull(fd, len_bytes, 4)) return;
  uint32_t hlen = GetBE32(len_bytes);
  // A connection header over 1 MiB ends the connection without a reply.
  if (hlen > (1u << 20)) return;
  std::string hbytes(hlen, '\0');
  if (!ReadFull(fd, hbytes.data(), hlen)) return;
  pb::ConnectionHeader conn_header;
  if (!conn_header.ParseFromString(hbytes)) return;
  const std::string service = conn_header.service_name();
  // The master listener accepts only MasterService and the region servers only ClientService.
  if ((server == kMaster && service != "MasterService") || (server != kMaster && service != "ClientService")) {
    pb::ResponseHeader h;
    h.set_call_id(0xffffffffu);
    h.mutable_exception()->set_exception_class_name("org.apache.hadoop.hbase.ipc.UnknownServiceException");
    send_frame(h, nullptr);
    return;
  }
  // Each call runs on its own thread, as on a real server, so a slow call
  // does not hold up the others on the same connection.
  auto handle = [&s, server, service, &conn_header, &send_frame](pb::RequestHeader rh, std::string body) {
    const auto received = std::chrono::steady_clock::now();
    const std::string method = rh.method_name();
    FakeCall call{server, service, conn_header.user_info().effective_user(), method, "", "", false,
                  conn_header.has_version_info(), body, ""};
    Answer answer;
    {
      std::unique_lock lock(s.mu);
      // A stalled call is logged while it waits so tests can see it arrived. It is removed once
      // released and logged again below with its details. If the server stops, the call returns
      // without a reply.
      if (server == kMaster && s.stall) {
        s.log.push_back(call);
        s.cv.wait(lock, [&] { return s.stopping || !s.stall; });
        if (s.stopping) return;
        s.log.pop_back();
      }
      // The delay applies only to scans that continue an open scanner, not to opening or closing
      // one; wait_for ends early when the server stops.
      if (method == "Scan" && server != kMaster && s.scan_delay.count() > 0) {
        pb::ScanRequest peek;
        peek.ParseFromString(body);
        if (peek.has_scanner_id() && !peek.close_scanner()) {
          auto delay = s.scan_delay;
          s.cv.wait_for(lock, delay, [&] { return s.stopping; });
          if (s.stopping) return;
        }
      }
      // Region, row and filter are decoded only for the log; the dispatch below parses the body
      // again.
      if (server != kMaster) {
        if (method == "Get") {
          pb::GetRequest r;
          r.ParseFromString(body);
          call.region = r.region().value();
          call.row = r.get().row();
          if (r.get().has_filter()) call.filter = DescribeFilter(r.get().filter());
        } else if (method == "Mutate") {
          pb::MutateRequest r;
          r.ParseFromString(body);
          call.region = r.region().value();
          call.row = r.mutation().row();
        } else if (method == "Scan") {
          pb::ScanRequest r;
          r.ParseFromString(body);
          call.region = r.region().value();
          call.row = r.scan().start_row();
          call.close_scanner = r.close_scanner();
          if (r.has_scan() && r.scan().has_filter()) call.filter = DescribeFilter(r.scan().filter());
        }
      }
      s.log.push_back(call);
      // `after` calls pass first, then `count` calls fail, and the entry is erased with the last
      // one. With after=1 and count=2, call 1 is served, calls 2 and 3 fail, and call 4 is served.
      // An entry with count 0 never fails.
      auto f = s.failures.find(method);
      if (f != s.failures.end() && f->second.after > 0) {
        --f->second.after;
        f = s.failures.end();
      }
      if (f != s.failures.end() && f->second.count > 0) {
        if (--f->second.count == 0) {
          answer = Exception(f->second.class_name, "injected failure", f->second.do_not_retry);
          s.failures.erase(f);
        } else {
          answer = Exception(f->second.class_name, "injected failure", f->second.do_not_retry);
        }
      } else if (server == kMaster) {
        answer = ServeMaster(s, method, body);
      } else if (method == "Scan") {
        pb::ScanRequest r;
        answer = r.ParseFromString(body) ? ServeScan(s, server, r)
                                         : Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
      } else if (method == "Get") {
        pb::GetRequest r;
        answer = r.ParseFromString(body) ? ServeGet(s, server, r)
                                         : Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
      } else if (method == "Mutate") {
        pb::MutateRequest r;
        answer = r.ParseFromString(body) ? ServeMutate(s, server, r)
                                         : Exception("org.apache.hadoop.hbase.DoNotRetryIOException", "bad request");
      } else {
        answer = Exception("org.apache.hadoop.hbase.DoNotRetryIOException",
                           fmt::format("java.lang.UnsupportedOperationException: no method {}", method));
      }
      // A one-shot move that follows the first successful call of the named method. It flips the
      // matching regions between region servers 0 and 1.
      if (s.move_after && (*s.move_after)[0] == method && !answer.fault) {
        for (Region& r : s.tables[(*s.move_after)[1]].regions) {
          if (r.start == (*s.move_after)[2]) r.server = 1 - r.server;
        }
        s.move_after.reset();
      }
    }
    // The reply is built and sent after the state lock is released, so a slow write does not block
    // other calls.
    pb::ResponseHeader h;
    h.set_call_id(rh.call_id());
    if (answer.fault) {
      auto* e = h.mutable_exception();
      e->set_exception_class_name(answer.fault->class_name);
      e->set_stack_trace(answer.fault->class_name + ": " + answer.fault->message + "\n\tat fake.Server(Fake.java:1)");
      e->set_do_not_retry(answer.fault->do_not_retry);
      send_frame(h, nullptr);
    } else {
      send_frame(h, &answer.body);
    }
    // Both timestamps are passed, so the recorded time includes any scan delay and the write.
    if (method == "Scan") s.NoteScanServed(received, std::chrono::steady_clock::now());
  };
  for (;;) {
    if (!ReadFull(fd, len_bytes, 4)) break;
    uint32_t len = GetBE32(len_bytes);
    // Frames over 64 MiB, truncated varints or lengths beyond the frame end the connection. Each
    // frame holds a varint-delimited header followed by a varint-delimited body.
    if (len > (64u << 20)) break;
    std::string frame(len, '\0');
    if (!ReadFull(fd, frame.data(), len)) break;
    size_t pos = 0;
    uint64_t n = 0;
    if (!ReadVarint(frame, pos, n) || n > frame.size() - pos) break;
    pb::RequestHeader rh;
    if (!rh.ParseFromArray(frame.data() + pos, static_cast<int>(n))) break;
    pos += n;
    if (!ReadVarint(frame, pos, n) || n > frame.size() - pos) break;
    calls.emplace_back(handle, std::move(rh), frame.substr(pos, n));
  }
  // Waits for calls still in flight, including stalled ones, which the destructor releases by
  // setting stopping.
  for (auto& t : calls) t.join();
}

void AcceptLoop(State& s, int index) {
  // server is index minus one, so listeners 1 and 2 give region servers 0 and 1, the values
  // Region::server holds.
  const int server = index - 1;
  for (;;) {
    int fd = ::accept4(s.listeners[index].fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // accept fails for good once the destructor shuts the listener down, which ends this thread.
      if (errno == EINTR) continue;
      return;
    }
    // The fd is registered under conn_mu so DropConnections and the destructor see it. The
    // stopping check keeps new threads from starting once the destructor has begun.
    std::lock_guard lock(s.conn_mu);
    {
      std::lock_guard state_lock(s.mu);
      if (s.stopping) {
        ::close(fd);
        return;
      }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s.conn_fds.push_back(fd);
    // The thread only shuts its socket down. The destructor closes it after the join, so the
    // number is not reused while still listed in conn_fds.
    s.conn_threads.emplace_back([&s, server, fd] { ServeConnection(s, server, fd); ::shutdown(fd, SHUT_RDWR); });
  }
}

void Watcher(zhandle_t*, int, int, const char*, void*) {}

bool ZkPut(zhandle_t* zh, const std::string& path, const std::string& data) {
  // Creates a persistent node with an open ACL, or overwrites an existing one whatever its
  // version.
  int rc = zoo_create(zh, path.c_str(), data.data(), static_cast<int>(data.size()), &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
  if (rc == ZNODEEXISTS) rc = zoo_set(zh, path.c_str(), data.data(), static_cast<int>(data.size()), -1);
  return rc == ZOK;
}

// The HBase znode layout: metadata block, "PBUF", message.
std::string ZnodeData(const google::protobuf::MessageLite& m, const std::string& id) {
  // Layout: byte 0xff, 4-byte big-endian id length, the id, "PBUF", then the message. For
  // "master:16000" the length bytes are 00 00 00 0c.
  std::string out(1, '\xff');
  PutBE32(out, static_cast<uint32_t>(id.size()));
  out += id;
  out += "PBUF";
  out += m.SerializeAsString();
  return out;
}

// Only the host and the RPC port come from the listeners; the info port and the id are fixed
// metadata.
std::string MasterZnode(const State& s) {
  pb::Master master;
  master.mutable_master()->set_host_name("127.0.0.1");
  master.mutable_master()->set_port(static_cast<uint32_t>(s.listeners[0].port));
  master.mutable_master()->set_start_code(kStartCode);
  master.set_rpc_version(0);
  master.set_info_port(16010);
  return ZnodeData(master, "master:16000");
}

std::string MetaZnode(const State& s, pb::RegionState::State state) {
  pb::MetaRegionServer meta;
  meta.mutable_server()->set_host_name("127.0.0.1");
  meta.mutable_server()->set_port(static_cast<uint32_t>(s.listeners[1].port));
  meta.mutable_server()->set_start_code(kStartCode);
  meta.set_state(state);
  return ZnodeData(meta, "regionserver:16020");
}

}  // namespace

// Listeners and acceptors start before ZooKeeper, so the ports already answer when they are
// published. On any error the function returns nullptr, and the partial object's destructor stops
// whatever was started.
std::unique_ptr<FakeHBase> FakeHBase::Start(const std::string& zk_quorum, const std::string& znode_parent,
                                            std::string* error) {
  std::unique_ptr<FakeHBase> fake(new FakeHBase());
  fake->state_ = std::make_unique<State>();
  State& s = *fake->state_;
  s.quorum = zk_quorum;
  s.parent = znode_parent;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      *error = fmt::format("fake hbase: cannot listen: {}", std::strerror(errno));
      return nullptr;
    }
    s.listeners[i].fd = fd;
    s.listeners[i].port = ntohs(addr.sin_port);
  }
  for (int i = 0; i < 3; ++i) s.listeners[i].thread = std::thread([&s, i] { AcceptLoop(s, i); });

  // The ZooKeeper client's logging goes to /dev/null; the stream is opened once per process.
  static FILE* const sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) zoo_set_log_stream(sink);
  s.zh = zookeeper_init(zk_quorum.c_str(), Watcher, 10000, nullptr, nullptr, 0);
  if (s.zh == nullptr) {
    *error = "fake hbase: zookeeper_init failed";
    return nullptr;
  }
  // Waits up to 20 seconds for the session, checking every 20 ms.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (zoo_state(s.zh) != ZOO_CONNECTED_STATE) {
    if (std::chrono::steady_clock::now() > give_up) {
      *error = "fake hbase: cannot connect to ZooKeeper " + zk_quorum;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The parent node is written first because ZooKeeper needs it before its children can be
  // created.
  if (!ZkPut(s.zh, znode_parent, "") || !ZkPut(s.zh, znode_parent + "/master", MasterZnode(s)) ||
      !ZkPut(s.zh, znode_parent + "/meta-region-server", MetaZnode(s, pb::RegionState::OPEN))) {
    *error = "fake hbase: cannot publish the znodes";
    return nullptr;
  }
  return fake;
}

// Order: mark stopping and wake waiters, shut and join the listeners, then shut connections, join
// their threads, and close the sockets last.
FakeHBase::~FakeHBase() {
  if (!state_) return;
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.cv.notify_all();
  for (auto& l : s.listeners) {
    if (l.fd >= 0) ::shutdown(l.fd, SHUT_RDWR);
  }
  for (auto& l : s.listeners) {
    if (l.thread.joinable()) l.thread.join();
    if (l.fd >= 0) ::close(l.fd);
  }
  {
    std::lock_guard lock(s.conn_mu);
    for (int fd : s.conn_fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : s.conn_threads) t.join();
  for (int fd : s.conn_fds) ::close(fd);
  if (s.zh != nullptr) zookeeper_close(s.zh);
}

const std::string& FakeHBase::znode_parent() const { return state_->parent; }

// The number is cast to RegionState::State and published in the meta znode.
void FakeHBase::SetMetaState(int state) {
  State& s = *state_;
  (void)ZkPut(s.zh, s.parent + "/meta-region-server", MetaZnode(s, static_cast<pb::RegionState::State>(state)));
}

// Hiding deletes the master znode whatever its version; showing rewrites it with the current port.
void FakeHBase::HideMaster(bool hidden) {
  State& s = *state_;
  const std::string path = s.parent + "/master";
  if (hidden) {
    (void)zoo_delete(s.zh, path.c_str(), -1);
  } else {
    (void)ZkPut(s.zh, path, MasterZnode(s));
  }
}

void FakeHBase::SetZnode(const std::string& name, const std::string& data) {
  (void)ZkPut(state_->zh, state_->parent + "/" + name, data);
}
int FakeHBase::master_port() const { return state_->listeners[0].port; }
// index 0 or 1 selects listener 1 or 2.
int FakeHBase::region_server_port(int index) const { return state_->listeners[index + 1].port; }

void FakeHBase::AddTable(const std::string& name, const std::vector<std::string>& families,
                         const std::vector<std::string>& split_keys) {
  std::lock_guard lock(state_->mu);
  state_->AddTableLocked(name, families, split_keys);
}

void FakeHBase::PutCell(const std::string& table, const std::string& row, const std::string& family,
                        const std::string& qualifier, uint64_t timestamp, const std::string& value) {
  std::lock_guard lock(state_->mu);
  // Uses operator[], so the table, row, family and qualifier are created as needed; a repeated
  // timestamp overwrites the value.
  state_->tables[table].rows[row][family][qualifier][timestamp] = value;
}

std::vector<std::string> FakeHBase::Cells(const std::string& table, const std::string& row) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  auto t = state_->tables.find(table);
  if (t == state_->tables.end()) return out;
  auto r = t->second.rows.find(row);
  if (r == t->second.rows.end()) return out;
  for (const auto& [f, quals] : r->second) {
    for (const auto& [q, versions] : quals) {
      // Each cell reads "family:qualifier@timestamp=value".
      for (const auto& [ts, v] : versions) out.push_back(fmt::format("{}:{}@{}={}", f, q, ts, v));
    }
  }
  return out;
}

bool FakeHBase::HasTable(const std::string& name) const {
  std::lock_guard lock(state_->mu);
  return state_->tables.count(name) > 0;
}

std::string FakeHBase::TableState(const std::string& name) const {
  std::lock_guard lock(state_->mu);
  auto t = state_->tables.find(name);
  if (t == state_->tables.end()) return "";
  return t->second.enabled ? "ENABLED" : "DISABLED";
}

// Flips every region of the table that starts at start_key between region servers 0 and 1; no
// match changes nothing.
void FakeHBase::MoveRegion(const std::string& table, const std::string& start_key) {
  std::lock_guard lock(state_->mu);
  for (Region& r : state_->tables[table].regions) {
    if (r.start == start_key) r.server = 1 - r.server;
  }
}

void FakeHBase::MoveRegionAfter(const std::string& method, const std::string& table, const std::string& start_key) {
  std::lock_guard lock(state_->mu);
  state_->move_after = std::array<std::string, 3>{method, table, start_key};
}

// Replaces any earlier scripted failure for the same method.
void FakeHBase::FailNext(const std::string& method, const std::string& class_name, bool do_not_retry, int count,
                         int after) {
  std::lock_guard lock(state_->mu);
  state_->failures[method] = Failure{class_name, do_not_retry, count, after};
}

void FakeHBase::FailProcedure(const std::string& method, const std::string& class_name, const std::string& message) {
  std::lock_guard lock(state_->mu);
  state_->proc_failures[method] = Fault{class_name, message, true};
}

void FakeHBase::StallMaster(bool stall) {
  {
    std::lock_guard lock(state_->mu);
    state_->stall = stall;
  }
  // Notifying after the lock is released wakes stalled master calls so they re-check stall.
  state_->cv.notify_all();
}

// Shutdown without close ends the serving threads while leaving the descriptors for the destructor
// to close.
void FakeHBase::DropConnections() {
  std::lock_guard lock(state_->conn_mu);
  for (int fd : state_->conn_fds) ::shutdown(fd, SHUT_RDWR);
}

void FakeHBase::SetScanDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->scan_delay = delay;
}

std::map<std::string, std::map<std::string, std::string>> FakeHBase::CreatedFamilies(const std::string& table) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->created_families.find(table);
  if (it == state_->created_families.end()) return {};
  return it->second;
}

// Scan statistics have their own mutex, separate from the state lock.
FakeHBase::ServeStats FakeHBase::ScanServeStats() const {
  std::lock_guard lock(state_->stats_mu);
  return state_->scan_stats;
}

void FakeHBase::ResetServeStats() {
  std::lock_guard lock(state_->stats_mu);
  state_->scan_stats = {};
}

std::vector<FakeCall> FakeHBase::Log() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

void FakeHBase::ClearLog() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

int FakeHBase::OpenScanners() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->scanners.size());
}

}  // namespace kestrom::testing
