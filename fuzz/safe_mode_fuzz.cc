// libFuzzer target for the SQL lexer and the safe-mode guard.
//
// Checks, besides not crashing or running away: the lexer's spans cover
// the text in order without gaps; a statement whose first keyword is
// forbidden is refused; and no text that follows a refused start (dynamic
// SQL, a compound statement) can turn the refusal into a pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/guard/safemode.h"
#include "cli/guard/sql_lexer.h"

namespace {

using namespace kestrom::cli;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckSpans(std::string_view text, const SQLLexRules& rules) {
  size_t at = 0;
  for (const SQLSpan& s : LexSQL(text, rules).spans) {
    Check(s.begin == at && s.end > s.begin && s.end <= text.size());
    at = s.end;
  }
  Check(at == text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckSpans(input, MySQLRules(true, true));
  CheckSpans(input, MySQLRules(false, false));
  CheckSpans(input, StandardRules(false));
  CheckSpans(input, CleaningRules());

  const kestrom::Status st = CheckForbiddenSQL(input, false);
  if (IsForbiddenSQLKeyword(ClassifySQL(input))) Check(!st.has_value());

  for (std::string_view start : {"prepare s from ", "execute immediate ", "begin not atomic ", "if "}) {
    Check(!CheckForbiddenSQL(std::string(start) + std::string(input), false).has_value());
  }
  return 0;
}
