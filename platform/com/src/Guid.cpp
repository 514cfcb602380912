// GUID text in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <combaseapi.h>

#include <cstdio>
#include <cstring>

namespace com {

std::string GuidToString(REFGUID g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool GuidFromString(const char* text, GUID* guid) {
  if (text == nullptr || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') return false;
  // Digit positions of the 32 nibbles; the dashes must be where the form puts them.
  uint8_t nibbles[32];
  int n = 0;
  for (int i = 1; i < 37; ++i) {
    const char c = text[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return false;
      continue;
    }
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    nibbles[n++] = static_cast<uint8_t>(v);
  }
  auto take = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  GUID g{};
  g.Data1 = take(0, 8);
  g.Data2 = static_cast<uint16_t>(take(8, 4));
  g.Data3 = static_cast<uint16_t>(take(12, 4));
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  *guid = g;
  return true;
}

}  // namespace com

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < 39) return 0;
  const std::string text = com::GuidToString(rguid);
  for (int i = 0; i < 38; ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
  lpsz[38] = 0;
  return 39;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) return E_INVALIDARG;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (*lplpsz == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, *lplpsz, 39);
  return S_OK;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (lpiid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *lpiid = GUID_NULL;
    return S_OK;
  }
  return com::GuidFromString(com::ToUtf8(lpsz).c_str(), lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {
    *pclsid = GUID_NULL;
    return NOERROR;
  }
  const std::string text = com::ToUtf8(lpsz);
  if (com::GuidFromString(text.c_str(), pclsid)) return NOERROR;
  if (text.empty() || text[0] == '{' || text.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  // A ProgID: its CLSID subkey holds the class's GUID text.
  char value[64] = {};
  DWORD size = sizeof value - 1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (text + "\\CLSID").c_str(), 0, KEY_QUERY_VALUE, &key) != 0) return CO_E_CLASSSTRING;
  const LONG r = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return r == 0 && com::GuidFromString(value, pclsid) ? NOERROR : CO_E_CLASSSTRING;
}
