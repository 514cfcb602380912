// The registry calls on top of the hive files. An open key remembers its root and its path;
// every call walks the freshly loaded tree, so a key deleted by another handle or process gives
// ERROR_KEY_DELETED.
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "RegistryHive.h"
#include "win32/winreg.h"

namespace {

using win32::registry::HiveFile;
using win32::registry::Key;
using win32::registry::Value;

constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

struct OpenKey {
  int root;
  std::vector<std::string> path;
  REGSAM access;
};

// Open keys by handle value. Values are counted up and never reused (a freed key's address
// would be), so a handle used after RegCloseKey can only fail, never reach a key opened later.
struct HandleSet {
  std::mutex mutex;
  std::unordered_map<uintptr_t, OpenKey> keys;
  uintptr_t next = 0x10000000;  // far from null and small sentinel values
};
HandleSet& handles() {
  static auto* h = new HandleSet;  // never destroyed: keys may be closed during process exit
  return *h;
}

constexpr LONG status(DWORD code) { return static_cast<LONG>(code); }
constexpr DWORD kErrorBadPathname = 161;  // ERROR_BAD_PATHNAME

// Resolves a handle to root, path and access; false for an unknown handle.
bool resolve(HKEY hKey, OpenKey& out) {
  const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hKey));
  if ((reinterpret_cast<uintptr_t>(hKey) >> 32) == 0xFFFFFFFFu && value >= 0x80000000u && value <= 0x80000003u) {
    out = OpenKey{static_cast<int>(value - 0x80000000u), {}, KEY_ALL_ACCESS};
    return true;
  }
  HandleSet& h = handles();
  std::lock_guard lock(h.mutex);
  auto it = h.keys.find(reinterpret_cast<uintptr_t>(hKey));
  if (it == h.keys.end()) return false;
  out = it->second;
  return true;
}

// Splits "a\b\c" into its names; a trailing '\' is allowed, any other empty name is not.
bool splitPath(LPCSTR subKey, std::vector<std::string>& names) {
  if (subKey == nullptr) return true;
  std::string_view s = subKey;
  if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  if (s.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find('\\', start);
    std::string_view name = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (name.empty() || name.size() > 255) return false;
    names.emplace_back(name);
    if (at == std::string_view::npos) return true;
    start = at + 1;
  }
}

Key* walk(Key& root, const std::vector<std::string>& path, size_t count) {
  Key* key = &root;
  for (size_t i = 0; i < count && key != nullptr; ++i) key = key->Find(path[i]);
  return key;
}
Key* walk(Key& root, const std::vector<std::string>& path) { return walk(root, path, path.size()); }

HKEY newHandle(OpenKey key) {
  HandleSet& h = handles();
  std::lock_guard lock(h.mutex);
  const uintptr_t value = (h.next += 8);
  h.keys.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

// Runs fn on the key a handle names, after the common checks.
LONG withKey(HKEY hKey, bool write, REGSAM need, const std::function<LONG(Key&, bool&)>& fn) {
  OpenKey k;
  if (!resolve(hKey, k)) return status(ERROR_INVALID_HANDLE);
  if ((k.access & need) != need) return status(ERROR_ACCESS_DENIED);
  HiveFile hive(kRootNames[k.root]);
  return hive.Transact(write, [&](Key& root, bool& changed) -> LONG {
    Key* key = walk(root, k.path);
    if (key == nullptr) return status(ERROR_KEY_DELETED);
    return fn(*key, changed);
  });
}

bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies value data out with the Windows buffer protocol: a null buffer asks for the size, a
// short one gives ERROR_MORE_DATA and the size needed.
LONG copyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD cb) {
  const auto size = static_cast<DWORD>(data.size());
  if (out == nullptr) {
    if (cb) *cb = size;
    return status(ERROR_SUCCESS);
  }
  if (*cb < size) {
    *cb = size;
    return status(ERROR_MORE_DATA);
  }
  std::copy(data.begin(), data.end(), out);
  *cb = size;
  return status(ERROR_SUCCESS);
}

