// ResponseError: a failure that an Avatica server reported.
//
// It travels inside an Error as a node of its own; callers find it with
// Error::Find<ResponseError>() or as the root cause.
#ifndef KESTROM_AVATICA_ERRORS_RESPONSE_ERROR_H_
#define KESTROM_AVATICA_ERRORS_RESPONSE_ERROR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrom::avatica {

struct RPCMetadata {
  std::string ServerAddress;
};

class ResponseError final : public ServerReplyError {
 public:
  std::vector<std::string> Exceptions;
  bool HasExceptions = false;
  std::string ErrorMessage;
  int8_t Severity = 0;
  uint32_t ErrorCode = 0;
  std::string SqlState;
  RPCMetadata Metadata;
  std::string Name;  // symbolic name, Phoenix servers only

  // "An error was encountered while processing your request", then ": " and
  // the message, or ":\n" and the first exception text when there is no
  // message.
  std::string Text() const override;

  int64_t ServerCode() const override { return ErrorCode; }
  std::string ServerSQLState() const override { return SqlState; }
  // ErrorMessage; without one, the first line of the first exception text
  // (so a report never ends in an empty message), or the fixed text of
  // Text() when there is neither.
  std::string ServerMessage() const override;
  std::vector<std::string> ServerDetails() const override { return Exceptions; }
  bool ReportsServerLine() const override { return true; }
};

Error MakeResponseError(ResponseError err);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_ERRORS_RESPONSE_ERROR_H_
