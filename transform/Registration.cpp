#include "Registration.h"

#include <com/Registrar.h>
#include <oleauto.h>

namespace {

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
}

}  // namespace

HRESULT RunModuleRegistrar(HMODULE module, WORD scriptId, const std::map<std::string, std::string>& replacements,
                           bool registering) {
  com::RegistrarReplacements all(replacements.begin(), replacements.end());
  all["MODULE"] = ModulePath(module);
  return com::RegistrarRunResource(module, scriptId, all, registering);
}

HRESULT RegisterModuleTypeLibrary(HMODULE module) {
  const std::string path = ModulePath(module);
  if (path.empty()) return E_FAIL;
  return com::RegisterTypeLibFromFile(path.c_str());
}

HRESULT UnregisterModuleTypeLibrary(HMODULE module) {
  const std::string path = ModulePath(module);
  if (path.empty()) return E_FAIL;
  return com::UnRegisterTypeLibFromFile(path.c_str());
}
