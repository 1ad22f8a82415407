// A named pair of texts, the common row of table-driven text tests.
#ifndef KESTROM_TESTS_SUPPORT_TEXT_CASE_H_
#define KESTROM_TESTS_SUPPORT_TEXT_CASE_H_

#include <ostream>
#include <string>

namespace kestrom::testing {

struct TextCase {
  std::string name;
  std::string in;
  std::string want;
};
inline void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_SUPPORT_TEXT_CASE_H_
