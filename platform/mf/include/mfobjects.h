// Media Foundation object interfaces: attribute stores, media types, media buffers, samples,
// activation objects, events and collections, with the Windows vtable order.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <propidl.h>

// ---- attribute stores ---------------------------------------------------------------------
enum MF_ATTRIBUTE_TYPE {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

enum MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,     // every item of this store is in theirs, equal
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,   // every item of theirs is in this store, equal
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,     // both hold the same items with equal values
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,  // the keys both hold have equal values
  MF_ATTRIBUTES_MATCH_SMALLER = 4,       // the store with fewer items is contained in the other
};

// {2CD2D921-C447-44A7-A13C-4ADABFC247E3}
DEFINE_GUID(IID_IMFAttributes, 0x2cd2d921, 0xc447, 0x44a7, 0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3);
struct IMFAttributes : public IUnknown {
  STDMETHOD(GetItem)(REFGUID guidKey, PROPVARIANT* pValue) PURE;
  STDMETHOD(GetItemType)(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) PURE;
  STDMETHOD(CompareItem)(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) PURE;
  STDMETHOD(Compare)(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) PURE;
  STDMETHOD(GetUINT32)(REFGUID guidKey, UINT32* punValue) PURE;
  STDMETHOD(GetUINT64)(REFGUID guidKey, UINT64* punValue) PURE;
  STDMETHOD(GetDouble)(REFGUID guidKey, double* pfValue) PURE;
  STDMETHOD(GetGUID)(REFGUID guidKey, GUID* pguidValue) PURE;
  STDMETHOD(GetStringLength)(REFGUID guidKey, UINT32* pcchLength) PURE;
  STDMETHOD(GetString)(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) PURE;
  STDMETHOD(GetAllocatedString)(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) PURE;
  STDMETHOD(GetBlobSize)(REFGUID guidKey, UINT32* pcbBlobSize) PURE;
  STDMETHOD(GetBlob)(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) PURE;
  STDMETHOD(GetAllocatedBlob)(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) PURE;
  STDMETHOD(GetUnknown)(REFGUID guidKey, REFIID riid, LPVOID* ppv) PURE;
  STDMETHOD(SetItem)(REFGUID guidKey, REFPROPVARIANT Value) PURE;
  STDMETHOD(DeleteItem)(REFGUID guidKey) PURE;
  STDMETHOD(DeleteAllItems)() PURE;
  STDMETHOD(SetUINT32)(REFGUID guidKey, UINT32 unValue) PURE;
  STDMETHOD(SetUINT64)(REFGUID guidKey, UINT64 unValue) PURE;
  STDMETHOD(SetDouble)(REFGUID guidKey, double fValue) PURE;
  STDMETHOD(SetGUID)(REFGUID guidKey, REFGUID guidValue) PURE;
  STDMETHOD(SetString)(REFGUID guidKey, LPCWSTR wszValue) PURE;
  STDMETHOD(SetBlob)(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) PURE;
  STDMETHOD(SetUnknown)(REFGUID guidKey, IUnknown* pUnknown) PURE;
  STDMETHOD(LockStore)() PURE;
  STDMETHOD(UnlockStore)() PURE;
  STDMETHOD(GetCount)(UINT32* pcItems) PURE;
  STDMETHOD(GetItemByIndex)(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) PURE;
  STDMETHOD(CopyAllItems)(IMFAttributes* pDest) PURE;

 protected:
  ~IMFAttributes() = default;
};
LUMETRA_DECLARE_IID(IMFAttributes, IID_IMFAttributes);

// ---- media types --------------------------------------------------------------------------
constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x00000001;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

