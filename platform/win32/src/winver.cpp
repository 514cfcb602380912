#include "win32/winver.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

#include "modules.h"
#include "resources_internal.h"
#include "win32/libloaderapi.h"
#include "win32/stringapiset.h"

namespace win32 {
namespace {

// After the raw block (padded to 4) GetFileVersionInfoA puts this trailer and then room for the
// ANSI copies of string values: twice the raw size, so the copy of a value at raw offset o fits
// at 2 * o whatever its characters (3 UTF-8 bytes at most per UTF-16 unit).
constexpr DWORD kTrailerMagic = 0x3141564Cu;  // "LVA1"
struct Trailer {
  DWORD magic;
  DWORD rawSize;
};

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

const ResourceDescriptor* VersionOf(LPCSTR fileName) {
  struct stat st {};
  if (fileName == nullptr || ::stat(fileName, &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  LoadedModule m;
  if (!FindModuleByFile(fileName, m)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const ResourceDescriptor* d = LookupResource(m.base, RT_VERSION, MAKEINTRESOURCEA(VS_VERSION_INFO), 0);
  if (d == nullptr || d->size < 6) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return d != nullptr && d->size >= 6 ? d : nullptr;
}

// One node of the block: [offset, offset + length) inside the raw block of rawSize bytes.
struct NodeView {
  size_t offset = 0;
  size_t length = 0;
  WORD valueLength = 0;
  WORD type = 0;
  std::u16string key;
  size_t value = 0;     // offset of the value
  size_t children = 0;  // offset of the first child
};

bool ReadNode(const BYTE* block, size_t rawSize, size_t offset, NodeView& node) {
  if (offset + 6 > rawSize) return false;
  node.offset = offset;
  node.length = Word(block + offset);
  node.valueLength = Word(block + offset + 2);
  node.type = Word(block + offset + 4);
  if (node.length < 6 || offset + node.length > rawSize) return false;
  const size_t end = offset + node.length;
  size_t p = offset + 6;
  node.key.clear();
  for (;; p += 2) {
    if (p + 2 > end) return false;
    const WORD c = Word(block + p);
    if (c == 0) break;
    node.key.push_back(static_cast<char16_t>(c));
  }
  node.value = Align4(p + 2);
  const size_t valueBytes = node.type == 1 ? size_t{node.valueLength} * 2 : node.valueLength;
  if (node.value + valueBytes > end) {
    if (node.valueLength != 0) return false;
    node.value = end;
  }
  node.children = Align4(node.value + valueBytes);
  return true;
}

bool SameKey(const std::u16string& key, const std::string& wanted) {
  if (key.size() != wanted.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const char16_t a = key[i];
    const unsigned char b = static_cast<unsigned char>(wanted[i]);
    if (a > 0x7F || std::tolower(static_cast<int>(a)) != std::tolower(b)) return false;
  }
  return true;
}

}  // namespace
}  // namespace win32

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  const win32::ResourceDescriptor* d = win32::VersionOf(fileName);
  if (d == nullptr) return 0;
  return static_cast<DWORD>(win32::Align4(d->size) + sizeof(win32::Trailer) + 2 * size_t{d->size});
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  const win32::ResourceDescriptor* d = win32::VersionOf(fileName);
  if (d == nullptr) return FALSE;
  const size_t needed = win32::Align4(d->size) + sizeof(win32::Trailer) + 2 * size_t{d->size};
  if (data == nullptr || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(data);
  std::memset(out, 0, needed);
  std::memcpy(out, d->data, d->size);
  const win32::Trailer trailer{win32::kTrailerMagic, d->size};
  std::memcpy(out + win32::Align4(d->size), &trailer, sizeof trailer);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (block == nullptr || subBlock == nullptr || buffer == nullptr) return FALSE;
  const auto* bytes = static_cast<const BYTE*>(block);
  const size_t rawSize = win32::Word(bytes);
  win32::NodeView node;
  if (!win32::ReadNode(bytes, rawSize, 0, node)) return FALSE;

  const std::string path = subBlock;
  size_t start = 0;
  while (start < path.size()) {
    while (start < path.size() && path[start] == '\\') ++start;
    if (start >= path.size()) break;
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    start = end;
    bool found = false;
    for (size_t child = node.children; child + 6 <= node.offset + node.length;) {
      win32::NodeView candidate;
      if (!win32::ReadNode(bytes, rawSize, child, candidate)) break;
      if (win32::SameKey(candidate.key, segment)) {
        node = candidate;
        found = true;
        break;
      }
      child = win32::Align4(child + candidate.length);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
  }
  if (node.valueLength == 0) return FALSE;
  if (node.type == 0) {  // binary: the fixed part, the translation array
    *buffer = const_cast<BYTE*>(bytes + node.value);
    if (length) *length = node.valueLength;
    return TRUE;
  }
  win32::Trailer trailer{};
  std::memcpy(&trailer, bytes + win32::Align4(rawSize), sizeof trailer);
  if (trailer.magic != win32::kTrailerMagic || trailer.rawSize != rawSize) return FALSE;
  size_t units = 0;
  while (units < node.valueLength && win32::Word(bytes + node.value + 2 * units) != 0) ++units;
  auto* ansi = const_cast<BYTE*>(bytes) + win32::Align4(rawSize) + sizeof trailer + 2 * node.value;
  int written = 0;
  if (units > 0) {
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), bytes + node.value, units * 2);
    written = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(units), reinterpret_cast<LPSTR>(ansi),
                                  static_cast<int>(units * 4), nullptr, nullptr);
  }
  ansi[written] = 0;
  *buffer = ansi;
  if (length) *length = static_cast<UINT>(written + 1);
  return TRUE;
}
