/*
 * Builds errors as handles to shared nodes: plain text, a context prefix joined to a cause with ":
 * ", text with an optional cause, and errno, path and network errors. A cause chain links the
 * nodes: RootCause follows it through context wrappers only, and Is compares node identity at each
 * link. Errno messages are lowercased on their first letter to match the wrapping style.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace kestrom {
namespace {

class PlainError final : public ErrorNode {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class ContextError final : public ErrorNode {
 public:
  ContextError(std::string context, Error cause) : context_(std::move(context)), cause_(std::move(cause)) {}
  std::string Text() const override { return context_ + ": " + cause_.Text(); }
  const Error* Cause() const override { return &cause_; }
  bool IsContextWrapper() const override { return true; }

 private:
  std::string context_;
  Error cause_;
};

class FormattedError final : public ErrorNode {
 public:
  FormattedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  // An empty cause yields null, so chain walks stop here.
  const Error* Cause() const override { return cause_ ? &cause_ : nullptr; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

Error Error::New(std::string text) { return Error(std::make_shared<PlainError>(std::move(text))); }

Error Error::Wrap(Error cause, std::string context) {
  // An empty cause gives a plain error of the context alone, with no ": ".
  if (!cause) return New(std::move(context));
  return Error(std::make_shared<ContextError>(std::move(context), std::move(cause)));
}

Error Error::WithCause(std::string text, Error cause) {
  return Error(std::make_shared<FormattedError>(std::move(text), std::move(cause)));
}

std::string Error::Text() const { return node_ ? node_->Text() : std::string(); }

Error Error::RootCause() const {
  const Error* e = this;
  // Stops at the first node that is not a context wrapper; a FormattedError's cause is not
  // followed. Wrap(Wrap(e, "b"), "a") gives e.
  while (*e && e->node_->IsContextWrapper()) {
    const Error* next = e->node_->Cause();
    if (next == nullptr || !*next) break;
    e = next;
  }
  return *e;
}

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error.
  if (!target) return !*this;
  for (const Error* e = this; e != nullptr && *e; e = e->node_->Cause()) {
    // Matches by node identity, not text: two New("x") errors never match each other.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

Error MakeUsageError(Error err) { return Error(std::make_shared<UsageError>(std::move(err))); }
Error MakeServerError(Error err) { return Error(std::make_shared<ServerError>(std::move(err))); }

std::string ErrnoError::Text() const {
  char buf[256];
  std::string text = strerror_r(code_, buf, sizeof buf);
  // "No such file" becomes "no such file", but a message whose first two letters are capitals
  // keeps its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool ErrnoError::IsTimeout() const { return code_ == ETIMEDOUT; }
bool ErrnoError::IsPermission() const { return code_ == EACCES || code_ == EPERM; }
bool ErrnoError::IsNotFound() const { return code_ == ENOENT || code_ == ENOTDIR; }

std::string PathError::Text() const { return op_ + " " + path_ + ": " + err_.Text(); }

std::string NetError::Text() const {
  std::string text = op_;
  // An empty network or address is left out along with its space.
  if (!net_.empty()) text += " " + net_;
  if (!addr_.empty()) text += " " + addr_;
  return text + ": " + err_.Text();
}

Error ErrnoErr(int code) { return Error(std::make_shared<ErrnoError>(code)); }
Error PathErr(std::string op, std::string path, int code) {
  return Error(std::make_shared<PathError>(std::move(op), std::move(path), ErrnoErr(code)));
}
Error SyscallErr(std::string syscall, int code) {
  return Error(std::make_shared<SyscallError>(std::move(syscall), ErrnoErr(code)));
}

const Error& EndOfStream() {
  // Built once and never destroyed, so every call returns the same node and Is(EndOfStream())
  // matches it.
  static const Error* const kEof = new Error(Error::New("EOF"));
  return *kEof;
}

}  // namespace kestrom
