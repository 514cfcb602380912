// Registration of a type library under HKEY_CLASSES_ROOT: the library's version key and the
// interface keys through which marshalling finds the library.
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include <oleauto.h>

namespace {

// The automation marshallers: for interfaces described by the library, and for dispinterfaces.
constexpr const char* kPSOAInterface = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kPSDispatch = "{00020420-0000-0000-C000-000000000046}";

std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// Version keys are written in hex, so that 1.10 is "1.a", as the system does.
std::string versionText(WORD major, WORD minor) { return hex(major) + "." + hex(minor); }

bool setString(const std::string& path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    return false;
  }
  const LONG r = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return r == 0;
}

std::string readString(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != 0) return {};
  char buf[512] = {};
  DWORD size = sizeof buf - 1;
  const LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return r == 0 ? std::string(buf) : std::string();
}

std::vector<std::string> subkeys(const std::string& path) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != 0) return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof name;
    if (RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
    names.emplace_back(name);
  }
  RegCloseKey(key);
  return names;
}

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string nameOf(ITypeInfo* info) {
  BSTR name = nullptr;
  info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  std::string text = com::ToUtf8(name);
  SysFreeString(name);
  return text;
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (ptlib == nullptr || szFullPath == nullptr) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = ptlib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  const TLIBATTR lib = *attr;
  ptlib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  const std::string title = com::ToUtf8(doc ? doc : name);
  SysFreeString(name);
  SysFreeString(doc);

  const std::string libid = com::GuidToString(lib.guid);
  const std::string versionKey = "TypeLib\\" + libid + "\\" + versionText(lib.wMajorVerNum, lib.wMinorVerNum);
  const char* system = lib.syskind == SYS_WIN64 ? "win64" : "win32";
  bool ok = setString(versionKey, nullptr, title) &&
            setString(versionKey + "\\FLAGS", nullptr, std::to_string(lib.wLibFlags & ~LIBFLAG_FHASDISKIMAGE)) &&
            setString(versionKey + "\\HELPDIR", nullptr, com::ToUtf8(szHelpDir)) &&
            setString(versionKey + "\\" + hex(lib.lcid) + "\\" + system, nullptr, com::ToUtf8(szFullPath));

  const std::string version = std::to_string(lib.wMajorVerNum) + "." + std::to_string(lib.wMinorVerNum);
  for (UINT i = 0; ok && i < ptlib->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(ptlib->GetTypeInfo(i, &info))) continue;
    TYPEATTR* type = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&type))) {
      const bool automation = (type->typekind == TKIND_INTERFACE &&
                               (type->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) != 0) ||
                              type->typekind == TKIND_DISPATCH;
      if (automation) {
        const std::string key = "Interface\\" + com::GuidToString(type->guid);
        const char* marshaller = type->typekind == TKIND_DISPATCH ? kPSDispatch : kPSOAInterface;
        ok = setString(key, nullptr, nameOf(info)) && setString(key + "\\ProxyStubClsid", nullptr, marshaller) &&
             setString(key + "\\ProxyStubClsid32", nullptr, marshaller) &&
             setString(key + "\\TypeLib", nullptr, libid) && setString(key + "\\TypeLib", "Version", version);
      }
      info->ReleaseTypeAttr(type);
    }
    info->Release();
  }
  if (!ok) {
    OutputDebugStringA(("RegisterTypeLib: cannot write the registration of " + libid + "\n").c_str());
    return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  const std::string libid = com::GuidToString(libID);
  const std::string libKey = "TypeLib\\" + libid;
  const std::string versionKey = libKey + "\\" + versionText(wVerMajor, wVerMinor);
  const std::string lcidKey = versionKey + "\\" + hex(lcid);
  HKEY probe = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (lcidKey + "\\" + (syskind == SYS_WIN64 ? "win64" : "win32")).c_str(), 0,
                    KEY_READ, &probe) != 0) {
    return TYPE_E_REGISTRYACCESS;
  }
  RegCloseKey(probe);

  // Interface keys are removed only where they name this library and version: another library
  // may have registered the same interface since.
  const std::string version = std::to_string(wVerMajor) + "." + std::to_string(wVerMinor);
  for (const std::string& iid : subkeys("Interface")) {
    const std::string key = "Interface\\" + iid;
    GUID owner{};
    if (com::GuidFromString(readString(HKEY_CLASSES_ROOT, key + "\\TypeLib", nullptr).c_str(), &owner) &&
        owner == libID && readString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version") == version) {
      RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
    }
  }
  RegDeleteTreeA(HKEY_CLASSES_ROOT, (lcidKey + "\\" + (syskind == SYS_WIN64 ? "win64" : "win32")).c_str());
  if (subkeys(lcidKey).empty()) RegDeleteTreeA(HKEY_CLASSES_ROOT, lcidKey.c_str());
  // The version goes once no locale is registered under it; FLAGS and HELPDIR belong to it.
  bool localesLeft = false;
  for (const std::string& sub : subkeys(versionKey)) {
    localesLeft |= !sameName(sub, "FLAGS") && !sameName(sub, "HELPDIR");
  }
  if (!localesLeft) RegDeleteTreeA(HKEY_CLASSES_ROOT, versionKey.c_str());
  if (subkeys(libKey).empty()) RegDeleteTreeA(HKEY_CLASSES_ROOT, libKey.c_str());
  return S_OK;
}

namespace com {

HRESULT RegisterTypeLibFromFile(const char* modulePath) {
  if (modulePath == nullptr) return E_INVALIDARG;
  const std::u16string path = FromUtf8(modulePath);
  ITypeLib* tl = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &tl);
  if (FAILED(hr)) return hr;
  const std::string file = modulePath;
  const size_t slash = file.rfind('/');
  const std::u16string dir = FromUtf8(slash == std::string::npos ? "." : file.substr(0, slash).c_str());
  hr = RegisterTypeLib(tl, path.c_str(), dir.c_str());
  tl->Release();
  return hr;
}

HRESULT UnRegisterTypeLibFromFile(const char* modulePath) {
  if (modulePath == nullptr) return E_INVALIDARG;
  ITypeLib* tl = nullptr;
  HRESULT hr = LoadTypeLibEx(FromUtf8(modulePath).c_str(), REGKIND_NONE, &tl);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = tl->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    tl->ReleaseTLibAttr(attr);
  }
  tl->Release();
  return hr;
}

}  // namespace com
