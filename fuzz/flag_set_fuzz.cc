// libFuzzer target for the option parser and the duration reader/printer.
//
// The input is split at NUL bytes into arguments; a set with options of
// every kind parses them. Checks, besides not crashing: a successful Parse
// leaves only arguments from the input, every given option is defined, and
// a duration that parses prints back to text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/flag_set.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0;;) {
    const size_t nul = input.find('\0', start);
    args.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }

  std::string url, password;
  int64_t limit = 0, port = 0;
  kestrom::Duration timeout{}, wait{};
  bool fast = false, v = false;

  kestrom::FlagSet fs;
  fs.String("url", &url, "http://localhost", "server address");
  fs.String("password", &password, "", "password");
  fs.Int64("limit", &limit, 100, "row limit");
  fs.Int64("p", &port, 0, "port");
  fs.DurationFlag("timeout", &timeout, std::chrono::seconds(30), "timeout");
  fs.DurationFlag("w", &wait, {}, "wait");
  fs.Bool("fast", &fast, false, "skip checks");
  fs.Bool("v", &v, false, "verbose");

  auto r = fs.Parse(args);
  Check(fs.Args().size() <= args.size());
  if (r.has_value()) {
    // The leftovers are the tail of the input.
    for (size_t i = 0; i < fs.Args().size(); ++i) {
      Check(fs.Args()[i] == args[args.size() - fs.Args().size() + i]);
    }
  } else {
    Check(r.error().help == r.error().message.empty());
  }
  for (const std::string& name : fs.Given()) Check(fs.IsSet(name));
  Check(fs.All().size() == 8);

  for (const std::string& a : args) {
    if (auto d = kestrom::ParseDuration(a); d.has_value()) {
      auto back = kestrom::ParseDuration(kestrom::FormatDuration(*d));
      Check(back.has_value() && *back == *d);
    }
    (void)kestrom::ParseFlagInt(a);
    (void)kestrom::ParseFlagBool(a);
  }
  (void)kestrom::FormatDuration(timeout);
  (void)kestrom::FormatDuration(wait);
  return 0;
}
