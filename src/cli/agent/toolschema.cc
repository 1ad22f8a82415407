/*
 * Builds the tool schema as one JSON object: the capability members, a "cookbook" object whose
 * "sections" array holds each parsed section's id, title and content, and the HBase catalogue,
 * then writes it as one line through WriteDeclaration.
 */
#include "cli/agent/toolschema.h"

#include "cli/agent/capabilities.h"
#include "cli/agent/cookbook.h"
#include "cli/exitcode.h"
#include "cli/hbase/hbase_schema.h"

namespace kestrom::cli {

int PrintToolSchema(const FlagSet& flags, const std::string& version, std::string_view cookbook, Writer& out,
                    Writer& err) {
  auto fail = [&](const std::string& why) {
    (void)err.Write("kestrom-cli: failed to marshal tool schema: " + why + "\n");
    return kExitInternal;
  };
  // The HBase schema is built before any JSON, so its failure returns kExitInternal with nothing
  // written to out.
  auto hbase = buildHBaseSchema();
  if (!hbase) return fail(hbase.error().Text());

  JsonWriter w;
  w.BeginObject();
  WriteCapabilityMembers(w, flags, version);
  w.Key("cookbook").BeginObject();
  w.Key("sections").BeginArray();
  for (const CookbookSection& s : parseCookbook(cookbook)) {
    w.BeginObject();
    w.Key("id").String(s.ID);
    w.Key("title").String(s.Title);
    w.Key("content").String(s.Content);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.Key("hbase");
  WriteHBaseSchema(w, *hbase);
  w.EndObject();
  return WriteDeclaration(w.str(), out, err);
}

}  // namespace kestrom::cli
