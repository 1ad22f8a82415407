// The Phoenix server's error codes and their symbolic names.
#ifndef KESTROM_AVATICA_PHOENIX_ERROR_CODES_H_
#define KESTROM_AVATICA_PHOENIX_ERROR_CODES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrom::avatica::phoenix {

// The name of a code ("table_undefined" for 1012), empty for an unknown one.
std::string_view ErrorCodeName(uint32_t code);

// The number of codes in the table.
size_t ErrorCodeCount();

}  // namespace kestrom::avatica::phoenix

#endif  // KESTROM_AVATICA_PHOENIX_ERROR_CODES_H_
