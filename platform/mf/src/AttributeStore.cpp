#include "AttributeStore.h"

#include <cstring>

namespace lumetra::mf {

AttributeValue::AttributeValue(const AttributeValue& o)
    : type(o.type), u32(o.u32), u64(o.u64), dbl(o.dbl), guid(o.guid), str(o.str), blob(o.blob), unk(o.unk) {
  if (unk) unk->AddRef();
}

AttributeValue& AttributeValue::operator=(const AttributeValue& o) {
  if (this != &o) {
    if (o.unk) o.unk->AddRef();
    IUnknown* old = unk;
    type = o.type;
    u32 = o.u32;
    u64 = o.u64;
    dbl = o.dbl;
    guid = o.guid;
    str = o.str;
    blob = o.blob;
    unk = o.unk;
    if (old) old->Release();
  }
  return *this;
}

AttributeValue::AttributeValue(AttributeValue&& o) noexcept
    : type(o.type), u32(o.u32), u64(o.u64), dbl(o.dbl), guid(o.guid), str(std::move(o.str)),
      blob(std::move(o.blob)), unk(std::exchange(o.unk, nullptr)) {}

AttributeValue& AttributeValue::operator=(AttributeValue&& o) noexcept {
  if (this != &o) {
    IUnknown* old = unk;
    type = o.type;
    u32 = o.u32;
    u64 = o.u64;
    dbl = o.dbl;
    guid = o.guid;
    str = std::move(o.str);
    blob = std::move(o.blob);
    unk = std::exchange(o.unk, nullptr);
    if (old) old->Release();
  }
  return *this;
}

AttributeValue::~AttributeValue() {
  if (unk) unk->Release();
}

HRESULT AttributeValue::FromPropVariant(const PROPVARIANT& pv, AttributeValue* out) {
  AttributeValue v;
  switch (pv.vt) {
    case VT_UI4:
      v.type = MF_ATTRIBUTE_UINT32;
      v.u32 = pv.ulVal;
      break;
    case VT_UI8:
      v.type = MF_ATTRIBUTE_UINT64;
      v.u64 = pv.uhVal.QuadPart;
      break;
    case VT_R8:
      v.type = MF_ATTRIBUTE_DOUBLE;
      v.dbl = pv.dblVal;
      break;
    case VT_CLSID:
      if (!pv.puuid) return E_INVALIDARG;
      v.type = MF_ATTRIBUTE_GUID;
      v.guid = *pv.puuid;
      break;
    case VT_LPWSTR:
      if (!pv.pwszVal) return E_INVALIDARG;
      v.type = MF_ATTRIBUTE_STRING;
      v.str = pv.pwszVal;
      break;
    case VT_VECTOR | VT_UI1:
      if (!pv.caub.pElems && pv.caub.cElems) return E_INVALIDARG;
      v.type = MF_ATTRIBUTE_BLOB;
      if (pv.caub.cElems) v.blob.assign(pv.caub.pElems, pv.caub.pElems + pv.caub.cElems);
      break;
    case VT_UNKNOWN:
      v.type = MF_ATTRIBUTE_IUNKNOWN;
      v.unk = pv.punkVal;
      if (v.unk) v.unk->AddRef();
      break;
    default:
      return MF_E_INVALIDTYPE;
  }
  *out = std::move(v);
  return S_OK;
}

HRESULT AttributeValue::ToPropVariant(PROPVARIANT* pv) const {
  PropVariantInit(pv);
  switch (type) {
    case MF_ATTRIBUTE_UINT32:
      pv->vt = VT_UI4;
      pv->ulVal = u32;
      return S_OK;
    case MF_ATTRIBUTE_UINT64:
      pv->vt = VT_UI8;
      pv->uhVal.QuadPart = u64;
      return S_OK;
    case MF_ATTRIBUTE_DOUBLE:
      pv->vt = VT_R8;
      pv->dblVal = dbl;
      return S_OK;
    case MF_ATTRIBUTE_GUID: {
      auto* p = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      if (!p) return E_OUTOFMEMORY;
      *p = guid;
      pv->vt = VT_CLSID;
      pv->puuid = p;
      return S_OK;
    }
    case MF_ATTRIBUTE_STRING: {
      auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((str.size() + 1) * sizeof(WCHAR)));
      if (!p) return E_OUTOFMEMORY;
      std::memcpy(p, str.c_str(), (str.size() + 1) * sizeof(WCHAR));
      pv->vt = VT_LPWSTR;
      pv->pwszVal = p;
      return S_OK;
    }
    case MF_ATTRIBUTE_BLOB: {
      UCHAR* p = nullptr;
      if (!blob.empty()) {
        p = static_cast<UCHAR*>(CoTaskMemAlloc(blob.size()));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, blob.data(), blob.size());
      }
      pv->vt = VT_VECTOR | VT_UI1;
      pv->caub.cElems = static_cast<ULONG>(blob.size());
      pv->caub.pElems = p;
      return S_OK;
    }
    case MF_ATTRIBUTE_IUNKNOWN:
      pv->vt = VT_UNKNOWN;
      pv->punkVal = unk;
      if (unk) unk->AddRef();
      return S_OK;
  }
  return MF_E_INVALIDTYPE;
}

