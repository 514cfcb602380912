#include "win32/processobjects.h"

#include <map>
#include <mutex>
#include <string>

namespace win32 {

std::shared_ptr<void> ProcessObject(const char* name, const std::function<std::shared_ptr<void>()>& make) {
  // Never destroyed: binaries that hold an object may unload in any order at exit.
  static auto* objects = new std::map<std::string, std::shared_ptr<void>>;
  static std::mutex* mutex = new std::mutex;
  std::lock_guard lock(*mutex);
  auto& slot = (*objects)[name];
  if (!slot) slot = make();
  return slot;
}

}  // namespace win32
