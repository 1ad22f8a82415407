// Connecting to a server: the connect command, the reconnect, the
// connection check, the server version and its warnings.
#include <mutex>

#include "base/duration.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/cli.h"
#include "sql/db.h"

namespace kestrom::cli {
namespace {

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// The database name inside the data-source text: "%", "/" and "?" are
// percent-escaped so that no name can end the name early or add a
// parameter; the driver decodes it.
std::string escapeDatabaseName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '%' || c == '/' || c == '?') {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<int64_t> parseVersionNumbers(std::string_view text) {
  std::vector<int64_t> out;
  for (const std::string& part : Split(text, ".")) {
    size_t n = 0;
    while (n < part.size() && part[n] >= '0' && part[n] <= '9') ++n;
    if (n == 0 || n > 18) break;
    out.push_back(std::stoll(part.substr(0, n)));
  }
  return out;
}

std::shared_ptr<sql::DB> CommandLine::currentDB() const {
  std::lock_guard lock(dbMu_);
  return db;
}

void CommandLine::setDB(std::shared_ptr<sql::DB> next) {
  std::shared_ptr<sql::DB> old;
  {
    std::lock_guard lock(dbMu_);
    old = std::move(db);
    db = std::move(next);
  }
  // Closing keeps the connections that a task still uses until it is done.
  if (old) old->Close();
}

Status CommandLine::Connect(const Context& ctx, const std::string& text) {
  // 1. The arguments of the connect command.
  if (!TrimSpace(text).empty()) {
    std::vector<std::string> words = fields(text);
    if (words.size() > 4) return Fail("wrong usagage, please use: [connect addr useranme password]");
    if (words.size() >= 2) {
      if (auto st = Config.ParseAddr(words[1]); !st) return st;
    }
    if (words.size() >= 3) Config.Username = words[2];
    if (words.size() >= 4) Config.Password = words[3];
  }

  // 2. Credentials, before anything is closed.
  if (isHBase(Config.Engine)) {
    if (Config.Username.empty()) return Fail("username cannot be null for hbase connection");
  } else if (Config.Engine != EngineType::EngineTSDB && (Config.Username.empty() || Config.Password.empty())) {
    return Fail("username and password cannot be null");
  }

  // 3. The diagnostic line never holds the password.
  if (Config.Debug) {
    (void)streams_.err->Write("[debug]connect to '" + Config.ConnectAddrDiagnostic() + "'\n");
  }

  // 4. Close whatever was open.
  setDB(nullptr);

  // 5. The road of the engine.
  if (isHBase(Config.Engine)) {
    if (!Config.HBaseAddr) return Fail("hbase address is empty");
    return Fail("the HBase road is not available in this build yet");
  }
  if (isAvatica(Config.Engine)) return Fail("the Avatica road is not available in this build yet");

  if (auto st = openMySQLHandle(); !st) return st;

  // 6. The connection check.
  if (!Config.SkipCheckConnect) {
    if (auto st = checkConnect(ctx); !st) return Fail(Error::Wrap(st.error(), "connection check failed"));
  }

  // 7, 8. The server version and whether it offers warnings.
  if (auto st = initServerVersion(); !st && Config.Debug) {
    (void)streams_.err->Write("[debug] failed to retrieve server version: " + st.error().Text() + "\n");
  }
  initSqlWarningAvailable();
  return {};
}

Status CommandLine::openMySQLHandle() {
  if (!Config.MySQLUrl) return Fail("mysql address is empty");
  const MySQLConnectionURL& url = *Config.MySQLUrl;
  std::string dsn = fmt::format("{}:{}@tcp({}:{})/{}?checkConnLiveness=true&timeout={}", Config.Username,
                                Config.Password, url.Host, url.Port, escapeDatabaseName(Config.Database),
                                FormatDuration(Config.ConnectTimeout));
  if (!url.ConnAttr.empty()) dsn += "&connectionAttributes=" + QueryEscape(url.ConnAttr);
  auto opened = sql::DB::Open("mysql", dsn);
  if (!opened) return Fail(opened.error());
  setDB(std::move(*opened));
  return {};
}

Status CommandLine::checkConnect(const Context& ctx) {
  Context checked = ctx;
  CancelFunc release;
  if (Config.ConnectTimeout.count() > 0) {
    std::tie(checked, release) = Context::WithTimeout(ctx, Config.ConnectTimeout);
  }
  struct Release {
    CancelFunc f;
    ~Release() {
      if (f) f();
    }
  } guard{release};

  std::shared_ptr<sql::DB> handle = currentDB();
  if (handle && handle->Ping(checked)) return {};
  if (Execute(checked, "show databases", true)) return {};
  Status last = Execute(checked, "show tables", true);
  if (last) return {};
  return Fail(Error::Wrap(last.error(), "connect failed, Please check if the database exists"));
}

Result<std::optional<std::vector<std::string>>> CommandLine::queryVersionColumns() {
  std::shared_ptr<sql::DB> handle = currentDB();
  if (!handle) return Fail(errNotConnected());
  auto rows = handle->Query(Context::Background(), "select @@version");
  if (!rows) return Fail(rows.error());
  struct Closer {
    sql::Rows* r;
    ~Closer() { (void)r->Close(); }
  } closer{rows->get()};
  if (!(*rows)->Next()) {
    if (Error err = (*rows)->Err()) return Fail(err);
    return std::optional<std::vector<std::string>>();
  }
  const std::vector<sql::Value>& row = (*rows)->Row();
  if (row.size() != 3) return Fail(Errorf("sql: expected {} destination arguments in Scan, not 3", row.size()));
  std::vector<std::string> columns;
  for (size_t i = 0; i < row.size(); ++i) {
    if (auto* text = std::get_if<std::string>(&row[i])) {
      columns.push_back(*text);
    } else if (auto* bytes = std::get_if<sql::Bytes>(&row[i])) {
      columns.push_back(bytes->data);
    } else {
      return Fail(Errorf("sql: Scan error on column index {}: unsupported value for a version text", i));
    }
  }
  return std::optional<std::vector<std::string>>(std::move(columns));
}

Status CommandLine::initServerVersion() {
  auto columns = queryVersionColumns();
  if (!columns) return Fail(columns.error());
  ServerVersion = columns->has_value() ? (**columns)[0] : std::string();
  return {};
}

bool sqlWarningsAvailableFor(std::string_view version) {
  if (version.empty()) return false;
  std::vector<int64_t> have = parseVersionNumbers(version);
  if (have.size() < 2) return false;
  const std::vector<int64_t> want = {2, 9, 6, 0};
  const size_t n = std::max(have.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t a = i < have.size() ? have[i] : 0;
    const int64_t b = i < want.size() ? want[i] : 0;
    if (a != b) return a > b;
  }
  return true;
}

void CommandLine::initSqlWarningAvailable() { sqlWarningAvailable = sqlWarningsAvailableFor(ServerVersion); }

std::unique_ptr<sql::Conn> CommandLine::pinSession(const Context& ctx) {
  std::shared_ptr<sql::DB> handle = currentDB();
  if (!sqlWarningAvailable || !handle) return nullptr;
  auto pinned = handle->Pin(ctx);
  return pinned ? std::move(*pinned) : nullptr;
}

std::vector<std::string> CommandLine::fetchSqlWarnings(const Context& ctx, sql::Conn* session) {
  std::vector<std::string> out;
  std::shared_ptr<sql::DB> handle = currentDB();
  if (!sqlWarningAvailable || !handle) return out;
  auto rows = session != nullptr ? session->Query(ctx, "SHOW WARNINGS") : handle->Query(ctx, "SHOW WARNINGS");
  if (!rows) return out;
  auto text = [](const sql::Value& v) -> std::optional<std::string> {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<sql::Bytes>(&v)) return b->data;
    return std::nullopt;
  };
  auto integer = [&](const sql::Value& v) -> std::optional<int64_t> {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
    if (auto t = text(v)) {
      try {
        size_t used = 0;
        int64_t n = std::stoll(*t, &used);
        if (used == t->size()) return n;
      } catch (...) {
      }
    }
    return std::nullopt;
  };
  while ((*rows)->Next()) {
    const std::vector<sql::Value>& row = (*rows)->Row();
    if (row.size() != 3) continue;
    auto code = integer(row[1]);
    auto message = text(row[2]);
    if (!text(row[0]) || !code || !message) continue;
    out.push_back(fmt::format("({}){}", *code, *message));
  }
  (void)(*rows)->Close();
  return out;
}

}  // namespace kestrom::cli
