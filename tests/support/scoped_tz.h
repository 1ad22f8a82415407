// Test helpers for time zones.
#ifndef KESTROM_TESTS_SUPPORT_SCOPED_TZ_H_
#define KESTROM_TESTS_SUPPORT_SCOPED_TZ_H_

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/zone_lookup.h"

namespace kestrom::testing {

// Sets TZ for the lifetime of the object and restores the previous value;
// the local zone is resolved again both times.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
    ReloadLocalTimeZone();
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    ReloadLocalTimeZone();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> old_;
};

// The zones the tests use are installed (Debian's tzdata).
inline bool HaveZoneData() {
  return std::filesystem::exists("/usr/share/zoneinfo/Asia/Shanghai") &&
         std::filesystem::exists("/usr/share/zoneinfo/America/New_York");
}

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_SUPPORT_SCOPED_TZ_H_
