/*
 * Reads and stores the on_connected hook through sql's Context helpers; a Context without a hook
 * yields an empty callback.
 */
#include "avatica/on_connected.h"

namespace kestrom::avatica {

OnConnectedCallback GetOnConnectedCallback(const Context& ctx) {
  const sql::OnConnectedHook* hook = sql::OnConnected(ctx);
  return hook != nullptr ? *hook : OnConnectedCallback();
}

Context SetOnConnectedCallback(const Context& ctx, OnConnectedCallback callback) {
  return sql::WithOnConnected(ctx, std::move(callback));
}

}  // namespace kestrom::avatica
