// BSTR: a counted UTF-16 string whose byte length sits in the 4 bytes before the characters.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (static_cast<size_t>(ui) + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  block[0] = ui * static_cast<uint32_t>(sizeof(OLECHAR));
  auto* text = reinterpret_cast<OLECHAR*>(block + 1);
  if (strIn) std::memcpy(text, strIn, ui * sizeof(OLECHAR));
  else std::memset(text, 0, ui * sizeof(OLECHAR));
  text[ui] = 0;
  return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  UINT n = 0;
  while (psz[n] != 0) ++n;
  return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<uint32_t*>(bstrString) - 1);
}

UINT SysStringLen(BSTR pbstr) {
  return pbstr ? reinterpret_cast<uint32_t*>(pbstr)[-1] / static_cast<UINT>(sizeof(OLECHAR)) : 0;
}
