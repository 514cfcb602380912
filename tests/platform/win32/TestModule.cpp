// A small shared library for the module tests: it carries its own resource table and loads
// libraries on behalf of its callers, so the search beside the calling module can be seen.
#include <windows.h>

extern "C" __attribute__((visibility("default"))) int TestModuleAnswer() { return 42; }

extern "C" __attribute__((visibility("default"))) HMODULE TestModuleSelf() {
  return win32::ModuleFromAddress(reinterpret_cast<const void*>(&TestModuleSelf));
}

extern "C" __attribute__((visibility("default"))) HMODULE TestModuleLoadLibrary(const char* name) {
  HMODULE module = LoadLibraryA(name);
  asm volatile("" ::: "memory");  // no tail call: LoadLibraryA must see this module as its caller
  return module;
}
