// The attribute store behind every IMFAttributes object of the platform (attribute stores,
// media types, samples, activation objects): typed values under GUID keys, kept in the order
// they were first set, guarded by a recursive lock that LockStore holds across calls.
#pragma once
#include <mfobjects.h>
#include <mferror.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::mf {

// One stored value. Strings and blobs are owned copies; an interface holds one reference.
class AttributeValue {
 public:
  AttributeValue() = default;
  AttributeValue(const AttributeValue& o);
  AttributeValue& operator=(const AttributeValue& o);
  // Moves hand the interface reference over instead of taking and dropping one, and keep the
  // string and blob storage.
  AttributeValue(AttributeValue&& o) noexcept;
  AttributeValue& operator=(AttributeValue&& o) noexcept;
  ~AttributeValue();

  // Fails with MF_E_INVALIDTYPE for a variant type an attribute store does not hold.
  static HRESULT FromPropVariant(const PROPVARIANT& pv, AttributeValue* out);
  HRESULT ToPropVariant(PROPVARIANT* pv) const;
  bool operator==(const AttributeValue& o) const;

  MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
  UINT32 u32 = 0;
  UINT64 u64 = 0;
  double dbl = 0;
  GUID guid = GUID_NULL;
  std::u16string str;
  std::vector<UINT8> blob;
  IUnknown* unk = nullptr;
};

using AttributeItems = std::vector<std::pair<GUID, AttributeValue>>;

class AttributeStore {
 public:
  explicit AttributeStore(UINT32 initialSize = 0) { m_items.reserve(initialSize); }

  // A consistent copy of every item, taken under the lock; comparisons and copies work on
  // snapshots so that two stores never hold each other's locks.
  AttributeItems Snapshot() const;
  // nullptr when the key is missing. Only valid while the caller holds Lock().
  const AttributeValue* FindLocked(REFGUID key) const;
  // Returns the value it replaced (an empty one for a new key), for the caller to drop after
  // letting go of the lock.
  AttributeValue SetLocked(REFGUID key, AttributeValue value);
  std::recursive_mutex& Mutex() const { return m_mutex; }
  AttributeItems& ItemsLocked() { return m_items; }

 private:
  mutable std::recursive_mutex m_mutex;
  AttributeItems m_items;
};

// The value under `key` in an item list, or nullptr.
const AttributeValue* FindItem(const AttributeItems& items, REFGUID key);
// Reads every item of any IMFAttributes implementation through its public interface.
HRESULT ReadAllItems(IMFAttributes* attributes, AttributeItems* out);
// The match rule of IMFAttributes::Compare between two item lists.
bool MatchItems(const AttributeItems& ours, const AttributeItems& theirs, MF_ATTRIBUTES_MATCH_TYPE type);
// Whether every item of 'subset' is in 'superset' with an equal value, keys in 'skip' ignored.
bool ContainsItems(const AttributeItems& superset, const AttributeItems& subset, const GUID* skip, size_t skipCount);

// IMFAttributes on top of an AttributeStore, for any interface derived from IMFAttributes, with
// the platform's thread-safe reference count. The derived class answers QueryInterface.
template <class Base>
class TMFAttributesImpl : public Base {
 public:
  explicit TMFAttributesImpl(UINT32 initialSize = 0) : m_store(initialSize) {}
  virtual ~TMFAttributesImpl() = default;

  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  STDMETHODIMP GetItem(REFGUID guidKey, PROPVARIANT* pValue) override;
  STDMETHODIMP GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override;
  STDMETHODIMP CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override;
  STDMETHODIMP Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) override;
  STDMETHODIMP GetUINT32(REFGUID guidKey, UINT32* punValue) override;
  STDMETHODIMP GetUINT64(REFGUID guidKey, UINT64* punValue) override;
  STDMETHODIMP GetDouble(REFGUID guidKey, double* pfValue) override;
  STDMETHODIMP GetGUID(REFGUID guidKey, GUID* pguidValue) override;
  STDMETHODIMP GetStringLength(REFGUID guidKey, UINT32* pcchLength) override;
  STDMETHODIMP GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) override;
  STDMETHODIMP GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) override;
  STDMETHODIMP GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override;
  STDMETHODIMP GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) override;
  STDMETHODIMP GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override;
  STDMETHODIMP GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override;
  STDMETHODIMP SetItem(REFGUID guidKey, REFPROPVARIANT Value) override;
  STDMETHODIMP DeleteItem(REFGUID guidKey) override;
  STDMETHODIMP DeleteAllItems() override;
  STDMETHODIMP SetUINT32(REFGUID guidKey, UINT32 unValue) override;
  STDMETHODIMP SetUINT64(REFGUID guidKey, UINT64 unValue) override;
  STDMETHODIMP SetDouble(REFGUID guidKey, double fValue) override;
  STDMETHODIMP SetGUID(REFGUID guidKey, REFGUID guidValue) override;
  STDMETHODIMP SetString(REFGUID guidKey, LPCWSTR wszValue) override;
  STDMETHODIMP SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override;
  STDMETHODIMP SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override;
  STDMETHODIMP LockStore() override;
  STDMETHODIMP UnlockStore() override;
  STDMETHODIMP GetCount(UINT32* pcItems) override;
  STDMETHODIMP GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override;
  STDMETHODIMP CopyAllItems(IMFAttributes* pDest) override;

 protected:
  // Reads one typed value: MF_E_ATTRIBUTENOTFOUND when missing, MF_E_INVALIDTYPE when stored
  // with another type.
  template <class F>
  HRESULT ReadTyped(REFGUID key, MF_ATTRIBUTE_TYPE type, F&& read) {
    std::lock_guard lock(m_store.Mutex());
    const AttributeValue* v = m_store.FindLocked(key);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    if (v->type != type) return MF_E_INVALIDTYPE;
    return read(*v);
  }
  // Sets one value; a replaced interface is released outside the lock, since its destructor
  // may call back.
  HRESULT Store(REFGUID key, AttributeValue value) {
    AttributeValue replaced;
    {
      std::lock_guard lock(m_store.Mutex());
      replaced = m_store.SetLocked(key, std::move(value));
    }
    return S_OK;
  }
  AttributeStore m_store;

 private:
  std::atomic<ULONG> m_refs{1};
};

}  // namespace lumetra::mf

#include "AttributeStoreImpl.h"
