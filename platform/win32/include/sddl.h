// Security descriptors from their string form. The platform knows one descriptor, access for
// the creating user alone (win32::OwnerOnlySecurityDescriptor): "D:P(A;;FA;;;OW)", a protected
// list granting full access to the owner, converts to it. Any other string fails with
// ERROR_INVALID_PARAMETER rather than giving a descriptor whose access the platform would not
// honour. The result is released with LocalFree.
#pragma once
#include "win32/types.h"

constexpr DWORD SDDL_REVISION_1 = 1;

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR stringSecurityDescriptor, DWORD stringSDRevision,
                                                          PSECURITY_DESCRIPTOR* securityDescriptor,
                                                          PULONG securityDescriptorSize);
