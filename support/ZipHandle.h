// The handle front end of the ZIP reader: ZipOpen makes a reader and hands out a handle, the
// other calls check the handle and forward to the reader. The caller owns the handle and
// releases it with ZipClose.
#pragma once
#include <cstdint>

#include "ZipReader.h"

constexpr uint32_t kZipHandleKindReader = 1;

struct ZipHandle {
  uint32_t kind;
  CZipReader* reader;
};

// A new handle on the opened archive, or null when it cannot be opened.
ZipHandle* ZipOpen(const char* path);
uint32_t ZipGetItem(ZipHandle* handle, int32_t index, ZipEntryInfo* info);
uint32_t ZipUnzipItem(ZipHandle* handle, int32_t index, const char* target);
// Closes the archive and frees the reader and the handle.
uint32_t ZipClose(ZipHandle* handle);
