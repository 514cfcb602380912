// mingw-w64's <mfidl.h> lacks two device-stream attributes of the Windows SDK's; they are added
// here, for the Windows-headers check only.
#pragma once
#include_next <mfidl.h>

DEFINE_GUID(MF_DEVICESTREAM_STREAM_CATEGORY, 0x2939e7b8, 0xa62e, 0x4579, 0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba);
DEFINE_GUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, 0x37f9375c, 0xe664, 0x4ea4, 0xaa, 0xe4, 0xcb, 0x6d, 0x1d,
            0xac, 0xa1, 0xf4);
