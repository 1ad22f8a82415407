// The HBase data client: Get, Scan, Put and Delete on the rows of one
// cluster found through ZooKeeper.
//
//   auto client = hbase::NewClient("127.0.0.1:2181", {hbase::EffectiveUser("me")});
//   auto row = client->Get(ctx, hbase::Get{"t1", "r1"});
//   auto scanner = client->Scan(ctx, hbase::Scan{.table = "t1"});
//   while (auto next = (*scanner)->Next()) { if (!*next) break; ... }
//
// Making a client never fails and contacts nothing; the first request
// opens the ZooKeeper session and the connections it needs. Every request
// runs under the caller's Context and, inside it, under the operation
// time-out of the options; no call waits without bound. Failures come back
// as errors: server exceptions as HBaseError (hbase/errors.h) by class name,
// time-outs carrying ContextDeadlineExceeded, cancellation as
// ContextCanceled. Requests are retried a bounded number of times when the
// region moved or the server asked to back off.
//
// Tables are addressed by name as TableName::Parse reads it: "qualifier"
// (namespace "default"), "default:qualifier" (the same table) or
// "namespace:qualifier". Row keys, families, qualifiers and values are
// byte strings.
//
// Thread safety: a Client may be used from several threads at once; a
// Scanner by one thread at a time.
#ifndef KESTROM_HBASE_CLIENT_H_
#define KESTROM_HBASE_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "hbase/options.h"

namespace kestrom::hbase {

enum class CellType : uint8_t { kPut = 4, kDelete = 8, kDeleteColumn = 12, kDeleteFamily = 14, kOther = 0 };

struct Cell {
  std::string row, family, qualifier;
  uint64_t timestamp = 0;  // 0 when the cell carries none
  CellType type = CellType::kPut;
  std::string value;
  bool operator==(const Cell&) const = default;
};

// A cell as a reply gives it: its bytes point into the reply.
struct CellView {
  std::string_view row, family, qualifier;
  uint64_t timestamp = 0;
  CellType type = CellType::kPut;
  std::string_view value;
};

// One row: its cells sorted by family, qualifier, then newest first.
struct RowResult {
  std::vector<Cell> cells;
  bool empty() const { return cells.empty(); }
};

// A server-side filter of the few kinds the shell offers.
struct Filter {
  enum class Kind { kPrefix, kKeyOnly, kColumnPrefix, kFirstKeyOnly };
  Kind kind = Kind::kPrefix;
  std::string prefix;  // kPrefix (row key), kColumnPrefix (qualifier)
  static Filter Prefix(std::string p) { return {Kind::kPrefix, std::move(p)}; }
  // Keeps keys, with empty values (not their lengths).
  static Filter KeyOnly() { return {Kind::kKeyOnly, ""}; }
  static Filter ColumnPrefix(std::string p) { return {Kind::kColumnPrefix, std::move(p)}; }
  // Keeps the first cell of each row only.
  static Filter FirstKeyOnly() { return {Kind::kFirstKeyOnly, ""}; }
};

// A family, or one of its columns when `qualifier` is set.
struct Column {
  std::string family;
  std::optional<std::string> qualifier;
};

struct Get {
  std::string table{}, row{};
  std::vector<Column> columns{};  // empty: every family
  uint32_t max_versions = 1;
  std::optional<Filter> filter{};
};

struct Scan {
  std::string table{};
  std::string start_row{};  // inclusive; empty: from the first row
  std::string stop_row{};   // exclusive; empty: to the end
  std::vector<Column> columns{};
  uint32_t max_versions = 1;
  std::optional<Filter> filter{};
  // Only which rows there are matters (counting): every row comes back
  // with its values emptied and, unless `filter` selects columns, with its
  // first cell alone. Sent as one filter list with `filter`.
  bool keys_only = false;
  // Rows per scanner call; 0 takes the client's default.
  uint32_t caching = 0;
  // For a caller that reads the scan to its end: the next call of rows goes
  // out as soon as a reply comes, so that the server finds them while the
  // caller reads the rows it has. A caller that stops early leaves one call
  // of rows unread (Close drops it).
  bool read_ahead = false;
};

struct PutCell {
  std::string family, qualifier, value;
  std::optional<uint64_t> timestamp;  // unset: the put's, else the server's time
};

struct Put {
  std::string table{}, row{};
  std::vector<PutCell> cells{};
  std::optional<uint64_t> timestamp{};
};

struct Delete {
  // What one entry of a delete removes.
  enum class Kind {
    kRow,            // the whole row: every cell with ts <= T (default now)
    kFamily,         // all cells of `family` with ts <= T
    kColumn,         // all versions of family:qualifier with ts <= T
    kColumnVersion,  // exactly the version at T (the newest when T is unset)
    kFamilyVersion,  // every column of `family` at exactly T
  };
  struct Entry {
    Kind kind = Kind::kRow;
    std::string family, qualifier;
    std::optional<uint64_t> timestamp;
  };
  std::string table{}, row{};
  // Empty: the whole row (with `timestamp` as its bound).
  std::vector<Entry> entries{};
  std::optional<uint64_t> timestamp{};
};

// An open scan: yields one row at a time, crossing region boundaries.
class Scanner {
 public:
  virtual ~Scanner() = default;
  // The next row; std::nullopt at the end of the scan. A failure ends the
  // scan (and closes the server's scanner). Runs under the Context the scan
  // was opened with; once it is done, Next fails with its error at once.
  virtual Result<std::optional<RowResult>> Next() = 0;
  // The cells of every row already read and not yet taken, at once, row
  // after row: those of the reply in hand, waiting for the next reply when
  // none is left. An empty span at the end of the scan. The cells point
  // into the reply and stay valid until the next call of Next, NextCells
  // or Close. Fails as Next does.
  virtual Result<std::span<const CellView>> NextCells() = 0;
  // Closes the server's scanner (bounded by a short time-out of its own, so
  // it also works after the scan's Context was cancelled). Idempotent; the
  // destructor calls it.
  virtual void Close() = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // The row's cells; an empty RowResult when the row does not exist.
  virtual Result<RowResult> Get(const Context& ctx, const hbase::Get& get) = 0;
  // Opens a scan; the first region is located and opened at once.
  virtual Result<std::unique_ptr<Scanner>> Scan(const Context& ctx, const hbase::Scan& scan) = 0;
  virtual Status Put(const Context& ctx, const hbase::Put& put) = 0;
  virtual Status Delete(const Context& ctx, const hbase::Delete& del) = 0;
  // Closes the connections; later requests open new ones.
  virtual void Close() = 0;
};

// `quorum`: "host:port[,host:port...]" of the ZooKeeper ensemble.
std::unique_ptr<Client> NewClient(const std::string& quorum, const std::vector<Option>& options);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_CLIENT_H_
