// CSV records, written with the rules of Go's encoding/csv Writer.
//
// Fields are separated by the comma (',' unless set otherwise) and each
// record ends with "\n" ("\r\n" with UseCRLF). A field is quoted when it
// holds the comma, a double quote, '\r' or '\n', when its first rune is
// white space (Unicode White_Space: ' ', '\t', U+00A0, U+3000, ...), or
// when it is exactly `\.`; inside quotes a double quote is doubled. The
// empty field is written empty. With UseCRLF a quoted field's "\n" becomes
// "\r\n" and its lone '\r' is dropped; without it both stay as they are.
//
// Output goes through a 4096-byte buffer: the underlying writer sees a
// Write each time the buffer fills (a large write into an empty buffer
// goes straight through) and at Flush(). The first write error is kept:
// later writes do nothing, and Write, Flush and Error return it.
//
// Not thread-safe. Borrows `out`, which must outlive it.
#ifndef KESTROM_BASE_CSV_WRITER_H_
#define KESTROM_BASE_CSV_WRITER_H_

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_scan.h"
#include "base/error.h"
#include "base/writer.h"

namespace kestrom {

class CsvWriter {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit CsvWriter(Writer& out);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // A comma that is NUL, '"', '\r', '\n', U+FFFD or not a valid code point
  // makes every Write fail with "csv: invalid field or comment delimiter".
  void SetComma(char32_t comma) {
    comma_ = comma;
    quoted_ = QuotedBytes(comma);
  }
  void SetUseCRLF(bool on) { use_crlf_ = on; }

  // Writes one record into the buffer.
  Status Write(std::span<const std::string> record);
  Status Write(std::span<const std::string_view> record);
  // Writes the buffer out. The underlying writer is not flushed.
  Status Flush();
  // The error kept from an earlier write, if any.
  Status Error() const;

 private:
  template <typename Field>
  Status WriteRecord(std::span<const Field> record);
  bool NeedsQuotes(std::string_view field) const;
  void Put(std::string_view data) {
    if (data.size() <= kBufferSize - used_ && !err_) {
      std::memcpy(buf_ + used_, data.data(), data.size());
      used_ += data.size();
      return;
    }
    PutSlow(data);
  }
  // Put when `data` does not fit in the buffer's room (or a write failed).
  void PutSlow(std::string_view data);
  void PutByte(char c) { Put(std::string_view(&c, 1)); }

  // The bytes that make a field quoted: '"', '\r', '\n' and an ASCII comma.
  static ByteSet<4> QuotedBytes(char32_t comma) {
    return ByteSet<4>({'"', '\r', '\n', comma < 0x80 ? static_cast<char>(comma) : '"'});
  }

  Writer& out_;
  char32_t comma_ = ',';
  ByteSet<4> quoted_ = QuotedBytes(',');
  bool use_crlf_ = false;
  char buf_[kBufferSize];
  size_t used_ = 0;
  kestrom::Error err_;
};

}  // namespace kestrom

#endif  // KESTROM_BASE_CSV_WRITER_H_
