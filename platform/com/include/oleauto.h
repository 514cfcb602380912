// BSTRs and type libraries.
//
// A type library here is a text description (the module carries it as its resource "TYPELIB" 1):
//   lumetra-typelib 1
//   library <name> <{LIBID}> <major>.<minor> <lcid, hex> <win32|win64> [restricted|control|hidden]
//   <interface|dispinterface|coclass|enum|record|union|alias|module> <name> <{GUID}|-> [flags]
// with the type flags oleautomation, dual, nonextensible, cancreate, hidden, restricted,
// aggregatable, dispatchable and funcs=<count>; '#' starts a comment line.
#pragma once
#include <oaidl.h>

#include <functional>
#include <string>

BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);

enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };

constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
constexpr HRESULT TYPE_E_INVDATAREAD = static_cast<HRESULT>(0x80028018u);
constexpr HRESULT TYPE_E_UNSUPFORMAT = static_cast<HRESULT>(0x80028019u);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);

// szFile: a type-library description file, or a module whose resource "TYPELIB" 1 holds one (a
// trailing "\N" picks resource N). REGKIND_REGISTER also registers it (help folder: the file's).
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// Writes HKCR\TypeLib\{LIBID}\<maj>.<min> (default value: the library name; FLAGS; HELPDIR;
// <lcid>\win32|win64 = szFullPath) and HKCR\Interface\{IID} for every oleautomation, dual or
// dispatch interface (name, ProxyStubClsid/ProxyStubClsid32 = the automation marshaller,
// TypeLib = {LIBID} with Version).
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that version (interface keys only where their TypeLib
// names this library), and the LIBID key once no version is left. Not registered:
// TYPE_E_REGISTRYACCESS.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

namespace com {

// Reads the resource (type, id) of the module file at modulePath into bytes; false when the
// module has none. LoadTypeLibEx uses it for module files; the default reads the module's own
// resources (FindResourceA); a test may install its own. Returns the previous reader.
using ModuleResourceReader = std::function<bool(const char* modulePath, const char* type, int id, std::string& bytes)>;
ModuleResourceReader SetModuleResourceReader(ModuleResourceReader reader);

// What a module's registration does with its type library: load it from the module file and
// register it with the module's folder as help folder; or load it and unregister its version.
HRESULT RegisterTypeLibFromFile(const char* modulePath);
HRESULT UnRegisterTypeLibFromFile(const char* modulePath);

}  // namespace com
