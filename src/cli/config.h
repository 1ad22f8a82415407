// Config: every setting of the shell, and the server address in its typed
// and parsed forms.
//
// Owned by the CommandLine; read and written on the main flow only.
#ifndef KESTROM_CLI_CONFIG_H_
#define KESTROM_CLI_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/url.h"
#include "base/writer.h"
#include "cli/engine_type.h"

namespace kestrom::cli {

// A parsed MySQL address. ConnAttr holds the connection attributes as
// "name:value" pairs joined by ","; empty when none.
struct MySQLConnectionURL {
  std::string Host;
  int64_t Port = 0;
  std::string ConnAttr;
  std::string String() const;  // "%s:%d"
};

// A parsed HBase address: the ZooKeeper quorum.
struct HBaseConnectionURL {
  std::string Host;
  int64_t Port = 0;
  std::string String() const;  // "%s:%d"
};

struct Config {
  std::string RawAddress;
  std::optional<Url> AvaticaUrl;
  std::optional<MySQLConnectionURL> MySQLUrl;
  std::optional<HBaseConnectionURL> HBaseAddr;
  Duration ConnectTimeout{0};
  std::string Username;
  std::string Password;
  std::string Format;
  std::string Execute;
  EngineType Engine = EngineType::EngineMySQL;
  std::string Database;
  bool ShowVersion = false;
  bool SkipTlsVerify = false;
  bool Pretty = false;
  bool Fast = false;
  bool Debug = false;
  bool BytesOutputAsString = false;
  bool SkipCheckConnect = false;
  bool SplitCommand = false;
  bool SafeMode = false;
  int64_t MaxRows = 0;
  bool Quiet = false;
  std::string Field;
  int64_t AutoLimit = 0;
  std::string Output;
  std::string Input;
  std::string Table;
  int64_t Batch = 0;
  int64_t Concurrent = 0;
  std::string Precision;
  bool CsvNoHeader = false;
  std::string NullString;

  // Recognises the address form and sets RawAddress, Engine and the parsed
  // address of that form. On failure RawAddress (and, from the step that
  // failed, Engine) stay changed; parsed addresses are never cleared.
  Status ParseAddr(const std::string& address);

  const std::string& Addr() const { return RawAddress; }
  // The address as messages show it: RawAddress without its passwords
  // (base/address_secrets.h).
  std::string DisplayAddr() const;

  // True when the current engine's parsed address is missing.
  bool EmptyAddr() const;

  // The data-source text of the current address for the Avatica driver's
  // by-name opening. With Debug set and `debug_out` given, writes
  // "[debug]url: " and the diagnostic form (passwords left out) first.
  std::string ConnectAddr(Writer* debug_out = nullptr) const;
  // The same text with the value of every password parameter left out.
  std::string ConnectAddrDiagnostic() const;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_CONFIG_H_
