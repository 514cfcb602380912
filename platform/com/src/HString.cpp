// HSTRING: a reference to an immutable, counted and terminated UTF-16 buffer. Each HSTRING made
// here is its own allocation; WindowsDeleteString frees it.
#include <winstring.h>

#include <cstdlib>
#include <cstring>
#include <new>

struct HSTRING__ {
  UINT32 length;
  WCHAR text[1];  // length + 1 characters follow
};

HRESULT WindowsCreateString(PCNZWCH sourceString, UINT32 length, HSTRING* string) {
  if (string == nullptr) return E_INVALIDARG;
  *string = nullptr;
  if (length == 0) return S_OK;
  if (sourceString == nullptr) return E_POINTER;
  const size_t bytes = offsetof(HSTRING__, text) + (static_cast<size_t>(length) + 1) * sizeof(WCHAR);
  auto* s = static_cast<HSTRING__*>(std::malloc(bytes));
  if (s == nullptr) return E_OUTOFMEMORY;
  s->length = length;
  std::memcpy(s->text, sourceString, length * sizeof(WCHAR));
  s->text[length] = 0;
  *string = s;
  return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
  std::free(string);
  return S_OK;
}

PCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
  static const WCHAR empty[1] = {0};
  if (length) *length = string ? string->length : 0;
  return string ? string->text : empty;
}

UINT32 WindowsGetStringLen(HSTRING string) { return string ? string->length : 0; }
