/*
 * Implements the row cursor over the result sets of one execute reply. The constructor turns each
 * signature into column descriptions and keeps each set's first frame. Next reads the current row
 * of the held frame and calls Fetch when that frame is used up and the set is not done. Fetch
 * drops the held frame, then keeps the reply either as cells decoded in place over frame_bytes_
 * (decoded_) or as a message in arena_. ResultSet::decoded tells Next which of the two it must
 * read.
 */
#include "avatica/rows.h"

#include <utility>

#include "avatica/conn.h"
#include "avatica/requests.pb.h"
#include "avatica/value.h"

namespace kestrom::avatica {
namespace {

// A shared empty result for a cursor that is past its last set or closed; it is allocated once and
// never freed, so the reference stays valid.
const std::vector<Column>& NoColumns() {
  static const auto* none = new std::vector<Column>;
  return *none;
}

// The frame a set points at after its old frame is dropped and before a new one arrives, so
// frame() never refers into a reset arena.
const wire::Frame& EmptyFrame() {
  static const auto* none = new wire::Frame;
  return *none;
}

const std::vector<std::string>& NoNames() {
  static const auto* none = new std::vector<std::string>;
  return *none;
}

// The value of one cell: the scalar, an array as one ARRAY value, or the
// old single-value encoding; nullptr when the cell carries nothing.
const wire::TypedValue* CellValue(const wire::ColumnValue& cell, wire::TypedValue& array_scratch) {
  // A cell is read as an array when it says so, or when it has array elements and no scalar. The
  // elements are copied into the caller's scratch value, whose component type comes from the first
  // element, so an empty array has none.
  if (cell.has_array_value() || (cell.array_value_size() > 0 && !cell.has_scalar_value())) {
    array_scratch.Clear();
    array_scratch.set_type(wire::Rep::ARRAY);
    for (const wire::TypedValue& v : cell.array_value()) *array_scratch.add_array_value() = v;
    if (cell.array_value_size() > 0) array_scratch.set_component_type(cell.array_value(0).type());
    return &array_scratch;
  }
  if (cell.has_scalar_value()) return &cell.scalar_value();
  if (cell.value_size() > 0) return &cell.value(0);
  return nullptr;
}

}  // namespace

Rows::Rows(Conn* conn, const Context& ctx, uint32_t statement_id, std::vector<wire::ResultSetResponse> results,
           bool close_statement)
    : conn_(conn), ctx_(ctx), statement_id_(statement_id), close_statement_(close_statement) {
  for (wire::ResultSetResponse& r : results) {
    // Stops at the first result without a signature; that result and every later one are dropped,
    // even later ones that have signatures.
    if (!r.has_signature()) break;
    ResultSet set;
    for (const wire::ColumnMetaData& md : r.signature().columns()) {
      set.columns.push_back(conn_->adapter().GetColumnTypeDefinition(md));
      set.names.push_back(set.columns.back().name);
    }
    if (r.has_first_frame()) {
      set.first.Swap(r.mutable_first_frame());
      set.done = set.first.done();
      // The next fetch starts right after the first frame: offset 0 with 100 rows gives
      // next_offset 100.
      set.next_offset = set.first.offset() + static_cast<uint64_t>(set.first.rows_size());
    } else {
      // No first frame: the rows start with a fetch from the beginning.
      set.done = false;
      set.next_offset = 0;
    }
    sets_.push_back(std::move(set));
  }
}

const std::vector<Column>& Rows::column_info() const {
  // Past the last set, or after Close clears sets_, the column lists are empty instead of out of
  // range.
  return current_ < sets_.size() ? sets_[current_].columns : NoColumns();
}

const std::vector<std::string>& Rows::Columns() const {
  return current_ < sets_.size() ? sets_[current_].names : NoNames();
}

Result<std::vector<std::string>> Rows::ColumnTypeNames() const {
  std::vector<std::string> names;
  for (const Column& c : column_info()) names.push_back(c.type_name);
  return names;
}

std::pair<int64_t, bool> Rows::ColumnLength(size_t i) const {
  const int64_t n = column_info()[i].length;
  // A length of 0 counts as no length and gives {0, false}; 255 gives {255, true}.
  return {n, n != 0};
}

std::tuple<int64_t, int64_t, bool> Rows::ColumnPrecisionScale(size_t i) const {
  const auto& ps = column_info()[i].precision_scale;
  if (!ps) return {0, 0, false};
  return {ps->precision, ps->scale, true};
}

// True only when another set follows the current one: with 3 sets, only while current_ is 0 or 1.
bool Rows::HasNextResultSet() const { return !sets_.empty() && current_ + 1 < sets_.size(); }

Status Rows::NextResultSet() {
  if (!HasNextResultSet()) return Fail(sql::ErrEndOfRows());
  ++current_;
  return {};
}

Status Rows::Fetch(ResultSet& set) {
  if (conn_->connection_id().empty()) return Fail(sql::ErrBadConn());
  wire::FetchRequest req;
  req.set_connection_id(conn_->connection_id());
  req.set_statement_id(statement_id_);
  req.set_offset(set.next_offset);
  req.set_frame_max_size(conn_->config().frame_max_size);
  // The frame held is used up: its memory goes (the first frame's to the
  // heap, a fetched one's with the arena). The reply is decoded straight
  // into cells when it has the plain form, else into the arena, which
  // spares a heap allocation per value.
  set.fetched = &EmptyFrame();
  set.decoded = false;
  set.current_row = 0;
  set.first.Clear();
  arena_.Reset();
  decoded_.Clear();
  auto* fetched = google::protobuf::Arena::CreateMessage<wire::FetchResponse>(&arena_);
  bool decoded = false;
  // The raw reply bytes move into frame_bytes_, so the cells that decoded_ refers to stay alive
  // there. When the plain form does not match, the bytes are swapped back for the message
  // fallback.
  auto decode = [&](std::string& bytes) {
    frame_bytes_.swap(bytes);
    decoded = DecodeFetchedFrame(frame_bytes_, decoded_);
    if (!decoded) frame_bytes_.swap(bytes);
    return decoded;
  };
  if (Status s = conn_->CallInto(ctx_, req, *fetched, decode); !s) return s;
  const bool missing_statement = decoded ? decoded_.missing_statement : fetched->missing_statement();
  const bool missing_results = decoded ? decoded_.missing_results : fetched->missing_results();
  if (missing_statement) return Fail("error fetching rows: the server no longer holds the statement");
  if (missing_results) return Fail("error fetching rows: the server holds no results for the statement");
  const bool has_frame = decoded ? decoded_.has_frame : fetched->has_frame();
  const size_t rows = decoded ? decoded_.rows() : static_cast<size_t>(fetched->frame().rows_size());
  // A reply without rows ends the result set, whatever it says of done.
  if (!has_frame || rows == 0) {
    set.done = true;
    decoded_.Clear();
    return Fail(sql::ErrEndOfRows());
  }
  set.decoded = decoded;
  if (!decoded) set.fetched = &fetched->frame();
  set.done = decoded ? decoded_.done : fetched->frame().done();
  // Offsets advance by the rows actually received: next_offset 100 and a frame of 50 rows make the
  // next fetch ask for 150.
  set.next_offset += rows;
  return {};
}

Status Rows::Next(std::vector<sql::Value>& dest) {
  if (closed_ || current_ >= sets_.size()) return Fail(sql::ErrEndOfRows());
  ResultSet& set = sets_[current_];
  if (static_cast<size_t>(set.current_row) >= RowsHeld(set)) {
    if (set.done) return Fail(sql::ErrEndOfRows());
    // A fetch error is returned as is. If the reply did not end the set, done stays false and a
    // later Next retries at the same offset.
    if (Status s = Fetch(set); !s) return s;
  }
  const size_t n = set.columns.size();
  dest.resize(n);
  const cctz::time_zone& location = conn_->config().location;
  if (set.decoded) {
    const auto row = static_cast<size_t>(set.current_row);
    // row_ends holds the cumulative end of each row in cells. With row_ends {3, 5}, row 1 spans
    // cells 3 and 4, so count is 2; columns beyond count become NULL.
    const size_t begin = row == 0 ? 0 : decoded_.row_ends[row - 1];
    const size_t count = decoded_.row_ends[row] - begin;
    for (size_t j = 0; j < n; ++j) {
      if (j < count) {
        AssignNative(set.columns[j].rep, decoded_.cells[begin + j], location, dest[j]);
      } else {
        dest[j] = sql::Null{};
      }
    }
  } else {
    const wire::Row& row = set.frame().rows(set.current_row);
    wire::TypedValue scratch;
    for (size_t j = 0; j < n; ++j) {
      const wire::TypedValue* v =
          static_cast<int>(j) < row.value_size() ? CellValue(row.value(static_cast<int>(j)), scratch) : nullptr;
      dest[j] = v == nullptr ? sql::Value(sql::Null{}) : TypedValueToNative(set.columns[j].rep, *v, location);
    }
  }
  // current_row counts within the held frame only and restarts at 0 with each fetch.
  ++set.current_row;
  return {};
}

Status Rows::Close() {
  if (closed_) return {};
  if (close_statement_) {
    if (conn_->connection_id().empty()) return Fail(sql::ErrBadConn());
    // If closing the server statement fails, closed_ stays false and the rows stay held, so a
    // later Close tries again.
    if (Status s = conn_->CloseStatement(Conn::CloseScope(ctx_).ctx(), statement_id_); !s) return s;
  }
  closed_ = true;
  // Dropping the sets, the arena and the decoded cells frees every held frame; Next then reports
  // the end of rows.
  sets_.clear();
  arena_.Reset();
  decoded_.Clear();
  return {};
}

}  // namespace kestrom::avatica
