// The COM headers a module includes as one.
#pragma once
#include <combaseapi.h>
#include <unknwn.h>
