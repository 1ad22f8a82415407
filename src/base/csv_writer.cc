/*
 * Implements CsvWriter's out-of-line parts: setting the comma, the full quoting rule for fields
 * that miss the header's fast copy, and the buffered slow path with flushing. A record flows from
 * Write through WriteFields and PutField to PutFieldSlow, whose Put and PutByte fall into PutSlow
 * when the buffer lacks room. Once err_ is set, Put always reaches PutSlow, which returns at once,
 * and Flush and Error report it. SetComma rebuilds comma_text_, comma_size_ and quoted_ together,
 * so writes after it use the new comma consistently.
 */
#include "base/csv_writer.h"

#include "base/byte_scan.h"
#include "base/utf8_decode.h"

namespace kestrom {
namespace {

bool ValidComma(char32_t r) {
  return r != 0 && r != '"' && r != '\r' && r != '\n' && r <= 0x10FFFF &&
         !(r >= 0xD800 && r <= 0xDFFF) && r != 0xFFFD;
}

// The UTF-8 bytes of `r` into `out`; their number.
size_t EncodeRune(char32_t r, char (&out)[4]) {
  // For example, U+00B5 is below 0x800, so it gives 0xC0 | (0xB5 >> 6) = 0xC2 and 0x80 | (0xB5 &
  // 0x3F) = 0xB5.
  if (r < 0x80) {
    out[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    out[0] = static_cast<char>(0xC0 | (r >> 6));
    out[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (r >> 12));
    out[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | ((r >> 18) & 0x07));
  out[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

// The first '"', '\r' or '\n' in `s`, or npos. (A plain loop: the
// library's find_first_of searches the set once per byte.)
size_t FindQuoteOrLineEnd(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\r' || c == '\n') return i;
  }
  return std::string_view::npos;
}

}  // namespace

CsvWriter::CsvWriter(Writer& out) : out_(out) {}

void CsvWriter::SetComma(char32_t comma) {
  comma_ = comma;
  valid_comma_ = ValidComma(comma);
  // Zeroing keeps the bytes after comma_size_ NUL, so a narrower comma leaves no bytes of a wider
  // earlier one in comma_text_.
  std::memset(comma_text_, 0, sizeof comma_text_);
  comma_size_ = EncodeRune(comma, comma_text_);
  // Only the comma's first byte is in the set, so for a multi-byte comma a match is just a hint,
  // and NeedsQuotes then searches for the whole comma.
  quoted_ = ByteSet<4>({'"', '\r', '\n', comma_text_[0]});
}

void CsvWriter::PutSlow(std::string_view data) {
  // Fill the buffer's room, flush, and repeat. For example, with used_ = 4000 and 5000 bytes, 96
  // are copied and flushed; the remaining 4904 still do not fit, so they go straight to the
  // writer.
  while (!err_ && data.size() > kBufferSize - used_) {
    if (used_ == 0) {
      // Large write, empty buffer: no copy.
      if (Status st = out_.Write(data); !st) err_ = st.error();
      return;
    }
    const size_t n = kBufferSize - used_;
    std::memcpy(buf_ + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
    (void)Flush();
  }
  if (err_) return;
  std::memcpy(buf_ + used_, data.data(), data.size());
  used_ += data.size();
}

Status CsvWriter::Flush() {
  if (err_) return Fail(err_);
  if (used_ == 0) return {};
  Status st = out_.Write(std::string_view(buf_, used_));
  // The buffer is emptied even when the write fails.
  used_ = 0;
  if (!st) {
    err_ = st.error();
    return st;
  }
  return {};
}

Status CsvWriter::Error() const {
  if (err_) return Fail(err_);
  return {};
}

bool CsvWriter::NeedsQuotes(std::string_view field) const {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  // An ASCII comma is one byte, so the byte-set test is exact; otherwise the whole encoded comma
  // is searched for.
  if (comma_ < 0x80) {
    if (quoted_.In(field)) return true;
  } else if (field.find(std::string_view(comma_text_, comma_size_)) != std::string_view::npos ||
             field.find_first_of("\"\r\n") != std::string_view::npos) {
    return true;
  }
  const auto lead = static_cast<unsigned char>(field.front());
  // The ASCII white space is the space and '\t' through '\r'.
  if (lead < 0x80) return lead == ' ' || (lead >= '\t' && lead <= '\r');  // the ASCII white space
  // An invalid first sequence does not force quotes.
  const DecodedRune first = DecodeRuneAt(field, 0);
  return first.valid && IsSpaceRune(first.rune);
}

void CsvWriter::PutFieldSlow(std::string_view field) {
  if (!NeedsQuotes(field)) {
    Put(field);
    return;
  }
  PutByte('"');
  while (!field.empty()) {
    size_t i = FindQuoteOrLineEnd(field);
    if (i == std::string_view::npos) i = field.size();
    Put(field.substr(0, i));
    field.remove_prefix(i);
    if (field.empty()) break;
    // With UseCRLF, "a\r\nb" is written as "a" then "\r\n" then "b": the '\r' is dropped and the
    // '\n' becomes "\r\n".
    switch (field.front()) {
      case '"':
        Put("\"\"");
        break;
      case '\r':
        if (!use_crlf_) PutByte('\r');
        break;
      default:  // '\n'
        Put(use_crlf_ ? "\r\n" : "\n");
        break;
    }
    field.remove_prefix(1);
  }
  PutByte('"');
}

Status CsvWriter::Write(std::span<const std::string> record) {
  return WriteFields(record.size(), [&](size_t i) { return std::string_view(record[i]); });
}
Status CsvWriter::Write(std::span<const std::string_view> record) {
  return WriteFields(record.size(), [&](size_t i) { return record[i]; });
}

}  // namespace kestrom
