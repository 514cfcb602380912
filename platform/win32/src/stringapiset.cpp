#include "win32/stringapiset.h"

#include <cstring>

namespace {

bool IsUtf8(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Decodes one UTF-8 sequence at s[i..n); returns its length and the code point, or 0 for an
// ill-formed sequence (overlong forms, surrogates and values above U+10FFFF included), in which
// case one byte is consumed.
size_t DecodeUtf8(const unsigned char* s, size_t i, size_t n, char32_t& cp) {
  const unsigned char c = s[i];
  auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c < 0xE0 && cont(1)) {
    cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
    cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return 3;
  } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
    cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return 4;
  }
  return 0;
}

}  // namespace

UINT GetACP() { return CP_UTF8; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteLength, LPWSTR wideCharStr,
                        int wideCharLength) {
  if (!IsUtf8(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~MB_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (multiByteStr == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideCharLength < 0 ||
      (wideCharStr == nullptr && wideCharLength > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = multiByteLength == -1 ? std::strlen(multiByteStr) + 1 : static_cast<size_t>(multiByteLength);
  const auto* s = reinterpret_cast<const unsigned char*>(multiByteStr);
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    char32_t cp = 0;
    size_t len = DecodeUtf8(s, i, n, cp);
    if (len == 0) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;
      len = 1;
    }
    const size_t need = cp >= 0x10000 ? 2 : 1;
    if (wideCharLength > 0) {
      if (units + need > static_cast<size_t>(wideCharLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      if (need == 2) {
        wideCharStr[units] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
        wideCharStr[units + 1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        wideCharStr[units] = static_cast<WCHAR>(cp);
      }
    }
    units += need;
    i += len;
  }
  return static_cast<int>(units);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharLength, LPSTR multiByteStr,
                        int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!IsUtf8(codePage) || defaultChar != nullptr || usedDefaultChar != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~WC_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (wideCharStr == nullptr || wideCharLength == 0 || wideCharLength < -1 || multiByteLength < 0 ||
      (multiByteStr == nullptr && multiByteLength > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = static_cast<size_t>(wideCharLength);
  if (wideCharLength == -1) {
    n = 0;
    while (wideCharStr[n] != 0) ++n;
    ++n;
  }
  size_t bytes = 0;
  for (size_t i = 0; i < n;) {
    char32_t cp = wideCharStr[i];
    size_t len = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wideCharStr[i + 1] >= 0xDC00 && wideCharStr[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wideCharStr[i + 1] - 0xDC00);
      len = 2;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (flags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = 0xFFFD;  // a lone surrogate
    }
    unsigned char out[4];
    size_t need;
    if (cp < 0x80) {
      out[0] = static_cast<unsigned char>(cp);
      need = 1;
    } else if (cp < 0x800) {
      out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      need = 2;
    } else if (cp < 0x10000) {
      out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      need = 3;
    } else {
      out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      need = 4;
    }
    if (multiByteLength > 0) {
      if (bytes + need > static_cast<size_t>(multiByteLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(multiByteStr + bytes, out, need);
    }
    bytes += need;
    i += len;
  }
  return static_cast<int>(bytes);
}
