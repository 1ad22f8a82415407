/*
 * Finds the secret byte ranges of an address text and removes them. UserInfoSecret and
 * ParameterSecret each give at most one span. FindAddressSecrets sorts those spans and merges any
 * that touch, so HideAddressSecrets can copy the bytes between them in one forward pass.
 */
#include "base/address_secrets.h"

#include <algorithm>
#include <optional>

#include "base/strings.h"
#include "base/url.h"

namespace kestrom {
namespace {

// Where the authority of the user information may start.
size_t AuthorityStart(std::string_view text) {
  if (size_t slashes = text.find("//"); slashes != std::string_view::npos) return slashes + 2;
  // ":url=" is five bytes long, so the authority starts right after it.
  if (size_t url = text.rfind(":url="); url != std::string_view::npos) return url + 5;
  return 0;
}

// The password of "user:secret@host", when the text has one.
std::optional<TextSpan> UserInfoSecret(std::string_view text) {
  const size_t start = AuthorityStart(text);
  size_t end = text.find_first_of("?#", start);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const size_t colon = authority.substr(0, at).find(':');
  // A colon just before "@" means an empty password, as in "bob:@host", which gives no span; no
  // span returned here is ever empty.
  if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
  return TextSpan{start + colon + 1, start + at};
}

// The value of the first password parameter, to the end of the text.
std::optional<TextSpan> ParameterSecret(std::string_view text) {
  size_t name = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '?' || c == '&' || c == ';') {
      name = i + 1;
    } else if (c == '=' && name <= i && IsPasswordParameterName(text.substr(name, i - name))) {
      // A trailing "=" leaves an empty value, which gives no span.
      if (i + 1 == text.size()) return std::nullopt;
      return TextSpan{i + 1, text.size()};
    }
  }
  return std::nullopt;
}

bool NamesPassword(std::string_view name) {
  const std::string lower = ToLower(name);
  return Contains(lower, "password") || Contains(lower, "passwd") || Contains(lower, "pwd");
}

}  // namespace

bool IsPasswordParameterName(std::string_view name) {
  if (NamesPassword(name)) return true;
  // A name that fails to percent-decode is judged only as written.
  Result<std::string> decoded = QueryUnescape(name);
  return decoded && NamesPassword(*decoded);
}

std::vector<TextSpan> FindAddressSecrets(std::string_view text) {
  std::vector<TextSpan> spans;
  for (std::optional<TextSpan> s : {UserInfoSecret(text), ParameterSecret(text)}) {
    if (s) spans.push_back(*s);
  }
  std::sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) { return a.begin < b.begin; });
  std::vector<TextSpan> merged;
  for (const TextSpan& s : spans) {
    // Spans that touch or overlap become one. In "password=a:b@c" the user-information span
    // [11,12) lies inside the parameter span [9,14), so the result is [9,14).
    if (!merged.empty() && s.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

std::string HideAddressSecrets(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (const TextSpan& s : FindAddressSecrets(text)) {
    // Copies the bytes before each span and skips the span itself; because the spans are sorted
    // and merged, pos never passes s.begin.
    out.append(text.substr(pos, s.begin - pos));
    pos = s.end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kestrom
