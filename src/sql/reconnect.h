// The reconnect signal between the shell and a driver that dials lazily.
//
// A driver that must open a new network connection for a statement (the
// Avatica driver opens a new HTTP connection) first runs the hook that the
// caller put into the statement's Context with WithOnConnected. The shell's
// hook answers ErrNewConnection(): the driver fails the request with it
// (keeping it reachable as the cause, through Error::Wrap or
// Error::WithCause), and the shell, finding it with IsNewConnection,
// reconnects once and runs the statement again. The driver does not run the
// hook for the requests with which it opens a connection.
//
// Thread safety: the sentinel and the accessors may be used from any
// thread; the hook runs on the task that dials.
#ifndef KESTROM_SQL_RECONNECT_H_
#define KESTROM_SQL_RECONNECT_H_

#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace kestrom::sql {

// The sentinel "new http connect" (the text is kept as published).
// Compared by identity.
const Error& ErrNewConnection();
// True when the sentinel is anywhere in the chain of `err`.
bool IsNewConnection(const Error& err);

// Runs when the driver must dial; its error, when set, fails the request.
using OnConnectedHook = std::function<Error()>;

// A child of `parent` that carries `hook`.
Context WithOnConnected(const Context& parent, OnConnectedHook hook);
// The hook carried by `ctx` or its nearest ancestor that has one; null when
// none.
const OnConnectedHook* OnConnected(const Context& ctx);

}  // namespace kestrom::sql

#endif  // KESTROM_SQL_RECONNECT_H_
