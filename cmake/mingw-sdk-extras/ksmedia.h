// mingw-w64's <ksmedia.h> lacks the image pin category of the Windows SDK's; it is added here,
// for the Windows-headers check only.
#pragma once
#include_next <ksmedia.h>

DEFINE_GUID(PINNAME_IMAGE, 0x38a0cd98, 0xd49b, 0x4ce8, 0xb4, 0x8a, 0x34, 0x46, 0x67, 0xa1, 0x78, 0x30);