LONG copyName(const std::string& name, LPSTR out, LPDWORD cch) {
  if (out == nullptr || cch == nullptr) return status(ERROR_INVALID_PARAMETER);
  if (name.size() + 1 > *cch) {
    *cch = static_cast<DWORD>(name.size());
    return status(ERROR_MORE_DATA);
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = '\0';
  *cch = static_cast<DWORD>(name.size());
  return status(ERROR_SUCCESS);
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return status(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  OpenKey k;
  if (!resolve(hKey, k)) return status(ERROR_INVALID_HANDLE);
  std::vector<std::string> names;
  if (lpSubKey == nullptr || !splitPath(lpSubKey, names)) return status(lpSubKey ? kErrorBadPathname : ERROR_INVALID_PARAMETER);
  const size_t base = k.path.size();
  k.path.insert(k.path.end(), names.begin(), names.end());
  bool createdAny = false;
  HiveFile hive(kRootNames[k.root]);
  const LONG result = hive.Transact(true, [&](Key& root, bool& changed) -> LONG {
    Key* key = walk(root, k.path, base);
    if (key == nullptr) return status(ERROR_KEY_DELETED);
    for (size_t i = base; i < k.path.size(); ++i) {
      bool created = false;
      Key* next = key->Find(k.path[i]);
      if (next == nullptr) {
        if ((k.access & KEY_CREATE_SUB_KEY) == 0) return status(ERROR_ACCESS_DENIED);
        next = &key->FindOrCreate(k.path[i], &created);
      }
      createdAny |= created;
      key = next;
    }
    changed = createdAny;
    return status(ERROR_SUCCESS);
  });
  if (result != status(ERROR_SUCCESS)) return result;
  k.access = samDesired;
  *phkResult = newHandle(std::move(k));
  if (lpdwDisposition) *lpdwDisposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return result;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return status(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  OpenKey k;
  if (!resolve(hKey, k)) return status(ERROR_INVALID_HANDLE);
  std::vector<std::string> names;
  if (!splitPath(lpSubKey, names)) return status(ERROR_FILE_NOT_FOUND);
  const size_t base = k.path.size();
  k.path.insert(k.path.end(), names.begin(), names.end());
  HiveFile hive(kRootNames[k.root]);
  const LONG result = hive.Transact(false, [&](Key& root, bool&) -> LONG {
    if (walk(root, k.path, base) == nullptr) return status(ERROR_KEY_DELETED);
    return status(walk(root, k.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
  if (result != status(ERROR_SUCCESS)) return result;
  k.access = samDesired;
  *phkResult = newHandle(std::move(k));
  return result;
}

LSTATUS RegCloseKey(HKEY hKey) {
  OpenKey k;
  if (!resolve(hKey, k)) return status(ERROR_INVALID_HANDLE);
  HandleSet& h = handles();
  std::lock_guard lock(h.mutex);
  h.keys.erase(reinterpret_cast<uintptr_t>(hKey));  // predefined keys are not in the set
  return status(ERROR_SUCCESS);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return status(ERROR_INVALID_PARAMETER);
  if (dwType == REG_DWORD && cbData != 4) return status(ERROR_INVALID_PARAMETER);
  if (dwType == REG_QWORD && cbData != 8) return status(ERROR_INVALID_PARAMETER);
  const std::string name = lpValueName ? lpValueName : "";
  std::vector<BYTE> data(lpData, lpData + cbData);
  return withKey(hKey, true, KEY_SET_VALUE, [&](Key& key, bool& changed) -> LONG {
    if (Value* v = key.FindValue(name)) {
      v->type = dwType;
      v->data = std::move(data);
    } else {
      key.values.push_back({name, dwType, std::move(data)});
    }
    changed = true;
    return status(ERROR_SUCCESS);
  });
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return status(ERROR_INVALID_PARAMETER);
  const std::string name = lpValueName ? lpValueName : "";
  return withKey(hKey, false, KEY_QUERY_VALUE, [&](Key& key, bool&) -> LONG {
    const Value* v = key.FindValue(name);
    if (v == nullptr) return status(ERROR_FILE_NOT_FOUND);
    if (lpType) *lpType = v->type;
    return copyData(v->data, lpData, lpcbData);
  });
}

LSTATUS RegGetValueA(HKEY hkey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
  if (pvData != nullptr && pcbData == nullptr) return status(ERROR_INVALID_PARAMETER);
  if ((dwFlags & RRF_RT_ANY) == 0) return status(ERROR_INVALID_PARAMETER);
  const DWORD capacity = pcbData ? *pcbData : 0;
  HKEY key = hkey;
  bool opened = false;
  if (lpSubKey != nullptr && lpSubKey[0] != '\0') {
    const LONG r = RegOpenKeyExA(hkey, lpSubKey, 0, KEY_QUERY_VALUE, &key);
    if (r != status(ERROR_SUCCESS)) return r;
    opened = true;
  }
  const std::string name = lpValue ? lpValue : "";
  LONG result = withKey(key, false, KEY_QUERY_VALUE, [&](Key& k, bool&) -> LONG {
    const Value* v = k.FindValue(name);
    if (v == nullptr) return status(ERROR_FILE_NOT_FOUND);
    static constexpr DWORD kTypeBits[] = {RRF_RT_REG_NONE, RRF_RT_REG_SZ, RRF_RT_REG_EXPAND_SZ, RRF_RT_REG_BINARY,
                                          RRF_RT_REG_DWORD, 0, 0, RRF_RT_REG_MULTI_SZ, 0, 0, 0, RRF_RT_REG_QWORD};
    const DWORD bit = v->type < std::size(kTypeBits) ? kTypeBits[v->type] : 0;
    if ((dwFlags & bit) == 0) return status(ERROR_UNSUPPORTED_TYPE);
    if (pdwType) *pdwType = v->type;
    std::vector<BYTE> data = v->data;
    if (isString(v->type)) {
      // Callers of this function rely on a terminated string (two zeros for a string list).
      if (data.empty() || data.back() != 0) data.push_back(0);
      if (v->type == REG_MULTI_SZ && (data.size() < 2 || data[data.size() - 2] != 0)) data.push_back(0);
    }
    return copyData(data, static_cast<LPBYTE>(pvData), pcbData);
  });
  if (result != status(ERROR_SUCCESS) && (dwFlags & RRF_ZEROONFAILURE) && pvData != nullptr) {
    std::fill_n(static_cast<BYTE*>(pvData), capacity, BYTE{0});
  }
  if (opened) RegCloseKey(key);
  return result;
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  const std::string name = lpValueName ? lpValueName : "";
  return withKey(hKey, true, KEY_SET_VALUE, [&](Key& key, bool& changed) -> LONG {
    changed = key.DeleteValue(name);
    return status(changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
}

namespace {

// Deletes the key `names` below the key of the handle; `tree` allows subkeys.
LONG deleteKey(HKEY hKey, LPCSTR lpSubKey, bool tree) {
  OpenKey k;
  if (!resolve(hKey, k)) return status(ERROR_INVALID_HANDLE);
  std::vector<std::string> names;
  if (!splitPath(lpSubKey, names)) return status(ERROR_FILE_NOT_FOUND);
  const size_t base = k.path.size();
  k.path.insert(k.path.end(), names.begin(), names.end());
  HiveFile hive(kRootNames[k.root]);
  return hive.Transact(true, [&](Key& root, bool& changed) -> LONG {
    if (walk(root, k.path, base) == nullptr) return status(ERROR_KEY_DELETED);
    Key* key = walk(root, k.path);
    if (key == nullptr) return status(ERROR_FILE_NOT_FOUND);
    if (tree && names.empty()) {  // RegDeleteTree with no subkey empties the key itself
      changed = !key->subkeys.empty() || !key->values.empty();
      key->subkeys.clear();
      key->values.clear();
      return status(ERROR_SUCCESS);
    }
    if (k.path.empty()) return status(ERROR_ACCESS_DENIED);  // a root key cannot go
    if (!tree && !key->subkeys.empty()) return status(ERROR_ACCESS_DENIED);
    Key* parent = walk(root, k.path, k.path.size() - 1);
    parent->subkeys.erase(win32::registry::Fold(k.path.back()));
    changed = true;
    return status(ERROR_SUCCESS);
  });
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (lpSubKey == nullptr) return status(ERROR_INVALID_PARAMETER);
  return deleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return deleteKey(hKey, lpSubKey, true); }

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  return withKey(hKey, false, KEY_ENUMERATE_SUB_KEYS, [&](Key& key, bool&) -> LONG {
    if (dwIndex >= key.subkeys.size()) return status(ERROR_NO_MORE_ITEMS);
    auto it = key.subkeys.begin();
    std::advance(it, dwIndex);
    const LONG r = copyName(it->second->name, lpName, lpcchName);
    if (r != status(ERROR_SUCCESS)) return r;
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = '\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return r;
  });
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return status(ERROR_INVALID_PARAMETER);
  return withKey(hKey, false, KEY_QUERY_VALUE, [&](Key& key, bool&) -> LONG {
    if (dwIndex >= key.values.size()) return status(ERROR_NO_MORE_ITEMS);
    const Value& v = key.values[dwIndex];
    const LONG r = copyName(v.name, lpValueName, lpcchValueName);
    if (r != status(ERROR_SUCCESS)) return r;
    if (lpType) *lpType = v.type;
    return copyData(v.data, lpData, lpcbData);
  });
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  return withKey(hKey, false, KEY_QUERY_VALUE, [&](Key& key, bool&) -> LONG {
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    for (const auto& [folded, child] : key.subkeys) maxSub = std::max<DWORD>(maxSub, child->name.size());
    for (const Value& v : key.values) {
      maxName = std::max<DWORD>(maxName, v.name.size());
      maxData = std::max<DWORD>(maxData, v.data.size());
    }
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = '\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return status(ERROR_SUCCESS);
  });
}
