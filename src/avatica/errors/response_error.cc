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

Error MakeResponseError(ResponseError err) {
  return Error(std::make_shared<ResponseError>(std::move(err)));
}

}  // namespace kestrom::avatica
