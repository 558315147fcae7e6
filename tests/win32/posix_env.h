// setenv and unsetenv for the logic's tests in the Windows build (included before every
// test source there): the C runtime's _putenv_s, followed by _tzset so that a changed TZ
// reaches the local-time conversion at once.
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

inline int unsetenv(const char* name) {
  int r = _putenv_s(name, "");
  _tzset();
  return r == 0 ? 0 : -1;
}
#endif
