// The loaded ELF objects of the process, as the module calls see them.
#pragma once
#include <link.h>

#include <string>
#include <vector>

#include "win32/types.h"

namespace win32 {

struct LoadedModule {
  HMODULE base = nullptr;              // first mapped byte
  ElfW(Addr) bias = 0;                 // what p_vaddr values are relative to
  const ElfW(Phdr)* phdr = nullptr;    // program headers, mapped with the object
  int phnum = 0;
  std::string path;                    // absolute; empty for objects without a file (vDSO)
  bool executable = false;
};

std::vector<LoadedModule> LoadedModules(bool withPaths = true);
// The module at base (null: the executable); path resolved only when asked for.
bool FindModule(HMODULE base, LoadedModule& module, bool withPath = true);
// The loaded module whose file is the file at path (same device and inode).
bool FindModuleByFile(const char* path, LoadedModule& module);

}  // namespace win32
