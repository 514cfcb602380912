// FindResource and friends over the resource tables of win32/resourcetable.h, and the UI
// language that chooses among the languages of a resource.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules.h"
#include "resources_internal.h"
#include "win32/libloaderapi.h"
#include "win32/resourcetable.h"
#include "win32/stringapiset.h"

namespace win32 {
namespace {

constexpr WORD kEnglishUS = 0x0409;

template <class T>
const T* Follow(const int32_t* field) {
  return reinterpret_cast<const T*>(reinterpret_cast<const char*>(field) + *field);
}

struct Entry {
  const ResourceTableEntry* raw;
  const char* typeName;  // null for numeric types
  const BYTE* data;
};

// Every table of the module, from the notes in its PT_NOTE segments.
std::vector<Entry> EntriesOf(const LoadedModule& m) {
  std::vector<Entry> entries;
  for (int i = 0; i < m.phnum; ++i) {
    const ElfW(Phdr)& ph = m.phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const size_t align = ph.p_align == 8 ? 8 : 4;
    const BYTE* p = reinterpret_cast<const BYTE*>(m.bias + ph.p_vaddr);
    const BYTE* end = p + ph.p_memsz;
    while (p + 12 <= end) {
      uint32_t nameSize, descSize, type;
      std::memcpy(&nameSize, p, 4);
      std::memcpy(&descSize, p + 4, 4);
      std::memcpy(&type, p + 8, 4);
      const BYTE* name = p + 12;
      const BYTE* desc = name + ((nameSize + align - 1) & ~(align - 1));
      const BYTE* next = desc + ((descSize + align - 1) & ~(align - 1));
      if (next > end) break;
      if (type == kResourceNoteType && nameSize == 8 && std::memcmp(name, "Lumetra", 8) == 0 && descSize >= 4) {
        const auto* table = Follow<ResourceTableHeader>(reinterpret_cast<const int32_t*>(desc));
        if (table->magic == kResourceTableMagic) {
          const auto* raw = reinterpret_cast<const ResourceTableEntry*>(table + 1);
          for (uint32_t k = 0; k < table->count; ++k) {
            const ResourceTableEntry& e = raw[k];
            entries.push_back({&e, e.typeName != 0 ? Follow<char>(&e.typeName) : nullptr, Follow<BYTE>(&e.data)});
          }
        }
      }
      p = next;
    }
  }
  return entries;
}

// A type or name as the caller gave it: a number, or a string ("#123" is a number too).
struct Key {
  bool numeric = true;
  uint32_t number = 0;
  std::string text;
};

bool ParseKey(LPCSTR key, Key& out) {
  if (key == nullptr) return false;
  if (IS_INTRESOURCE(key)) {
    out.number = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(key));
    return true;
  }
  if (key[0] == '#') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(key + 1, &end, 10);
    if (end == key + 1 || *end != '\0' || n > 0xFFFF) return false;
    out.number = static_cast<uint32_t>(n);
    return true;
  }
  out.numeric = false;
  out.text = key;
  return true;
}

bool TypeMatches(const Entry& e, const Key& type) {
  if (type.numeric) return e.typeName == nullptr && e.raw->typeId == type.number;
  return e.typeName != nullptr && ::strcasecmp(e.typeName, type.text.c_str()) == 0;
}

// The built blocks of string tables and version sources, by their source text: the same
// source always builds the same block, so a block outlives nothing it depends on.
struct Built {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<std::vector<BYTE>>> blocks;
  std::map<std::pair<const void*, DWORD>, std::unique_ptr<ResourceDescriptor>> byView;
};
Built& built() {
  static Built* b = new Built;
  return *b;
}

