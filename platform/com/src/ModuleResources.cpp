#include "ModuleResources.h"

#include "com/Registrar.h"

namespace com {
namespace {

bool resourceBytes(HMODULE module, const char* type, int id, std::string& bytes) {
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (resource == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr) return false;
  bytes.assign(static_cast<const char*>(data), SizeofResource(module, resource));
  return true;
}

}  // namespace

bool ReadModuleResource(const char* modulePath, const char* type, int id, std::string& bytes) {
  HMODULE module = LoadLibraryA(modulePath);
  if (module == nullptr) return false;
  const bool found = resourceBytes(module, type, id, bytes);
  FreeLibrary(module);
  return found;
}

HRESULT RegistrarRunResource(HMODULE module, int id, const RegistrarReplacements& replacements, bool registering) {
  std::string script;
  if (!resourceBytes(module, "REGISTRY", id, script)) {
    OutputDebugStringA(("registrar: the module has no REGISTRY resource " + std::to_string(id) + "\n").c_str());
    return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  if (script.compare(0, 3, "\xEF\xBB\xBF") == 0) script.erase(0, 3);  // a UTF-8 byte-order mark
  return RegistrarRun(script.c_str(), replacements, registering);
}

}  // namespace com
