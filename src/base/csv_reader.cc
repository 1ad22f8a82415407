#include "base/csv_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace kestrom {

Result<int> CsvReader::Peek() {
  if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_]);
  if (eof_) return -1;
  pos_ = len_ = 0;
  auto got = in_.Read(buf_.data(), buf_.size());
  if (!got) return Fail(got.error());
  if (*got == 0) {
    eof_ = true;
    return -1;
  }
  len_ = std::min(*got, buf_.size());
  return static_cast<unsigned char>(buf_[0]);
}

void CsvReader::Take() {
  if (buf_[pos_++] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
}

Error CsvReader::ParseError(int64_t line, int64_t column, const char* what) const {
  if (line != record_line_) {
    return Errorf("record on line {}; parse error on line {}, column {}: {}", record_line_, line, column, what);
  }
  return Errorf("parse error on line {}, column {}: {}", line, column, what);
}

Result<bool> CsvReader::Read(std::vector<std::string>& record) {
  if (err_) return Fail(err_);
  auto r = ReadRecord(record);
  if (!r) err_ = r.error();
  return r;
}

Status CsvReader::SkipByteOrderMark() {
  while (len_ < 3 && !eof_) {
    auto got = in_.Read(buf_.data() + len_, buf_.size() - len_);
    if (!got) return Fail(got.error());
    if (*got == 0) {
      eof_ = true;
      break;
    }
    len_ += std::min(*got, buf_.size() - len_);
  }
  if (len_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  return {};
}

Result<bool> CsvReader::ReadRecord(std::vector<std::string>& record) {
  if (!started_) {
    started_ = true;
    if (Status skipped = SkipByteOrderMark(); !skipped) return Fail(skipped.error());
  }
  // Skip empty lines: a line feed, or a carriage return before a line feed
  // or the end of the input. A carriage return before anything else is the
  // first byte of an unquoted field.
  bool lone_cr = false;
  for (;;) {
    auto c = Peek();
    if (!c) return Fail(c.error());
    if (*c == -1) return false;
    if (*c == '\n') {
      Take();
      continue;
    }
    if (*c == '\r') {
      record_line_ = line_;
      Take();
      auto next = Peek();
      if (!next) return Fail(next.error());
      if (*next == -1) return false;
      if (*next == '\n') {
        Take();
        continue;
      }
      lone_cr = true;
    }
    break;
  }

  if (!lone_cr) record_line_ = line_;
  size_t n = 0;
  for (bool record_ends = false; !record_ends;) {
    if (n == record.size()) record.emplace_back();
    std::string& field = record[n++];
    field.clear();
    auto c = Peek();
    if (!c) return Fail(c.error());
    Status s;
    if (lone_cr) {
      lone_cr = false;
      field.push_back('\r');
      s = ReadUnquoted(field, record_ends);
    } else if (*c == '"') {
      Take();
      s = ReadQuoted(field, record_ends);
    } else {
      s = ReadUnquoted(field, record_ends);
    }
    if (!s) return Fail(s.error());
  }
  record.resize(n);

  if (fields_per_record_ == 0) {
    fields_per_record_ = n;
  } else if (n != fields_per_record_) {
    return Fail(Errorf("record on line {}: wrong number of fields", record_line_));
  }
  return true;
}

// Appends the buffered run of bytes that need no second look (all but
// quotes and line feeds inside quotes; also commas and carriage returns
// outside) and takes them; false when the next byte is none of those.
bool CsvReader::TakeRun(std::string& field, bool quoted) {
  const char* start = buf_.data() + pos_;
  const char* end = buf_.data() + len_;
  const char* p = start;
  if (quoted) {
    while (p != end && *p != '"' && *p != '\n') ++p;
  } else {
    while (p != end && *p != ',' && *p != '\n' && *p != '\r' && *p != '"') ++p;
  }
  if (p == start) return false;
  field.append(start, p);
  column_ += p - start;
  pos_ += p - start;
  return true;
}

// Takes the end of a field when `c` (the byte Peek gave) starts one: a
// comma, a line feed, a carriage return before a line feed or the end of
// the input, or the end itself; true then, with `record_ends` set unless
// it was a comma. A carriage return before anything else is taken and
// false returned; any other byte is left and false returned.
Result<bool> CsvReader::TakeFieldEnd(int c, bool& record_ends) {
  switch (c) {
    case -1:
      record_ends = true;
      return true;
    case ',':
      Take();
      return true;
    case '\n':
      Take();
      record_ends = true;
      return true;
    case '\r': {
      Take();
      auto next = Peek();
      if (!next) return Fail(next.error());
      if (*next != '\n' && *next != -1) return false;
      if (*next == '\n') Take();
      record_ends = true;
      return true;
    }
    default:
      return false;
  }
}

// Reads up to the end of an unquoted field and takes its delimiter.
Status CsvReader::ReadUnquoted(std::string& field, bool& record_ends) {
  for (;;) {
    auto c = Peek();
    if (!c) return Fail(c.error());
    if (TakeRun(field, /*quoted=*/false)) continue;
    if (*c == '"') return Fail(ParseError(line_, column_ + 1, "bare \" in non-quoted field"));
    auto ended = TakeFieldEnd(*c, record_ends);
    if (!ended) return Fail(ended.error());
    if (*ended) return {};
    field.push_back('\r');  // a carriage return inside the field
  }
}

// Reads the rest of a quoted field (its opening quote is taken) and the
// delimiter after it.
Status CsvReader::ReadQuoted(std::string& field, bool& record_ends) {
  for (;;) {
    auto c = Peek();
    if (!c) return Fail(c.error());
    if (*c == -1) return Fail(ParseError(line_, column_ + 1, "extraneous or missing \" in quoted field"));
    if (TakeRun(field, /*quoted=*/true)) continue;
    if (*c == '\n') {
      Take();
      field.push_back('\n');
      continue;
    }
    // A quote: doubled, or the end of the field.
    Take();
    auto next = Peek();
    if (!next) return Fail(next.error());
    if (*next == '"') {
      Take();
      field.push_back('"');
      continue;
    }
    const int64_t line = line_, column = column_ + 1;
    auto ended = TakeFieldEnd(*next, record_ends);
    if (!ended) return Fail(ended.error());
    if (*ended) return {};
    return Fail(ParseError(line, column, "extraneous or missing \" in quoted field"));
  }
}

}  // namespace kestrom
