// The data-source parser of the MySQL driver. Pure functions, callable from
// any thread.
//
// Safety of the error texts: everything before the last "/" may hold the
// password (which is written unescaped), so no error quotes any of it; only
// the database name and the parameters, which come after that "/", are
// quoted.
#include "mysql/dsn.h"

#include <cstddef>

#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"

namespace kestrom::mysql {
namespace {

// Value of one hex digit in either case, or -1 for any other character; callers test for a
// negative value before using it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only these eight spellings are accepted; "yes", "t" or an empty value (a parameter written
// without "=") fail, and the error text shows the value, which always comes after the last "/".
Result<bool> ParseBool(std::string_view value) {
  if (value == "1" || value == "true" || value == "TRUE" || value == "True") return true;
  if (value == "0" || value == "false" || value == "FALSE" || value == "False") return false;
  return Fail(fmt::format("invalid bool value: {}", value));
}

// Reads "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 literal
// with several colons is a host without port).
Status ParseAddr(std::string_view addr, Config& cfg) {
  std::string_view host = addr;
  std::string_view port;
  bool has_port = false;
  // A bracketed host may hold colons; only ":port" or nothing may follow the "]": "[::1]:3307"
  // gives host "::1" and port 3307.
  if (!addr.empty() && addr[0] == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return Fail("invalid DSN: missing \"]\" in network address");
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Fail("invalid DSN: unexpected text after \"]\" in network address");
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    size_t colon = addr.find(':');
    // Exactly one colon splits host and port: "db:3307" gives "db" and 3307, while "::1" has a
    // second colon, so it stays the whole host and keeps the default port 3306.
    if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
      host = addr.substr(0, colon);
      port = addr.substr(colon + 1);
      has_port = true;
    }
  }
  if (has_port) {
    unsigned value = 0;
    // At most five digits keeps the sum under 100000, so it cannot overflow; after a non-digit ok
    // stays false and nothing more is added. "0", "65536" and ":" with no digits are refused.
    bool ok = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9') ok = false;
      if (ok) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || value == 0 || value > 65535) return Fail("invalid DSN: invalid port in network address");
    cfg.port = static_cast<uint16_t>(value);
  }
  cfg.host = host.empty() ? "127.0.0.1" : std::string(host);
  cfg.addr = cfg.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", cfg.host, cfg.port)
                                                    : fmt::format("{}:{}", cfg.host, cfg.port);
  return {};
}

// "name:value,name2:value2" (already query-decoded). Empty entries are
// skipped; an entry without ":" is refused.
Status ParseAttributes(std::string_view text, Config& cfg) {
  // Cleared first, so when connectionAttributes is given twice only the last list is kept.
  cfg.connection_attributes.clear();
  for (const std::string& entry : Split(text, ",")) {
    if (entry.empty()) continue;
    size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      return Fail(fmt::format("invalid connectionAttributes value: entry {} has no \":\"", Quote(entry)));
    }
    // Split at the first colon only: "a:b:c" gives name "a" and value "b:c".
    cfg.connection_attributes.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
  }
  return {};
}

Status ParseParams(std::string_view params, Config& cfg) {
  std::vector<std::string> unknown;
  // A known parameter given twice keeps its last value; a known one that fails returns at once,
  // before any unknown name is reported.
  for (const std::string& piece : Split(params, "&")) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = std::string_view(piece).substr(0, eq);
    // A piece without "=" takes the whole piece as its name and an empty value.
    std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(piece).substr(eq + 1);
    if (name == "checkConnLiveness") {
      auto b = ParseBool(value);
      if (!b) return Fail(b.error());
      cfg.check_conn_liveness = *b;
    } else if (name == "timeout") {
      auto d = ParseDuration(value);
      if (!d) return Fail(d.error());
      if (d->count() < 0) return Fail(fmt::format("invalid DSN: negative timeout {}", Quote(value)));
      cfg.timeout = *d;
    } else if (name == "connectionAttributes") {
      // The value is decoded before it is split on ",", and the error wraps the decoder's own
      // text.
      auto decoded = QueryUnescape(value);
      if (!decoded) return Fail(Wrapf(decoded.error(), "invalid connectionAttributes value"));
      if (auto s = ParseAttributes(*decoded, cfg); !s) return s;
    } else {
      unknown.push_back(Quote(name));
    }
  }
  // Unknown names are gathered so that one error lists them all, in the order given, with singular
  // or plural wording.
  if (unknown.size() == 1) return Fail(fmt::format("invalid DSN: unknown parameter {}", unknown[0]));
  if (!unknown.empty()) return Fail(fmt::format("invalid DSN: unknown parameters {}", Join(unknown, ", ")));
  return {};
}

}  // namespace

Result<std::string> PathUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two hex digits after "%": a trailing "%4" or "%zz" fails, and the error
    // shows at most the three characters starting at the "%".
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return Fail(fmt::format("invalid URL escape {}", Quote(text.substr(i, 3))));
    }
    // Two digits make one byte: "%2F" is 2 * 16 + 15 = 47, a "/".
    out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
    i += 2;
  }
  return out;
}

Result<Config> ParseDsn(std::string_view dsn) {
  Config cfg;
  // The last "/" ends the address part, so a "/" in the password stays there: "u:a/b@tcp(h)/db"
  // splits right before "db".
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) {
    return Fail("invalid DSN: missing the slash separating the database name");
  }
  std::string_view left = dsn.substr(0, slash);

  // [user[:password]@]
  std::string_view netaddr = left;
  // The last "@" ends the credentials and their first ":" splits them: "u:p@ss@tcp(h)/" gives user
  // "u" and password "p@ss"; without ":" all of it is the user.
  size_t at = left.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view cred = left.substr(0, at);
    size_t colon = cred.find(':');
    cfg.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) cfg.password = std::string(cred.substr(colon + 1));
    netaddr = left.substr(at + 1);
  }

  // [net[(addr)]]; the address must end right before the slash.
  std::string_view net = netaddr;
  std::string_view addr;
  size_t paren = netaddr.find('(');
  if (paren != std::string_view::npos) {
    // A "(" was found, so netaddr is not empty here. A ")" that is present but not last, as in
    // "tcp(h)x/db", gets the escape hint; none at all gets the missing-brace error.
    if (netaddr.back() != ')') {
      if (netaddr.substr(paren + 1).find(')') != std::string_view::npos) {
        return Fail("invalid DSN: did you forget to escape a param value?");
      }
      return Fail("invalid DSN: network address not terminated (missing closing brace)");
    }
    net = netaddr.substr(0, paren);
    addr = netaddr.substr(paren + 1, netaddr.size() - paren - 2);
  }
  // Without parentheses the whole address part is taken as the network, so "host:3306/db" is
  // refused here, while "/db" dials the default address.
  if (!net.empty() && net != "tcp") return Fail("invalid DSN: only the network tcp is supported");
  if (auto s = ParseAddr(addr, cfg); !s) return Fail(s.error());

  // dbname[?params]
  std::string_view rest = dsn.substr(slash + 1);
  size_t question = rest.find('?');
  std::string_view dbname = rest.substr(0, question);
  if (question != std::string_view::npos) {
    // Parameters are read before the name is decoded, so a bad parameter is reported ahead of a
    // bad name.
    if (auto s = ParseParams(rest.substr(question + 1), cfg); !s) return Fail(s.error());
  }
  auto db = PathUnescape(dbname);
  if (!db) return Fail(Error::Wrap(db.error(), fmt::format("invalid dbname {}", Quote(dbname))));
  cfg.db = std::move(*db);
  return cfg;
}

}  // namespace kestrom::mysql
