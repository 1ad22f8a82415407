/*
 * Holds the fixed catalogue of HBase command words with their destructive flags, and the alias
 * table. Both are handed out as views over constant arrays, and CheckHBaseAliases tests each alias
 * against the catalogue.
 */
#include "cli/hbase/hbase_command.h"

#include <string>

namespace kestrom::cli {
namespace {

constexpr HBaseCommandInfo kCommands[] = {
    {"list", false},
    {"create", false},
    {"exists", false},
    {"describe", false},
    {"disable", true},
    {"enable", false},
    {"drop", true},
    {"truncate", true},
    {"truncate_preserve", true},
    {"alter", true},
    {"put", false},
    {"delete", true},
    {"deleteall", true},
    {"get", false},
    {"scan", false},
    {"count", false},
    {"create_namespace", false},
    {"list_namespace", false},
    {"drop_namespace", true},
};

constexpr HBaseAlias kAliases[] = {{"desc", "describe"}};

}  // namespace

std::span<const HBaseCommandInfo> hbaseCommandConstructors() { return kCommands; }
std::span<const HBaseAlias> hbaseAliases() { return kAliases; }

Status CheckHBaseAliases() {
  for (const HBaseAlias& a : kAliases) {
    bool found = false;
    // A linear scan by exact word; once a match is found the flag stays set.
    for (const HBaseCommandInfo& c : kCommands) found = found || c.word == a.canonical;
    if (!found) return Fail("hbaseAliases references unknown canonical command: " + std::string(a.canonical));
  }
  return {};
}

}  // namespace kestrom::cli
