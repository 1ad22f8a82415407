// The protocol side of the test Avatica server: each request message and
// its answer, with SQLite behind the statements.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avatica/common.pb.h"
#include "avatica/requests.pb.h"
#include "avatica/responses.pb.h"
#include "peers/avatica/server_impl.h"

namespace kestrom::testing {
namespace {

namespace wire = ::kestrom::avatica::wire;
using wire::Rep;

// The set of column kinds this file maps SQLite values onto; each kind picks a type name, a
// numeric type id and a wire representation through Info, and anything unknown falls back to
// kText.
enum Kind { kLong, kInt, kSmallint, kDouble, kFloat, kDecimal, kBool, kBytes, kDate, kTime, kTimestamp, kText };

// One row of the kind table: the type name and numeric id written into column metadata, and the
// Rep that tags every value sent for that column.
struct KindInfo {
  const char* name;
  int32_t jdbc;
  Rep rep;
};

// Any kind outside the listed cases, including kText itself, comes back as VARCHAR with a STRING
// representation.
KindInfo Info(int kind) {
  switch (kind) {
    case kLong: return {"BIGINT", -5, Rep::LONG};
    case kInt: return {"INTEGER", 4, Rep::INTEGER};
    case kSmallint: return {"SMALLINT", 5, Rep::SHORT};
    case kDouble: return {"DOUBLE", 8, Rep::DOUBLE};
    case kFloat: return {"FLOAT", 6, Rep::FLOAT};
    case kDecimal: return {"DECIMAL", 3, Rep::BIG_DECIMAL};
    case kBool: return {"BOOLEAN", 16, Rep::BOOLEAN};
    case kBytes: return {"VARBINARY", -3, Rep::BYTE_STRING};
    case kDate: return {"DATE", 91, Rep::JAVA_SQL_DATE};
    case kTime: return {"TIME", 92, Rep::JAVA_SQL_TIME};
    case kTimestamp: return {"TIMESTAMP", 93, Rep::JAVA_SQL_TIMESTAMP};
    default: return {"VARCHAR", 12, Rep::STRING};
  }
}

// Upper-cases through unsigned char so that bytes above 127 do not reach std::toupper as negative
// values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces, tabs, line breaks and semicolons from both ends, so "  show tables ; " becomes
// "show tables"; an input made only of those characters gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n;");
  size_t e = s.find_last_not_of(" \t\r\n;");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Picks a kind from the declared column type when SQLite has one, matched case-insensitively by
// prefix, so "DECIMAL(10,2)" gives kDecimal; with no declaration it falls back to the storage
// class of the current value.
int KindOf(const char* decl, int storage) {
  if (decl != nullptr) {
    const std::string d = Upper(decl);
    // Order matters here: the exact name "INTEGER" must become kLong before the "INT" prefix test,
    // which would otherwise take it as kInt, while "INT" or "INTEGER NOT NULL" still end up as
    // kInt.
    if (d.rfind("BIGINT", 0) == 0 || d == "INTEGER") return kLong;
    if (d.rfind("INT", 0) == 0) return kInt;
    if (d.rfind("SMALLINT", 0) == 0) return kSmallint;
    if (d.rfind("DOUBLE", 0) == 0 || d.rfind("REAL", 0) == 0) return kDouble;
    if (d.rfind("FLOAT", 0) == 0) return kFloat;
    if (d.rfind("DECIMAL", 0) == 0 || d.rfind("NUMERIC", 0) == 0) return kDecimal;
    if (d.rfind("BOOL", 0) == 0) return kBool;
    if (d.rfind("BLOB", 0) == 0 || d.rfind("VARBINARY", 0) == 0) return kBytes;
    if (d == "DATE") return kDate;
    if (d == "TIME") return kTime;
    if (d.rfind("TIMESTAMP", 0) == 0 || d == "DATETIME") return kTimestamp;
    return kText;
  }
  // Reached only for columns without a declared type, such as expressions; a value with no listed
  // storage class, including NULL or text, is treated as kText.
  switch (storage) {
    case SQLITE_INTEGER: return kLong;
    case SQLITE_FLOAT: return kDouble;
    case SQLITE_BLOB: return kBytes;
    default: return kText;
  }
}

// Counts days from 1970-01-01 to a proleptic Gregorian date by shifting the year so it starts in
// March, which puts the leap day last. Example: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306,
// doe=135080, and 4*146097+135080-719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year: March is month index 0 and January and February become 10 and
  // 11, so 1 January gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads "YYYY-MM-DD"; fields that fail to parse keep their 1970-01-01 defaults, so an unreadable
// string gives day 0 and "2020" alone gives 2020-01-01.
int64_t DateDays(const std::string& s) {
  int y = 1970, m = 1, d = 1;
  std::sscanf(s.c_str(), "%d-%d-%d", &y, &m, &d);
  return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Milliseconds since midnight from "HH:MM:SS[.fff]". For example "12:34:56.789" gives
// (12*3600+34*60)*1000 + 56789 = 45296789. Adding 0.5 before truncating rounds the fractional
// seconds to the nearest millisecond, so 56.789 never drops to 56788.
int64_t TimeMillis(const std::string& s) {
  int h = 0, mi = 0;
  double sec = 0;
  std::sscanf(s.c_str(), "%d:%d:%lf", &h, &mi, &sec);
  return (h * 3600 + mi * 60) * 1000LL + static_cast<int64_t>(sec * 1000 + 0.5);
}

// Turns column i of the current SQLite row into a typed value; the Rep always comes from the
// column's kind, so every value in one column carries the same type tag.
wire::TypedValue Cell(sqlite3_stmt* st, int i, int kind) {
  wire::TypedValue v;
  const KindInfo info = Info(kind);
  v.set_type(info.rep);
  // The NULL check comes first so that no conversion is attempted on a missing value.
  if (sqlite3_column_type(st, i) == SQLITE_NULL) {
    v.set_null(true);  // a flagged NULL in the column's own type
    return v;
  }
  // The text form is read once for every kind because the date, time and timestamp cases parse it;
  // a null pointer becomes an empty string.
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  const std::string s = text != nullptr ? text : "";
  switch (kind) {
    case kLong:
    case kInt:
    case kSmallint:
      v.set_number_value(sqlite3_column_int64(st, i));
      break;
    case kDouble:
    case kFloat:
      v.set_double_value(sqlite3_column_double(st, i));
      break;
    case kBool:
      v.set_bool_value(sqlite3_column_int64(st, i) != 0);
      break;
    case kBytes:
      v.set_bytes_value(std::string(static_cast<const char*>(sqlite3_column_blob(st, i)),
                                    static_cast<size_t>(sqlite3_column_bytes(st, i))));
      break;
    case kDate:
      v.set_number_value(DateDays(s));
      break;
    case kTime:
      v.set_number_value(TimeMillis(s));
      break;
    case kTimestamp:
      // Timestamps are "YYYY-MM-DD HH:MM:SS[.fff]": whole days become milliseconds, and the time
      // part after the 11-character date-and-space prefix is added. A value of 11 characters or
      // fewer counts as midnight.
      v.set_number_value(DateDays(s) * 86'400'000 + (s.size() > 11 ? TimeMillis(s.substr(11)) : 0));
      break;
    default:
      v.set_string_value(s);
      break;
  }
  return v;
}

// Appends one column to the signature, using its position as the ordinal: the first column gets 0.
// It also marks the column nullable and fills the type from the kind's table row.
void AddColumn(wire::Signature* sig, const std::string& name, int kind, const char* decl = nullptr) {
  wire::ColumnMetaData* c = sig->add_columns();
  c->set_ordinal(static_cast<uint32_t>(sig->columns_size() - 1));
  c->set_column_name(name);
  c->set_label(name);
  c->set_nullable(1);
  const KindInfo info = Info(kind);
  c->mutable_type()->set_id(static_cast<uint32_t>(info.jdbc));
  c->mutable_type()->set_name(info.name);
  c->mutable_type()->set_rep(info.rep);
  // Precision and scale come from a parenthesised suffix of the declared type: "DECIMAL(10,2)"
  // gives 10 and 2, "VARCHAR(20)" gives 20 and scale 0, and a type with no parenthesis leaves both
  // unset.
  if (decl != nullptr) {
    unsigned p = 0, s = 0;
    const char* paren = std::strchr(decl, '(');
    if (paren != nullptr && std::sscanf(paren, "(%u,%u)", &p, &s) >= 1) {
      c->set_precision(p);
      c->set_scale(s);
    }
  }
}

// Shorthand for a STRING-typed value, used for the scripted result rows and the property values.
wire::TypedValue Str(const std::string& s) {
  wire::TypedValue v;
  v.set_type(Rep::STRING);
  v.set_string_value(s);
  return v;
}

}  // namespace

// Wraps a serialized response in the outer wire message, whose name is the fixed Responses$ prefix
// followed by the given simple name. Callers must pass the name that matches m's type, because the
// client uses that name to decide how to parse the inner bytes.
std::string Envelope(const std::string& name, const google::protobuf::MessageLite& m) {
  wire::WireMessage out;
  out.set_name("org.apache.calcite.avatica.proto.Responses$" + name);
  out.set_wrapped_message(m.SerializeAsString());
  return out.SerializeAsString();
}

// Maps declared type text to the SQL type name this server reports; the storage argument is never
// consulted because c_str() is never null, so an empty declaration gives VARCHAR.
std::string DeclaredTypeName(const std::string& decl) { return Info(KindOf(decl.c_str(), 0)).name; }

// Same mapping, but also takes a null declaration, which falls back to the text storage class and
// so to VARCHAR.
std::string TypeNameOfDeclared(const char* decl) { return Info(KindOf(decl, SQLITE_TEXT)).name; }

namespace {

// Per-request helper that borrows the server state and the caller's error flag; every error answer
// built through it sets that flag.
struct Ctx {
  AvaticaServer::Impl& impl;
  bool& error;

