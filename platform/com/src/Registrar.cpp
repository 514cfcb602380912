#include "com/Registrar.h"

#include <strings.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace com {
namespace {

void trace(const std::string& text) { OutputDebugStringA((text + "\n").c_str()); }

struct Token {
  std::string text;
  bool quoted = false;
  int line = 0;
};

enum class Attribute { None, NoRemove, ForceRemove, Delete };

struct Data {
  DWORD type = REG_SZ;
  std::vector<BYTE> bytes;
};

struct Entry {
  bool isValue = false;  // "val name = ..." rather than a key
  Attribute attribute = Attribute::None;
  std::string name;
  std::optional<Data> data;  // the key's default value, or the value's data
  std::vector<Entry> body;
};

struct Root {
  HKEY key;
  std::vector<Entry> body;
};

class ParseError {
 public:
  ParseError(int line, std::string what) : line(line), what(std::move(what)) {}
  int line;
  std::string what;
};

// Splits the script into tokens and expands the replacements inside each one.
std::vector<Token> tokenize(const char* script, const RegistrarReplacements& vars) {
  auto expand = [&](const std::string& raw, int line) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '%') {
        out += raw[i];
        continue;
      }
      const size_t end = raw.find('%', i + 1);
      if (end == std::string::npos) throw ParseError(line, "unterminated %");
      const std::string name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out += '%';
      } else {
        auto it = vars.begin();
        for (; it != vars.end() && strcasecmp(it->first.c_str(), name.c_str()) != 0; ++it) {
        }
        if (it == vars.end()) throw ParseError(line, "no replacement for %" + name + "%");
        out += it->second;
      }
      i = end;
    }
    return out;
  };
  std::vector<Token> tokens;
  int line = 1;
  for (const char* p = script; *p != '\0';) {
    if (*p == '\n') ++line;
    if (std::isspace(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    Token t;
    t.line = line;
    std::string raw;
    if (*p == '\'') {
      t.quoted = true;
      for (++p;; ++p) {
        if (*p == '\0') throw ParseError(t.line, "unterminated quoted string");
        if (*p == '\'' && p[1] == '\'') {
          raw += '\'';
          ++p;
        } else if (*p == '\'') {
          ++p;
          break;
        } else {
          if (*p == '\n') ++line;
          raw += *p;
        }
      }
    } else {
      while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) raw += *p++;
    }
    t.text = expand(raw, t.line);
    tokens.push_back(std::move(t));
  }
  return tokens;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

  std::vector<Root> Script() {
    std::vector<Root> roots;
    while (!AtEnd()) {
      const Token& t = Next("a root key");
      HKEY root = RootKey(t);
      Expect("{");
      roots.push_back(Root{root, Body()});
    }
    return roots;
  }

 private:
  bool AtEnd() const { return m_pos >= m_tokens.size(); }
  int Line() const { return m_tokens.empty() ? 1 : m_tokens[std::min(m_pos, m_tokens.size() - 1)].line; }
  const Token& Next(const char* what) {
    if (AtEnd()) throw ParseError(Line(), std::string("script ends where ") + what + " is expected");
    return m_tokens[m_pos++];
  }
  bool Peek(const char* word) const {
    return !AtEnd() && !m_tokens[m_pos].quoted && strcasecmp(m_tokens[m_pos].text.c_str(), word) == 0;
  }
  void Expect(const char* word) {
    const Token& t = Next(word);
    if (t.quoted || t.text != word) throw ParseError(t.line, std::string("'") + word + "' expected, not '" + t.text + "'");
  }

  static HKEY RootKey(const Token& t) {
    static const struct {
      const char* shortName;
      const char* longName;
      HKEY key;
    } kRoots[] = {{"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                  {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                  {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                  {"HKU", "HKEY_USERS", HKEY_USERS}};
    for (const auto& r : kRoots) {
      if (!t.quoted && (strcasecmp(t.text.c_str(), r.shortName) == 0 || strcasecmp(t.text.c_str(), r.longName) == 0)) {
        return r.key;
      }
    }
    throw ParseError(t.line, "unknown root key '" + t.text + "'");
  }

  // Entries up to and including the closing brace.
  std::vector<Entry> Body() {
    std::vector<Entry> entries;
    for (;;) {
      if (Peek("}")) {
        ++m_pos;
        return entries;
      }
      entries.push_back(OneEntry());
    }
  }

  Entry OneEntry() {
    Entry e;
    if (Peek("NoRemove")) e.attribute = Attribute::NoRemove;
    else if (Peek("ForceRemove")) e.attribute = Attribute::ForceRemove;
    else if (Peek("Delete")) e.attribute = Attribute::Delete;
    if (e.attribute != Attribute::None) ++m_pos;
    if (Peek("val")) {
      ++m_pos;
      e.isValue = true;
      if (e.attribute != Attribute::None && e.attribute != Attribute::NoRemove) {
        throw ParseError(Line(), "a value takes only NoRemove");
      }
    }
    const Token& name = Next("a key or value name");
    if (!name.quoted && (name.text == "{" || name.text == "}" || name.text == "=")) {
      throw ParseError(name.line, "a name is expected, not '" + name.text + "'");
    }
    e.name = name.text;
    if (e.isValue || Peek("=")) {
      Expect("=");
      e.data = ValueData();
    }
    if (!e.isValue && Peek("{")) {
      ++m_pos;
      e.body = Body();
    }
    return e;
  }

  Data ValueData() {
    const Token& type = Next("a value type");
    const Token& value = Next("value data");
    Data d;
    const std::string& v = value.text;
    if (type.quoted || type.text.size() != 1) throw ParseError(type.line, "unknown value type '" + type.text + "'");
    switch (std::tolower(static_cast<unsigned char>(type.text[0]))) {
      case 's':
      case 'e':
        d.type = type.text[0] == 's' || type.text[0] == 'S' ? REG_SZ : REG_EXPAND_SZ;
        d.bytes.assign(v.begin(), v.end());
        d.bytes.push_back(0);
        break;
      case 'd': {
        d.type = REG_DWORD;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
        if (v.empty() || *end != '\0' || n > 0xFFFFFFFFull || v[0] == '-') {
          throw ParseError(value.line, "bad number '" + v + "'");
        }
        const auto n32 = static_cast<DWORD>(n);
        d.bytes.assign(reinterpret_cast<const BYTE*>(&n32), reinterpret_cast<const BYTE*>(&n32) + 4);
        break;
      }
      case 'b':
        d.type = REG_BINARY;
        if (v.size() % 2 != 0) throw ParseError(value.line, "odd number of hex digits");
        for (size_t i = 0; i < v.size(); i += 2) {
          if (!std::isxdigit(static_cast<unsigned char>(v[i])) || !std::isxdigit(static_cast<unsigned char>(v[i + 1]))) {
            throw ParseError(value.line, "bad hex digits '" + v + "'");
          }
          d.bytes.push_back(static_cast<BYTE>(std::stoi(v.substr(i, 2), nullptr, 16)));
        }
        break;
      case 'm': {
        d.type = REG_MULTI_SZ;
        size_t start = 0;
        for (;;) {
          const size_t at = v.find("\\0", start);
          const std::string part = v.substr(start, at == std::string::npos ? std::string::npos : at - start);
          d.bytes.insert(d.bytes.end(), part.begin(), part.end());
          d.bytes.push_back(0);
          if (at == std::string::npos) break;
          start = at + 2;
        }
        d.bytes.push_back(0);
        break;
      }
      default:
        throw ParseError(type.line, "unknown value type '" + type.text + "'");
    }
    return d;
  }

  std::vector<Token> m_tokens;
  size_t m_pos = 0;
};

HRESULT fromStatus(LONG status) { return HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

LONG setData(HKEY key, const char* name, const Data& d) {
  return RegSetValueExA(key, name, 0, d.type, d.bytes.data(), static_cast<DWORD>(d.bytes.size()));
}

bool isEmpty(HKEY key) {
  DWORD subkeys = 0, values = 0;
  return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

HRESULT registerBody(HKEY parent, const std::vector<Entry>& body, const std::string& where);

HRESULT registerEntry(HKEY parent, const Entry& e, const std::string& where) {
  const std::string path = where + "\\" + e.name;
  auto failed = [&](LONG status, const char* what) {
    trace("registrar: cannot " + std::string(what) + " " + path + " (error " + std::to_string(status) + ")");
    return fromStatus(status);
  };
  if (e.isValue) {
    const LONG r = setData(parent, e.name.c_str(), *e.data);
    return r == ERROR_SUCCESS ? S_OK : failed(r, "set the value");
  }
  if (e.attribute == Attribute::Delete || e.attribute == Attribute::ForceRemove) {
    const LONG r = RegDeleteTreeA(parent, e.name.c_str());
    if (r != ERROR_SUCCESS && r != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return failed(r, "delete");
    if (e.attribute == Attribute::Delete) return S_OK;
  }
  HKEY key = nullptr;
  LONG r = RegCreateKeyExA(parent, e.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return failed(r, "create");
  if (e.data) r = setData(key, nullptr, *e.data);
  HRESULT hr = r == ERROR_SUCCESS ? registerBody(key, e.body, path) : failed(r, "set the default value of");
  RegCloseKey(key);
  return hr;
}

HRESULT registerBody(HKEY parent, const std::vector<Entry>& body, const std::string& where) {
  for (const Entry& e : body) {
    const HRESULT hr = registerEntry(parent, e, where);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Unregistering goes on past failures, so that as much as possible is removed; the first
// failure is the result.
HRESULT unregisterBody(HKEY parent, const std::vector<Entry>& body) {
  HRESULT first = S_OK;
  auto note = [&](LONG r) {
    if (r != ERROR_SUCCESS && r != static_cast<LONG>(ERROR_FILE_NOT_FOUND) && SUCCEEDED(first)) first = fromStatus(r);
  };
  for (const Entry& e : body) {
    if (e.isValue) {
      if (e.attribute != Attribute::NoRemove) note(RegDeleteValueA(parent, e.name.c_str()));
      continue;
    }
    if (e.attribute == Attribute::Delete) continue;
    if (e.attribute == Attribute::ForceRemove) {
      note(RegDeleteTreeA(parent, e.name.c_str()));
      continue;
    }
    HKEY key = nullptr;
    const LONG r = RegOpenKeyExA(parent, e.name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (r != ERROR_SUCCESS) {
      note(r);
      continue;
    }
    const HRESULT hr = unregisterBody(key, e.body);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    if (e.attribute == Attribute::None) {
      if (e.data) note(RegDeleteValueA(key, nullptr));
      const bool empty = isEmpty(key);
      RegCloseKey(key);
      if (empty) note(RegDeleteKeyA(parent, e.name.c_str()));
    } else {
      RegCloseKey(key);
    }
  }
  return first;
}

}  // namespace

HRESULT RegistrarRun(const char* script, const RegistrarReplacements& replacements, bool registering) {
  if (script == nullptr) return E_INVALIDARG;
  std::vector<Root> roots;
  try {
    roots = Parser(tokenize(script, replacements)).Script();
  } catch (const ParseError& e) {
    trace("registrar: script line " + std::to_string(e.line) + ": " + e.what);
    return DISP_E_EXCEPTION;
  }
  // A script deletes and recreates whole trees (ForceRemove): another process running one at
  // the same time would delete the keys this one holds open.
  win32::RegistryChangeLock changes;
  if (!registering) {
    HRESULT first = S_OK;
    for (const Root& root : roots) {
      const HRESULT hr = unregisterBody(root.key, root.body);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  }
  for (const Root& root : roots) {
    const HRESULT hr = registerBody(root.key, root.body, "");
    if (FAILED(hr)) {
      // Leave no half registration behind.
      for (const Root& undo : roots) unregisterBody(undo.key, undo.body);
      return hr;
    }
  }
  return S_OK;
}

}  // namespace com
