/*
 * Builds the capability declaration as one JSON line. WriteCapabilityMembers fills the shared
 * members into an object the caller has already opened, and WriteDeclaration writes the finished
 * text with a line feed and maps a write failure to an exit code. PrintCapabilities wraps the
 * members in their own object; the tool schema reuses the same two steps around more members.
 */
#include "cli/agent/capabilities.h"

#include "cli/exitcode.h"
#include "cli/output/formats.h"

namespace kestrom::cli {

void WriteCapabilityMembers(JsonWriter& w, const FlagSet& flags, const std::string& version) {
  w.Key("capabilities_version").Int(1);
  w.Key("version").String(version);
  w.Key("engines").BeginArray();
  for (std::string_view e : {"mysql", "avatica", "hbase"}) w.String(e);
  w.EndArray();
  w.Key("formats").BeginArray();
  for (const OutputFormat& f : OutputFormats()) w.String(f.name);
  w.EndArray();
  w.Key("exit_codes").BeginObject();
  for (const ExitCodeName& e : kExitCodeNames) w.Key(std::to_string(e.code)).String(e.name);
  w.EndObject();
  w.Key("flags").BeginArray();
  for (const FlagInfo& f : flags.All()) w.String(f.name);
  w.EndArray();
}

int WriteDeclaration(const std::string& json, Writer& out, Writer& err) {
  // Flush runs only after a successful Write, so the error reported is the first one; a failure of
  // either gives kExitIO.
  auto st = out.Write(json + "\n");
  if (st) st = out.Flush();
  if (!st) {
    (void)err.Write("kestrom-cli: " + st.error().Text() + "\n");
    return kExitIO;
  }
  return kExitSuccess;
}

int PrintCapabilities(const FlagSet& flags, const std::string& version, Writer& out, Writer& err) {
  JsonWriter w;
  w.BeginObject();
  WriteCapabilityMembers(w, flags, version);
  w.EndObject();
  return WriteDeclaration(w.str(), out, err);
}

}  // namespace kestrom::cli
