// The JSON encoder; the layout of indented mode is that of Go's
// json.MarshalIndent(v, "", indent).
#include "base/json_writer.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/byte_scan.h"
#include "base/number_format.h"
#include "base/utf8_decode.h"

namespace kestrom {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// U+FFFD in UTF-8: what every byte that is not part of valid UTF-8 becomes.
constexpr std::string_view kReplacement = "\\ufffd";

void AppendNewline(std::string& out, const std::string& indent, size_t depth) {
  out.push_back('\n');
  for (size_t i = 0; i < depth; ++i) out += indent;
}

// True when s[i..] holds the UTF-8 of U+2028 or U+2029.
bool IsLineOrParagraphSeparator(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// Re-lays already-encoded JSON at `depth`: blanks outside strings dropped,
// then (in indented mode) the same layout as the writer's own output. Like
// Go's handling of json.RawMessage, "<", ">", "&", U+2028 and U+2029 are
// escaped; everything else inside strings is copied unchanged. The input is
// trusted to be valid JSON.
void AppendRelaid(std::string& out, std::string_view json, const std::string& indent, size_t depth) {
  const bool pretty = !indent.empty();
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (IsLineOrParagraphSeparator(json, i)) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < json.size()) {
        out.push_back(json[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[': {
        out.push_back(c);
        size_t j = i + 1;
        while (j < json.size() && (json[j] == ' ' || json[j] == '\t' || json[j] == '\n' || json[j] == '\r')) ++j;
        if (j < json.size() && json[j] == (c == '{' ? '}' : ']')) {
          out.push_back(json[j]);
          i = j;
        } else {
          ++depth;
          if (pretty) AppendNewline(out, indent, depth);
        }
        break;
      }
      case '}':
      case ']':
        if (depth > 0) --depth;
        if (pretty) AppendNewline(out, indent, depth);
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        if (pretty) AppendNewline(out, indent, depth);
        break;
      case ':':
        out.push_back(c);
        if (pretty) out.push_back(' ');
        break;
      default:
        out.push_back(c);
    }
  }
}

// The ASCII bytes a JSON string holds as they are: not a control character,
// '"', '\\', '<', '>' or '&'.
constexpr std::array<bool, 256> kPlainJsonByte = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  return plain;
}();

// Whether all eight bytes at `p` are kPlainJsonByte: ASCII, none below
// 0x20, none of the five escaped.
bool PlainJsonWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  uint64_t bad = (word & kHighBits) | ((word - kEachByte * 0x20) & ~word & kHighBits);
  for (const char c : {'"', '\\', '<', '>', '&'}) bad |= ZeroByteIn(word ^ (kEachByte * static_cast<unsigned char>(c)));
  return bad == 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t start = 0;  // start of the run of bytes still to copy unchanged
  auto flush = [&](size_t end) { out.append(text.substr(start, end - start)); };
  for (size_t i = 0; i < text.size();) {
    if (text.size() - i >= 8 && PlainJsonWord(text.data() + i)) {
      i += 8;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (kPlainJsonByte[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // other control characters, and < > &
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const DecodedRune d = DecodeRuneAt(text, i);
    if (!d.valid) {
      flush(i);
      out += kReplacement;
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush(i);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.width;
      start = i;
      continue;
    }
    i += d.width;
  }
  flush(text.size());
  out.push_back('"');
}

void JsonWriter::Newline() { AppendNewline(out_, indent_, stack_.size()); }

// Separates a value (or a member name) from what precedes it at its level.
void JsonWriter::BeforeValue() {
  if (after_key_) {  // the member name has written the colon already
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (!indent_.empty()) Newline();
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back(Level{true});
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  assert(!stack_.empty() && stack_.back().object && !after_key_);
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && !indent_.empty()) Newline();
  out_.push_back('}');
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back(Level{false});
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  assert(!stack_.empty() && !stack_.back().object);
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && !indent_.empty()) Newline();
  out_.push_back(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  assert(!stack_.empty() && stack_.back().object && !after_key_);
  BeforeValue();
  AppendJsonString(out_, name);
  out_.push_back(':');
  if (!indent_.empty()) out_.push_back(' ');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
  return *this;
}

bool JsonWriter::Double(double v) {
  if (!std::isfinite(v)) return false;
  BeforeValue();
  AppendFloatJSON(out_, v);
  return true;
}

bool JsonWriter::Float(float v) {
  if (!std::isfinite(v)) return false;
  BeforeValue();
  AppendFloatJSON(out_, v);
  return true;
}

JsonWriter& JsonWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  AppendRelaid(out_, json, indent_, stack_.size());
  return *this;
}

void JsonWriter::Clear() {
  out_.clear();
  stack_.clear();
  after_key_ = false;
}

}  // namespace kestrom