bool AttributeValue::operator==(const AttributeValue& o) const {
  if (type != o.type) return false;
  switch (type) {
    case MF_ATTRIBUTE_UINT32:
      return u32 == o.u32;
    case MF_ATTRIBUTE_UINT64:
      return u64 == o.u64;
    case MF_ATTRIBUTE_DOUBLE:
      return dbl == o.dbl;
    case MF_ATTRIBUTE_GUID:
      return guid == o.guid;
    case MF_ATTRIBUTE_STRING:
      return str == o.str;
    case MF_ATTRIBUTE_BLOB:
      return blob == o.blob;
    case MF_ATTRIBUTE_IUNKNOWN:
      // Interfaces compare by identity, as the platform does.
      return unk == o.unk;
  }
  return false;
}

AttributeItems AttributeStore::Snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_items;
}

const AttributeValue* AttributeStore::FindLocked(REFGUID key) const { return FindItem(m_items, key); }

AttributeValue AttributeStore::SetLocked(REFGUID key, AttributeValue value) {
  for (auto& item : m_items) {
    if (item.first == key) {
      // Replacing keeps the key at its place in the enumeration order.
      std::swap(item.second, value);
      return value;
    }
  }
  m_items.emplace_back(key, std::move(value));
  return {};
}

HRESULT ReadAllItems(IMFAttributes* attributes, AttributeItems* out) {
  out->clear();
  attributes->LockStore();
  UINT32 count = 0;
  HRESULT hr = attributes->GetCount(&count);
  for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
    GUID key;
    PROPVARIANT pv;
    PropVariantInit(&pv);
    hr = attributes->GetItemByIndex(i, &key, &pv);
    AttributeValue v;
    if (SUCCEEDED(hr)) hr = AttributeValue::FromPropVariant(pv, &v);
    if (SUCCEEDED(hr)) out->emplace_back(key, std::move(v));
    PropVariantClear(&pv);
  }
  attributes->UnlockStore();
  return hr;
}

const AttributeValue* FindItem(const AttributeItems& items, REFGUID key) {
  for (const auto& item : items)
    if (item.first == key) return &item.second;
  return nullptr;
}

bool ContainsItems(const AttributeItems& superset, const AttributeItems& subset, const GUID* skip, size_t skipCount) {
  for (const auto& item : subset) {
    bool skipped = false;
    for (size_t i = 0; i < skipCount; ++i) skipped = skipped || item.first == skip[i];
    if (skipped) continue;
    const AttributeValue* other = FindItem(superset, item.first);
    if (!other || !(*other == item.second)) return false;
  }
  return true;
}

bool MatchItems(const AttributeItems& ours, const AttributeItems& theirs, MF_ATTRIBUTES_MATCH_TYPE type) {
  switch (type) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
      return ContainsItems(theirs, ours, nullptr, 0);
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
      return ContainsItems(ours, theirs, nullptr, 0);
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
      return ours.size() == theirs.size() && ContainsItems(theirs, ours, nullptr, 0);
    case MF_ATTRIBUTES_MATCH_INTERSECTION:
      for (const auto& item : ours) {
        const AttributeValue* other = FindItem(theirs, item.first);
        if (other && !(*other == item.second)) return false;
      }
      return true;
    case MF_ATTRIBUTES_MATCH_SMALLER:
      return ours.size() <= theirs.size() ? ContainsItems(theirs, ours, nullptr, 0)
                                          : ContainsItems(ours, theirs, nullptr, 0);
  }
  return false;
}

}  // namespace lumetra::mf
