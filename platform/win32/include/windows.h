// The Win32 subset this platform offers, under the header name module code includes.
#pragma once
#include "win32/types.h"
#include "win32/handles.h"
#include "win32/debugapi.h"
#include "win32/winreg.h"
#include "win32/memoryapi.h"
#include "win32/winuser.h"
#include "win32/winnls.h"
#include "win32/threadpool.h"
#include "win32/synchapi.h"
#include "win32/dirchanges.h"
#include "win32/errhandlingapi.h"
