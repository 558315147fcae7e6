// setenv, unsetenv and localtime_r for the logic's tests in the Windows build (included
// before every test source there): the C runtime's _putenv_s, followed by _tzset so that a
// changed TZ reaches the local-time conversion at once, and localtime_s.
#pragma once

#if defined(_WIN32)
#include <stdlib.h>
#include <time.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  int r = _putenv_s(name, value);
  _tzset();
  return r == 0 ? 0 : -1;
}

inline struct tm* localtime_r(const time_t* t, struct tm* out) { return localtime_s(out, t) == 0 ? out : nullptr; }

inline int unsetenv(const char* name) {
  int r = _putenv_s(name, "");
  _tzset();
  return r == 0 ? 0 : -1;
}
#endif
