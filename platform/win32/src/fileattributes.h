// The Windows attribute bits that a POSIX file system has no place for, kept with the file
// (see fileapi.h for where and why).
#pragma once
#include <sys/stat.h>

#include <string>

#include "win32/types.h"

namespace win32 {

// The bits recorded with a file; READONLY and DIRECTORY come from the file itself.
constexpr DWORD kRecordedAttributes = 0x00000002u /*HIDDEN*/ | 0x00000004u /*SYSTEM*/ | 0x00000020u /*ARCHIVE*/ |
                                      0x00000100u /*TEMPORARY*/ | 0x00002000u /*NOT_CONTENT_INDEXED*/;

// Recorded bits of the file at path (0 when none); st is the file's status.
DWORD RecordedAttributes(const std::string& path, const struct stat& st);
// Records bits (only kRecordedAttributes count; 0 removes the record). fd may be -1.
bool RecordAttributes(const std::string& path, int fd, const struct stat& st, DWORD bits);
// Drops the side-table entry of a file that is going away.
void ForgetAttributes(const struct stat& st);
// The full attribute word the system would report for the file.
DWORD ReportedAttributes(const std::string& path, const struct stat& st);

}  // namespace win32