  // Builds an ErrorResponse envelope. With no exception text it makes up a one-frame SQLException
  // trace from the message. The server address uses the loopback host and this server's port. It
  // returns the envelope already serialized, ready to send as the answer.
  std::string Error(const std::string& message, const std::string& exception = "", uint32_t code = 0,
                    const std::string& state = "HY000") {
    wire::ErrorResponse err;
    err.set_error_message(message);
    err.set_error_code(code);
    err.set_sql_state(state);
    err.set_severity(wire::ERROR_SEVERITY);
    err.add_exceptions(exception.empty() ? "java.sql.SQLException: " + message + "\n\tat kestrom.Engine.run(Engine.java:1)"
                                         : exception);
    err.mutable_metadata()->set_server_address("127.0.0.1:" + std::to_string(impl.port));
    error = true;
    return Envelope("ErrorResponse", err);
  }
  // Answer for any request whose connection id is not in the connection map, with its own
  // exception class in the trace.
  std::string NoConnection(const std::string& id) {
    return Error("Connection not found: " + id,
                 "org.apache.calcite.avatica.NoSuchConnectionException: " + id + "\n\tat kestrom.Meta.get(Meta.java:1)");
  }
  // Returns null for an id with no open connection; callers test for that before touching SQLite.
  sqlite3* Db(const std::string& id) {
    auto it = impl.connections.find(id);
    return it == impl.connections.end() ? nullptr : it->second;
  }

