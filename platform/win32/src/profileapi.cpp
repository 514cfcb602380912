#include "win32/profileapi.h"

#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>

namespace {

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The value when the file has it; false for a missing file, section or key.
bool FindValue(const char* section, const char* key, const char* fileName, std::string* value) {
  std::string path = fileName;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string line;
  bool inSection = false;
  while (std::getline(file, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      const size_t close = text.find(']');
      inSection = close != std::string::npos && SameName(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    if (!SameName(Trim(text.substr(0, equals)), key)) continue;
    std::string v = Trim(text.substr(equals + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    *value = v;
    return true;
  }
  return false;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::string value;
  const bool found = section != nullptr && key != nullptr && fileName != nullptr && FindValue(section, key, fileName, &value);
  if (!found) value = defaultValue != nullptr ? Trim(defaultValue) : std::string();
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return static_cast<DWORD>(n);
}
