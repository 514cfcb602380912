// HRESULTs in words for the command's error lines: "0xc00d36b4 MF_E_INVALIDMEDIATYPE (the media
// type is not supported)".
#pragma once
#include <windows.h>

#include <string>

std::string DescribeHResult(HRESULT hr);