// {44AE0FA8-EA31-4109-8D2E-4CAE4997C555}
DEFINE_GUID(IID_IMFMediaType, 0x44ae0fa8, 0xea31, 0x4109, 0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55);
struct IMFMediaType : public IMFAttributes {
  STDMETHOD(GetMajorType)(GUID* pguidMajorType) PURE;
  STDMETHOD(IsCompressedFormat)(BOOL* pfCompressed) PURE;
  STDMETHOD(IsEqual)(IMFMediaType* pIMediaType, DWORD* pdwFlags) PURE;
  STDMETHOD(GetRepresentation)(GUID guidRepresentation, LPVOID* ppvRepresentation) PURE;
  STDMETHOD(FreeRepresentation)(GUID guidRepresentation, LPVOID pvRepresentation) PURE;

 protected:
  ~IMFMediaType() = default;
};
LUMETRA_DECLARE_IID(IMFMediaType, IID_IMFMediaType);

enum MFVideoInterlaceMode {
  MFVideoInterlace_Unknown = 0,
  MFVideoInterlace_Progressive = 2,
  MFVideoInterlace_FieldInterleavedUpperFirst = 3,
  MFVideoInterlace_FieldInterleavedLowerFirst = 4,
  MFVideoInterlace_FieldSingleUpper = 5,
  MFVideoInterlace_FieldSingleLower = 6,
  MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};

struct MFT_REGISTER_TYPE_INFO {
  GUID guidMajorType;
  GUID guidSubtype;
};

// ---- media buffers ------------------------------------------------------------------------
// {045FA593-8799-42B8-BC8D-8968C6453507}
DEFINE_GUID(IID_IMFMediaBuffer, 0x045fa593, 0x8799, 0x42b8, 0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35, 0x07);
struct IMFMediaBuffer : public IUnknown {
  STDMETHOD(Lock)(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) PURE;
  STDMETHOD(Unlock)() PURE;
  STDMETHOD(GetCurrentLength)(DWORD* pcbCurrentLength) PURE;
  STDMETHOD(SetCurrentLength)(DWORD cbCurrentLength) PURE;
  STDMETHOD(GetMaxLength)(DWORD* pcbMaxLength) PURE;

 protected:
  ~IMFMediaBuffer() = default;
};
LUMETRA_DECLARE_IID(IMFMediaBuffer, IID_IMFMediaBuffer);

// {7DC9D5F9-9ED9-44EC-9BBF-0600BB589FBB}
DEFINE_GUID(IID_IMF2DBuffer, 0x7dc9d5f9, 0x9ed9, 0x44ec, 0x9b, 0xbf, 0x06, 0x00, 0xbb, 0x58, 0x9f, 0xbb);
struct IMF2DBuffer : public IUnknown {
  STDMETHOD(Lock2D)(BYTE** ppbScanline0, LONG* plPitch) PURE;
  STDMETHOD(Unlock2D)() PURE;
  STDMETHOD(GetScanline0AndPitch)(BYTE** pbScanline0, LONG* plPitch) PURE;
  STDMETHOD(IsContiguousFormat)(BOOL* pfIsContiguous) PURE;
  STDMETHOD(GetContiguousLength)(DWORD* pcbLength) PURE;
  STDMETHOD(ContiguousCopyTo)(BYTE* pbDestBuffer, DWORD cbDestBuffer) PURE;
  STDMETHOD(ContiguousCopyFrom)(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) PURE;

 protected:
  ~IMF2DBuffer() = default;
};
LUMETRA_DECLARE_IID(IMF2DBuffer, IID_IMF2DBuffer);

