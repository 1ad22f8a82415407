// libFuzzer target for the terminal key decoder and the history reader.
//
// The input is fed to the key decoder in pieces (the first byte chooses
// where a pause cuts it) and read as a history file. Checks, besides not
// crashing: every decoded character is a Unicode scalar value, nothing is
// left pending after a flush, a pause never loses a key's bytes to thin
// air (decoding whole or in pieces gives as many keys or more), every
// history entry read is valid UTF-8 of at most 4095 bytes without a line
// feed, and a storable entry written back reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8_decode.h"
#include "base/writer.h"
#include "quillet/history.h"
#include "quillet/history_file.h"
#include "quillet/key_decoder.h"
#include "quillet/width.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

size_t Drain(kestrom::quillet::KeyDecoder& d) {
  size_t n = 0;
  while (auto k = d.Next()) {
    if (!k->is_action) Check(k->ch <= 0x10FFFF && !(k->ch >= 0xD800 && k->ch <= 0xDFFF));
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  kestrom::quillet::KeyDecoder whole;
  whole.Feed(input);
  whole.Flush();
  Check(!whole.Pending());
  const size_t whole_keys = Drain(whole);

  kestrom::quillet::KeyDecoder cut;
  const size_t step = size == 0 ? 1 : 1 + static_cast<unsigned char>(input[0]) % 7;
  size_t cut_keys = 0;
  for (size_t i = 0; i < size; i += step) {
    cut.Feed(input.substr(i, step));
    cut.Flush();
    Check(!cut.Pending());
    cut_keys += Drain(cut);
  }
  // A pause can split a sequence into typed keys, never swallow one.
  Check(cut_keys >= whole_keys);

  kestrom::quillet::History h;
  size_t lines = 0;
  (void)h.ReadText(input, &lines);
  Check(h.Size() <= lines && h.Size() <= kestrom::quillet::kMaxHistoryEntries);
  for (const std::string& e : h.Entries()) {
    Check(e.size() < 4096 && e.find('\n') == std::string::npos);
    for (size_t i = 0; i < e.size(); i += kestrom::DecodeRuneAt(e, i).width) {
      Check(kestrom::DecodeRuneAt(e, i).valid);
    }
    if (!kestrom::quillet::IsStorableHistoryEntry(e)) continue;  // a "\r" inside
    kestrom::quillet::History back;
    Check(back.ReadText(e + "\n").value_or(0) == 1 && back.Entries().front() == e);
  }
  (void)kestrom::quillet::VisibleText(input);
  return 0;
}
