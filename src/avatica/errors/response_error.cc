#include "avatica/errors/response_error.h"

#include <memory>

namespace kestrom::avatica {

std::string ResponseError::Text() const {
  std::string text = "An error was encountered while processing your request";
  if (!ErrorMessage.empty()) {
    text += ": " + ErrorMessage;
  } else if (!Exceptions.empty()) {
    text += ":\n" + Exceptions.front();
  }
  return text;
}

std::string ResponseError::ServerMessage() const {
  if (!ErrorMessage.empty()) return ErrorMessage;
  // Without a message, the first line of the first exception (its class
  // and message; the stack trace follows on the next lines).
  if (!Exceptions.empty()) {
    std::string line = Exceptions.front().substr(0, Exceptions.front().find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  return "An error was encountered while processing your request";
}

Error MakeResponseError(ResponseError err) {
  return Error(std::make_shared<ResponseError>(std::move(err)));
}

}  // namespace kestrom::avatica
