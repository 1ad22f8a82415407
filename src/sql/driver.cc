#include "sql/driver.h"

#include <map>
#include <utility>

#include "base/mutex.h"

namespace kestrom::sql {
namespace {

// The bad-connection marker: shows the text of the driver's own error and
// leads the marker search to ErrBadConn(). The search does not go on into
// the driver's error (a chain has one way through), so only its text is kept.
class BadConnMarker final : public ErrorNode {
 public:
  explicit BadConnMarker(Error cause) : cause_(std::move(cause)) {}
  std::string Text() const override { return cause_.Text(); }
  const Error* Cause() const override { return &ErrBadConn(); }

 private:
  Error cause_;
};

// A marker that keeps its cause's text and leads the marker search on into
// the cause's chain.
class PassThroughMarker : public ErrorNode {
 public:
  explicit PassThroughMarker(Error cause) : cause_(std::move(cause)) {}
  std::string Text() const override { return cause_.Text(); }
  const Error* Cause() const override { return &cause_; }

 private:
  Error cause_;
};

class OutcomeUnknownMarker final : public PassThroughMarker {
 public:
  using PassThroughMarker::PassThroughMarker;
};

class CloseAfterWorkMarker final : public PassThroughMarker {
 public:
  using PassThroughMarker::PassThroughMarker;
};

struct Registry {
  Mutex mu;
  std::map<std::string, std::shared_ptr<Driver>> drivers GUARDED_BY(mu);
};

// Never destroyed: drivers register from static initialisers and may be
// looked up during exit.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

Result<std::unique_ptr<Connector>> Driver::OpenConnectorWithProperties(const std::string& dsn,
                                                                       const ConnProperties& properties) {
  if (!properties.empty()) return Fail("sql: driver takes no connection properties");
  return OpenConnector(dsn);
}

// The sentinels are made once and never destroyed, so Error::Is can compare
// them by identity from any thread at any time.
const Error& ErrBadConn() {
  static const Error* err = new Error(Error::New("driver: bad connection"));
  return *err;
}

const Error& ErrSkip() {
  static const Error* err = new Error(Error::New("driver: skip fast-path; continue as if unimplemented"));
  return *err;
}

const Error& ErrEndOfRows() { return EndOfStream(); }

Error BadConnError(Error cause) {
  if (!cause) return ErrBadConn();
  return Error(std::make_shared<BadConnMarker>(std::move(cause)));
}

Error OutcomeUnknownError(Error cause) { return Error(std::make_shared<OutcomeUnknownMarker>(std::move(cause))); }

bool IsOutcomeUnknown(const Error& err) { return err.Find<OutcomeUnknownMarker>() != nullptr; }

Error CloseAfterWorkError(Error cause) { return Error(std::make_shared<CloseAfterWorkMarker>(std::move(cause))); }

bool IsCloseAfterWork(const Error& err) { return err.Find<CloseAfterWorkMarker>() != nullptr; }

bool RegisterDriver(const std::string& name, std::shared_ptr<Driver> driver) {
  if (driver == nullptr) return false;
  Registry& r = TheRegistry();
  MutexLock lock(r.mu);
  return r.drivers.emplace(name, std::move(driver)).second;
}

std::shared_ptr<Driver> LookupDriver(const std::string& name) {
  Registry& r = TheRegistry();
  MutexLock lock(r.mu);
  auto it = r.drivers.find(name);
  return it == r.drivers.end() ? nullptr : it->second;
}

}  // namespace kestrom::sql
