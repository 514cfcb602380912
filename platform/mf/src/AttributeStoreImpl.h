// Template definitions of TMFAttributesImpl; included by AttributeStore.h only.
#pragma once

#include <cstring>

namespace lumetra::mf {

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetItem(REFGUID guidKey, PROPVARIANT* pValue) {
  std::lock_guard lock(m_store.Mutex());
  const AttributeValue* v = m_store.FindLocked(guidKey);
  if (!v) return MF_E_ATTRIBUTENOTFOUND;
  // A null value pointer only asks whether the key exists.
  return pValue ? v->ToPropVariant(pValue) : S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) {
  if (!pType) return E_POINTER;
  std::lock_guard lock(m_store.Mutex());
  const AttributeValue* v = m_store.FindLocked(guidKey);
  if (!v) return MF_E_ATTRIBUTENOTFOUND;
  *pType = v->type;
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) {
  if (!pbResult) return E_POINTER;
  *pbResult = FALSE;
  AttributeValue theirs;
  // A value of a type no store can hold is simply unequal.
  if (FAILED(AttributeValue::FromPropVariant(Value, &theirs))) return S_OK;
  std::lock_guard lock(m_store.Mutex());
  const AttributeValue* v = m_store.FindLocked(guidKey);
  *pbResult = (v && *v == theirs) ? TRUE : FALSE;
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                              BOOL* pbResult) {
  if (!pTheirs || !pbResult) return E_POINTER;
  if (MatchType < MF_ATTRIBUTES_MATCH_OUR_ITEMS || MatchType > MF_ATTRIBUTES_MATCH_SMALLER) return E_INVALIDARG;
  AttributeItems ours = m_store.Snapshot();
  AttributeItems theirs;
  HRESULT hr = ReadAllItems(pTheirs, &theirs);
  if (FAILED(hr)) return hr;
  *pbResult = MatchItems(ours, theirs, MatchType) ? TRUE : FALSE;
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetUINT32(REFGUID guidKey, UINT32* punValue) {
  if (!punValue) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_UINT32, [&](const AttributeValue& v) {
    *punValue = v.u32;
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetUINT64(REFGUID guidKey, UINT64* punValue) {
  if (!punValue) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_UINT64, [&](const AttributeValue& v) {
    *punValue = v.u64;
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetDouble(REFGUID guidKey, double* pfValue) {
  if (!pfValue) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_DOUBLE, [&](const AttributeValue& v) {
    *pfValue = v.dbl;
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetGUID(REFGUID guidKey, GUID* pguidValue) {
  if (!pguidValue) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_GUID, [&](const AttributeValue& v) {
    *pguidValue = v.guid;
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetStringLength(REFGUID guidKey, UINT32* pcchLength) {
  if (!pcchLength) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_STRING, [&](const AttributeValue& v) {
    *pcchLength = static_cast<UINT32>(v.str.size());
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                                UINT32* pcchLength) {
  if (!pwszValue) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_STRING, [&](const AttributeValue& v) {
    // The buffer must take the terminator too; a short one is left untouched.
    if (static_cast<size_t>(cchBufSize) < v.str.size() + 1) return E_NOT_SUFFICIENT_BUFFER;
    std::memcpy(pwszValue, v.str.c_str(), (v.str.size() + 1) * sizeof(WCHAR));
    if (pcchLength) *pcchLength = static_cast<UINT32>(v.str.size());
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) {
  if (!ppwszValue || !pcchLength) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_STRING, [&](const AttributeValue& v) {
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((v.str.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, v.str.c_str(), (v.str.size() + 1) * sizeof(WCHAR));
    *ppwszValue = p;
    *pcchLength = static_cast<UINT32>(v.str.size());
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) {
  if (!pcbBlobSize) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_BLOB, [&](const AttributeValue& v) {
    *pcbBlobSize = static_cast<UINT32>(v.blob.size());
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) {
  if (!pBuf && cbBufSize) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_BLOB, [&](const AttributeValue& v) {
    if (cbBufSize < v.blob.size()) return E_NOT_SUFFICIENT_BUFFER;
    if (!v.blob.empty()) std::memcpy(pBuf, v.blob.data(), v.blob.size());
    if (pcbBlobSize) *pcbBlobSize = static_cast<UINT32>(v.blob.size());
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) {
  if (!ppBuf || !pcbSize) return E_POINTER;
  return ReadTyped(guidKey, MF_ATTRIBUTE_BLOB, [&](const AttributeValue& v) {
    auto* p = static_cast<UINT8*>(CoTaskMemAlloc(v.blob.size()));
    if (!p) return E_OUTOFMEMORY;
    if (!v.blob.empty()) std::memcpy(p, v.blob.data(), v.blob.size());
    *ppBuf = p;
    *pcbSize = static_cast<UINT32>(v.blob.size());
    return S_OK;
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return ReadTyped(guidKey, MF_ATTRIBUTE_IUNKNOWN, [&](const AttributeValue& v) {
    if (!v.unk) return E_NOINTERFACE;
    return v.unk->QueryInterface(riid, ppv);
  });
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetItem(REFGUID guidKey, REFPROPVARIANT Value) {
  AttributeValue v;
  HRESULT hr = AttributeValue::FromPropVariant(Value, &v);
  if (FAILED(hr)) return hr;
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::DeleteItem(REFGUID guidKey) {
  AttributeValue dropped;
  {
    std::lock_guard lock(m_store.Mutex());
    auto& items = m_store.ItemsLocked();
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->first == guidKey) {
        dropped = std::move(it->second);
        items.erase(it);
        break;
      }
    }
  }
  // As with DeleteAllItems, an interface value is released outside the lock.
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::DeleteAllItems() {
  AttributeItems dropped;
  {
    std::lock_guard lock(m_store.Mutex());
    dropped.swap(m_store.ItemsLocked());
  }
  // Interface values are released outside the lock: their destructors may call back.
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetUINT32(REFGUID guidKey, UINT32 unValue) {
  AttributeValue v;
  v.type = MF_ATTRIBUTE_UINT32;
  v.u32 = unValue;
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetUINT64(REFGUID guidKey, UINT64 unValue) {
  AttributeValue v;
  v.type = MF_ATTRIBUTE_UINT64;
  v.u64 = unValue;
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetDouble(REFGUID guidKey, double fValue) {
  AttributeValue v;
  v.type = MF_ATTRIBUTE_DOUBLE;
  v.dbl = fValue;
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetGUID(REFGUID guidKey, REFGUID guidValue) {
  AttributeValue v;
  v.type = MF_ATTRIBUTE_GUID;
  v.guid = guidValue;
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetString(REFGUID guidKey, LPCWSTR wszValue) {
  if (!wszValue) return E_POINTER;
  AttributeValue v;
  v.type = MF_ATTRIBUTE_STRING;
  v.str = wszValue;
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) {
  if (!pBuf && cbBufSize) return E_POINTER;
  AttributeValue v;
  v.type = MF_ATTRIBUTE_BLOB;
  if (cbBufSize) v.blob.assign(pBuf, pBuf + cbBufSize);
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::SetUnknown(REFGUID guidKey, IUnknown* pUnknown) {
  AttributeValue v;
  v.type = MF_ATTRIBUTE_IUNKNOWN;
  v.unk = pUnknown;
  if (pUnknown) pUnknown->AddRef();
  return Store(guidKey, std::move(v));
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::LockStore() {
  m_store.Mutex().lock();
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::UnlockStore() {
  m_store.Mutex().unlock();
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetCount(UINT32* pcItems) {
  if (!pcItems) return E_POINTER;
  std::lock_guard lock(m_store.Mutex());
  *pcItems = static_cast<UINT32>(m_store.ItemsLocked().size());
  return S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) {
  if (!pguidKey) return E_POINTER;
  std::lock_guard lock(m_store.Mutex());
  auto& items = m_store.ItemsLocked();
  if (unIndex >= items.size()) return E_INVALIDARG;
  *pguidKey = items[unIndex].first;
  return pValue ? items[unIndex].second.ToPropVariant(pValue) : S_OK;
}

template <class Base>
STDMETHODIMP TMFAttributesImpl<Base>::CopyAllItems(IMFAttributes* pDest) {
  if (!pDest) return E_POINTER;
  AttributeItems ours = m_store.Snapshot();
  // The destination loses everything it held before: the copy is a replacement, not a merge.
  pDest->LockStore();
  HRESULT hr = pDest->DeleteAllItems();
  for (size_t i = 0; SUCCEEDED(hr) && i < ours.size(); ++i) {
    PROPVARIANT pv;
    PropVariantInit(&pv);
    hr = ours[i].second.ToPropVariant(&pv);
    if (SUCCEEDED(hr)) hr = pDest->SetItem(ours[i].first, pv);
    PropVariantClear(&pv);
  }
  pDest->UnlockStore();
  return hr;
}

}  // namespace lumetra::mf
