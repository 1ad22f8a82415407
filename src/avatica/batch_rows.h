// The rows of an ExecuteBatchRequest, encoded as they are queued.
//
// A batching statement queues thousands of rows before its close sends
// them; each row goes straight into the bytes of the request, instead of
// into messages of its own that the close would then walk and encode.
// The bytes are those that encoding the same ExecuteBatchRequest message
// gives (fields in field-number order, proto3 defaults left out).
//
//   BatchRows rows;
//   BatchRows::Value& v = rows.NextValue();   // for each value of a row
//   v.set_type(wire::Rep::LONG);
//   v.set_number_value(7);
//   rows.EndRow();                             // or rows.DropRow()
//   request = BatchRows::RequestHead(connection_id, statement_id) + rows.encoded_rows();
//
// Threading: one task at a time.
#ifndef KESTROM_AVATICA_BATCH_ROWS_H_
#define KESTROM_AVATICA_BATCH_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "avatica/common.pb.h"
#include "avatica/wire_bytes.h"

namespace kestrom::avatica {

class BatchRows {
 public:
  // One TypedValue of the row under way, with the setters of
  // wire::TypedValue that arguments use. Each setter writes its field at
  // once, so they must be called in field-number order (the type first),
  // each at most once.
  class Value {
   public:
    void set_type(wire::Rep rep);
    void set_bool_value(bool b);
    void set_string_value(std::string_view s) { AppendBytesField(*out_, 3, s); }
    void set_number_value(int64_t n);
    void set_bytes_value(std::string_view s) { AppendBytesField(*out_, 5, s); }
    void set_double_value(double d);
    void set_null(bool b);

   private:
    friend class BatchRows;
    explicit Value(std::string* out) : out_(out) {}
    std::string* out_;
  };

  BatchRows() : value_(&encoded_) {}
  BatchRows(const BatchRows&) = delete;
  BatchRows& operator=(const BatchRows&) = delete;

  // The next value of the row under way (the previous one is complete).
  Value& NextValue();
  // Ends the row under way; its values follow one another in the request.
  void EndRow();
  // Forgets the row under way.
  void DropRow();

  size_t rows() const { return rows_; }
  // The encoded ExecuteBatchRequest of the rows ended so far is its head
  // (the connection and statement fields) followed by the encoded rows.
  static std::string RequestHead(std::string_view connection_id, uint32_t statement_id);
  std::string_view encoded_rows() const { return std::string_view(encoded_).substr(0, ended_); }
  // Forgets every row and gives back the memory.
  void Clear();

 private:
  // Opens a length-delimited field of `field` whose length is not known
  // yet; CloseField writes it once the field's bytes follow `start`.
  size_t OpenField(int field);
  void CloseField(size_t start);

  std::string encoded_;  // the rows ended, then the row under way
  size_t ended_ = 0;     // the bytes of the rows ended
  Value value_;
  bool row_open_ = false;
  size_t row_start_ = 0;
  bool value_open_ = false;
  size_t value_start_ = 0;
  size_t rows_ = 0;
};

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_BATCH_ROWS_H_
