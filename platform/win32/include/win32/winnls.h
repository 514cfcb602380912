// Thread locales: each thread has one, the system default until it sets another.
#pragma once
#include "win32/types.h"

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