// ---- samples ------------------------------------------------------------------------------
// {C40A00F2-B93A-4D80-AE8C-5A1C634F58E4}
DEFINE_GUID(IID_IMFSample, 0xc40a00f2, 0xb93a, 0x4d80, 0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4);
struct IMFSample : public IMFAttributes {
  STDMETHOD(GetSampleFlags)(DWORD* pdwSampleFlags) PURE;
  STDMETHOD(SetSampleFlags)(DWORD dwSampleFlags) PURE;
  STDMETHOD(GetSampleTime)(LONGLONG* phnsSampleTime) PURE;
  STDMETHOD(SetSampleTime)(LONGLONG hnsSampleTime) PURE;
  STDMETHOD(GetSampleDuration)(LONGLONG* phnsSampleDuration) PURE;
  STDMETHOD(SetSampleDuration)(LONGLONG hnsSampleDuration) PURE;
  STDMETHOD(GetBufferCount)(DWORD* pdwBufferCount) PURE;
  STDMETHOD(GetBufferByIndex)(DWORD dwIndex, IMFMediaBuffer** ppBuffer) PURE;
  STDMETHOD(ConvertToContiguousBuffer)(IMFMediaBuffer** ppBuffer) PURE;
  STDMETHOD(AddBuffer)(IMFMediaBuffer* pBuffer) PURE;
  STDMETHOD(RemoveBufferByIndex)(DWORD dwIndex) PURE;
  STDMETHOD(RemoveAllBuffers)() PURE;
  STDMETHOD(GetTotalLength)(DWORD* pcbTotalLength) PURE;
  STDMETHOD(CopyToBuffer)(IMFMediaBuffer* pBuffer) PURE;

 protected:
  ~IMFSample() = default;
};
LUMETRA_DECLARE_IID(IMFSample, IID_IMFSample);

// ---- activation objects -------------------------------------------------------------------
// {7FEE9E9A-4A89-47A6-899C-B6A53A70FB67}
DEFINE_GUID(IID_IMFActivate, 0x7fee9e9a, 0x4a89, 0x47a6, 0x89, 0x9c, 0xb6, 0xa5, 0x3a, 0x70, 0xfb, 0x67);
struct IMFActivate : public IMFAttributes {
  STDMETHOD(ActivateObject)(REFIID riid, void** ppv) PURE;
  STDMETHOD(ShutdownObject)() PURE;
  STDMETHOD(DetachObject)() PURE;

 protected:
  ~IMFActivate() = default;
};
LUMETRA_DECLARE_IID(IMFActivate, IID_IMFActivate);

// ---- events and collections (declared for IMFTransform's signatures) ----------------------
using MediaEventType = DWORD;

// {DF598932-F10C-4E39-BBA2-C308F101DAA3}
DEFINE_GUID(IID_IMFMediaEvent, 0xdf598932, 0xf10c, 0x4e39, 0xbb, 0xa2, 0xc3, 0x08, 0xf1, 0x01, 0xda, 0xa3);
struct IMFMediaEvent : public IMFAttributes {
  STDMETHOD(GetType)(MediaEventType* pmet) PURE;
  STDMETHOD(GetExtendedType)(GUID* pguidExtendedType) PURE;
  STDMETHOD(GetStatus)(HRESULT* phrStatus) PURE;
  STDMETHOD(GetValue)(PROPVARIANT* pvValue) PURE;

 protected:
  ~IMFMediaEvent() = default;
};
LUMETRA_DECLARE_IID(IMFMediaEvent, IID_IMFMediaEvent);

// {5BC8A76B-869A-46A3-9B03-FA218A66AEBE}
DEFINE_GUID(IID_IMFCollection, 0x5bc8a76b, 0x869a, 0x46a3, 0x9b, 0x03, 0xfa, 0x21, 0x8a, 0x66, 0xae, 0xbe);
struct IMFCollection : public IUnknown {
  STDMETHOD(GetElementCount)(DWORD* pcElements) PURE;
  STDMETHOD(GetElement)(DWORD dwElementIndex, IUnknown** ppUnkElement) PURE;
  STDMETHOD(AddElement)(IUnknown* pUnkElement) PURE;
  STDMETHOD(RemoveElement)(DWORD dwElementIndex, IUnknown** ppUnkElement) PURE;
  STDMETHOD(InsertElementAt)(DWORD dwIndex, IUnknown* pUnknown) PURE;
  STDMETHOD(RemoveAllElements)() PURE;

 protected:
  ~IMFCollection() = default;
};
LUMETRA_DECLARE_IID(IMFCollection, IID_IMFCollection);
