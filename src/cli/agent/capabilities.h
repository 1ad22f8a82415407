// The one-line capability declaration (-capabilities).
#ifndef KESTROM_CLI_CAPABILITIES_H_
#define KESTROM_CLI_CAPABILITIES_H_

#include <string>

#include "base/flag_set.h"
#include "base/json_writer.h"
#include "base/writer.h"

namespace kestrom::cli {

// Writes the members shared by the capabilities line and the tool schema:
// "capabilities_version", "version", "engines", "formats", "exit_codes",
// "flags" (option names sorted by byte value), into an open object.
void WriteCapabilityMembers(JsonWriter& w, const FlagSet& flags, const std::string& version);

// Writes one declaration line and a line feed to `out`: 0, or 4 after a
// write failure, which is reported on `err`.
int WriteDeclaration(const std::string& json, Writer& out, Writer& err);

// Writes the capabilities line and a line feed to `out`. Returns the exit
// code: 0, or 9 after writing "kestrom-cli: failed to marshal
// capabilities: %v\n" to `err`.
int PrintCapabilities(const FlagSet& flags, const std::string& version, Writer& out, Writer& err);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_CAPABILITIES_H_
