#include "KsControlHolder.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// A request on a property that carries one value and its flags (camera control, video proc
// amp): the property structure doubles as its data buffer. A GET fills value and flags, a SET
// sends them.
template <class Request>
int32_t ValueRequest(const KsControlRef& holder, const GUID& set, ULONG id, ULONG type, LONG* value, ULONG* flags) {
  if (!KsHasControl(holder)) return 1;
  Request request;
  std::memset(&request, 0, sizeof request);
  request.Property.Set = set;
  request.Property.Id = id;
  request.Property.Flags = type;
  if (type == KSPROPERTY_TYPE_SET) {
    request.Value = *value;
    request.Flags = *flags;
  }
  ULONG returned = 0;
  const int32_t hr = holder->Get()->KsProperty(&request.Property, sizeof request, &request, sizeof request, &returned);
  if (hr == 0 && type == KSPROPERTY_TYPE_GET) {
    *value = request.Value;
    *flags = request.Flags;
  }
  return hr;
}

// A range request: the BASICSUPPORT reply and then the DEFAULTVALUES reply, each in a zeroed
// buffer from the process heap that is freed once read.
struct HeapBlock {
  explicit HeapBlock(size_t n) : data(std::calloc(n, 1)) {}
  ~HeapBlock() { std::free(data); }
  void* data;
};

}  // namespace

int32_t KsGetExposure(const KsControlRef& holder, LONG* value, ULONG* flags) {
  return ValueRequest<KSPROPERTY_CAMERACONTROL_S>(holder, PROPSETID_VIDCAP_CAMERACONTROL,
                                                  KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_GET, value, flags);
}

int32_t KsSetExposure(const KsControlRef& holder, LONG value, ULONG flags) {
  return ValueRequest<KSPROPERTY_CAMERACONTROL_S>(holder, PROPSETID_VIDCAP_CAMERACONTROL,
                                                  KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_SET, &value, &flags);
}

int32_t KsGetPowerLine(const KsControlRef& holder, LONG* value, ULONG* flags) {
  return ValueRequest<KSPROPERTY_VIDEOPROCAMP_S>(holder, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                                 KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, KSPROPERTY_TYPE_GET, value,
                                                 flags);
}

int32_t KsSetPowerLine(const KsControlRef& holder, LONG value, ULONG flags) {
  return ValueRequest<KSPROPERTY_VIDEOPROCAMP_S>(holder, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                                 KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, KSPROPERTY_TYPE_SET, &value,
                                                 &flags);
}

int32_t KsNodeRequest(const KsControlRef& holder, const GUID& set, ULONG id, ULONG flags, ULONG node, void* data,
                      ULONG length) {
  if (!KsHasControl(holder)) return 1;
  KSP_NODE request;
  std::memset(&request, 0, sizeof request);
  request.Property.Set = set;
  request.Property.Id = id;
  request.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
  request.NodeId = node;
  ULONG returned = 0;
  return holder->Get()->KsProperty(&request.Property, sizeof request, data, length, &returned);
}

int32_t KsGetExposureRange(const KsControlRef& holder, int32_t* step, int32_t* minimum, int32_t* maximum,
                           int32_t* defaultValue) {
  if (!KsHasControl(holder)) return 1;
  // The request is sent with the length of the camera-control structure, as the property's
  // own GET and SET are.
  KSPROPERTY_CAMERACONTROL_S request;
  std::memset(&request, 0, sizeof request);
  request.Property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
  request.Property.Id = KSPROPERTY_CAMERACONTROL_EXPOSURE;
  request.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
  ULONG returned = 0;
  int32_t hr;
  {
    HeapBlock range(1152);
    if (range.data == nullptr) return E_OUTOFMEMORY;
    hr = holder->Get()->KsProperty(&request.Property, 40, range.data, 1152, &returned);
    if (hr != 0) return hr;
    const BYTE* reply = static_cast<const BYTE*>(range.data);
    std::memcpy(step, reply + 56, 4);
    std::memcpy(minimum, reply + 64, 4);
    std::memcpy(maximum, reply + 68, 4);
  }
  request.Property.Flags = KSPROPERTY_TYPE_DEFAULTVALUES;
  HeapBlock defaults(68);
  if (defaults.data == nullptr) return E_OUTOFMEMORY;
  hr = holder->Get()->KsProperty(&request.Property, 40, defaults.data, 68, &returned);
  if (hr == 0) std::memcpy(defaultValue, static_cast<const BYTE*>(defaults.data) + 56, 4);
  return hr;
}

int32_t KsGetXuRange(const KsControlRef& holder, uint32_t node, uint16_t* step, uint16_t* minimum, uint16_t* maximum,
                     uint16_t* defaultValue) {
  if (!KsHasControl(holder)) return 1;
  int32_t hr;
  {
    HeapBlock range(1152);
    if (range.data == nullptr) return E_OUTOFMEMORY;
    hr = KsNodeRequest(holder, KSPROPSETID_ZorvEVUnit, kEVControl, KSPROPERTY_TYPE_BASICSUPPORT, node, range.data, 1152);
    if (hr != 0) return hr;
    const BYTE* reply = static_cast<const BYTE*>(range.data);
    std::memcpy(step, reply + 56, 2);
    std::memcpy(minimum, reply + 58, 2);
    std::memcpy(maximum, reply + 60, 2);
  }
  HeapBlock defaults(66);
  if (defaults.data == nullptr) return E_OUTOFMEMORY;
  hr = KsNodeRequest(holder, KSPROPSETID_ZorvEVUnit, kEVControl, KSPROPERTY_TYPE_DEFAULTVALUES, node, defaults.data, 66);
  if (hr == 0) std::memcpy(defaultValue, static_cast<const BYTE*>(defaults.data) + 56, 2);
  return hr;
}
