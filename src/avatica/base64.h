// Standard base64 (RFC 4648, with padding) for HTTP authorization headers.
#ifndef KESTROM_AVATICA_BASE64_H_
#define KESTROM_AVATICA_BASE64_H_

#include <string>
#include <string_view>

namespace kestrom::avatica {

std::string Base64Encode(std::string_view data);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_BASE64_H_
