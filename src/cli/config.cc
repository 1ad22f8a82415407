#include "cli/config.h"

#include <re2/re2.h>

#include <charconv>
#include <set>

#include "base/address_secrets.h"
#include "base/quote.h"
#include "cli/roads/road.h"

namespace kestrom::cli {
namespace {

const RE2& AvaticaPattern() {
  static const RE2 re("(.+):url=([^;]+)(.*)");
  return re;
}
const RE2& HBasePattern() {
  // Case-insensitive; the host may contain neither ':' nor '/'. Of the captures, only host and
  // port are kept.
  static const RE2 re(R"((?i)^hbase://([^:/]+):(\d+)(\?.*)?$)");
  return re;
}
const RE2& MySQLPattern() {
  static const RE2 re(R"(^(?:mysql://)?([^:]+):(\d+)(\?.+)?$)");
  return re;
}

// Reads a port of decimal digits (the patterns guarantee only digits).
Result<int64_t> ParsePort(const std::string& digits) {
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // A run of digits too long for int64_t, such as twenty nines, gives the out-of-range text.
  if (ec == std::errc::result_out_of_range) {
    return Fail(fmt::format("strconv.ParseInt: parsing {}: value out of range", Quote(digits)));
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return Fail(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", Quote(digits)));
  }
  return value;
}

// A reader's failure on `part` of `address` when the part holds a
// password: the reader's error for the part without its passwords, so that
// no piece of a secret reaches the message. When that text reads, the
// failure was inside the password; the message then names the address
// without quoting the secret.
template <typename Reader>
Error withoutSecrets(const std::string& address, const std::string& part, const Error& failure, Reader reread) {
  // A part without a password reports the reader's own error unchanged.
  if (FindAddressSecrets(part).empty()) return failure;
  auto again = reread(HideAddressSecrets(part));
  // The masked text still fails, so that error is the real one, and the secret in it is already
  // masked.
  if (!again) return again.error();
  // The masked text reads, so the failure lay inside the password itself.
  return Errorf("parse {}: the password cannot be read", Quote(HideAddressSecrets(address)));
}

}  // namespace

std::string MySQLConnectionURL::String() const { return fmt::format("{}:{}", Host, Port); }
std::string HBaseConnectionURL::String() const { return fmt::format("{}:{}", Host, Port); }

Status Config::ParseAddr(const std::string& address) {
  RawAddress = address;

  std::string prefix, url_text, rest;
  // PartialMatch accepts ":url=" anywhere in the text, and this form is tried first. Any address
  // that fits it is treated as Avatica, whatever else it holds.
  if (RE2::PartialMatch(address, AvaticaPattern(), &prefix, &url_text, &rest)) {
    if (prefix == "jdbc:kestrom:tsdb") {
      Engine = EngineType::EngineTSDB;
    } else if (prefix == "jdbc:kestrom:table") {
      Engine = EngineType::EngineTable;
    } else {
      Engine = EngineType::EngineAvatica;
    }
    auto url = ParseUrl(url_text);
    if (!url) {
      return Fail(withoutSecrets(address, url_text, url.error(), [](const std::string& t) { return ParseUrl(t); }));
    }
    // A URL without a scheme is taken as http.
    if (url->scheme.empty()) url->scheme = "http";
    AvaticaUrl = std::move(*url);
    return {};
  }

  std::string host, port, query;
  if (RE2::FullMatch(address, HBasePattern(), &host, &port, &query)) {
    Engine = EngineType::EngineHBase;
    auto p = ParsePort(port);
    if (!p) return Fail(p.error());
    HBaseAddr = HBaseConnectionURL{host, *p};
    return {};
  }

  if (RE2::FullMatch(address, MySQLPattern(), &host, &port, &query)) {
    Engine = EngineType::EngineMySQL;
    auto p = ParsePort(port);
    if (!p) return Fail(p.error());
    std::string attrs;
    if (!query.empty()) {
      // The query capture starts with "?", and substr(1) drops it.
      auto pairs = ParseQuery(std::string_view(query).substr(1));
      if (!pairs) {
        return Fail(withoutSecrets(address, query, pairs.error(),
                                   [](const std::string& q) { return ParseQuery(std::string_view(q).substr(1)); }));
      }
      std::set<std::string> seen;
      for (const auto& [name, value] : *pairs) {
        // Pairs are joined in the order ParseQuery returns them. Example: (a,1), (a,2), (b,3) give
        // "a:1,b:3".
        if (!seen.insert(name).second) continue;  // only the first value counts
        // An empty value fails the whole address, after Engine has already been set to MySQL.
        if (value.empty()) return Fail("empty connection attribute value for " + name);
        if (!attrs.empty()) attrs += ",";
        attrs += name + ":" + value;
      }
    }
    MySQLUrl = MySQLConnectionURL{host, *p, attrs};
    return {};
  }

  // Nothing but RawAddress has changed: Engine and the parsed addresses keep their earlier values.
  return Fail("invalid address: " + HideAddressSecrets(address));
}

std::string Config::DisplayAddr() const { return HideAddressSecrets(RawAddress); }

// What counts as missing is decided by the current engine's Road.
bool Config::EmptyAddr() const { return RoadFor(Engine).MissingAddress(*this); }

// The debug line shows the diagnostic form, while the returned text keeps the passwords the driver
// needs.
std::string Config::ConnectAddr(Writer* debug_out) const {
  if (Debug && debug_out != nullptr) {
    (void)debug_out->Write("[debug]url: " + ConnectAddrDiagnostic() + "\n");
  }
  return RoadFor(Engine).ConnectAddr(*this, false);
}

std::string Config::ConnectAddrDiagnostic() const { return RoadFor(Engine).ConnectAddr(*this, true); }

}  // namespace kestrom::cli
