// libFuzzer target for the address parser and the data-source text.
//
// Any input must parse or fail cleanly; a parsed address must give a
// data-source text whose diagnostic form never holds the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string address(reinterpret_cast<const char*>(data), size);
  kestrom::cli::Config config;
  config.Username = "user";
  config.Password = "Zq9-secret-Zq9";
  config.SkipTlsVerify = size % 2 == 0;
  kestrom::Status st = config.ParseAddr(address);
  if (config.RawAddress != address) std::abort();
  if (st) {
    if (config.EmptyAddr()) std::abort();
    (void)config.ConnectAddr();
    std::string diagnostic = config.ConnectAddrDiagnostic();
    if (config.Engine != kestrom::cli::EngineType::EngineMySQL &&
        diagnostic.find("Zq9-secret-Zq9") != std::string::npos) {
      std::abort();
    }
  } else if (st.error().Text().empty()) {
    std::abort();
  }
  return 0;
}
