#include "base/csv_writer.h"

#include "base/byte_scan.h"
#include "base/utf8_decode.h"

namespace kestrom {
namespace {

bool ValidComma(char32_t r) {
  return r != 0 && r != '"' && r != '\r' && r != '\n' && r <= 0x10FFFF &&
         !(r >= 0xD800 && r <= 0xDFFF) && r != 0xFFFD;
}

std::string EncodeRune(char32_t r) {
  std::string out;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
  return out;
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

void CsvWriter::PutSlow(std::string_view data) {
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
  if (comma_ < 0x80) {
    if (quoted_.In(field)) return true;
  } else if (field.find(EncodeRune(comma_)) != std::string_view::npos ||
             field.find_first_of("\"\r\n") != std::string_view::npos) {
    return true;
  }
  const auto lead = static_cast<unsigned char>(field.front());
  if (lead < 0x80) return lead == ' ' || (lead >= '\t' && lead <= '\r');  // the ASCII white space
  const DecodedRune first = DecodeRuneAt(field, 0);
  return first.valid && IsSpaceRune(first.rune);
}

template <typename Field>
Status CsvWriter::WriteRecord(std::span<const Field> record) {
  if (!ValidComma(comma_)) return Fail("csv: invalid field or comment delimiter");
  const char ascii_comma = static_cast<char>(comma_);
  const std::string wide_comma = comma_ < 0x80 ? std::string() : EncodeRune(comma_);
  const std::string_view comma = comma_ < 0x80 ? std::string_view(&ascii_comma, 1) : std::string_view(wide_comma);
  for (size_t n = 0; n < record.size(); ++n) {
    if (n > 0) Put(comma);
    std::string_view field = record[n];
    if (!NeedsQuotes(field)) {
      Put(field);
      continue;
    }
    PutByte('"');
    while (!field.empty()) {
      size_t i = FindQuoteOrLineEnd(field);
      if (i == std::string_view::npos) i = field.size();
      Put(field.substr(0, i));
      field.remove_prefix(i);
      if (field.empty()) break;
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
  Put(use_crlf_ ? "\r\n" : "\n");
  return Error();
}

Status CsvWriter::Write(std::span<const std::string> record) { return WriteRecord(record); }
Status CsvWriter::Write(std::span<const std::string_view> record) { return WriteRecord(record); }

}  // namespace kestrom
