// URL references and query components.
//
// The reader follows the rules of RFC 3986 as the common Web clients apply
// them: the fragment is split off first, then the scheme, then the query,
// then the authority; the path, user information and fragment are decoded.
// Every function here is pure and may be called from any thread.

#include "base/url.h"

#include <cstddef>

#include "base/quote.h"

namespace kestrom {
namespace {

// The component that a text is decoded or escaped for; each has its own set
// of bytes that may stand unescaped.
enum class Component {
  kPath,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(unsigned char c) { return IsAlpha(c) || IsDigit(c); }

bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char Unhex(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;  // callers check IsHex first
}

bool HasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// True when `c` must be written as "%XX" in the given component.
bool ShouldEscape(unsigned char c, Component mode) {
  if (IsAlnum(c)) return false;
  if (mode == Component::kHost || mode == Component::kZone) {
    // Sub-delimiters of a registered name, ":" for the port, brackets for
    // IPv6 literals, and the few bytes that could not be escaped anyway.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '[': case ']':
      case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';':
    case '=': case '?': case '@':
      switch (mode) {
        case Component::kPath:
          return c == '?';
        case Component::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Component::kQueryComponent:
          return true;
        case Component::kFragment:
          return false;
        case Component::kHost:
        case Component::kZone:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Component::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error EscapeError(std::string_view bad) {
  return Error::New("invalid URL escape " + Quote(bad));
}

// Decodes the percent-escapes of `s` (and "+" in a query component).
// A "%" not followed by two hex digits fails with the (at most three) bytes
// from the "%" on. Host and zone texts are also checked for bytes that may
// not appear in a host name.
Result<std::string> Unescape(std::string_view s, Component mode) {
  bool needs_decoding = false;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    if (c == '%') {
      needs_decoding = true;
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      const std::string_view esc = s.substr(i, 3);
      // A host may escape only non-ASCII bytes, save "%25" which
      // introduces the zone of an IPv6 literal.
      if (mode == Component::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return Fail(EscapeError(esc));
      }
      if (mode == Component::kZone) {
        // A zone may escape only what it could have written directly.
        const unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Component::kHost)) {
          return Fail(EscapeError(esc));
        }
      }
      i += 3;
      continue;
    }
    if (c == '+') {
      if (mode == Component::kQueryComponent) needs_decoding = true;
    } else if ((mode == Component::kHost || mode == Component::kZone) && c < 0x80 &&
               ShouldEscape(c, mode)) {
      return Fail(Error::New("invalid character " + Quote(s.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  if (!needs_decoding) return std::string(s);

  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Component::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A leading "scheme:" split off a reference; `scheme` is empty when the
// text has none and `rest` is then the whole text.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// Fails only for a colon with no scheme before it (":x").
Result<SchemeSplit> GetScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, text};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return SchemeSplit{text.substr(0, i), text.substr(i + 1)};
    }
    // A byte that no scheme holds: the text has no scheme.
    return SchemeSplit{{}, text};
  }
  return SchemeSplit{{}, text};
}

// True for "" or ":" followed by decimal digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (unsigned char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

Error InvalidPort(std::string_view colon_port) {
  return Error::New("invalid port " + Quote(colon_port) + " after host");
}

// Checks and decodes the host (with its port) of an authority.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal, e.g. "[fe80::1]", "[fe80::1%25en0]", "[fe80::1]:80".
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return Fail(InvalidPort(colon_port));
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Component::kHost);
      if (!h1) return Fail(h1.error());
      auto h2 = Unescape(host.substr(zone, close - zone), Component::kZone);
      if (!h2) return Fail(h2.error());
      auto h3 = Unescape(host.substr(close), Component::kHost);
      if (!h3) return Fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return Fail(InvalidPort(colon_port));
  }
  return Unescape(host, Component::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$':
      case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Fills user, password and host of `url` from "[userinfo@]host".
Status ParseAuthority(std::string_view authority, Url* url) {
  const size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  url->host = std::move(*host);
  if (at == std::string_view::npos) return {};

  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Fail("net/url: invalid userinfo");
  const size_t colon = userinfo.find(':');
  auto user = Unescape(userinfo.substr(0, colon), Component::kUserPassword);
  if (!user) return Fail(user.error());
  url->user = std::move(*user);
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Component::kUserPassword);
    if (!password) return Fail(password.error());
    url->password = std::move(*password);
    url->has_password = true;
  }
  return {};
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads everything but the fragment. Errors carry the bare reason.
Result<Url> ParseReference(std::string_view text) {
  if (HasControlByte(text)) return Fail("net/url: invalid control character in URL");
  Url url;
  if (text == "*") {
    url.path = "*";
    return url;
  }
  auto split = GetScheme(text);
  if (!split) return Fail(split.error());
  url.scheme = ToLower(split->scheme);
  std::string_view rest = split->rest;

  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  const bool rooted = !rest.empty() && rest[0] == '/';
  if (!rooted) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:a@b").
      url.opaque = std::string(rest);
      return url;
    }
    // A relative reference may not hold a colon in its first segment; it
    // would read as a malformed scheme ("cache_object:foo/bar").
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = ParseAuthority(authority, &url); !st) return Fail(st.error());
  }

  auto path = Unescape(rest, Component::kPath);
  if (!path) return Fail(path.error());
  url.path = std::move(*path);
  return url;
}

Error ParseError(std::string_view text, Error reason) {
  return Error::Wrap(std::move(reason), "parse " + Quote(text));
}

// Splits "host[:port]" at a valid trailing port and strips IPv6 brackets.
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port;
  std::string_view port;
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

}  // namespace

std::string Url::Hostname() const { return std::string(SplitHostPort(host).first); }

std::string Url::Port() const { return std::string(SplitHostPort(host).second); }

Result<Url> ParseUrl(std::string_view text) {
  const size_t hash = text.find('#');
  const std::string_view reference = text.substr(0, hash);
  auto url = ParseReference(reference);
  // Errors before the fragment name the text without it; errors in the
  // fragment name the whole text.
  if (!url) return Fail(ParseError(reference, url.error()));
  if (hash == std::string_view::npos) return url;

  const std::string_view fragment = text.substr(hash + 1);
  if (HasControlByte(fragment)) {
    return Fail(ParseError(text, Error::New("net/url: invalid control character in URL")));
  }
  auto decoded = Unescape(fragment, Component::kFragment);
  if (!decoded) return Fail(ParseError(text, decoded.error()));
  url->fragment = std::move(*decoded);
  return url;
}

Result<QueryPairs> ParseQuery(std::string_view query) {
  QueryPairs pairs;
  Error first;
  while (!query.empty()) {
    std::string_view piece = query;
    if (const size_t amp = query.find('&'); amp != std::string_view::npos) {
      piece = query.substr(0, amp);
      query = query.substr(amp + 1);
    } else {
      query = {};
    }
    if (piece.find(';') != std::string_view::npos) {
      if (!first) first = Error::New("invalid semicolon separator in query");
      continue;
    }
    if (piece.empty()) continue;
    std::string_view name = piece;
    std::string_view value;
    if (const size_t eq = piece.find('='); eq != std::string_view::npos) {
      name = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    auto n = QueryUnescape(name);
    if (!n) {
      if (!first) first = n.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!first) first = v.error();
      continue;
    }
    pairs.emplace_back(std::move(*n), std::move(*v));
  }
  if (first) return Fail(first);
  return pairs;
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (ShouldEscape(c, Component::kQueryComponent)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, Component::kQueryComponent);
}

}  // namespace kestrom
