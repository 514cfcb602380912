// The C runtime's <new.h>: the new handler and the new mode (see win32/crthandlers.h).
#pragma once
#include <new>

#include "win32/crthandlers.h"
