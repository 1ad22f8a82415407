// The on_connected hook: a callback that a caller puts into the Context of
// a statement with sql::WithOnConnected (sql/reconnect.h). The driver runs
// it whenever the connection's HTTP transport must open a new network
// connection, before it dials; an error from it fails the request with the
// error's text inside and the error itself reachable as the cause. A
// caller uses it to learn that its keep-alive connection was lost.
//
// An empty callback counts as no callback.
#ifndef KESTROM_AVATICA_ON_CONNECTED_H_
#define KESTROM_AVATICA_ON_CONNECTED_H_

#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "sql/reconnect.h"

namespace kestrom::avatica {

// Returns the empty Error to let the dial go on.
using OnConnectedCallback = sql::OnConnectedHook;

// The callback stored in `ctx`, or an empty one.
OnConnectedCallback GetOnConnectedCallback(const Context& ctx);

// A child of `ctx` that carries `callback`; an empty callback hides any
// callback of the parent.
Context SetOnConnectedCallback(const Context& ctx, OnConnectedCallback callback);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_ON_CONNECTED_H_
