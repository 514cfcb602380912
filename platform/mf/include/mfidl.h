// Capture-device attributes of Media Foundation: the device source's identity, its streams'
// attributes (the pin categories they carry are ksmedia.h's).
#pragma once
#include <mfobjects.h>
#include <mftransform.h>

// ---- device source identity (on the device source's attributes and activation objects) ----
// GUID: the kind of device source; MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID for cameras.
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, 0xc60ac5fe, 0x252a, 0x478f, 0xa0, 0xef, 0xbc, 0x8f, 0xa5, 0xf7, 0xca, 0xd3);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID, 0x8ac3587a, 0x4ae7, 0x42d8, 0x99, 0xe0, 0x0a, 0x60, 0x13, 0xee, 0xf9, 0x0f);
// Wide string: the camera's device interface path, e.g. "\\?\usb#vid_...&pid_...#...#{...}\global".
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, 0x58f0aad8, 0x22bf, 0x4f8a, 0xbb, 0x3d, 0xd2, 0xc4, 0x97, 0x8c, 0x6e, 0x2f);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_CATEGORY, 0x77f0ae69, 0xc3bd, 0x4509, 0x94, 0x1d, 0x46, 0x7e, 0x4d, 0x24, 0x89, 0x9e);
// Wide string: the name shown to the user.
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, 0x60d0e559, 0x52f8, 0x4fa2, 0xbb, 0xce, 0xac, 0xdb, 0x34, 0xa8, 0xec, 0x01);

// ---- device stream attributes (on a device source's output stream) --------------------------
// GUID: the pin category of the stream (PINNAME_VIDEO_PREVIEW, PINNAME_VIDEO_CAPTURE, ...).
DEFINE_GUID(MF_DEVICESTREAM_STREAM_CATEGORY, 0x2939e7b8, 0xa62e, 0x4579, 0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba);
// UINT32: the kernel-streaming pin identifier of the stream.
DEFINE_GUID(MF_DEVICESTREAM_STREAM_ID, 0x11bd5120, 0xd124, 0x446b, 0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9);
// IUnknown: the device source transform that a device transform placed on this stream talks to.
DEFINE_GUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, 0x37f9375c, 0xe664, 0x4ea4, 0xaa, 0xe4, 0xcb, 0x6d, 0x1d, 0xac, 0xa1, 0xf4);
// GUID: the CLSID of the device transform registered for the stream.
DEFINE_GUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, 0x048e6558, 0x60c4, 0x4173, 0xbd, 0x5b, 0x6a, 0x3c, 0xa2, 0x89, 0x6a, 0xee);

// The device-interface class of video capture devices, the last part of a camera's link.
#ifndef LUMETRA_KSCATEGORY_CAPTURE_DEFINED
#define LUMETRA_KSCATEGORY_CAPTURE_DEFINED
DEFINE_GUID(KSCATEGORY_CAPTURE, 0x65e8773d, 0x8f56, 0x11d0, 0xa3, 0xb9, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96);
#endif

// ---- device enumeration ------------------------------------------------------------------------
// Enumerates the device sources of the kind that MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE in
// pAttributes names. The array and its objects belong to the caller: release each object and
// free the array with CoTaskMemFree.
HRESULT MFEnumDeviceSources(IMFAttributes* pAttributes, IMFActivate*** pppSourceActivate, UINT32* pcSourceActivate);