  // Reads up to `max` rows of a statement into `frame`.
  void FillFrame(ServerStatement& st, int max, wire::Frame* frame) {
    // A frame size of zero or below, as the batch path passes, means the server's configured
    // default.
    if (max <= 0) max = impl.options.default_frame_size;
    // The offset is the count of rows already sent for this statement, which FetchRequest checks
    // against the client's offset.
    frame->set_offset(st.sent);
    int n = 0;
    if (st.stmt != nullptr) {
      // has_row means SQLite has already stepped onto a row that is not yet sent. Each pass copies
      // that row and then steps, so the frame knows whether more rows follow without an extra
      // read.
      while (n < max && st.has_row) {
        wire::Row* row = frame->add_rows();
        for (size_t i = 0; i < st.kinds.size(); ++i) {
          *row->add_value()->mutable_scalar_value() = Cell(st.stmt, static_cast<int>(i), st.kinds[i]);
        }
        ++n;
        st.has_row = sqlite3_step(st.stmt) == SQLITE_ROW;
      }
      frame->set_done(!st.has_row);
    } else {
      while (n < max && st.scripted_next < st.scripted_rows.size()) {
        frame->add_rows()->ParseFromString(st.scripted_rows[st.scripted_next++]);
        ++n;
      }
      frame->set_done(st.scripted_next >= st.scripted_rows.size());
    }
    // Advancing sent by the rows placed here keeps the next frame's offset contiguous with this
    // one.
    st.sent += static_cast<uint64_t>(n);
  }

  // Stores canned rows on the statement as serialized Row messages, so FillFrame can replay them
  // in frames exactly as it does SQLite rows.
  void Scripted(ServerStatement& st, wire::ResultSetResponse* rs, const std::vector<std::vector<wire::TypedValue>>& rows) {
    for (const auto& r : rows) {
      wire::Row row;
      for (const auto& v : r) *row.add_value()->mutable_scalar_value() = v;
      st.scripted_rows.push_back(row.SerializeAsString());
    }
    // An update count with all bits set is what this file writes for any result that carries rows
    // rather than a change count.
    rs->set_update_count(~uint64_t{0});
  }

