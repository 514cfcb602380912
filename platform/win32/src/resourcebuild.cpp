// The two resource kinds that are built from text sources when first asked for: RT_STRING
// blocks and the VS_VERSIONINFO block. Both come out in the system's own binary layout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "resources_internal.h"
#include "win32/stringapiset.h"
#include "win32/winver.h"

namespace win32 {
namespace {

// "KEY=value" lines; blank lines and lines starting with '#' are skipped, CR LF ends a line too.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& source) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return pairs;
}

std::u16string Utf16(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

void PutWord(std::vector<BYTE>& out, WORD w) {
  out.push_back(static_cast<BYTE>(w));
  out.push_back(static_cast<BYTE>(w >> 8));
}

void PutUnits(std::vector<BYTE>& out, const std::u16string& text) {
  for (char16_t c : text) PutWord(out, static_cast<WORD>(c));
}

void Pad(std::vector<BYTE>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

struct Node {
  std::u16string key;
  WORD type = 1;  // 1 text, 0 binary
  WORD valueLength = 0;  // units for text, bytes for binary
  std::vector<BYTE> value;
  std::vector<Node> children;
};

void Write(const Node& node, std::vector<BYTE>& out) {
  const size_t start = out.size();
  PutWord(out, 0);
  PutWord(out, node.valueLength);
  PutWord(out, node.type);
  PutUnits(out, node.key);
  PutWord(out, 0);
  Pad(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const Node& child : node.children) {
    Pad(out);
    Write(child, out);
  }
  const size_t length = out.size() - start;
  out[start] = static_cast<BYTE>(length);
  out[start + 1] = static_cast<BYTE>(length >> 8);
}

bool ParseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
  unsigned long part[4] = {0, 0, 0, 0};
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    part[i] = std::strtoul(p, &end, 10);
    if (end == p || part[i] > 0xFFFF) return false;
    p = end;
    if (i < 3) {
      if (*p != '.' && *p != ',') return false;
      ++p;
    }
  }
  ms = static_cast<DWORD>((part[0] << 16) | part[1]);
  ls = static_cast<DWORD>((part[2] << 16) | part[3]);
  return true;
}

}  // namespace

bool BuildStringBlock(const std::string& source, uint32_t block, std::vector<BYTE>& out) {
  if (block == 0 || block > 4096) return false;
  std::map<uint32_t, std::u16string> strings;
  for (const auto& [key, value] : Pairs(source)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(key.c_str(), &end, 10);
    if (*end != '\0' || id > 0xFFFF || (id >> 4) + 1 != block) continue;
    strings.emplace(static_cast<uint32_t>(id & 15), Utf16(Unescape(value)));  // the first line of an id wins
  }
  if (strings.empty()) return false;
  out.clear();
  for (uint32_t index = 0; index < 16; ++index) {
    auto it = strings.find(index);
    const std::u16string text = it == strings.end() ? std::u16string() : it->second.substr(0, 0xFFFF);
    PutWord(out, static_cast<WORD>(text.size()));
    PutUnits(out, text);
  }
  return true;
}

bool BuildVersionBlock(const std::string& source, std::vector<BYTE>& out) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = VFT_DLL;
  DWORD language = 0x0409, codePage = 0x04B0;
  std::vector<std::pair<std::string, std::string>> strings;
  for (const auto& [key, value] : Pairs(source)) {
    auto number = [&](DWORD& field) { field = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0)); };
    if (key == "FILEVERSION") {
      if (!ParseVersion(value, fixed.dwFileVersionMS, fixed.dwFileVersionLS)) return false;
    } else if (key == "PRODUCTVERSION") {
      if (!ParseVersion(value, fixed.dwProductVersionMS, fixed.dwProductVersionLS)) return false;
    } else if (key == "FILEFLAGSMASK") {
      number(fixed.dwFileFlagsMask);
    } else if (key == "FILEFLAGS") {
      number(fixed.dwFileFlags);
    } else if (key == "FILEOS") {
      number(fixed.dwFileOS);
    } else if (key == "FILETYPE") {
      number(fixed.dwFileType);
    } else if (key == "FILESUBTYPE") {
      number(fixed.dwFileSubtype);
    } else if (key == "TRANSLATION") {
      unsigned lang = 0, cp = 0;
      if (std::sscanf(value.c_str(), "%x%*[ ,]%x", &lang, &cp) != 2 || lang > 0xFFFF || cp > 0xFFFF) return false;
      language = lang;
      codePage = cp;
    } else {
      strings.emplace_back(key, value);
    }
  }
  Node root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  root.valueLength = sizeof fixed;
  root.value.resize(sizeof fixed);
  std::memcpy(root.value.data(), &fixed, sizeof fixed);

  char tableKey[9];
  std::snprintf(tableKey, sizeof tableKey, "%04X%04X", language, codePage);
  Node table;
  table.key = Utf16(tableKey);
  for (const auto& [key, value] : strings) {
    Node s;
    s.key = Utf16(key);
    const std::u16string text = Utf16(value);
    s.valueLength = static_cast<WORD>(text.size() + 1);
    PutUnits(s.value, text);
    PutWord(s.value, 0);
    table.children.push_back(std::move(s));
  }
  Node stringInfo;
  stringInfo.key = u"StringFileInfo";
  stringInfo.children.push_back(std::move(table));

  Node translation;
  translation.key = u"Translation";
  translation.type = 0;
  translation.valueLength = 4;
  PutWord(translation.value, static_cast<WORD>(language));
  PutWord(translation.value, static_cast<WORD>(codePage));
  Node varInfo;
  varInfo.key = u"VarFileInfo";
  varInfo.children.push_back(std::move(translation));

  root.children.push_back(std::move(stringInfo));
  root.children.push_back(std::move(varInfo));
  out.clear();
  Write(root, out);
  return out.size() <= 0xFFFF;
}

}  // namespace win32
