/*
 * Tests the HBase describe and alter helpers. On the describe side, hbaseDescribeResult flattens a
 * table schema into a four-column text result and keeps the schema for the describe view.
 * hbaseDescribeViewRows renders each column family as brace text. On the alter side, planAlter
 * turns parsed argument pieces into a plan with three parts: families to add or change, families
 * to delete, and table attributes. applyAlterToSchema then applies that plan to a fetched schema
 * and returns the changed schema. Planning errors carry a UsageError; refusals from applying do
 * not.
 */
#include "cli/hbase/hbase_describe.h"

#include <gtest/gtest.h>

namespace kestrom::cli {
namespace {

// A schema as the master returns it: two families with attributes, one
// with configuration, table attributes and configuration.
HBaseTableSchema Fixture() {
  HBaseTableSchema s;
  // "default" is the namespace that the display name drops, so the rows below show the table as
  // plain "t1".
  s.name_space = "default";
  s.qualifier = "t1";
  // Attribute order is kept in every output, so the expected rows and brace texts list OWNER
  // before MAX_FILESIZE.
  s.attributes = {{"OWNER", "alice"}, {"MAX_FILESIZE", "1024"}};
  s.configuration = {{"hbase.cfg", "on"}};
  s.column_families = {
      {"f1", {{"VERSIONS", "1"}, {"TTL", "FOREVER"}}, {{"cf.cfg", "x"}}},
      {"f2", {{"BLOOMFILTER", "ROW"}}, {}},
  };
  return s;
}

// Reduces a result to its cell strings so whole results compare with one EXPECT_EQ. std::get
// throws std::bad_variant_access if a cell is not a string, which makes such a cell fail the test.
std::vector<std::vector<std::string>> Texts(const QueryResult& r) {
  std::vector<std::vector<std::string>> out;
  for (const Row& row : r.Rows) {
    std::vector<std::string> line;
    for (const Cell& cell : row) line.push_back(std::get<std::string>(cell));
    out.push_back(line);
  }
  return out;
}

TEST(HBaseDescribe, TableNameText) {
  struct Case {
    std::string ns, qualifier, want;
  };
  // Only the exact namespace "default" and the empty namespace are left out. Any other namespace
  // is joined with a colon, so "ns1" and "t1" give "ns1:t1". "Default" differs in case and keeps
  // its prefix.
  const Case cases[] = {
      {"", "t1", "t1"}, {"default", "t1", "t1"}, {"ns1", "t1", "ns1:t1"}, {"Default", "t1", "Default:t1"}, {"", "", ""},
  };
  // The streamed namespace:qualifier labels a failing case in the gtest message.
  for (const Case& c : cases) EXPECT_EQ(hbaseTableNameString(c.ns, c.qualifier), c.want) << c.ns << ":" << c.qualifier;
}

TEST(HBaseDescribe, ColumnFamilyText) {
  struct Case {
    HBaseColumnFamilySchema family;
    std::string want;
  };
  // NAME comes first, then each KEY => 'value' pair, joined by ", ". Values sit raw inside single
  // quotes, so a quote in the name or a newline in a value appears verbatim.
  const Case cases[] = {
      {{"f1", {}, {}}, "{NAME => 'f1'}"},
      {{"", {}, {}}, "{NAME => ''}"},
      // Attributes first, then configuration; nothing is escaped.
      {{"f1", {{"VERSIONS", "3"}, {"TTL", "it's"}}, {{"k", "a\nb"}}},
       "{NAME => 'f1', VERSIONS => '3', TTL => 'it's', k => 'a\nb'}"},
      {{"f'x", {}, {{"c", ""}}}, "{NAME => 'f'x', c => ''}"},
  };
  for (const Case& c : cases) EXPECT_EQ(hbaseDescribeCFHash(c.family), c.want);
}

TEST(HBaseDescribe, ResultRowsInOrder) {
  const HBaseTableSchema schema = Fixture();
  QueryResult r = hbaseDescribeResult(schema);
  // Every column, including ATTRIBUTE and VALUE, is typed VARCHAR.
  EXPECT_EQ(r.Columns, (std::vector<std::string>{"SCOPE", "NAME", "ATTRIBUTE", "VALUE"}));
  EXPECT_EQ(r.ColumnTypes, (std::vector<std::string>{"VARCHAR", "VARCHAR", "VARCHAR", "VARCHAR"}));
  EXPECT_EQ(r.HBaseView, "describe");
  // ASSERT stops the test here, so the next line never dereferences a null pointer.
  ASSERT_NE(r.hbaseDescribeSchema, nullptr);
  EXPECT_EQ(*r.hbaseDescribeSchema, schema);
  // One TABLE header row with empty ATTRIBUTE and VALUE comes first, then the table attributes,
  // then the table configuration. Each family then gets a header row, its attributes, and its
  // configuration. Here 1+2+1 table rows, plus 4 for f1 and 2 for f2, make ten rows.
  EXPECT_EQ(Texts(r), (std::vector<std::vector<std::string>>{
                          {"TABLE", "t1", "", ""},
                          {"TABLE", "t1", "OWNER", "alice"},
                          {"TABLE", "t1", "MAX_FILESIZE", "1024"},
                          {"TABLE", "t1", "hbase.cfg", "on"},
                          {"COLUMN_FAMILY", "f1", "", ""},
                          {"COLUMN_FAMILY", "f1", "VERSIONS", "1"},
                          {"COLUMN_FAMILY", "f1", "TTL", "FOREVER"},
                          {"COLUMN_FAMILY", "f1", "cf.cfg", "x"},
                          {"COLUMN_FAMILY", "f2", "", ""},
                          {"COLUMN_FAMILY", "f2", "BLOOMFILTER", "ROW"},
                      }));

  // View rows pair the display table name with one brace text per family. The table itself gets no
  // row here.
  EXPECT_EQ(hbaseDescribeViewRows(schema),
            (std::vector<std::pair<std::string, std::string>>{
                {"t1", "{NAME => 'f1', VERSIONS => '1', TTL => 'FOREVER', cf.cfg => 'x'}"},
                {"t1", "{NAME => 'f2', BLOOMFILTER => 'ROW'}"},
            }));
}

TEST(HBaseDescribe, OtherNamespaceAndEmptySchema) {
  HBaseTableSchema s;
  s.name_space = "ns1";
  s.qualifier = "t1";
  // A family with neither attributes nor configuration.
  s.column_families = {{"f", {}, {}}};
  // A family without attributes still has its row.
  EXPECT_EQ(Texts(hbaseDescribeResult(s)),
            (std::vector<std::vector<std::string>>{{"TABLE", "ns1:t1", "", ""}, {"COLUMN_FAMILY", "f", "", ""}}));
  // The namespace prefix also appears in the view rows.
  EXPECT_EQ(hbaseDescribeViewRows(s), (std::vector<std::pair<std::string, std::string>>{{"ns1:t1", "{NAME => 'f'}"}}));

  // A schema without a name still gives its TABLE row.
  EXPECT_EQ(Texts(hbaseDescribeResult(HBaseTableSchema{})),
            (std::vector<std::vector<std::string>>{{"TABLE", "", "", ""}}));
}

// ---- alter ----

HBaseAlterValue Str(std::string s) { return {s, s}; }
// Int leaves the first field empty and puts the decimal digits in the second. The plan text shows
// VERSIONS=5, so the value's text is that second field.
HBaseAlterValue Int(int64_t n) { return {"", std::to_string(n)}; }
// A braced piece that holds any number of entries.
HBaseAlterPiece Hash(std::vector<HBaseAlterEntry> entries) {
  return {HBaseAlterPiece::Kind::kHash, std::move(entries), ""};
}
// A top-level KEY => value piece, holding exactly one entry.
HBaseAlterPiece Pair(std::string key, HBaseAlterValue value) {
  return {HBaseAlterPiece::Kind::kPair, {{std::move(key), std::move(value)}}, ""};
}
// A bare family name, with no entries.
HBaseAlterPiece Family(std::string name) { return {HBaseAlterPiece::Kind::kFamily, {}, std::move(name)}; }

// A plan in a comparable form: families as "name" or "name{k=v,...}",
// deletions, table attributes as "k=v".
struct PlanText {
  std::vector<std::string> families, deletes, attrs;
  // Defaulted equality compares all three lists in order, so EXPECT_EQ checks families, deletions
  // and attributes at once.
  bool operator==(const PlanText&) const = default;
};
// Lets gtest print a PlanText on failure: each list goes in brackets, with ';' after every item.
std::ostream& operator<<(std::ostream& os, const PlanText& p) {
  auto list = [&](const std::vector<std::string>& v) {
    os << "[";
    for (const auto& s : v) os << s << ";";
    os << "]";
  };
  list(p.families);
  list(p.deletes);
  list(p.attrs);
  return os;
}
// A family whose attrs optional is set prints as name{k=v,...} with a trailing comma, for example
// "f1{NAME=f1,VERSIONS=5,}". A bare family has no attrs and prints only its name.
PlanText Text(const HBaseAlterPlan& plan) {
  PlanText t;
  for (const auto& f : plan.families) {
    std::string s = f.name;
    if (f.attrs) {
      s += "{";
      for (const auto& e : *f.attrs) s += e.key + "=" + e.value.text + ",";
      s += "}";
    }
    t.families.push_back(s);
  }
  t.deletes = plan.deleteCFs;
  for (const auto& e : plan.tableAttrs) t.attrs.push_back(e.key + "=" + e.value.text);
  return t;
}

TEST(HBaseAlter, PlanFromArguments) {
  struct Case {
    std::string name;
    std::vector<HBaseAlterPiece> pieces;
    PlanText want;
  };
  // A hash with NAME becomes a change of that family, and adding METHOD delete turns it into a
  // deletion. A hash without NAME sets table attributes. Only exact unquoted NAME, METHOD and
  // lowercase delete count as keys. Adjacent Pair pieces merge into one hash whatever their order,
  // and a later duplicate key replaces an earlier one. A Hash or Family piece ends the run. Each
  // list keeps input order.
  const Case cases[] = {
      {"bare family", {Family("f2")}, {{"f2"}, {}, {}}},
      {"hash with NAME changes the family",
       {Hash({{"NAME", Str("f1")}, {"VERSIONS", Int(5)}})},
       {{"f1{NAME=f1,VERSIONS=5,}"}, {}, {}}},
      {"hash with NAME and METHOD delete", {Hash({{"NAME", Str("f1")}, {"METHOD", Str("delete")}})}, {{}, {"f1"}, {}}},
      {"hash without NAME sets table attributes",
       {Hash({{"MAX_FILESIZE", Str("134217728")}, {"OWNER", Str("x")}})},
       {{}, {}, {"MAX_FILESIZE=134217728", "OWNER=x"}}},
      {"quoted key is no NAME", {Hash({{"'NAME'", Str("f1")}})}, {{}, {}, {"'NAME'=f1"}}},
      {"pair delete", {Pair("delete", Str("f1"))}, {{}, {"f1"}, {}}},
      {"pair with other key", {Pair("MAX_FILESIZE", Str("134217728"))}, {{}, {}, {"MAX_FILESIZE=134217728"}}},
      {"keys are case-sensitive",
       {Pair("Delete", Str("f1")), Pair("method", Str("f2"))},
       {{}, {}, {"Delete=f1", "method=f2"}}},
      // Pairs without braces are one hash: with NAME that family's change.
      {"top-level NAME with an attribute changes the family",
       {Pair("NAME", Str("f1")), Pair("VERSIONS", Int(7))},
       {{"f1{NAME=f1,VERSIONS=7,}"}, {}, {}}},
      {"top-level NAME alone adds the family", {Pair("NAME", Str("f1"))}, {{"f1{NAME=f1,}"}, {}, {}}},
      {"top-level attribute before NAME belongs to the family",
       {Pair("TTL", Int(60)), Pair("NAME", Str("f1"))},
       {{"f1{TTL=60,NAME=f1,}"}, {}, {}}},
      {"top-level NAME with METHOD delete", {Pair("NAME", Str("f1")), Pair("METHOD", Str("delete"))}, {{}, {"f1"}, {}}},
      {"top-level METHOD delete before NAME",
       {Pair("METHOD", Str("delete")), Pair("NAME", Str("f1"))},
       {{}, {"f1"}, {}}},
      {"a later key of a run replaces the earlier",
       {Pair("NAME", Str("f1")), Pair("NAME", Str("f2"))},
       {{"f2{NAME=f2,}"}, {}, {}}},
      {"a run ends at a braced piece",
       {Pair("NAME", Str("f1")), Pair("VERSIONS", Int(2)), Hash({{"NAME", Str("f2")}}), Pair("NAME", Str("f3"))},
       {{"f1{NAME=f1,VERSIONS=2,}", "f2{NAME=f2,}", "f3{NAME=f3,}"}, {}, {}}},
      {"top-level deletion beside other pieces",
       {Family("f3"), Pair("NAME", Str("f1")), Pair("METHOD", Str("delete")), Pair("delete", Str("f2"))},
       {{"f3"}, {"f1", "f2"}, {}}},
      {"order kept",
       {Hash({{"NAME", Str("b")}}), Family("a"), Pair("delete", Str("y")),
        Hash({{"NAME", Str("x")}, {"METHOD", Str("delete")}})},
       {{"b{NAME=b,}", "a"}, {"y", "x"}, {}}},
  };
  for (const Case& c : cases) {
    Result<HBaseAlterPlan> plan = planAlter(c.pieces);
    // A planning failure stops the loop and prints the case name with the error text.
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Text();
    EXPECT_EQ(Text(*plan), c.want) << c.name;
  }
}

// METHOD names nothing by itself, and "delete" is the only one.
TEST(HBaseAlter, MethodNeedsNameAndDelete) {
  // The error wording is checked verbatim.
  const std::string kNeedsName = "alter: METHOD must come with NAME => 'family'";
  const std::string kOnlyDelete = R"(alter: METHOD "Delete" is not supported (only "delete"))";
  // METHOD without NAME fails whatever its value, and a Family piece does not supply NAME. When
  // NAME is present, only lowercase "delete" is accepted. The value's text is quoted in the
  // message, so Int(1) shows as "1".
  const std::pair<std::vector<HBaseAlterPiece>, std::string> cases[] = {
      {{Pair("METHOD", Str("f1"))}, kNeedsName},
      {{Pair("METHOD", Str("delete"))}, kNeedsName},
      {{Hash({{"MAX_FILESIZE", Str("1")}, {"METHOD", Str("delete")}})}, kNeedsName},
      {{Hash({{"NAME", Str("f1")}, {"METHOD", Str("Delete")}})}, kOnlyDelete},
      {{Pair("NAME", Str("f1")), Pair("METHOD", Str("Delete"))}, kOnlyDelete},
      {{Family("f2"), Pair("NAME", Str("f1")), Pair("METHOD", Int(1))},
       R"(alter: METHOD "1" is not supported (only "delete"))"},
  };
  for (const auto& [pieces, error] : cases) {
    Result<HBaseAlterPlan> plan = planAlter(pieces);
    ASSERT_FALSE(plan) << error;
    EXPECT_EQ(plan.error().Text(), error);
    // A non-null Find<UsageError> means the error carries a UsageError, which separates these
    // errors from the refusals later in this file.
    EXPECT_NE(plan.error().Find<UsageError>(), nullptr) << error;
  }
}

TEST(HBaseAlter, NothingToAlterIsAUsageError) {
  // An empty piece list and a hash with no entries both produce the same usage error.
  for (const std::vector<HBaseAlterPiece>& pieces :
       {std::vector<HBaseAlterPiece>{}, std::vector<HBaseAlterPiece>{Hash({})}}) {
    Result<HBaseAlterPlan> plan = planAlter(pieces);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().Text(), "alter: nothing to alter");
    EXPECT_NE(plan.error().Find<UsageError>(), nullptr);
  }
}

TEST(HBaseAlter, FamilyAttributesLeaveNameAndMethodOut) {
  HBaseAlterFamily spec{"f1", std::vector<HBaseAlterEntry>{
                                  {"NAME", Str("f1")}, {"VERSIONS", Int(3)}, {"METHOD", Str("x")}, {"TTL", Str("60")}}};
  // cfAttrsFromSpec drops the NAME and METHOD entries and keeps the rest in order as key/text
  // pairs, so Int(3) becomes "3".
  EXPECT_EQ(cfAttrsFromSpec(spec), (std::vector<HBaseSchemaPair>{{"VERSIONS", "3"}, {"TTL", "60"}}));
  // A family without attributes (nullopt) yields an empty list.
  EXPECT_TRUE(cfAttrsFromSpec(HBaseAlterFamily{"f1", std::nullopt}).empty());
}

TEST(HBaseAlter, ApplyToSchema) {
  struct Case {
    std::string name;
    std::vector<HBaseAlterPiece> pieces;
    // Edits a fresh fixture copy into the schema that applyAlterToSchema must return.
    std::function<void(HBaseTableSchema&)> change;  // from the fixture to the expected schema
  };
  const Case cases[] = {
      {"new bare family appended without attributes",
       {Family("f3")},
       [](HBaseTableSchema& s) {
         // A bare family that is absent from the schema is appended with empty attributes and
         // configuration.
         s.column_families.push_back({"f3", {}, {}});
       }},
      {"existing bare family leaves the schema unchanged", {Family("f2")}, [](HBaseTableSchema&) {}},
      {"changed attribute replaced, missing one appended, configuration kept",
       {Hash({{"NAME", Str("f1")}, {"VERSIONS", Int(5)}, {"IN_MEMORY", Str("true")}})},
       [](HBaseTableSchema& s) {
         // VERSIONS is replaced in its place, IN_MEMORY is appended after the existing attributes,
         // and NAME is not stored. f1's configuration cf.cfg stays as it was.
         s.column_families[0].attributes = {{"VERSIONS", "5"}, {"TTL", "FOREVER"}, {"IN_MEMORY", "true"}};
       }},
      {"new family gets exactly its attributes",
       {Hash({{"NAME", Str("f9")}, {"VERSIONS", Int(2)}})},
       [](HBaseTableSchema& s) {
         s.column_families.push_back({"f9", {{"VERSIONS", "2"}}, {}});
       }},
      {"hash delete",
       {Hash({{"NAME", Str("f1")}, {"METHOD", Str("delete")}})},
       [](HBaseTableSchema& s) { s.column_families.erase(s.column_families.begin()); }},
      {"pair delete", {Pair("delete", Str("f2"))}, [](HBaseTableSchema& s) { s.column_families.pop_back(); }},
      {"top-level NAME and METHOD delete",
       {Pair("NAME", Str("f1")), Pair("METHOD", Str("delete"))},
       [](HBaseTableSchema& s) { s.column_families.erase(s.column_families.begin()); }},
      {"table attribute set and added",
       {Pair("MAX_FILESIZE", Str("134217728")), Hash({{"DURABILITY", Str("ASYNC_WAL")}})},
       [](HBaseTableSchema& s) {
         // MAX_FILESIZE keeps its position with the new value, and DURABILITY is appended. The
         // table configuration is untouched.
         s.attributes = {{"OWNER", "alice"}, {"MAX_FILESIZE", "134217728"}, {"DURABILITY", "ASYNC_WAL"}};
       }},
      {"delete then add back under the same name",
       {Pair("delete", Str("f1")), Family("f1")},
       [](HBaseTableSchema& s) {
         // Deletions are applied before family additions. If additions came first, f1 would count
         // as existing and stay unchanged, then be deleted, leaving only f2.
         s.column_families.erase(s.column_families.begin());
         s.column_families.push_back({"f1", {}, {}});
       }},
  };
  const HBaseTableSchema fetched = Fixture();
  for (const Case& c : cases) {
    Result<HBaseAlterPlan> plan = planAlter(c.pieces);
    ASSERT_TRUE(plan) << c.name;
    // fetched is const, so every case starts from the same unchanged fixture.
    Result<HBaseTableSchema> got = applyAlterToSchema(fetched, *plan);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    HBaseTableSchema want = Fixture();
    c.change(want);
    EXPECT_EQ(*got, want) << c.name;
  }
  EXPECT_EQ(fetched, Fixture());  // the fetched schema is left as it was
}

TEST(HBaseAlter, RefusalsBeforeAnythingIsSent) {
  HBaseTableSchema one = Fixture();
  // This schema keeps only f1, so deleting it would leave the table with no family.
  one.column_families.pop_back();
  struct Case {
    std::string name;
    HBaseTableSchema schema;
    std::vector<HBaseAlterPiece> pieces;
    std::string error;
  };
  // These plans are valid, so the refusals come from applyAlterToSchema and, as the last check
  // shows, carry no UsageError.
  const Case cases[] = {
      {"missing family", Fixture(), {Pair("delete", Str("nosuch"))}, "alter: column family \"nosuch\" does not exist"},
      // Read by the Part's rule this would store NAME and delete a family
      // called "delete"; taken together it deletes f9, which is missing.
      {"top-level deletion of a missing family",
       Fixture(),
       {Pair("NAME", Str("f9")), Pair("METHOD", Str("delete"))},
       "alter: column family \"f9\" does not exist"},
      {"missing family named with odd bytes",
       Fixture(),
       {Pair("delete", Str("a\"b\x01"))},
       "alter: column family \"a\\\"b\\x01\" does not exist"},
      {"last family",
       one,
       {Pair("delete", Str("f1"))},
       "alter: cannot delete column family \"f1\": a table must have at least one column family"},
      {"last family even when another is added",
       one,
       {Family("f2"), Pair("delete", Str("f1"))},
       "alter: cannot delete column family \"f1\": a table must have at least one column family"},
      {"second deletion of the same family",
       Fixture(),
       {Pair("delete", Str("f1")), Pair("delete", Str("f1"))},
       "alter: column family \"f1\" does not exist"},
  };
  for (const Case& c : cases) {
    Result<HBaseAlterPlan> plan = planAlter(c.pieces);
    ASSERT_TRUE(plan) << c.name;
    Result<HBaseTableSchema> got = applyAlterToSchema(c.schema, *plan);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), c.error) << c.name;
    EXPECT_EQ(got.error().Find<UsageError>(), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace kestrom::cli
