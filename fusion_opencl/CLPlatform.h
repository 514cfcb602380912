// Finding the OpenCL platform and device type the engine and the program builder work with.
#pragma once
#include <CL/cl.h>

// The platform whose CL_PLATFORM_NAME is exactly name, or null. A failing name query ends the
// search with null and the trace line "ERROR: Failed to retrieve platform vendor name ".
cl_platform_id FindCLPlatform(const char* name);

// "GPU", "CPU", "ACCELERATOR", "DEFAULT" or "ALL" (any case) into the device type; false for
// anything else.
bool ParseCLDeviceType(const char* text, cl_device_type* type);

// The platform name and device type chosen by LUMETRA_OPENCL_PLATFORM and
// LUMETRA_OPENCL_DEVICE_TYPE, "Intel(R) OpenCL" and "GPU" when unset or empty.
const char* ChosenCLPlatformName();
const char* ChosenCLDeviceTypeName();
