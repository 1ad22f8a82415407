/*
 * Tests the HBase command schema: the startup consistency checks, the grouping of commands into
 * categories, the exact JSON that WriteHBaseSchema emits, and which catalogue constructors are
 * flagged destructive.
 */
#include "cli/hbase/hbase_schema.h"

#include <gtest/gtest.h>

#include "cli/hbase/hbase_command.h"

namespace kestrom::cli {
namespace {

TEST(HBaseSchema, StartupChecksPass) {
  EXPECT_TRUE(CheckHBaseAliases());
  EXPECT_TRUE(CheckHBaseCommandMeta());
}

TEST(HBaseSchema, CategoriesListCommandsInCommandOrder) {
  auto schema = buildHBaseSchema();
  ASSERT_TRUE(schema);
  std::vector<std::pair<std::string, std::vector<std::string>>> got;
  for (const auto& cat : schema->CommandCategories) {
    std::vector<std::string> names;
    for (const auto& cmd : cat.Commands) names.push_back(cmd.Name);
    got.emplace_back(cat.Category, names);
  }
  // The categories come in this fixed order, and within each one the commands keep catalogue
  // order.
  decltype(got) want = {
      {"ddl", {"list", "create", "exists", "describe", "disable", "enable", "drop", "truncate", "truncate_preserve",
               "alter"}},
      {"dml_read", {"get", "scan", "count"}},
      {"dml_write", {"put", "delete", "deleteall"}},
      {"namespace", {"create_namespace", "list_namespace", "drop_namespace"}},
  };
  EXPECT_EQ(got, want);
}

TEST(HBaseSchema, JsonShapeAndEscaping) {
  auto schema = buildHBaseSchema();
  ASSERT_TRUE(schema);
  JsonWriter w;
  WriteHBaseSchema(w, *schema);
  const std::string& json = w.str();
  // rfind at position 0 checks that the JSON starts with the URL format, the output formats and
  // the first ddl command.
  EXPECT_EQ(json.rfind("{\"url_format\":\"hbase://host:port\",\"output_formats\":[\"json\",\"jsonl\",\"csv\","
                       "\"column\",\"table\",\"vertical\"],\"command_categories\":[{\"category\":\"ddl\","
                       "\"commands\":[{\"name\":\"list\",\"syntax\":\"list ['PATTERN']\",",
                       0),
            0u)
      << json.substr(0, 300);
  // The describe entry lists desc as its one alias, and non-ASCII descriptions are written
  // unescaped.
  EXPECT_NE(json.find("{\"name\":\"describe\",\"syntax\":\"describe 'TABLE'\",\"description\":\"查看表结构\","
                      "\"aliases\":[\"desc\"]}"),
            std::string::npos);
  EXPECT_NE(json.find("\"syntax\":\"alter 'TABLE', {NAME=\\u003e'cf'[,...]}\""), std::string::npos);
  // A command without aliases still gets an empty aliases array.
  EXPECT_NE(json.find("\"description\":\"删除命名空间（safe-mode 拦截）\",\"aliases\":[]"), std::string::npos);
  EXPECT_TRUE(json.ends_with(
      "\"examples\":[\"kestrom-cli -url hbase://host:port -format json -safe-mode -max-rows 1000 -execute \\\"list\\\"\","
      "\"kestrom-cli -url hbase://host:port -format json -safe-mode -max-rows 1000 -execute \\\"create 't1','cf1'\\\"\","
      "\"kestrom-cli -url hbase://host:port -format json -safe-mode -max-rows 1000 -execute \\\"scan 't1'\\\"\"]}"));
}

TEST(HBaseCatalogue, DestructiveSet) {
  std::vector<std::string> destructive;
  for (const auto& c : hbaseCommandConstructors()) {
    // The expected list keeps catalogue order. put, create and enable are not flagged, while
    // disable and alter are.
    if (c.destructive) destructive.emplace_back(c.word);
  }
  EXPECT_EQ(destructive, (std::vector<std::string>{"disable", "drop", "truncate", "truncate_preserve", "alter",
                                                   "delete", "deleteall", "drop_namespace"}));
}

}  // namespace
}  // namespace kestrom::cli
