// The name of a wire message without its package ("ExecuteRequest" for
// kestrom.avatica.wire.ExecuteRequest): the name the Avatica class names
// and the driver's error texts are built from.
#ifndef KESTROM_AVATICA_MESSAGE_NAME_H_
#define KESTROM_AVATICA_MESSAGE_NAME_H_

#include <string>

#include <google/protobuf/message_lite.h>

namespace kestrom::avatica {

inline std::string MessageName(const google::protobuf::MessageLite& message) {
  std::string name = message.GetTypeName();
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return name;
}

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_MESSAGE_NAME_H_
