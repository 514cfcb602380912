// UTF-16 <-> UTF-8 for the wide-string APIs; malformed input becomes U+FFFD rather than failing.
// The platform's converters do the work, so every layer decodes the same way.
#include <combaseapi.h>

#include <climits>
#include <cstring>

namespace com {

std::string ToUtf8(LPCOLESTR text) {
  std::string out;
  if (text == nullptr || text[0] == 0) return out;
  size_t length = 0;
  while (text[length] != 0) ++length;
  if (length > INT_MAX / 3) return out;  // beyond what the converter counts in an int
  const int units = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::u16string FromUtf8(const char* text) {
  std::u16string out;
  if (text == nullptr || text[0] == '\0') return out;
  const size_t length = std::strlen(text);
  if (length > INT_MAX) return out;
  const int bytes = static_cast<int>(length);
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
  out.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, text, bytes, out.data(), units);
  return out;
}

}  // namespace com
