#include "sql/reconnect.h"

#include <any>

namespace kestrom::sql {
namespace {

// The key is private to this file, so only these accessors can set or read
// the value, and always with its one type.
const std::string& hookKey() {
  static const std::string key = "kestrom.sql.on_connected";
  return key;
}

}  // namespace

const Error& ErrNewConnection() {
  static const Error e = Error::New("new http connect");
  return e;
}

bool IsNewConnection(const Error& err) { return err && err.Is(ErrNewConnection()); }

Context WithOnConnected(const Context& parent, OnConnectedHook hook) {
  return Context::WithValue(parent, hookKey(), std::move(hook));
}

const OnConnectedHook* OnConnected(const Context& ctx) {
  const std::any* value = ctx.Value(hookKey());
  return value != nullptr ? std::any_cast<OnConnectedHook>(value) : nullptr;
}

}  // namespace kestrom::sql
