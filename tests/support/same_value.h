// Equality of cell values for holding one decoder to another: floating
// values compare by their bits, so that a NaN equals a NaN of the same bits
// and 0.0 differs from -0.0.
#ifndef KESTROM_TESTS_SUPPORT_SAME_VALUE_H_
#define KESTROM_TESTS_SUPPORT_SAME_VALUE_H_

#include <cstring>
#include <variant>

#include "sql/value.h"

namespace kestrom::testing {

inline bool SameValue(const sql::Value& a, const sql::Value& b) {
  if (const auto* x = std::get_if<double>(&a); x != nullptr && std::holds_alternative<double>(b)) {
    return std::memcmp(x, &std::get<double>(b), sizeof *x) == 0;
  }
  if (const auto* x = std::get_if<float>(&a); x != nullptr && std::holds_alternative<float>(b)) {
    return std::memcmp(x, &std::get<float>(b), sizeof *x) == 0;
  }
  return a == b;
}

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_SUPPORT_SAME_VALUE_H_
