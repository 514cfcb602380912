// The ZIP reader: opens an archive relative to a base folder (the current directory at the
// time of opening), gives the record of each entry and extracts entries to files under that
// folder, recreating folders and file times.
//
// The reader is meant for archives that may be damaged or hostile: nothing it extracts lands
// outside the base folder, and an entry whose data is corrupt, cut short or fails its CRC-32
// leaves no file behind.
#pragma once
#include <win32/types.h>

#include <cstdint>

#include "ZipArchive.h"

// Results of the reader and the handle front end (bit patterns).
constexpr uint32_t kZipOk = 0;
constexpr uint32_t kZipCannotOpen = 0x200;         // archive or target file cannot be opened
constexpr uint32_t kZipExtractFailed = 0x400;      // reading the entry or writing the target failed
constexpr uint32_t kZipBadLocalHeader = 0x700;     // the entry's headers are corrupt
constexpr uint32_t kZipBadExtraField = 0x800;      // the local extra field cannot be read
constexpr uint32_t kZipBadArgument = 0x10000;      // null handle, index out of range, refused path
constexpr uint32_t kZipNotReaderHandle = 0x80000;
constexpr uint32_t kZipAlreadyOpen = 0x1000000;

constexpr DWORD kZipFileAttributeReadOnly = 0x01;
constexpr DWORD kZipFileAttributeHidden = 0x02;
constexpr DWORD kZipFileAttributeSystem = 0x04;
constexpr DWORD kZipFileAttributeDirectory = 0x10;
constexpr DWORD kZipFileAttributeArchive = 0x20;
constexpr DWORD kZipFileAttributeNormal = 0x80;

// The record of one entry. For the request with index -1, `index` is the number of entries
// and every other field is empty.
struct ZipEntryInfo {
  int32_t index;
  char name[MAX_PATH];  // as stored, cut to 259 bytes, NUL-terminated
  DWORD attr;           // Windows file attributes
  FILETIME atime;       // last access
  FILETIME ctime;       // creation
  FILETIME mtime;       // last write
  int32_t comp_size;
  int32_t unc_size;
};

class CZipReader {
 public:
  CZipReader();
  ~CZipReader();
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  // 0, kZipAlreadyOpen, kZipCannotOpen, or the negative core code of a failed archive open
  // (as its 32-bit pattern).
  // The base folder is the current directory at this moment unless one is given (a caller
  // that shares its process with others extracts where it chooses, without moving them).
  uint32_t Open(const char* path, const char* baseFolder = nullptr);
  // index -1 asks for the count; 0 to count-1 for an entry's record.
  uint32_t GetItem(int32_t index, ZipEntryInfo* info);
  // Extracts entry `index` to `target`, a path relative to the base folder.
  uint32_t UnzipItem(int32_t index, const char* target);
  uint32_t Close();

  const char* BaseFolder() const { return m_szBaseFolder; }

 private:
  uint32_t StepTo(int32_t index);
  uint32_t ReadRecord(int32_t index, ZipEntryInfo* info);
  uint32_t ExtractFile(const ZipEntryInfo& info, const char* target);

  ZipArchiveState* m_pArchive = nullptr;
  ZipEntryInfo m_cachedInfo{};
  int32_t m_iCachedIndex = -1;
  char m_szBaseFolder[MAX_PATH] = {};
};

// Makes base + path and every folder on the way to it; an existing folder is no error. Only
// paths that passed the reader's checks (relative, no ".." component) may be given.
void EnsureDirectory(const char* base, const char* path);

// Local date and time of `seconds` since 1 January 1970 as a FILETIME; false (and *out
// unchanged) for a count before 1970 or one the local-time conversion cannot handle.
bool TimeTToFileTime(int64_t seconds, FILETIME* out);

// The FILETIME of a DOS date and time, unconverted (local); false for an invalid date or time.
bool ZipDosDateTimeToFileTime(WORD date, WORD time, FILETIME* out);

// True when `path` may be created under a base folder of `baseLength` characters: not empty,
// relative, without "\" or ":", without ".." as a component, and short enough that base +
// path fits in MAX_PATH characters with the terminator.
bool ZipIsSafeRelativePath(const char* path, size_t baseLength);
