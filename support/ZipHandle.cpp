#include "ZipHandle.h"

namespace {

uint32_t CheckHandle(const ZipHandle* handle) {
  if (handle == nullptr) return kZipBadArgument;
  if (handle->kind != kZipHandleKindReader || handle->reader == nullptr) return kZipNotReaderHandle;
  return kZipOk;
}

}  // namespace

ZipHandle* ZipOpen(const char* path) {
  auto* reader = new CZipReader;
  if (reader->Open(path) != kZipOk) {
    delete reader;
    return nullptr;
  }
  return new ZipHandle{kZipHandleKindReader, reader};
}

uint32_t ZipGetItem(ZipHandle* handle, int32_t index, ZipEntryInfo* info) {
  const uint32_t check = CheckHandle(handle);
  return check != kZipOk ? check : handle->reader->GetItem(index, info);
}

uint32_t ZipUnzipItem(ZipHandle* handle, int32_t index, const char* target) {
  const uint32_t check = CheckHandle(handle);
  return check != kZipOk ? check : handle->reader->UnzipItem(index, target);
}

uint32_t ZipClose(ZipHandle* handle) {
  const uint32_t check = CheckHandle(handle);
  if (check != kZipOk) return check;
  const uint32_t result = handle->reader->Close();
  delete handle->reader;
  delete handle;
  return result;
}
