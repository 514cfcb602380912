#include "win32/libloaderapi.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "modules.h"

namespace win32 {
namespace {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string Absolute(const char* name) {
  if (name == nullptr || name[0] == '\0') return {};
  char resolved[PATH_MAX];
  if (::realpath(name, resolved) != nullptr) return resolved;
  return name;
}

struct Collection {
  std::vector<LoadedModule> modules;
  bool withPaths;
};

// Resolving paths costs system calls per module, so only the callers that need them pay.
int Collect(struct dl_phdr_info* info, size_t, void* data) {
  auto& collection = *static_cast<Collection*>(data);
  auto& modules = collection.modules;
  ElfW(Addr) lowest = ~ElfW(Addr){0};
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) lowest = info->dlpi_phdr[i].p_vaddr;
  if (lowest == ~ElfW(Addr){0}) return 0;
  const ElfW(Addr) page = static_cast<ElfW(Addr)>(::sysconf(_SC_PAGESIZE));
  LoadedModule m;
  m.base = reinterpret_cast<HMODULE>((info->dlpi_addr + lowest) & ~(page - 1));
  m.bias = info->dlpi_addr;
  m.phdr = info->dlpi_phdr;
  m.phnum = info->dlpi_phnum;
  m.executable = modules.empty();  // the loader reports the executable first
  m.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (collection.withPaths) m.path = m.executable ? ExecutablePath() : Absolute(m.path.c_str());
  modules.push_back(std::move(m));
  return 0;
}

// dlopen handles taken by LoadLibraryA, by module, so FreeLibrary can give each one back.
struct Loaded {
  std::mutex mutex;
  std::map<HMODULE, std::vector<void*>> handles;
};
Loaded& loaded() {
  static Loaded* l = new Loaded;
  return *l;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

HMODULE BaseOfHandle(void* handle) {
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  return ModuleFromAddress(reinterpret_cast<const void*>(map->l_ld));
}

HMODULE Open(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  HMODULE base = BaseOfHandle(handle);
  if (base == nullptr) {
    ::dlclose(handle);
    return nullptr;
  }
  Loaded& l = loaded();
  std::lock_guard lock(l.mutex);
  l.handles[base].push_back(handle);
  return base;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HMODULE Load(const char* name, const void* caller) {
  const std::string file = PlatformLibraryName(name);
  if (file.find('/') != std::string::npos) {
    if (!Exists(file)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    HMODULE m = Open(Absolute(file.c_str()));
    if (m == nullptr) SetLastError(ERROR_BAD_EXE_FORMAT);
    return m;
  }
  // A library of that name that is loaded already is the one the name means.
  for (const LoadedModule& m : LoadedModules())
    if (!m.executable && !m.path.empty() && SameNameIgnoringCase(FileNameOf(m.path), file)) return Open(m.path);

  std::vector<std::string> folders;
  if (const char* list = std::getenv("LUMETRA_DLL_PATH")) {
    std::string all = list;
    size_t start = 0;
    while (start <= all.size()) {
      const size_t colon = all.find(':', start);
      const std::string folder = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!folder.empty()) folders.push_back(folder);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  LoadedModule callerModule;
  if (FindModule(ModuleFromAddress(caller), callerModule) && !callerModule.path.empty())
    folders.push_back(FolderOf(callerModule.path));
  folders.push_back(FolderOf(ExecutablePath()));

  std::string lower = file;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& folder : folders) {
    for (const std::string* candidate : {&file, static_cast<const std::string*>(&lower)}) {
      const std::string path = folder + "/" + *candidate;
      if (!Exists(path)) continue;
      HMODULE m = Open(Absolute(path.c_str()));
      if (m == nullptr) SetLastError(ERROR_BAD_EXE_FORMAT);
      return m;
    }
  }
  HMODULE m = Open(file);
  if (m == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return m;
}

}  // namespace

std::vector<LoadedModule> LoadedModules(bool withPaths) {
  Collection collection{{}, withPaths};
  ::dl_iterate_phdr(Collect, &collection);
  return std::move(collection.modules);
}

bool FindModule(HMODULE base, LoadedModule& module, bool withPath) {
  for (LoadedModule& m : LoadedModules(false)) {
    if ((base == nullptr && m.executable) || (base != nullptr && m.base == base)) {
      module = std::move(m);
      if (withPath) module.path = module.executable ? ExecutablePath() : Absolute(module.path.c_str());
      return true;
    }
  }
  return false;
}

bool FindModuleByFile(const char* path, LoadedModule& module) {
  struct stat wanted {};
  if (path == nullptr || ::stat(path, &wanted) != 0) return false;
  for (LoadedModule& m : LoadedModules()) {
    struct stat st {};
    if (!m.path.empty() && ::stat(m.path.c_str(), &st) == 0 && st.st_dev == wanted.st_dev &&
        st.st_ino == wanted.st_ino) {
      module = std::move(m);
      return true;
    }
  }
  return false;
}

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

std::string PlatformLibraryName(const char* windowsName) {
  std::string name = windowsName == nullptr ? "" : windowsName;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!hasExtension) return name + ".so";
  if (SameNameIgnoringCase(name.substr(dot), ".dll")) return name.substr(0, dot) + ".so";
  if (dot + 1 == name.size()) return name.substr(0, dot);  // a trailing '.' means "no extension"
  return name;
}

}  // namespace win32

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  win32::LoadedModule m;
  if (!win32::FindModule(module, m) || m.path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (m.path.size() + 1 > size) {
    std::memcpy(fileName, m.path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, m.path.c_str(), m.path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(m.path.size());
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  win32::LoadedModule m;
  if (moduleName == nullptr) {
    if (win32::FindModule(nullptr, m, false)) return m.base;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const std::string file = win32::PlatformLibraryName(moduleName);
  if (file.find('/') != std::string::npos) {
    if (win32::FindModuleByFile(file.c_str(), m)) return m.base;
  } else {
    for (const win32::LoadedModule& candidate : win32::LoadedModules())
      if (!candidate.path.empty() &&
          (win32::SameNameIgnoringCase(win32::FileNameOf(candidate.path), file) ||
           (candidate.executable && win32::SameNameIgnoringCase(win32::FileNameOf(candidate.path), moduleName))))
        return candidate.base;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? win32::ModuleFromAddress(moduleName)
                                                             : GetModuleHandleA(moduleName);
  if (*module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

HMODULE LoadLibraryA(LPCSTR libFileName) {
  if (libFileName == nullptr || libFileName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32::Load(libFileName, __builtin_return_address(0));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (procName == nullptr || IS_INTRESOURCE(procName)) {  // ordinals do not exist here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  win32::LoadedModule m;
  if (!win32::FindModule(module, m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = ::dlopen(m.executable ? nullptr : m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(handle, procName);
  ::dlclose(handle);
  // dlsym also searches the module's dependencies; an export of another module is not this
  // module's procedure.
  if (symbol == nullptr || win32::ModuleFromAddress(symbol) != m.base) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  void* handle = nullptr;
  {
    win32::Loaded& l = win32::loaded();
    std::lock_guard lock(l.mutex);
    auto it = l.handles.find(module);
    if (it == l.handles.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    handle = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) l.handles.erase(it);
  }
  ::dlclose(handle);
  return TRUE;
}
