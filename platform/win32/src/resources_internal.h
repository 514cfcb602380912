// Shared between the resource lookup and the version calls.
#pragma once
#include <string>
#include <vector>

#include "win32/types.h"

namespace win32 {

// What an HRSRC points at: a view of the resource's bytes.
struct ResourceDescriptor {
  const void* data;
  DWORD size;
};

const ResourceDescriptor* LookupResource(HMODULE module, LPCSTR type, LPCSTR name, WORD language);

// RT_STRING block `block` (ids 16 * (block - 1) ... + 15) from "id=text" source lines; false
// when the source has none of those ids.
bool BuildStringBlock(const std::string& source, uint32_t block, std::vector<BYTE>& out);
// VS_VERSIONINFO from "KEY=value" source lines.
bool BuildVersionBlock(const std::string& source, std::vector<BYTE>& out);

}  // namespace win32
