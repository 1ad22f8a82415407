// Decimal text of numbers.
#ifndef KESTROM_BASE_NUMBER_FORMAT_H_
#define KESTROM_BASE_NUMBER_FORMAT_H_

#include <string>

namespace kestrom {

// Plain decimal notation (never an exponent) with the fewest digits that
// read back as the same value. NaN prints "NaN", the infinities "+Inf"
// and "-Inf". 1e21 prints as "1000000000000000000000"; 1e-7 as "0.0000001".
std::string FormatFloatPlain(double v);
std::string FormatFloatPlain(float v);

// The ECMAScript number-to-string form used by JSON: shortest round-trip
// digits, plain notation when |v| is 0 or in [1e-6, 1e21), otherwise
// exponent form ("1e+21", "1e-7"). The caller must not pass NaN or an
// infinity (JSON cannot hold them).
std::string FormatFloatJSON(double v);
std::string FormatFloatJSON(float v);

// The same texts appended to `out` (no temporary string).
void AppendFloatPlain(std::string& out, double v);
void AppendFloatPlain(std::string& out, float v);
void AppendFloatJSON(std::string& out, double v);
void AppendFloatJSON(std::string& out, float v);

}  // namespace kestrom

#endif  // KESTROM_BASE_NUMBER_FORMAT_H_
