// A streaming CSV reader.
//
// The dialect: comma-separated fields; a field that starts with a double
// quote is quoted and may hold commas, line breaks and doubled quotes (""
// stands for one "), and its bytes are kept exactly as written, line
// breaks included; a record ends at a line feed or at a carriage return
// and line feed (a carriage return elsewhere is data); empty lines are
// skipped; there are no comment lines and no trimming of blanks. Quotes are
// strict: a quote inside an unquoted field, or a closing quote followed by
// anything but a comma, a record end or the end of the input, is an error.
// Every record must have as many fields as the first one. A UTF-8
// byte-order mark at the very start of the input is not part of the first
// field.
//
// The input is pulled from a ByteReader through a 4096-byte buffer, so the
// memory used is the buffer plus the record being read.
//
// Errors name the line (counted from 1, line feeds inside quoted fields
// included) where they were found:
//   "record on line 3: wrong number of fields"
//   "parse error on line 2, column 4: bare \" in non-quoted field"
//   "parse error on line 5, column 7: extraneous or missing \" in quoted field"
// and, when a quoted field spans lines, start with "record on line N; ".
// A failure of the ByteReader is returned unchanged. Every failure is
// sticky: later calls return it again.
//
// A CsvReader is used by one task at a time; it does not own the reader.
#ifndef KESTROM_BASE_CSV_READER_H_
#define KESTROM_BASE_CSV_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/error.h"

namespace kestrom {

class CsvReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit CsvReader(ByteReader& in) : in_(in) {}
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the next record into `record` (its old content is replaced; its
  // storage is reused). true: a record was read; false: the input ended
  // (every later call gives false again).
  [[nodiscard]] Result<bool> Read(std::vector<std::string>& record);

  // The line where the last record returned began.
  int64_t RecordLine() const { return record_line_; }

 private:
  // The next byte without taking it; -1 at the end of the input.
  Result<int> Peek();
  // Takes the byte that Peek saw.
  void Take();
  Result<bool> ReadRecord(std::vector<std::string>& record);
  // At the start of the input: drops a byte-order mark.
  Status SkipByteOrderMark();
  bool TakeRun(std::string& field, bool quoted);
  Result<bool> TakeFieldEnd(int c, bool& record_ends);
  Status ReadQuoted(std::string& field, bool& record_ends);
  Status ReadUnquoted(std::string& field, bool& record_ends);
  Error ParseError(int64_t line, int64_t column, const char* what) const;

  ByteReader& in_;
  std::array<char, kBufferSize> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool started_ = false;
  Error err_;  // sticky failure

  int64_t line_ = 1;    // the line of the next byte
  int64_t column_ = 0;  // bytes taken on that line so far
  int64_t record_line_ = 0;
  size_t fields_per_record_ = 0;  // 0 until the first record
};

}  // namespace kestrom

#endif  // KESTROM_BASE_CSV_READER_H_
