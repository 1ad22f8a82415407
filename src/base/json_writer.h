// The JSON encoder.
//
// JsonWriter appends JSON text to a string. Strings are escaped as the
// program's published formats require: quote and backslash escaped;
// \b \f \n \r \t as short escapes, the other control characters as
// \u00XX; "<", ">" and "&" as \u003c, \u003e and \u0026; U+2028 and
// U+2029 as \u2028 and \u2029; every byte that is not part of valid
// UTF-8 replaced by U+FFFD (written as the escape \ufffd).
//
// The writer inserts the commas itself. In indented mode (indent != "")
// it lays out like a pretty printer: each member or element on its own
// line, nested levels indented by `indent`, "key": value with one blank
// after the colon, and empty objects and arrays as {} and [].
//
// Not thread-safe; one writer per output.
#ifndef KESTROM_BASE_JSON_WRITER_H_
#define KESTROM_BASE_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom {

class JsonWriter {
 public:
  explicit JsonWriter(std::string indent = "") : indent_(std::move(indent)) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // Member name inside an object; the value call follows.
  JsonWriter& Key(std::string_view name);

  JsonWriter& String(std::string_view text);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  // Returns false (and writes nothing) for NaN and the infinities; the
  // caller decides what a failed value means for its document.
  bool Double(double v);
  bool Float(float v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // Inserts already-encoded JSON text as one value. The text must be valid
  // JSON; as Go does with json.RawMessage it is re-laid in the writer's own
  // layout (blanks outside strings dropped, then indented in indented
  // mode) and "<", ">", "&", U+2028 and U+2029 in it are escaped.
  JsonWriter& Raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  // Drops the text written so far (keeping its storage) but not the open
  // levels, so that writing goes on where it stopped: a long document can
  // leave in pieces, each read with str() before it is dropped.
  void DropText() { out_.clear(); }
  size_t size() const { return out_.size(); }
  void Clear();

 private:
  void BeforeValue();
  void Newline();

  struct Level {
    bool object;
    bool empty = true;
  };
  std::string indent_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// Appends the JSON string literal of `text` (quotes included) to `out`.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kestrom

#endif  // KESTROM_BASE_JSON_WRITER_H_
