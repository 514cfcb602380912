// What the platform's own parts (the capture pipeline, the simulated devices, tests) use to
// populate Media Foundation: activation objects over a factory, the process's list of device
// sources that MFEnumDeviceSources reports, and media type copies.
#pragma once
#include <mfidl.h>

#include <functional>

namespace lumetra::mf {

// Creates the object an activation object stands for; asked once, on first ActivateObject.
using ActivateFactory = std::function<HRESULT(REFIID riid, void** ppv)>;

// An IMFActivate with an empty attribute store: ActivateObject creates the object through the
// factory once and hands out that object until ShutdownObject or DetachObject drops it.
HRESULT CreateActivate(ActivateFactory factory, IMFActivate** ppActivate);

// Adds a device source to the list that MFEnumDeviceSources reports (in the order added) when
// its MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE matches the request. The list holds a reference.
HRESULT RegisterDeviceSource(IMFActivate* pActivate);
// Removes it again; S_FALSE when it was not listed.
HRESULT UnregisterDeviceSource(IMFActivate* pActivate);

// Hides the transforms the platform itself provides from MFTEnumEx (true), for a process that
// stands for a machine without the system's codecs; local registrations stay visible.
void HidePlatformTransforms(bool hide);

// A new media type with a copy of every attribute of `source`, for a transform that hands out
// its types so that a caller's edits never reach its own. *ppCopy is set only on success.
HRESULT CopyMediaType(IMFMediaType* source, IMFMediaType** ppCopy);

}  // namespace lumetra::mf
