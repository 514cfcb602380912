#include "ModuleUtils.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "StringUtils.h"

namespace {

std::atomic<HINSTANCE> g_instance{nullptr};

std::string ModulePath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(GetModuleInstance(), path, MAX_PATH);
  return path;
}

}  // namespace

HINSTANCE GetModuleInstance() {
  HINSTANCE instance = g_instance.load(std::memory_order_acquire);
  if (instance == nullptr) {
    // The module that holds this very function; its reference count stays as it is.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&GetModuleInstance), &self);
    instance = self;
  }
  return instance;
}

void SetModuleInstance(HINSTANCE instance) { g_instance.store(instance, std::memory_order_release); }

std::string GetModuleBaseName() {
  const std::string path = ModulePath();
  // Both separators: the module's paths are native here, Windows paths where it came from.
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return EraseAll(name);
}

std::string GetFileVersionString(const char* path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return {};
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block || !GetFileVersionInfoA(path, handle, size, block.get())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.get(), "\\", reinterpret_cast<LPVOID*>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return {};
  char text[64];
  std::snprintf(text, sizeof text, "V %d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
  return text;
}

std::string GetModuleDescription() {
  return GetModuleBaseName() + " " + GetFileVersionString(ModulePath().c_str());
}

void ExtractResourceToFile(std::string target, uint16_t id, std::string type) {
  HMODULE module = GetModuleInstance();
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), type.c_str());
  if (resource == nullptr) return;
  const DWORD size = SizeofResource(module, resource);
  HGLOBAL loaded = LoadResource(module, resource);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (size == 0 || bytes == nullptr) return;
  HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
  if (!ok || written != size) DeleteFileA(target.c_str());  // a cut copy must not pass for the resource
}