const std::vector<BYTE>* BuiltBlock(char kind, const Entry& e, uint32_t block) {
  std::string key(1, kind);
  key += std::to_string(block) + ":";
  key.append(reinterpret_cast<const char*>(e.data), e.raw->size);
  Built& b = built();
  std::lock_guard lock(b.mutex);
  auto it = b.blocks.find(key);
  if (it != b.blocks.end()) return it->second.get();
  std::vector<BYTE> bytes;
  const std::string source(reinterpret_cast<const char*>(e.data), e.raw->size);
  const bool ok = kind == 'S' ? BuildStringBlock(source, block, bytes) : BuildVersionBlock(source, bytes);
  if (!ok) return nullptr;
  auto stored = std::make_unique<std::vector<BYTE>>(std::move(bytes));
  const std::vector<BYTE>* result = stored.get();
  b.blocks.emplace(std::move(key), std::move(stored));
  return result;
}

HRSRC Describe(const void* data, DWORD size) {
  Built& b = built();
  std::lock_guard lock(b.mutex);
  auto& slot = b.byView[{data, size}];
  if (!slot) slot = std::make_unique<ResourceDescriptor>(ResourceDescriptor{data, size});
  return reinterpret_cast<HRSRC>(slot.get());
}

const ResourceDescriptor* Described(HRSRC resource) {
  Built& b = built();
  std::lock_guard lock(b.mutex);
  for (const auto& [view, descriptor] : b.byView)
    if (reinterpret_cast<HRSRC>(descriptor.get()) == resource) return descriptor.get();
  return nullptr;
}

// One resource in one language, found in the module's tables.
struct Candidate {
  WORD language;
  const void* data;
  DWORD size;
};

std::vector<Candidate> Candidates(const std::vector<Entry>& entries, const Key& type, const Key& name) {
  std::vector<Candidate> out;
  for (const Entry& e : entries) {
    const auto kind = static_cast<ResourceKind>(e.raw->kind);
    const WORD language = static_cast<WORD>(e.raw->language);
    if (kind == ResourceKind::Bytes) {
      if (!TypeMatches(e, type)) continue;
      const bool nameMatches = name.numeric ? e.raw->id == name.number : std::to_string(e.raw->id) == name.text;
      if (nameMatches) out.push_back({language, e.data, e.raw->size});
    } else if (kind == ResourceKind::StringTable) {
      if (!type.numeric || type.number != 6 || !name.numeric || name.number == 0) continue;
      if (const auto* block = BuiltBlock('S', e, name.number)) out.push_back({language, block->data(), static_cast<DWORD>(block->size())});
    } else if (kind == ResourceKind::VersionInfo) {
      if (!type.numeric || type.number != 16 || !name.numeric || name.number != 1) continue;
      if (const auto* block = BuiltBlock('V', e, 1)) out.push_back({language, block->data(), static_cast<DWORD>(block->size())});
    }
  }
  return out;
}

const Candidate* Choose(const std::vector<Candidate>& candidates, WORD explicitLanguage) {
  auto exact = [&](WORD language) -> const Candidate* {
    for (const Candidate& c : candidates)
      if (c.language == language) return &c;
    return nullptr;
  };
  if (explicitLanguage != 0) return exact(explicitLanguage);
  const WORD preferred[] = {GetThreadUILanguage(), GetUserDefaultUILanguage()};
  // Each preferred language falls back to its own primary language before the next one.
  for (WORD language : preferred) {
    if (const Candidate* c = exact(language)) return c;
    for (const Candidate& c : candidates)
      if (PRIMARYLANGID(c.language) == PRIMARYLANGID(language) && c.language != 0) return &c;
  }
  if (const Candidate* c = exact(0)) return c;
  if (const Candidate* c = exact(kEnglishUS)) return c;
  return candidates.empty() ? nullptr : &candidates.front();
}

thread_local LANGID t_threadLanguage = 0;

LANGID LanguageFromLocale(const char* locale) {
  if (locale == nullptr || locale[0] == '\0') return 0;
  struct Known {
    const char* prefix;
    LANGID language;
  };
  static const Known known[] = {
      {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
      {"zh", 0x0004},    {"en", 0x0409},    {"C", 0x0409},     {"POSIX", 0x0409},
  };
  for (const Known& k : known)
    if (std::strncmp(locale, k.prefix, std::strlen(k.prefix)) == 0) return k.language;
  return kEnglishUS;
}

}  // namespace

