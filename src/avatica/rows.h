// The row cursor of the Avatica driver.
//
// It starts with the first frame of each result set of an execute reply
// and fetches the next frame when one is used up and not the last, naming
// in each FetchRequest the offset of the first row not yet received. Only
// one frame is held at a time. A fetch reply that says the server lost the
// statement or its results is an error; an empty frame, or a reply
// without a frame, ends the rows. Every row yields exactly one cell per
// column: a missing value is NULL.
//
// Fetches and the closing of the server statement run under the Context
// of the query, so a cancelled query stops a fetch that a server never
// answers.
//
// Threading: one task at a time. The connection must outlive the rows.
#ifndef KESTROM_AVATICA_ROWS_H_
#define KESTROM_AVATICA_ROWS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "avatica/adapter.h"
#include "avatica/fetch_frame.h"
#include "avatica/responses.pb.h"
#include "sql/driver.h"

namespace kestrom::avatica {

class Conn;

class Rows final : public sql::DriverRows {
 public:
  // The result sets are taken up to the first one without a signature.
  // With `close_statement` the server statement is closed with the rows.
  Rows(Conn* conn, const Context& ctx, uint32_t statement_id, std::vector<wire::ResultSetResponse> results,
       bool close_statement);

  const std::vector<std::string>& Columns() const override;
  Result<std::vector<std::string>> ColumnTypeNames() const override;
  Status Next(std::vector<sql::Value>& dest) override;
  Status Close() override;

  bool HasNextResultSet() const;
  Status NextResultSet();

  // Column descriptions of the current result set (index < column count).
  const std::vector<Column>& column_info() const;
  const std::string& ColumnTypeName(size_t i) const { return column_info()[i].type_name; }
  // The length and whether there is one.
  std::pair<int64_t, bool> ColumnLength(size_t i) const;
  // Nullable, and always known.
  std::pair<bool, bool> ColumnNullable(size_t i) const { return {column_info()[i].nullable, true}; }
  // Precision, scale, and whether they apply.
  std::tuple<int64_t, int64_t, bool> ColumnPrecisionScale(size_t i) const;
  ScanType ColumnScanType(size_t i) const { return column_info()[i].scan_type; }

 private:
  struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::string> names;
    bool done = false;
    uint64_t next_offset = 0;  // the first row not yet received
    wire::Frame first;                      // the first frame, from the execute reply
    const wire::Frame* fetched = nullptr;   // once a fetch began: the frame in arena_
    bool decoded = false;                   // the frame fetched last is in decoded_ instead
    int current_row = 0;
    // The frame being read, unless `decoded`.
    const wire::Frame& frame() const { return fetched != nullptr ? *fetched : first; }
  };

  // The rows of the frame being read.
  size_t RowsHeld(const ResultSet& set) const {
    return set.decoded ? decoded_.rows() : static_cast<size_t>(set.frame().rows_size());
  }
  // Fetches the next frame of the current result set.
  Status Fetch(ResultSet& set);

  Conn* conn_;
  Context ctx_;
  uint32_t statement_id_;
  std::vector<ResultSet> sets_;
  google::protobuf::Arena arena_;  // holds the last fetch reply, when not decoded_
  // The last fetch reply as the plain frame most servers send: its cells
  // are read where they lie in frame_bytes_.
  FetchedFrame decoded_;
  std::string frame_bytes_;
  size_t current_ = 0;
  bool close_statement_;
  bool closed_ = false;
};

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_ROWS_H_
