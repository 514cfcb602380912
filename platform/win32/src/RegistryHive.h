// One registry hive: the key tree of one predefined root key and the file that keeps it.
//
// File format (text, one record per line, fields separated by tabs, every field but the last
// percent-escaped so that it holds no tab, newline or control byte):
//   lumetra-registry-hive 1
//   k <TAB> key path <TAB> check
//   v <TAB> key path <TAB> value name <TAB> type (decimal) <TAB> data (hex) <TAB> check
// A key path joins the escaped names from the root down with '\'; the root key's path is empty.
// `check` is the FNV-1a hash of the line before its last tab, 8 hex digits: a damaged record is
// recognised and dropped alone, the others load. A value record also makes its key exist.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace win32::registry {

// ASCII-only case fold: names compare equal when they differ only in the case of A-Z.
std::string Fold(std::string_view name);

struct Value {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  std::string name;
  std::vector<Value> values;                             // in the order first set
  std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name

  Key* Find(std::string_view child);
  Key& FindOrCreate(std::string_view child, bool* created);
  Value* FindValue(std::string_view valueName);
  bool DeleteValue(std::string_view valueName);
};

// Parses hive text into `root`; returns the number of records that could not be read (each is
// reported through `onBadRecord` with its 1-based line number).
size_t ParseHive(std::string_view text, Key& root, const std::function<void(size_t line, const char* why)>& onBadRecord);
std::string SerializeHive(const Key& root);

// The hive of one root key in the current platform root.
class HiveFile {
 public:
  explicit HiveFile(const char* rootName) : m_rootName(rootName) {}

  // Loads the tree (shared lock for reads, exclusive for writes) and runs `fn` on it. When `fn`
  // succeeds and sets `changed`, the tree is written back before the lock is released. A hive
  // with unreadable records is copied aside before it is overwritten.
  LONG Transact(bool write, const std::function<LONG(Key& root, bool& changed)>& fn);

 private:
  std::string m_rootName;
};

}  // namespace win32::registry
