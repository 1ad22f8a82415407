// A proxy for the test Avatica server that forwards a request and then
// drops the client's connection instead of passing the reply on: the
// server has done the work, the client never learns it.
//
// HTTP/1.1 with keep-alive on both sides: each client connection gets an
// upstream connection of its own, and the requests (framed by their
// Content-Length) go through one after another. A request chosen by
// DropAfterForwarding is forwarded, its reply read and thrown away, and
// both connections are closed.
//
// Threading: one thread per client connection; the public methods may be
// called from any thread. The proxy stops in its destructor.
#ifndef KESTROM_TESTS_PEERS_AVATICA_DROP_PROXY_H_
#define KESTROM_TESTS_PEERS_AVATICA_DROP_PROXY_H_

#include <functional>
#include <memory>
#include <string>

namespace kestrom::testing {

class DropProxy {
 public:
  // Chooses the requests to drop after: the message name (e.g.
  // "ExecuteBatchRequest") and the wrapped message's bytes.
  using Choice = std::function<bool(const std::string& name, const std::string& wrapped)>;

  // Forwards to 127.0.0.1:`upstream_port` (plain HTTP); aborts the test
  // program when it cannot listen.
  explicit DropProxy(int upstream_port);
  ~DropProxy();
  DropProxy(const DropProxy&) = delete;
  DropProxy& operator=(const DropProxy&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;
  // The next `times` requests for which `choice` holds are forwarded, and
  // then their client connection is dropped.
  void DropAfterForwarding(Choice choice, int times = 1);
  // Requests dropped after forwarding so far.
  int Dropped() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_AVATICA_DROP_PROXY_H_
