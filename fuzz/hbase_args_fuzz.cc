// libFuzzer target for the HBase argument language.
//
// Any input must parse or fail with a non-empty text; what parses must
// evaluate or fail cleanly, and a single-quoted argument must come back
// with its bytes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/hbase/hbase_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrom::cli;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto args = parseHBaseArgs(text)) {
    for (const hbaseArg& arg : *args) {
      if (arg.kind == hbaseArgKind::argHash) {
        auto hash = parseHBaseHash(arg.text);
        if (!hash && hash.error().Text().empty()) std::abort();
        continue;
      }
      auto value = evalHBaseArg(arg.kind, arg.text);
      if (!value) {
        if (value.error().Text().empty()) std::abort();
        continue;
      }
      if (arg.kind == hbaseArgKind::argSingleQuoted && value->bytes != arg.text) std::abort();
      (void)hbaseValueString(*value);
    }
  } else if (args.error().Text().empty()) {
    std::abort();
  }
  if (auto hash = parseHBaseHash(text); !hash && hash.error().Text().empty()) std::abort();
  if (auto bytes = evalRubyDoubleQuoted(text)) {
    if (bytes->size() > text.size()) std::abort();
  } else if (bytes.error().Text().empty()) {
    std::abort();
  }
  if (auto pair = parseHBasePair(text); !pair && pair.error().Text().empty()) std::abort();
  return 0;
}
