// The catalog calls of the test Avatica server: catalogs, schemas, tables,
// table types and columns, answered from SQLite's schema.
//
// The main database is the schema "kestrom"; each schema added with
// AddSchema() is a SQLite database of its own, attached under its name to
// every connection. Filters behave as on a server from Avatica 1.18.0 on: a
// field whose has_* flag is not set is null (no filter); a flagged one is
// a LIKE pattern ("_" one character, "%" any run, "\" escapes), compared
// with letter case. A flagged catalog other than "kestrom" matches nothing.
#include <sqlite3.h>

#include <string_view>

#include "avatica/common.pb.h"
#include "avatica/requests.pb.h"
#include "avatica/responses.pb.h"
#include "peers/avatica/server_impl.h"

namespace kestrom::testing {
namespace {

namespace wire = ::kestrom::avatica::wire;

constexpr char kCatalog[] = "kestrom";
constexpr char kMainSchema[] = "kestrom";

// A LIKE pattern with "\" as its escape character.
bool Like(std::string_view pattern, std::string_view name) {
  // Matches recursively, one pattern character at a time, and compares with letter case, so "o%"
  // misses "Orders" while "_rders" matches it. An empty pattern matches only an empty name. "%"
  // tries every split, from an empty run up to the whole rest. "\" takes the next character
  // literally, so "a\_b" matches "a_b" but not "axb". A lone trailing "\" reaches the plain
  // comparison and matches a literal backslash.
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '%') {
    for (size_t i = 0; i <= name.size(); ++i) {
      if (Like(pattern.substr(1), name.substr(i))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] == '\\' && pattern.size() > 1) return pattern[1] == name[0] && Like(pattern.substr(2), name.substr(1));
  if (pattern[0] == '_' || pattern[0] == name[0]) return Like(pattern.substr(1), name.substr(1));
  return false;
}

// A filter as the server reads it: absent (null) unless flagged.
struct Filter {
  bool given = false;
  std::string pattern;
  // An unflagged filter matches every name. A flagged empty pattern matches only the empty name.
  bool Matches(std::string_view name) const { return !given || Like(pattern, name); }
};

// One shape for all five request kinds: fields a kind does not carry keep their defaults (no
// catalog, unflagged filters).
struct CatalogQuery {
  std::string connection_id;
  bool catalog_given = false;
  std::string catalog;
  Filter schema, table, column;
};

// Dispatches on the request name. Any name other than the four tested here is parsed as a
// ColumnsRequest.
CatalogQuery ReadQuery(const std::string& name, const std::string& wrapped) {
  CatalogQuery q;
  if (name == "CatalogsRequest") {
    wire::CatalogsRequest r;
    r.ParseFromString(wrapped);
    q.connection_id = r.connection_id();
  } else if (name == "TableTypesRequest") {
    wire::TableTypesRequest r;
    r.ParseFromString(wrapped);
    q.connection_id = r.connection_id();
  } else if (name == "SchemasRequest") {
    wire::SchemasRequest r;
    r.ParseFromString(wrapped);
    // Aggregate order is connection id, catalog flag, catalog, then the schema, table and column
    // filters.
    q = {r.connection_id(), r.has_catalog(), r.catalog(), {r.has_schema_pattern(), r.schema_pattern()}, {}, {}};
  } else if (name == "TablesRequest") {
    wire::TablesRequest r;
    r.ParseFromString(wrapped);
    q = {r.connection_id(), r.has_catalog(), r.catalog(), {r.has_schema_pattern(), r.schema_pattern()},
         {r.has_table_name_pattern(), r.table_name_pattern()}, {}};
  } else {
    wire::ColumnsRequest r;
    r.ParseFromString(wrapped);
    q = {r.connection_id(), r.has_catalog(), r.catalog(), {r.has_schema_pattern(), r.schema_pattern()},
         {r.has_table_name_pattern(), r.table_name_pattern()},
         {r.has_column_name_pattern(), r.column_name_pattern()}};
  }
  return q;
}

void TextColumn(wire::Signature* sig, const std::string& name) {
  wire::ColumnMetaData* c = sig->add_columns();
  // The ordinal is zero-based: after add_columns the new column is the last, so the first one gets
  // 0.
  c->set_ordinal(static_cast<uint32_t>(sig->columns_size() - 1));
  c->set_column_name(name);
  c->set_label(name);
  c->set_nullable(1);
  c->mutable_type()->set_id(12);
  c->mutable_type()->set_name("VARCHAR");
  c->mutable_type()->set_rep(wire::Rep::STRING);
}

// Reuses TextColumn for name, label, ordinal and nullability, then replaces only the type of the
// column just added.
void LongColumn(wire::Signature* sig, const std::string& name) {
  TextColumn(sig, name);
  wire::AvaticaType* t = sig->mutable_columns(sig->columns_size() - 1)->mutable_type();
  t->set_id(-5);
  t->set_name("BIGINT");
  t->set_rep(wire::Rep::LONG);
}

void AddText(wire::Row* row, const std::string& text) {
  wire::TypedValue* v = row->add_value()->mutable_scalar_value();
  v->set_type(wire::Rep::STRING);
  v->set_string_value(text);
}

void AddLong(wire::Row* row, int64_t n) {
  wire::TypedValue* v = row->add_value()->mutable_scalar_value();
  v->set_type(wire::Rep::LONG);
  v->set_number_value(n);
}

std::string Column(sqlite3_stmt* s, int i) {
  const unsigned char* text = sqlite3_column_text(s, i);
  // A NULL cell becomes an empty string, so every row has one entry per result column.
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The rows of one statement with text parameters.
std::vector<std::vector<std::string>> Select(sqlite3* db, const std::string& sql,
                                             const std::vector<std::string>& params) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* s = nullptr;
  // A statement that fails to prepare yields no rows, the same as an empty result. Parameters bind
  // as ?1, ?2 … in order, copied by SQLite. Stepping stops at the first result that is not a row.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return rows;
  for (size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(s, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) row.push_back(Column(s, i));
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return rows;
}

// Quotes an identifier for SQL, doubling inner quotes: a"b becomes "a""b".
std::string DoubleQuoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

std::string AvaticaServer::Impl::SchemaFile(const std::string& schema) const {
  // For example, sqlite_path "/tmp/db" and schema "sales" give "/tmp/db.schema-sales".
  return sqlite_path + ".schema-" + schema;
}

// The file path is bound as a parameter. The schema name cannot be bound, so it is quoted into the
// text. A failed prepare or step is ignored and leaves that schema unattached on this connection.
void AvaticaServer::Impl::AttachSchemas(sqlite3* db) const {
  for (const std::string& schema : schemas) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = "ATTACH DATABASE ?1 AS " + DoubleQuoted(schema);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      const std::string file = SchemaFile(schema);
      sqlite3_bind_text(s, 1, file.c_str(), -1, SQLITE_TRANSIENT);
      (void)sqlite3_step(s);
    }
    sqlite3_finalize(s);
  }
}

// An unknown connection id yields an ErrorResponse envelope and sets `error`. On success `error`
// is left as the caller set it.
std::string AvaticaServer::Impl::Catalog(const std::string& name, const std::string& wrapped, bool& error) {
  const CatalogQuery q = ReadQuery(name, wrapped);
  auto found = connections.find(q.connection_id);
  if (found == connections.end()) {
    wire::ErrorResponse err;
    err.set_error_message("Connection not found: " + q.connection_id);
    err.add_exceptions("org.apache.calcite.avatica.NoSuchConnectionException: " + q.connection_id);
    err.set_severity(wire::ERROR_SEVERITY);
    error = true;
    return Envelope("ErrorResponse", err);
  }
  sqlite3* db = found->second;
  // Only schema, table and column listings honour this. The catalog and table-type listings always
  // return their single row.
  const bool catalog_ok = !q.catalog_given || q.catalog == kCatalog;

  // The main schema comes first, then the added ones in AddSchema order. sqliteSchema turns
  // "kestrom" into SQLite's own name "main" for queries.
  std::vector<std::string> all_schemas = {kMainSchema};
  all_schemas.insert(all_schemas.end(), schemas.begin(), schemas.end());
  auto sqliteSchema = [](const std::string& s) { return s == kMainSchema ? std::string("main") : s; };

  wire::ResultSetResponse rs;
  wire::Signature* sig = rs.mutable_signature();
  wire::Frame* frame = rs.mutable_first_frame();
  if (name == "CatalogsRequest") {
    TextColumn(sig, "TABLE_CAT");
    AddText(frame->add_rows(), kCatalog);
  } else if (name == "TableTypesRequest") {
    TextColumn(sig, "TABLE_TYPE");
    AddText(frame->add_rows(), "TABLE");
  } else if (name == "SchemasRequest") {
    TextColumn(sig, "TABLE_SCHEM");
    TextColumn(sig, "TABLE_CATALOG");
    for (const std::string& schema : all_schemas) {
      if (!catalog_ok || !q.schema.Matches(schema)) continue;
      wire::Row* row = frame->add_rows();
      AddText(row, schema);
      AddText(row, kCatalog);
    }
  } else {
    // Tables and columns share the schema and table walk; `columns` picks the signature and what
    // each table adds.
    const bool columns = name == "ColumnsRequest";
    for (const char* c : {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME"}) TextColumn(sig, c);
    if (columns) {
      TextColumn(sig, "COLUMN_NAME");
      TextColumn(sig, "TYPE_NAME");
      LongColumn(sig, "ORDINAL_POSITION");
    } else {
      TextColumn(sig, "TABLE_TYPE");
    }
    for (const std::string& schema : all_schemas) {
      if (!catalog_ok || !q.schema.Matches(schema)) continue;
      const std::string in = sqliteSchema(schema);
      // Only entries of type 'table' are listed, sorted by name within each schema.
      const std::string list =
          "select name from " + DoubleQuoted(in) + ".sqlite_master where type = 'table' order by name";
      for (const auto& t : Select(db, list, {})) {
        if (!q.table.Matches(t[0])) continue;
        if (!columns) {
          wire::Row* row = frame->add_rows();
          for (const std::string& v : {std::string(kCatalog), schema, t[0], std::string("TABLE")}) AddText(row, v);
          continue;
        }
        // cid is zero-based, so ORDINAL_POSITION is cid + 1: the second column, cid 1, reports 2.
        const std::string info = "select name, type, cid from pragma_table_info(?1, ?2) order by cid";
        for (const auto& c : Select(db, info, {t[0], in})) {
          if (!q.column.Matches(c[0])) continue;
          wire::Row* row = frame->add_rows();
          for (const std::string& v : {std::string(kCatalog), schema, t[0], c[0], DeclaredTypeName(c[1])}) {
            AddText(row, v);
          }
          AddLong(row, std::stoll(c[2]) + 1);
        }
      }
    }
  }
  // Everything goes in one frame at offset 0 marked done, so no further fetch is needed for more
  // rows.
  frame->set_offset(0);
  frame->set_done(true);
  // The result lives in a statement of its own, closed with the connection.
  const uint32_t id = next_statement++;
  ServerStatement& st = statements[id];
  st.connection_id = q.connection_id;
  // `sent` records how many rows the first frame delivered for this statement.
  st.sent = static_cast<uint64_t>(frame->rows_size());
  rs.set_connection_id(q.connection_id);
  rs.set_statement_id(id);
  rs.set_own_statement(true);
  // All bits set, the unsigned form of -1, alongside the rows of a result set.
  rs.set_update_count(~uint64_t{0});
  return Envelope("ResultSetResponse", rs);
}

void AvaticaServer::AddSchema(const std::string& name) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A name added twice is listed twice by SchemasRequest.
  impl_->schemas.push_back(name);
  // Opening the file creates it, so that every later connection attaches it.
  sqlite3* db = nullptr;
  sqlite3_open(impl_->SchemaFile(name).c_str(), &db);
  sqlite3_close(db);
}

}  // namespace kestrom::testing
