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

#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "base/byte_scan.h"
#include "base/error.h"
#include "base/utf8_decode.h"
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
  void SetComma(char32_t comma);
  void SetUseCRLF(bool on) { use_crlf_ = on; }

  // Writes one record into the buffer.
  Status Write(std::span<const std::string> record);
  Status Write(std::span<const std::string_view> record);
  // Writes one record of `n` fields into the buffer, the i-th being what
  // `field(i)` returns (a std::string_view, read before the next call).
  template <typename FieldAt>
  Status WriteFields(size_t n, FieldAt&& field) {
    if (!valid_comma_) return Fail("csv: invalid field or comment delimiter");
    for (size_t i = 0; i < n; ++i) PutField(field(i), i > 0);
    PutLineEnd();
    if (!err_) return {};
    return Error();
  }
  // Writes the buffer out. The underlying writer is not flushed.
  Status Flush();
  // The error kept from an earlier write, if any.
  Status Error() const;

 private:
  // Whether a field that starts with the byte may be written plain when it
  // holds no byte of quoted_: not for the ASCII white space, the first
  // bytes of the other white-space runes, and the backslash of `\.`.
  static constexpr std::array<bool, 256> kPlainLead = [] {
    std::array<bool, 256> plain{};
    plain.fill(true);
    plain['\\'] = false;
    for (char32_t r = 0; r <= kLastSpaceRune; ++r) {
      if (!IsSpaceRune(r)) continue;
      plain[r < 0x80 ? r : r < 0x800 ? 0xC0 | (r >> 6) : 0xE0 | (r >> 12)] = false;
    }
    return plain;
  }();

  // A field, after the comma unless it is the first: written plain, with
  // its comma, when both fit the buffer's room, the field starts with a
  // byte of kPlainLead and holds no byte of quoted_ (copied as it is
  // checked); otherwise by the full rule.
  void PutField(std::string_view field, bool after_comma) {
    const size_t comma = after_comma ? comma_size_ : 0;
    if (field.size() + sizeof comma_text_ <= kBufferSize - used_ && !err_ &&
        (field.empty() || kPlainLead[static_cast<unsigned char>(field.front())])) {
      char* at = buf_ + used_;
      std::memcpy(at, comma_text_, sizeof comma_text_);
      if (!quoted_.CopyIn(field, at + comma)) {
        used_ += comma + field.size();
        return;
      }
    }
    if (after_comma) Put(std::string_view(comma_text_, comma_size_));
    PutFieldSlow(field);
  }
  void PutFieldSlow(std::string_view field);
  bool NeedsQuotes(std::string_view field) const;
  void PutLineEnd() {
    if (kBufferSize - used_ >= 2 && !err_) {
      std::memcpy(buf_ + used_, &"\r\n"[use_crlf_ ? 0 : 1], 2);
      used_ += use_crlf_ ? 2 : 1;
      return;
    }
    Put(use_crlf_ ? "\r\n" : "\n");
  }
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

  Writer& out_;
  char32_t comma_ = ',';
  // The comma's UTF-8 bytes (comma_size_ of them, NUL after).
  char comma_text_[4] = {','};
  size_t comma_size_ = 1;
  bool valid_comma_ = true;
  // The bytes that may make a field quoted: '"', '\r', '\n' and the first
  // byte of the comma (the whole comma when it is ASCII).
  ByteSet<4> quoted_{{'"', '\r', '\n', ','}};
  bool use_crlf_ = false;
  char buf_[kBufferSize];
  size_t used_ = 0;
  kestrom::Error err_;
};

}  // namespace kestrom

#endif  // KESTROM_BASE_CSV_WRITER_H_
