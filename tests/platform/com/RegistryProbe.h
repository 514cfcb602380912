// Reading the registry back in tests.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The string a value holds (without its terminator); nullopt when the key or value is missing.
inline std::optional<std::string> readString(HKEY root, const std::string& path, const char* name = nullptr,
                                             DWORD* typeOut = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  std::string data(size, '\0');
  if (r == ERROR_SUCCESS && size) r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return std::nullopt;
  if (typeOut) *typeOut = type;
  if (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

inline std::vector<BYTE> readBytes(HKEY root, const std::string& path, const char* name, DWORD* typeOut) {
  HKEY key = nullptr;
  std::vector<BYTE> data;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return data;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, typeOut, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExA(key, name, nullptr, typeOut, data.data(), &size);
  }
  RegCloseKey(key);
  return data;
}

inline bool keyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline void writeString(HKEY root, const std::string& path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}