  // Scripted answers for what the engines know and SQLite does not; false
  // when `sql` is none of them.
  bool Script(const std::string& sql, ServerStatement& st, wire::ResultSetResponse* rs) {
    // Matching is on the trimmed, upper-cased text, so "select @@version;" hits the first case.
    // The original text is still used where case matters, such as table names.
    const std::string u = Upper(Trim(sql));
    // mutable_signature marks the signature as present; the no-match path below clears it again.
    wire::Signature* sig = rs->mutable_signature();
    if (u == "SELECT @@VERSION") {
      AddColumn(sig, "@@version", kText);
      AddColumn(sig, "version_comment", kText);
      AddColumn(sig, "build", kText);
      Scripted(st, rs, {{Str("2.9.6-test"), Str("Kestrom test server"), Str("sqlite")}});
      return true;
    }
    if (u == "SHOW DATABASES") {
      AddColumn(sig, "Database", kText);
      Scripted(st, rs, {{Str("information_schema")}, {Str("kestrom")}});
      return true;
    }
    if (u == "SHOW WARNINGS") {
      AddColumn(sig, "Level", kText);
      AddColumn(sig, "Code", kLong);
      AddColumn(sig, "Message", kText);
      Scripted(st, rs, {});
      return true;
    }
    if (u == "SHOW TABLES" || u.rfind("DESCRIBE TABLE `", 0) == 0) {
      const bool show = u == "SHOW TABLES";
      std::string table;
      if (!show) {
        const std::string t = Trim(sql);
        // The prefix "DESCRIBE TABLE `" is 16 characters and the closing backtick is dropped. For
        // "describe table `a``b`" this takes "a``b", and the loop below collapses each doubled
        // backtick, giving "a`b".
        table = t.substr(16, t.size() > 17 ? t.size() - 17 : 0);
        for (size_t q = table.find("``"); q != std::string::npos; q = table.find("``", q + 1)) table.erase(q, 1);
      }
      std::string q = show ? "select name from sqlite_master where type='table' order by name"
                           : "select name, type from pragma_table_info(?1)";
      sqlite3* db = Db(st.connection_id);
      sqlite3_stmt* s = nullptr;
      std::vector<std::vector<wire::TypedValue>> rows;
      if (sqlite3_prepare_v2(db, q.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        if (!show) sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
          std::vector<wire::TypedValue> r;
          r.push_back(Str(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
          if (!show) {
            // The column's declared type text is mapped through the same kind table, so a
            // described column reports the type name a query on it would report.
            r.push_back(Str(Info(KindOf(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), 0)).name));
          }
          rows.push_back(std::move(r));
        }
      }
      // Reached whether or not the prepare succeeded; finalizing a null statement does nothing in
      // SQLite. A failed prepare still answers with the signature and no rows.
      sqlite3_finalize(s);
      if (show) {
        AddColumn(sig, "Tables_in_kestrom", kText);
      } else {
        AddColumn(sig, "Field", kText);
        AddColumn(sig, "Type", kText);
      }
      Scripted(st, rs, rows);
      return true;
    }
    // USE statements are accepted as a no-op: no signature and zero changes, so Run sends no
    // frame.
    if (u.rfind("USE ", 0) == 0) {
      rs->clear_signature();
      rs->set_update_count(0);
      return true;
    }
    // Each column's type is overwritten after AddColumn so the metadata claims OBJECT or another
    // name while the values below carry their own Reps. This exercises clients that must trust the
    // value's type over the column's.
    if (u == "SELECT * FROM ODD_VALUES") {
      // Values whose own type differs from what the column says.
      AddColumn(sig, "obj", kText);
      sig->mutable_columns(0)->mutable_type()->set_name("OTHER");
      sig->mutable_columns(0)->mutable_type()->set_rep(Rep::OBJECT);
      AddColumn(sig, "big", kDecimal);
      sig->mutable_columns(1)->mutable_type()->set_name("BIGINT");
      sig->mutable_columns(1)->mutable_type()->set_rep(Rep::OBJECT);
      AddColumn(sig, "udate", kTimestamp);
      sig->mutable_columns(2)->mutable_type()->set_rep(Rep::OBJECT);
      AddColumn(sig, "flagged", kText);
      wire::TypedValue obj = Str("in an object column");
      wire::TypedValue big;
      big.set_type(Rep::BIG_INTEGER);
      big.set_bytes_value(std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9));  // 2^64
      wire::TypedValue small_big;
      small_big.set_type(Rep::BIG_INTEGER);
      small_big.set_bytes_value("\xff\x85");  // -123
      wire::TypedValue udate;
      udate.set_type(Rep::JAVA_UTIL_DATE);
      udate.set_number_value(1577934245678);
      wire::TypedValue flagged = Str("must not show");
      flagged.set_null(true);
      wire::TypedValue implicit;
      implicit.set_type(Rep::LONG);
      implicit.set_number_value(9);
      implicit.set_implicitly_null(true);
      wire::TypedValue num;
      num.set_type(Rep::LONG);
      num.set_number_value(42);
      Scripted(st, rs, {{obj, big, udate, flagged}, {num, small_big, udate, implicit}});
      return true;
    }
    // These rows bypass Scripted and are pushed raw, so the rows can have fewer values than
    // columns.
    if (u == "SELECT * FROM SHORT_ROWS") {
      // Rows with fewer values than columns, and a value with nothing in it.
      AddColumn(sig, "a", kLong);
      AddColumn(sig, "b", kText);
      wire::Row one;
      *one.add_value()->mutable_scalar_value() = Str("x");
      st.scripted_rows.push_back(one.SerializeAsString());
      wire::Row empty_cell;
      empty_cell.add_value();
      empty_cell.add_value();
      st.scripted_rows.push_back(empty_cell.SerializeAsString());
      // A Row with no values at all, the third and last row of this result.
      st.scripted_rows.push_back(wire::Row().SerializeAsString());
      rs->set_update_count(~uint64_t{0});
      return true;
    }
    // Without clearing, the empty signature created above would remain in the response when SQLite
    // then runs a statement that returns no columns.
    rs->clear_signature();
    return false;
  }

