// Connecting to a server: the connect command, the reconnect, the
// connection check, the server version and its warnings.
#include <mutex>

#include "base/strings.h"
#include "cli/cli.h"
#include "sql/db.h"

namespace kestrom::cli {
namespace {

// Splits on runs of ASCII whitespace and skips empty fields. Example: "  connect  h:1 " gives
// {"connect","h:1"}.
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

}  // namespace

// Takes the leading digits of each dot-separated part. It stops at the first part that starts
// without a digit or has more than 18 digits, which keeps stoll within int64_t. Example:
// "2.9.6-beta.x" gives {2,9,6}: "6-beta" yields 6 and "x" stops the loop.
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

// Hands out a shared copy under dbMu_, so the caller's handle stays alive even if setDB replaces
// it meanwhile.
std::shared_ptr<sql::DB> CommandLine::currentDB() const {
  MutexLock lock(dbMu_);
  return db_;
}

// Swaps under the lock but closes the old handle outside it, so Close never runs while dbMu_ is
// held.
void CommandLine::setDB(std::shared_ptr<sql::DB> next) {
  std::shared_ptr<sql::DB> old;
  {
    MutexLock lock(dbMu_);
    old = std::move(db_);
    db_ = std::move(next);
  }
  // Closing keeps the connections that a task still uses until it is done.
  if (old) old->Close();
}

// Word 0 is the command itself, followed by address, user and password. Empty text, as
// reconnectAfter passes, reconnects with the current Config unchanged.
Status CommandLine::Connect(const Context& ctx, const std::string& text) {
  // The arguments of the connect command.
  if (!TrimSpace(text).empty()) {
    std::vector<std::string> words = fields(text);
    // The text is kept as published, misspellings included.
    if (words.size() > 4) return Fail("wrong usagage, please use: [connect addr useranme password]");
    if (words.size() >= 2) {
      // A failed parse returns before anything is closed, so the old connection stays, though
      // RawAddress may have changed.
      if (auto st = Config.ParseAddr(words[1]); !st) return st;
    }
    if (words.size() >= 3) Config.Username = words[2];
    if (words.size() >= 4) Config.Password = words[3];
  }

  // Credentials, before anything is closed.
  const Road& chosen = road();
  // road() is read after the new address is parsed, so this is the new engine's road. A rejected
  // credential returns while the old connection is still open.
  if (auto st = chosen.CheckCredentials(Config); !st) return st;

  // The diagnostic line never holds the password.
  if (Config.Debug) {
    (void)streams_.err->Write("[debug]connect to '" + Config.ConnectAddrDiagnostic() + "'\n");
  }

  // Close whatever was open.
  setDB(nullptr);
  link_.reset();

  // The road of the engine.
  OpenedRoad opened;
  // Open may fill in the handle and link even when it fails; both are installed either way.
  Status st = chosen.Open(ctx, Config, opened);
  if (opened.db) setDB(std::move(opened.db));
  link_ = std::move(opened.link);
  // Returns Open's failure here. A road that opened without SQL steps also stops here, skipping
  // the check and the version.
  if (!st || !opened.sql_steps) return st;

  // The connection check.
  if (!Config.SkipCheckConnect) {
    // Once the check has failed, the new handle stays installed.
    if (auto st = checkConnect(ctx); !st) return Fail(Error::Wrap(st.error(), "connection check failed"));
  }

  // The server version and whether it offers warnings.
  if (auto st = initServerVersion(); !st && Config.Debug) {
    (void)streams_.err->Write("[debug] failed to retrieve server version: " + st.error().Text() + "\n");
  }
  initSqlWarningAvailable();
  return {};
}

// Tries Ping, then "show databases", then "show tables", quietly and under the optional connect
// time-out. The first success ends the check, and only the last query's error is reported.
Status CommandLine::checkConnect(const Context& ctx) {
  Context checked = ctx;
  CancelFunc release;
  if (Config.ConnectTimeout.count() > 0) {
    std::tie(checked, release) = Context::WithTimeout(ctx, Config.ConnectTimeout);
  }
  // Calls the time-out's cancel function on every return.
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

Status CommandLine::initServerVersion() {
  std::shared_ptr<sql::DB> handle = currentDB();
  if (!handle) return Fail(errNotConnected());
  // Bounded by the connect time-out, so that a server that never answers
  // cannot hold the connection step forever.
  Context bounded = Context::Background();
  CancelFunc release;
  if (Config.ConnectTimeout.count() > 0) {
    std::tie(bounded, release) = Context::WithTimeout(Context::Background(), Config.ConnectTimeout);
  }
  // The time-out is released right after the query, before the result is used.
  auto columns = QueryVersionColumns(*handle, bounded);
  if (release) release();
  if (!columns) return Fail(columns.error());
  // No version row leaves ServerVersion empty, which turns warnings off.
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

// Gives null when warnings are off, when there is no handle, or when Pin fails, so callers then
// use the shared handle. A pinned connection lets SHOW WARNINGS read the session that ran the
// statement.
std::unique_ptr<sql::Conn> CommandLine::pinSession(const Context& ctx) {
  std::shared_ptr<sql::DB> handle = currentDB();
  if (!sqlWarningAvailable || !handle) return nullptr;
  auto pinned = handle->Pin(ctx);
  return pinned ? std::move(*pinned) : nullptr;
}

// Any query failure gives no warnings rather than an error.
std::vector<std::string> CommandLine::fetchSqlWarnings(const Context& ctx, sql::Conn* session) {
  std::vector<std::string> out;
  std::shared_ptr<sql::DB> handle = currentDB();
  if (!sqlWarningAvailable || !handle) return out;
  auto rows = session != nullptr ? session->Query(ctx, "SHOW WARNINGS") : handle->Query(ctx, "SHOW WARNINGS");
  if (!rows) return out;
  // Only string and byte values count as text.
  auto text = [](const sql::Value& v) -> std::optional<std::string> {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<sql::Bytes>(&v)) return b->data;
    return std::nullopt;
  };
  auto integer = [&](const sql::Value& v) -> std::optional<int64_t> {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
    // Text counts as an integer only when stoll consumes all of it: "1287" does, "12a" does not,
    // and text stoll rejects is caught.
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
    // A row is used only with three columns: text first, an integer second and a text message
    // third, printed as "(1287)message".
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