const ResourceDescriptor* LookupResource(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  Key typeKey, nameKey;
  if (!ParseKey(type, typeKey) || !ParseKey(name, nameKey)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LoadedModule m;
  if (!FindModule(module, m, false)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const std::vector<Entry> entries = EntriesOf(m);
  if (entries.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  bool typeFound = false;
  for (const Entry& e : entries) {
    const auto kind = static_cast<ResourceKind>(e.raw->kind);
    typeFound = typeFound || (kind == ResourceKind::Bytes && TypeMatches(e, typeKey)) ||
                (kind == ResourceKind::StringTable && typeKey.numeric && typeKey.number == 6) ||
                (kind == ResourceKind::VersionInfo && typeKey.numeric && typeKey.number == 16);
  }
  if (!typeFound) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const std::vector<Candidate> candidates = Candidates(entries, typeKey, nameKey);
  if (candidates.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const Candidate* chosen = Choose(candidates, language);
  if (chosen == nullptr) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<const ResourceDescriptor*>(Describe(chosen->data, chosen->size));
}

}  // namespace win32

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  return reinterpret_cast<HRSRC>(const_cast<win32::ResourceDescriptor*>(win32::LookupResource(module, type, name, language)));
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) { return FindResourceExA(module, type, name, 0); }

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  const win32::ResourceDescriptor* d = win32::Described(resource);
  if (d == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<void*>(d->data);
}

LPVOID LockResource(HGLOBAL resourceData) { return resourceData; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  const win32::ResourceDescriptor* d = win32::Described(resource);
  if (d == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return d->size;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  const auto* d = win32::LookupResource(instance, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1), 0);
  if (d == nullptr) return 0;
  // The block: 16 strings, each a length in UTF-16 units followed by that many units.
  const auto* units = static_cast<const BYTE*>(d->data);
  size_t offset = 0;
  const size_t total = d->size;
  for (UINT index = 0;; ++index) {
    if (offset + 2 > total) return 0;
    WORD length;
    std::memcpy(&length, units + offset, 2);
    offset += 2;
    if (index == (id & 15)) {
      if (length == 0 || offset + size_t{length} * 2 > total) return 0;
      std::u16string text(length, u'\0');
      std::memcpy(text.data(), units + offset, size_t{length} * 2);
      const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(bytes), '\0');
      WideCharToMultiByte(CP_ACP, 0, text.data(), length, utf8.data(), bytes, nullptr, nullptr);
      size_t copy = std::min(utf8.size(), static_cast<size_t>(bufferMax - 1));
      while (copy > 0 && copy < utf8.size() && (static_cast<unsigned char>(utf8[copy]) & 0xC0) == 0x80) --copy;
      std::memcpy(buffer, utf8.data(), copy);
      buffer[copy] = '\0';
      return static_cast<int>(copy);
    }
    offset += size_t{length} * 2;
  }
}

LANGID GetUserDefaultUILanguage() {
  if (const char* v = std::getenv("LUMETRA_UI_LANGUAGE"); v != nullptr && v[0] != '\0') {
    const unsigned long n = std::strtoul(v, nullptr, 0);
    if (n > 0 && n <= 0xFFFF) return static_cast<LANGID>(n);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const LANGID l = win32::LanguageFromLocale(std::getenv(name)); l != 0) return l;
  return win32::kEnglishUS;
}

LANGID GetThreadUILanguage() {
  return win32::t_threadLanguage != 0 ? win32::t_threadLanguage : GetUserDefaultUILanguage();
}

LANGID SetThreadUILanguage(LANGID language) {
  win32::t_threadLanguage = language;
  return GetThreadUILanguage();
}