  // Runs `sql` (or a prepared statement with `params`) into `rs`; an error
  // text on failure.
  std::string Run(ServerStatement& st, const std::string& sql, int frame_max, wire::ResultSetResponse* rs,
                  const google::protobuf::RepeatedPtrField<wire::TypedValue>* params = nullptr) {
    rs->set_connection_id(st.connection_id);
    // Scripted answers apply only to direct SQL; a prepared execution with parameters always goes
    // to SQLite. A USE answer clears the signature and so sends no frame.
    if (params == nullptr && Script(sql, st, rs)) {
      if (rs->has_signature()) FillFrame(st, frame_max, rs->mutable_first_frame());
      return "";
    }
    // The previous query's statement is finalized and the row count reset before preparing, since
    // one server statement holds at most one open SQLite cursor.
    if (st.stmt != nullptr) {
      sqlite3_finalize(st.stmt);
      st.stmt = nullptr;
    }
    st.sent = 0;
    sqlite3* db = Db(st.connection_id);
    // A prepare failure returns SQLite's message text, which the callers wrap into an error
    // response.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
    // Parameters bind by position starting at 1. A null flag or NULL_ type binds NULL. STRING and
    // BIG_DECIMAL bind as text. Every type not named here, such as LONG, INTEGER or the date reps,
    // binds its number_value as a 64-bit integer.
    if (params != nullptr) {
      for (int i = 0; i < params->size(); ++i) {
        const wire::TypedValue& v = (*params)[i];
        const int idx = i + 1;
        if (v.null() || v.type() == Rep::NULL_) {
          sqlite3_bind_null(st.stmt, idx);
        } else if (v.type() == Rep::STRING || v.type() == Rep::BIG_DECIMAL) {
          sqlite3_bind_text(st.stmt, idx, v.string_value().c_str(), -1, SQLITE_TRANSIENT);
        } else if (v.type() == Rep::DOUBLE) {
          sqlite3_bind_double(st.stmt, idx, v.double_value());
        } else if (v.type() == Rep::BOOLEAN) {
          sqlite3_bind_int(st.stmt, idx, v.bool_value() ? 1 : 0);
        } else if (v.type() == Rep::BYTE_STRING) {
          sqlite3_bind_blob(st.stmt, idx, v.bytes_value().data(), static_cast<int>(v.bytes_value().size()),
                            SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int64(st.stmt, idx, v.number_value());
        }
      }
    }
    // The first step executes the statement. For a query it also tells whether a first row exists,
    // and that row is kept waiting for FillFrame.
    const int rc = sqlite3_step(st.stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      std::string msg = sqlite3_errmsg(db);
      sqlite3_finalize(st.stmt);
      st.stmt = nullptr;
      return msg;
    }
    const int cols = sqlite3_column_count(st.stmt);
    // A statement without result columns is a write: it reports the rows changed and releases the
    // cursor at once.
    if (cols == 0) {
      rs->set_update_count(static_cast<uint64_t>(sqlite3_changes(db)));
      sqlite3_finalize(st.stmt);
      st.stmt = nullptr;
      return "";
    }
    st.has_row = rc == SQLITE_ROW;
    st.kinds.clear();
    wire::Signature* sig = rs->mutable_signature();
    sig->set_sql(sql);
    for (int i = 0; i < cols; ++i) {
      const char* decl = sqlite3_column_decltype(st.stmt, i);
      // A column without a declared type, such as "select 1+1", takes its kind from the first
      // row's storage class, here INTEGER and so BIGINT. With no rows it is taken as text.
      const int kind = KindOf(decl, st.has_row ? sqlite3_column_type(st.stmt, i) : SQLITE_TEXT);
      st.kinds.push_back(kind);
      AddColumn(sig, sqlite3_column_name(st.stmt, i), kind, decl);
    }
    rs->set_update_count(~uint64_t{0});
    // The cursor stays open on the statement after the first frame so that later FetchRequests can
    // continue from it.
    FillFrame(st, frame_max, rs->mutable_first_frame());
    return "";
  }
};

}  // namespace

// Routes one decoded request by its message name to a handler. Each handler parses the wrapped
// bytes and returns a serialized envelope. The error flag is set whenever the answer is an error.
std::string AvaticaServer::Impl::Dispatch(const std::string& name, const std::string& wrapped, bool& error) {
  Ctx c{*this, error};
  const std::string address = "127.0.0.1:" + std::to_string(port);
  if (name == "OpenConnectionRequest") {
    wire::OpenConnectionRequest req;
    req.ParseFromString(wrapped);
    sqlite3* db = nullptr;
    if (sqlite3_open(sqlite_path.c_str(), &db) != SQLITE_OK) return c.Error("cannot open the database");
    // A busy timeout of 5000 ms lets this connection wait for locks held by the server's other
    // connections instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    AttachSchemas(db);
    // Connections are keyed by the client-chosen id; reopening an id replaces the map entry.
    connections[req.connection_id()] = db;
    // The connection properties are kept sorted so they can be compared in a fixed order.
    last_info.assign(req.info().begin(), req.info().end());
    std::sort(last_info.begin(), last_info.end());
    wire::OpenConnectionResponse resp;
    resp.mutable_metadata()->set_server_address(address);
    return Envelope("OpenConnectionResponse", resp);
  }
  if (name == "CloseConnectionRequest") {
    wire::CloseConnectionRequest req;
    req.ParseFromString(wrapped);
    sqlite3* db = c.Db(req.connection_id());
    if (db == nullptr) return c.NoConnection(req.connection_id());
    // Statements of this connection are finalized and dropped first, because sqlite3_close will
    // not close a database that still has unfinalized statements.
    for (auto it = statements.begin(); it != statements.end();) {
      if (it->second.connection_id == req.connection_id()) {
        if (it->second.stmt != nullptr) sqlite3_finalize(it->second.stmt);
        it = statements.erase(it);
      } else {
        ++it;
      }
    }
    sqlite3_close(db);
    connections.erase(req.connection_id());
    return Envelope("CloseConnectionResponse", wire::CloseConnectionResponse());
  }
  if (name == "DatabasePropertyRequest") {
    wire::DatabasePropertyRequest req;
    req.ParseFromString(wrapped);
    if (c.Db(req.connection_id()) == nullptr) return c.NoConnection(req.connection_id());
    wire::DatabasePropertyResponse resp;
    // The driver name property appears only when one is configured; the version property is always
    // sent.
    if (!options.driver_name.empty()) {
      wire::DatabasePropertyElement* e = resp.add_props();
      e->mutable_key()->set_name("GET_DRIVER_NAME");
      *e->mutable_value() = Str(options.driver_name);
    }
    wire::DatabasePropertyElement* v = resp.add_props();
    v->mutable_key()->set_name("GET_DRIVER_VERSION");
    *v->mutable_value() = Str("1.0");
    return Envelope("DatabasePropertyResponse", resp);
  }
  if (name == "CreateStatementRequest") {
    wire::CreateStatementRequest req;
    req.ParseFromString(wrapped);
    if (c.Db(req.connection_id()) == nullptr) return c.NoConnection(req.connection_id());
    // Statement ids come from one counter shared by every connection, so they never repeat within
    // a server's run.
    const uint32_t id = next_statement++;
    statements[id].connection_id = req.connection_id();
    wire::CreateStatementResponse resp;
    resp.set_connection_id(req.connection_id());
    resp.set_statement_id(id);
    return Envelope("CreateStatementResponse", resp);
  }
  if (name == "CloseStatementRequest") {
    wire::CloseStatementRequest req;
    req.ParseFromString(wrapped);
    if (c.Db(req.connection_id()) == nullptr) return c.NoConnection(req.connection_id());
    auto it = statements.find(req.statement_id());
    // Closing an unknown statement id still answers with success.
    if (it != statements.end()) {
      if (it->second.stmt != nullptr) sqlite3_finalize(it->second.stmt);
      statements.erase(it);
    }
    return Envelope("CloseStatementResponse", wire::CloseStatementResponse());
  }
  if (name == "PrepareAndExecuteRequest") {
    wire::PrepareAndExecuteRequest req;
    req.ParseFromString(wrapped);
    if (c.Db(req.connection_id()) == nullptr) return c.NoConnection(req.connection_id());
    auto it = statements.find(req.statement_id());
    if (it == statements.end()) return c.Error("statement not found");
    // A non-empty result from TakeStatementFault is sent as the whole answer, flagged as an error,
    // and the SQL is not run.
    if (std::string fault = TakeStatementFault(req.sql()); !fault.empty()) {
      error = true;
      return fault;
    }
    wire::ExecuteResponse resp;
    wire::ResultSetResponse* rs = resp.add_results();
    rs->set_statement_id(req.statement_id());
    const std::string failure = c.Run(it->second, req.sql(), req.first_frame_max_size(), rs);
    // SQLite failures are reported with code 1064 and SQL state 42000.
    if (!failure.empty()) return c.Error(failure, "", 1064, "42000");
    return Envelope("ExecuteResponse", resp);
  }
  if (name == "PrepareRequest") {
    wire::PrepareRequest req;
    req.ParseFromString(wrapped);
    sqlite3* db = c.Db(req.connection_id());
    if (db == nullptr) return c.NoConnection(req.connection_id());
    sqlite3_stmt* probe = nullptr;
    // The probe statement exists only to check the SQL and count its parameters. The converted
    // text is what later executions run, while the signature echoes the client's original SQL.
    if (sqlite3_prepare_v2(db, SqliteText(req.sql()).c_str(), -1, &probe, nullptr) != SQLITE_OK) {
      return c.Error(sqlite3_errmsg(db), "", 1064, "42000");
    }
    const int params = sqlite3_bind_parameter_count(probe);
    sqlite3_finalize(probe);
    const uint32_t id = next_statement++;
    ServerStatement& st = statements[id];
    st.connection_id = req.connection_id();
    st.prepared_sql = SqliteText(req.sql());
    st.params = params;
    wire::PrepareResponse resp;
    wire::StatementHandle* h = resp.mutable_statement();
    h->set_connection_id(req.connection_id());
    h->set_id(id);
    h->mutable_signature()->set_sql(req.sql());
    const std::vector<std::string> types = ParameterTypeNames(db, req.sql(), params);
    for (int i = 0; i < params; ++i) h->mutable_signature()->add_parameters()->set_type_name(types[i]);
    return Envelope("PrepareResponse", resp);
  }
  if (name == "ExecuteRequest") {
    wire::ExecuteRequest req;
    req.ParseFromString(wrapped);
    auto it = statements.find(req.statementhandle().id());
    // An unknown statement handle is answered with the missing_statement flag rather than an
    // error. No connection lookup is made for this request.
    if (it == statements.end()) {
      wire::ExecuteResponse resp;
      resp.set_missing_statement(true);
      return Envelope("ExecuteResponse", resp);
    }
    wire::ExecuteResponse resp;
    wire::ResultSetResponse* rs = resp.add_results();
    rs->set_statement_id(it->first);
    const std::string failure =
        c.Run(it->second, it->second.prepared_sql, req.first_frame_max_size(), rs, &req.parameter_values());
    if (!failure.empty()) return c.Error(failure, "", 1064, "42000");
    return Envelope("ExecuteResponse", resp);
  }
  if (name == "ExecuteBatchRequest") {
    wire::ExecuteBatchRequest req;
    req.ParseFromString(wrapped);
    auto it = statements.find(req.statement_id());
    if (it == statements.end()) return c.Error("statement not found");
    // A batch is written whole or not at all.
    sqlite3* db = c.Db(it->second.connection_id);
    // Every update runs inside one savepoint. The first failure rolls all earlier updates back and
    // releases the savepoint, so none of the batch stays written.
    sqlite3_exec(db, "SAVEPOINT kestrom_batch", nullptr, nullptr, nullptr);
    wire::ExecuteBatchResponse resp;
    for (const wire::UpdateBatch& u : req.updates()) {
      wire::ResultSetResponse rs;
      // Each update reuses the prepared text with its own parameter values. A frame size of 0 here
      // means the default size, though writes return no frame.
      const std::string failure = c.Run(it->second, it->second.prepared_sql, 0, &rs, &u.parameter_values());
      if (!failure.empty()) {
        sqlite3_exec(db, "ROLLBACK TO kestrom_batch; RELEASE kestrom_batch", nullptr, nullptr, nullptr);
        return c.Error(failure, "", 1064, "42000");
      }
      resp.add_update_counts(rs.update_count());
    }
    sqlite3_exec(db, "RELEASE kestrom_batch", nullptr, nullptr, nullptr);
    ++batches_executed;
    std::string answer = Envelope("ExecuteBatchResponse", resp);
    // As a server restarting right after it answered the batch.
    if (forget_after_batches > 0 && --forget_after_batches == 0) Forget();
    return answer;
  }
  if (name == "FetchRequest") {
    wire::FetchRequest req;
    req.ParseFromString(wrapped);
    if (c.Db(req.connection_id()) == nullptr) return c.NoConnection(req.connection_id());
    auto it = statements.find(req.statement_id());
    if (it == statements.end()) {
      wire::FetchResponse resp;
      resp.set_missing_statement(true);
      return Envelope("FetchResponse", resp);
    }
    // Fetches must be strictly sequential: the requested offset has to equal the number of rows
    // already sent, or the request is refused.
    if (req.offset() != it->second.sent) {
      return c.Error("fetch offset " + std::to_string(req.offset()) + " is not the next row " +
                     std::to_string(it->second.sent));
    }
    wire::FetchResponse resp;
    c.FillFrame(it->second, req.frame_max_size(), resp.mutable_frame());
    return Envelope("FetchResponse", resp);
  }
  if (name == "ConnectionSyncRequest") {
    wire::ConnectionSyncRequest req;
    req.ParseFromString(wrapped);
    sqlite3* db = c.Db(req.connection_id());
    if (db == nullptr) return c.NoConnection(req.connection_id());
    if (req.conn_props().has_auto_commit()) {
      // Turning auto-commit on commits any open transaction, and turning it off opens one; the
      // properties are then echoed back unchanged.
      sqlite3_exec(db, req.conn_props().auto_commit() ? "COMMIT" : "BEGIN", nullptr, nullptr, nullptr);
    }
    wire::ConnectionSyncResponse resp;
    *resp.mutable_conn_props() = req.conn_props();
    return Envelope("ConnectionSyncResponse", resp);
  }
  if (name == "CommitRequest" || name == "RollbackRequest") {
    wire::CommitRequest req;  // same field as RollbackRequest
    req.ParseFromString(wrapped);
    sqlite3* db = c.Db(req.connection_id());
    if (db == nullptr) return c.NoConnection(req.connection_id());
    const bool commit = name == "CommitRequest";
    // A new transaction is begun straight after the commit or rollback, so the connection stays in
    // manual-commit mode.
    sqlite3_exec(db, commit ? "COMMIT; BEGIN" : "ROLLBACK; BEGIN", nullptr, nullptr, nullptr);
    if (commit) return Envelope("CommitResponse", wire::CommitResponse());
    return Envelope("RollbackResponse", wire::RollbackResponse());
  }
  if (name == "CatalogsRequest" || name == "SchemasRequest" || name == "TablesRequest" ||
      name == "TableTypesRequest" || name == "ColumnsRequest") {
    // Catalog-style metadata requests are handled by Catalog, which receives the same error flag.
    return Catalog(name, wrapped, error);
  }
  return c.Error("unsupported request " + name);
}

// Runs setup SQL on a separate connection outside the request path, taking the server mutex only
// while schemas are attached. Any failure prints the statement and SQLite's message, then aborts
// the process.
void AvaticaServer::Sql(const std::string& statement) {
  sqlite3* db = nullptr;
  sqlite3_open(impl_->sqlite_path.c_str(), &db);
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->AttachSchemas(db);
  }
  char* err = nullptr;
  if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "avatica test server: %s: %s\n", statement.c_str(), err != nullptr ? err : "?");
    sqlite3_free(err);
    sqlite3_close(db);
    std::abort();
  }
  sqlite3_close(db);
}

}  // namespace kestrom::testing
