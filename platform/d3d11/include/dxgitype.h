// DXGI's common types: the format enumeration and the shared small structures.
#pragma once
#include <dxgicommon.h>
#include <dxgiformat.h>
