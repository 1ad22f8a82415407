/*
 * Turns a streamed text-protocol result into driver rows, or gives empty rows to a statement that
 * returned no result set. TextRows registers on the shared Session by raising open_rows and
 * recording its result as open_result. Before each read or free it checks that open_result is
 * still its own, so it never reads or frees a result the session has moved past. Next decodes one
 * row per call. Reaching the end, an error and Close all go through Finish, which frees the
 * result, stops the watch and unregisters the rows exactly once.
 */
#include "mysql/text_rows.h"

#include <string>
#include <string_view>
#include <vector>

#include "mysql/type_names.h"

namespace kestrom::mysql {

namespace {

class TextRows final : public sql::DriverRows {
 public:
  TextRows(std::shared_ptr<Session> s, MYSQL_RES* res, Watch watch, Context ctx)
      : s_(std::move(s)), res_(res), watch_(std::move(watch)), ctx_(std::move(ctx)) {
    kinds_ = KindsOf(s_->api->mysql_fetch_fields(res_), s_->api->mysql_num_fields(res_), columns_);
    s_->open_rows++;
    s_->open_result = res_;
  }
  // Rows destroyed without a Close still drain and unregister here.
  ~TextRows() override { (void)Close(); }

  const std::vector<std::string>& Columns() const override { return columns_; }
  Result<std::vector<std::string>> ColumnTypeNames() const override { return TypeNamesOf(kinds_); }

  Status Next(std::vector<sql::Value>& dest) override {
    if (res_ == nullptr) return Fail(err_ ? err_ : sql::ErrEndOfRows());
    // Another result now owns the connection, so this one can't be read. Finish stores the error,
    // and every later Next returns it.
    if (s_->open_result != res_) return Fail(Finish(Error::New("mysql: the connection was closed")));
    MYSQL_ROW row = s_->api->mysql_fetch_row(res_);
    if (row == nullptr) {
      // A null row means either the end or a read failure, and mysql_errno tells them apart. A
      // failure is reported as unsafe to retry.
      Error err = s_->api->mysql_errno(s_->m) != 0 ? ConnError(*s_, ctx_, Retry::kUnsafe) : Error();
      FreeResult();
      if (!err) {
        // Further result sets of the same query must be read off before the connection can carry
        // the next command.
        Status more = DiscardMoreResults(*s_, ctx_);
        if (!more) err = more.error();
      }
      Finish(err);
      return Fail(err ? err : sql::ErrEndOfRows());
    }
    unsigned long* lengths = s_->api->mysql_fetch_lengths(res_);
    // The cells of `dest` are reused across calls, and AssignTextCell keeps their byte storage.
    dest.resize(kinds_.size());
    for (size_t i = 0; i < kinds_.size(); ++i) {
      if (row[i] == nullptr) {
        dest[i] = sql::Null{};
      } else {
        AssignTextCell(dest[i], kinds_[i], std::string_view(row[i], lengths[i]));
      }
    }
    return {};
  }

  Status Close() override {
    if (res_ == nullptr) return {};
    if (s_->open_result == res_) {
      // The result must be read to its end before the connection can be used again, so at most
      // kMaxDrainRows rows are drained. `left` ends below zero only when every one of those
      // fetches returned a row.
      int left = kMaxDrainRows;
      while (left-- > 0 && s_->api->mysql_fetch_row(res_) != nullptr) {
      }
      if (left < 0) {
        // Too much is left: give the connection up rather than read on.
        s_->intr->ShutdownSocket();
        s_->broken = true;
      }
      if (IsLostConnection(s_->api->mysql_errno(s_->m))) s_->broken = true;
      FreeResult();
      if (!s_->broken) (void)DiscardMoreResults(*s_, ctx_);
    }
    Finish(Error());
    return {};
  }

 private:
  void FreeResult() {
    if (s_->open_result != res_) return;
    s_->api->mysql_free_result(res_);
    s_->open_result = nullptr;
  }
  // Ends the rows; `err` is what later calls of Next report.
  Error Finish(Error err) {
    // FreeResult compares open_result with res_, so it must run before res_ is cleared. The null
    // check on res_ lowers open_rows only once, however many times Finish runs.
    FreeResult();
    watch_.Stop();
    if (s_->intr->fired()) s_->broken = true;
    if (res_ != nullptr) s_->open_rows--;
    res_ = nullptr;
    err_ = err;
    return err;
  }

  std::shared_ptr<Session> s_;
  MYSQL_RES* res_;
  Watch watch_;
  Context ctx_;
  std::vector<std::string> columns_;
  std::vector<ColumnKind> kinds_;
  Error err_;
};

// Rows of a statement that returned no result set.
class EmptyRows final : public sql::DriverRows {
 public:
  const std::vector<std::string>& Columns() const override { return columns_; }
  Result<std::vector<std::string>> ColumnTypeNames() const override { return std::vector<std::string>{}; }
  Status Next(std::vector<sql::Value>&) override { return Fail(sql::ErrEndOfRows()); }
  Status Close() override { return {}; }

 private:
  std::vector<std::string> columns_;
};

}  // namespace

std::unique_ptr<sql::DriverRows> NewTextRows(std::shared_ptr<Session> s, MYSQL_RES* res, Watch watch, Context ctx) {
  return std::make_unique<TextRows>(std::move(s), res, std::move(watch), std::move(ctx));
}

std::unique_ptr<sql::DriverRows> NewEmptyRows() { return std::make_unique<EmptyRows>(); }

}  // namespace kestrom::mysql
