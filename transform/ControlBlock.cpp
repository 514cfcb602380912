#include "ControlBlock.h"

#include <windows.h>

#include <cstring>

#include "DbgPrint.h"

namespace {

constexpr char kBlockName[] = ".zorv_sh";

ZorvSharedBlock* MapBlock() {
  // The creator writes the start values while the name is still locked, so no process ever
  // sees a block without them (a zero PendingPowerLineFreq would read as a 60 Hz request).
  HANDLE mapping = win32::CreateFileMappingOnceA(kBlockName, sizeof(ZorvSharedBlock), [](BYTE* memory, DWORD) {
    static const uint8_t kInitial[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(memory, kInitial, sizeof kInitial);
  });
  void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ZorvSharedBlock)) : nullptr;
  if (mapping != nullptr) CloseHandle(mapping);  // the view keeps the mapping alive
  if (view != nullptr) return static_cast<ZorvSharedBlock*>(view);
  DbgPrint("Shared control block unavailable; using a private one");
  static ZorvSharedBlock local{{0}, {0}, {0, 0}, {-1}};
  return &local;
}

}  // namespace

ZorvSharedBlock* SharedControlBlock() {
  static ZorvSharedBlock* block = MapBlock();
  return block;
}
