#pragma once
#include <windows.h>

struct HSTRING__;
using HSTRING = HSTRING__*;
