#include "avatica/on_connected.h"

#include <any>
#include <utility>

namespace kestrom::avatica {

OnConnectedCallback GetOnConnectedCallback(const Context& ctx) {
  const std::any* value = ctx.Value(kOnConnectedKey);
  if (value == nullptr) return nullptr;
  if (const auto* cb = std::any_cast<OnConnectedCallback>(value)) return *cb;
  return nullptr;
}

Context SetOnConnectedCallback(const Context& ctx, OnConnectedCallback callback) {
  return Context::WithValue(ctx, kOnConnectedKey, std::move(callback));
}

}  // namespace kestrom::avatica
