/*
 * Builds and writes the HBase command catalogue of the tool schema. Each command word from
 * hbaseCommandConstructors is looked up in the fixed kMeta table for its category, syntax and
 * description. Aliases from hbaseAliases are grouped under their canonical word and sorted.
 * buildHBaseSchema places the entries into categories in kCategories order and adds the URL
 * format, the output format names and example command lines. WriteHBaseSchema then serialises that
 * struct as one JSON object. CheckHBaseCommandMeta runs the same lookup alone, so a command
 * without metadata is reported without building anything.
 */
#include "cli/hbase/hbase_schema.h"

#include <algorithm>
#include <map>
#include <set>

#include "cli/hbase/hbase_command.h"
#include "cli/output/formats.h"

namespace kestrom::cli {
namespace {

// One row of the metadata table, keyed by the command word; all four fields view string literals
// with static storage.
struct hbaseCommandMetaEntry {
  std::string_view word;
  std::string_view Category;
  std::string_view Syntax;
  std::string_view Description;
};

// A word listed here without a constructor is never emitted, and a constructor without a row here
// makes both the check and the build fail. Category must be one of kCategories, or the entry is
// collected but never output.
constexpr hbaseCommandMetaEntry kMeta[] = {
    {"list", "ddl", "list ['PATTERN']", "列出表，可选正则 PATTERN 过滤"},
    {"create", "ddl", "create 'TABLE',{NAME=>'cf'[,...]}", "建表，至少一个列族"},
    {"exists", "ddl", "exists 'TABLE'", "检查表是否存在"},
    {"describe", "ddl", "describe 'TABLE'", "查看表结构"},
    {"disable", "ddl", "disable 'TABLE'", "禁用表（safe-mode 拦截）"},
    {"enable", "ddl", "enable 'TABLE'", "启用表"},
    {"drop", "ddl", "drop 'TABLE'", "删除表（safe-mode 拦截）"},
    {"truncate", "ddl", "truncate 'TABLE'", "清空表并重建（safe-mode 拦截）"},
    {"truncate_preserve", "ddl", "truncate_preserve 'TABLE'", "清空表保留分区（safe-mode 拦截）"},
    {"alter", "ddl", "alter 'TABLE', {NAME=>'cf'[,...]}", "修改表/列族属性（safe-mode 拦截）"},
    {"get", "dml_read", "get 'TABLE','ROWKEY'", "读取一行数据"},
    {"scan", "dml_read", "scan 'TABLE'", "扫描表，支持 FILTER 等属性"},
    {"count", "dml_read", "count 'TABLE'", "统计表行数"},
    {"put", "dml_write", "put 'TABLE','ROWKEY','CF:QUALIFIER','VALUE'", "写入单元格"},
    {"delete", "dml_write", "delete 'TABLE','ROWKEY','CF:QUALIFIER'", "删除单版本单元格（safe-mode 拦截）"},
    {"deleteall", "dml_write", "deleteall 'TABLE','ROWKEY'[,'CF'|'CF:Q']", "删除整行/列族/列（safe-mode 拦截）"},
    {"create_namespace", "namespace", "create_namespace 'NS'", "创建命名空间"},
    {"list_namespace", "namespace", "list_namespace", "列出命名空间"},
    {"drop_namespace", "namespace", "drop_namespace 'NS'", "删除命名空间（safe-mode 拦截）"},
};

// Output order of the categories; a category with no commands still appears, with an empty command
// list.
constexpr std::string_view kCategories[] = {"ddl", "dml_read", "dml_write", "namespace"};

// Each example is this prefix followed by one quoted entry of kExampleCommands, giving for
// instance "... -max-rows 1000 -execute \"list\"".
constexpr std::string_view kExamplePrefix =
    "kestrom-cli -url hbase://host:port -format json -safe-mode -max-rows 1000 -execute ";
constexpr std::string_view kExampleCommands[] = {"\"list\"", "\"create 't1','cf1'\"", "\"scan 't1'\""};

// Linear search; returns the first row whose word matches, or nullptr when there is none.
const hbaseCommandMetaEntry* FindMeta(std::string_view word) {
  for (const auto& m : kMeta) {
    if (m.word == word) return &m;
  }
  return nullptr;
}

Error MissingMeta(std::string_view word) {
  return Error::New("hbaseCommandMeta missing entry for command: " + std::string(word));
}

// Always emits an array, so an empty list serialises as [] and never as null.
void WriteStrings(JsonWriter& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

// Stops at the first constructor word that has no metadata row and returns that error.
Status CheckHBaseCommandMeta() {
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) {
    if (FindMeta(c.word) == nullptr) return Fail(MissingMeta(c.word));
  }
  return {};
}

Result<HBaseSchemaOutput> buildHBaseSchema() {
  // Alias lists are keyed by canonical word; sorting makes the output independent of the order in
  // which aliases are registered.
  std::map<std::string_view, std::vector<std::string>> aliases;
  for (const HBaseAlias& a : hbaseAliases()) aliases[a.canonical].emplace_back(a.alias);
  for (auto& [word, list] : aliases) std::sort(list.begin(), list.end());

  std::map<std::string_view, std::vector<HBaseCommandEntry>> by_category;
  std::set<std::string_view> seen;
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) {
    // A word registered more than once is emitted only at its first occurrence.
    if (!seen.insert(c.word).second) continue;
    const hbaseCommandMetaEntry* meta = FindMeta(c.word);
    if (meta == nullptr) return Fail(MissingMeta(c.word));
    HBaseCommandEntry entry{std::string(c.word), std::string(meta->Syntax), std::string(meta->Description), {}};
    // Commands without aliases keep the empty vector from the initializer.
    if (auto it = aliases.find(c.word); it != aliases.end()) entry.Aliases = it->second;
    // Within a category, entries keep the order of hbaseCommandConstructors.
    by_category[meta->Category].push_back(std::move(entry));
  }

  HBaseSchemaOutput out;
  out.URLFormat = "hbase://host:port";
  for (const OutputFormat& f : OutputFormats()) out.OutputFormats.emplace_back(f.name);
  for (std::string_view cat : kCategories) {
    HBaseCommandCategory category{std::string(cat), {}};
    // Moves the collected vector out; a category with no commands is still pushed, with an empty
    // Commands.
    if (auto it = by_category.find(cat); it != by_category.end()) category.Commands = std::move(it->second);
    out.CommandCategories.push_back(std::move(category));
  }
  for (std::string_view cmd : kExampleCommands) out.Examples.push_back(std::string(kExamplePrefix) + std::string(cmd));
  return out;
}

// Keys are written in struct order, and every list goes through WriteStrings, so empty lists
// appear as [].
void WriteHBaseSchema(JsonWriter& w, const HBaseSchemaOutput& schema) {
  w.BeginObject();
  w.Key("url_format").String(schema.URLFormat);
  w.Key("output_formats");
  WriteStrings(w, schema.OutputFormats);
  w.Key("command_categories").BeginArray();
  for (const auto& cat : schema.CommandCategories) {
    w.BeginObject();
    w.Key("category").String(cat.Category);
    w.Key("commands").BeginArray();
    for (const auto& cmd : cat.Commands) {
      w.BeginObject();
      w.Key("name").String(cmd.Name);
      w.Key("syntax").String(cmd.Syntax);
      w.Key("description").String(cmd.Description);
      w.Key("aliases");
      WriteStrings(w, cmd.Aliases);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("examples");
  WriteStrings(w, schema.Examples);
  w.EndObject();
}

}  // namespace kestrom::cli
