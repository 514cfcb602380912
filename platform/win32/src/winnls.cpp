#include "win32/winnls.h"

namespace {
thread_local LCID t_locale = LOCALE_SYSTEM_DEFAULT;
}

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID locale) {
  t_locale = locale;
  return TRUE;
}
