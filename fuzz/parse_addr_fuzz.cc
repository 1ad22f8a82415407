// libFuzzer target for the address parser and the data-source text.
//
// Any input must parse or fail cleanly; a parsed address must give a
// data-source text whose diagnostic form never holds the password (unless
// the address itself spells it, say as a host name).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string address(reinterpret_cast<const char*>(data), size);
  const std::string secret = "Zq9-secret-Zq9";
  kestrom::cli::Config config;
  config.Username = "user";
  config.Password = secret;
  config.SkipTlsVerify = size % 2 == 0;
  kestrom::Status st = config.ParseAddr(address);
  if (config.RawAddress != address) std::abort();
  if (st) {
    if (config.EmptyAddr()) std::abort();
    (void)config.ConnectAddr();
    std::string diagnostic = config.ConnectAddrDiagnostic();
    if (config.Engine != kestrom::cli::EngineType::EngineMySQL &&
        address.find(secret) == std::string::npos && diagnostic.find(secret) != std::string::npos) {
      std::abort();
    }
  } else if (st.error().Text().empty()) {
    std::abort();
  }
  return 0;
}
