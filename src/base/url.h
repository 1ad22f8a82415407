// URL references and query components.
#ifndef KESTROM_BASE_URL_H_
#define KESTROM_BASE_URL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kestrom {

// A parsed URL reference: [scheme:][//[userinfo@]host][path][?query][#fragment],
// or scheme:opaque.
struct Url {
  std::string scheme;     // lower-cased
  std::string opaque;     // set for "scheme:opaque" forms
  std::string user;       // decoded user name, when userinfo is present
  std::string password;   // decoded password
  bool has_password = false;
  std::string host;       // host with its port, as written
  std::string path;       // decoded path
  std::string raw_query;  // text after "?", still encoded
  std::string fragment;   // decoded fragment

  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;      // port text, empty when none
};

// Parses a URL reference. Errors read 'parse "<text>": <reason>', for
// example 'parse "http://a b": invalid character " " in host name',
// 'parse ":x": missing protocol scheme', 'parse "1.2.3.4:80": first path
// segment in URL cannot contain colon', 'parse "http://h:x": invalid port ":x"
// after host', 'parse "%zz": invalid URL escape "%zz"'.
Result<Url> ParseUrl(std::string_view text);

// Query pairs in the order they appear; a name may repeat.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Reads a query text: pairs split at "&", each "name=value" (a name without
// "=" has the empty value), with percent-escapes and "+" decoded. Empty
// pieces are skipped. A piece holding ";" fails with "invalid semicolon
// separator in query"; a bad escape with 'invalid URL escape "%zz"'. The
// first error is returned.
Result<QueryPairs> ParseQuery(std::string_view query);

// Escapes a query component: letters, digits and "-", "_", ".", "~" stay,
// a blank becomes "+", every other byte "%" and two upper-case hex digits.
std::string QueryEscape(std::string_view text);

// Decodes a query component ("+" is a blank). Fails on a bad escape.
Result<std::string> QueryUnescape(std::string_view text);

}  // namespace kestrom

#endif  // KESTROM_BASE_URL_H_
