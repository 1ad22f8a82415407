// Error values.
//
// An Error is an immutable, cheaply copyable handle on a chain of error
// nodes. Each layer wraps the cause it got with a short context text
// ("connection check failed: <cause>"), so the whole chain stays reachable
// for classification (see cli/exitcode.h).
//
// Two walks exist over a chain:
//   - RootCause() follows context wrappers only and stops at the first node
//     that is not one (a marker or a formatted error is such a stop);
//   - Find<T>() / Is() follow every link (context wrappers, markers and
//     formatted errors that keep their cause).
//
// Errors are values: functions return std::expected<T, Error> (or Status)
// and never throw them across layers.
//
// Thread safety: an Error may be copied and read from any thread.
#ifndef KESTROM_BASE_ERROR_H_
#define KESTROM_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrom {

class Error;

// One link of an error chain. Subclass it for errors that callers need to
// recognise by type (markers, server errors, system errors).
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The full text of this node, causes included.
  virtual std::string Text() const = 0;
  // The cause that the marker search follows; nullptr when there is none.
  virtual const Error* Cause() const { return nullptr; }
  // True only for context wrappers: RootCause() walks through them.
  virtual bool IsContextWrapper() const { return false; }
};

class Error {
 public:
  // The "no error" value. Only APIs that take an optional error use it.
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A plain error with the given text.
  static Error New(std::string text);
  // A context wrapper: "<context>: <cause>".
  static Error Wrap(Error cause, std::string context);
  // An error whose text is `text` (which already shows the cause) and whose
  // cause stays reachable for the marker search.
  static Error WithCause(std::string text, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  std::string Text() const;
  const ErrorNode* node() const { return node_.get(); }

  // The root cause: the first node that is not a context wrapper.
  Error RootCause() const;

  // Marker search: the first node of type T anywhere in the chain.
  template <typename T>
  const T* Find() const {
    for (const Error* e = this; e != nullptr && *e; e = e->node_->Cause()) {
      if (const T* hit = dynamic_cast<const T*>(e->node_.get())) return hit;
    }
    return nullptr;
  }

  // Identity search: true when `target` (a sentinel) is in the chain.
  bool Is(const Error& target) const;

  // Compares by identity.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A value or the Error that prevented it. [[nodiscard]]: dropping a
// returned Result or Status is a compile error; write (void) where a
// failure is meant to be ignored, and say why.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

// Shorthands for returning an error.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error::New(std::move(text))); }

template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps `cause` with a formatted context text.
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(std::move(cause), fmt::format(f, std::forward<Args>(args)...));
}

// Returns the error of a failed Status/Result, the empty Error otherwise.
template <typename T>
Error ErrorOf(const std::expected<T, Error>& r) {
  return r.has_value() ? Error() : r.error();
}

// Marker: wrong use of an option or a command (exit code 2).
class UsageError final : public ErrorNode {
 public:
  explicit UsageError(Error err) : Err(std::move(err)) {}
  std::string Text() const override { return Err.Text(); }
  const Error* Cause() const override { return &Err; }
  Error Err;
};

// Marker: a failure that the server reported (exit code 3).
class ServerError final : public ErrorNode {
 public:
  explicit ServerError(Error err) : Err(std::move(err)) {}
  std::string Text() const override { return Err.Text(); }
  const Error* Cause() const override { return &Err; }
  Error Err;
};

// An error that a server itself reported in its reply, as opposed to a
// network or client failure. Drivers derive their server-error nodes from
// it, so that the exit-code classification can tell them apart, and so
// that the shell reads the server's own report (code, SQL state, message)
// without knowing the driver: the MySQL driver's MySQLError and the
// Avatica driver's ResponseError implement it.
//
// Immutable once made; any thread may read it.
class ServerReplyError : public ErrorNode {
 public:
  // The server's error number (1064 for a MySQL syntax error).
  virtual int64_t ServerCode() const = 0;
  // The five-character SQL state, empty when the server sent none.
  virtual std::string ServerSQLState() const = 0;
  // The server's message alone, without code, state or context.
  virtual std::string ServerMessage() const = 0;
  // Further texts of the server (the exception texts of an Avatica
  // server), shown one a line with -debug; none by default.
  virtual std::vector<std::string> ServerDetails() const { return {}; }
  // True when the text report of the failure is the server's own line
  // "ERROR %d (%s): %s"; false (the default) when it is "ERR: " and the
  // whole error text.
  virtual bool ReportsServerLine() const { return false; }
};

Error MakeUsageError(Error err);
Error MakeServerError(Error err);

// A system error number, with the platform's text in lower case
// ("no such file or directory").
class ErrnoError final : public ErrorNode {
 public:
  explicit ErrnoError(int code) : code_(code) {}
  std::string Text() const override;
  int code() const { return code_; }
  bool IsTimeout() const;
  bool IsPermission() const;
  bool IsNotFound() const;

 private:
  int code_;
};

// A failed operation on a named file: "<op> <path>: <cause>".
class PathError final : public ErrorNode {
 public:
  PathError(std::string op, std::string path, Error err)
      : op_(std::move(op)), path_(std::move(path)), err_(std::move(err)) {}
  std::string Text() const override;
  const Error* Cause() const override { return &err_; }
  const std::string& path() const { return path_; }

 private:
  std::string op_, path_;
  Error err_;
};

// A failed system call without a file: "<syscall>: <cause>".
class SyscallError final : public ErrorNode {
 public:
  SyscallError(std::string syscall, Error err) : syscall_(std::move(syscall)), err_(std::move(err)) {}
  std::string Text() const override { return syscall_ + ": " + err_.Text(); }
  const Error* Cause() const override { return &err_; }

 private:
  std::string syscall_;
  Error err_;
};

// A failed network operation: "<op> <net> <addr>: <cause>".
class NetError final : public ErrorNode {
 public:
  NetError(std::string op, std::string net, std::string addr, Error err, bool timeout)
      : op_(std::move(op)), net_(std::move(net)), addr_(std::move(addr)), err_(std::move(err)),
        timeout_(timeout) {}
  std::string Text() const override;
  const Error* Cause() const override { return &err_; }
  bool Timeout() const { return timeout_; }

 private:
  std::string op_, net_, addr_;
  Error err_;
  bool timeout_;
};

// The end of the input where more was asked for ("EOF"): the one sentinel
// of the byte readers, the line sources and the SQL drivers' rows. Made
// once and never destroyed; every call returns the same node, so compare
// with Error::Is from any thread at any time.
const Error& EndOfStream();

Error ErrnoErr(int code);
Error PathErr(std::string op, std::string path, int code);
Error SyscallErr(std::string syscall, int code);

}  // namespace kestrom

#endif  // KESTROM_BASE_ERROR_H_
