// The kernel object behind a file handle from CreateFileA: an open descriptor with the access,
// share mode and flags it was opened with. Other calls that take a file handle look it up with
// win32::LookupHandleAs<win32::FileObject>. Folder handles are win32::DirectoryObject instead
// (dirchanges.h).
#pragma once
#include <sys/types.h>

#include <mutex>
#include <string>

#include "win32/handles.h"
#include "win32/types.h"

namespace win32 {

class FileObject : public KernelObject {
 public:
  FileObject(int fd, std::string path, DWORD access, DWORD shareMode, DWORD flags, dev_t device, ino_t inode);
  // Closes the descriptor; a FILE_FLAG_DELETE_ON_CLOSE file is removed when its handle closes.
  ~FileObject() override;
  void OnClose() override;

  int Fd() const { return m_fd; }
  const std::string& Path() const { return m_path; }
  DWORD Access() const { return m_access; }  // generic rights already mapped to specific ones
  DWORD ShareMode() const { return m_shareMode; }
  DWORD Flags() const { return m_flags; }
  dev_t Device() const { return m_device; }
  ino_t Inode() const { return m_inode; }
  bool CanRead() const;
  bool CanWrite() const;

  // Serialises moves of the file pointer against each other and against transfers.
  std::mutex& PointerMutex() { return m_pointerMutex; }

 private:
  const int m_fd;
  const std::string m_path;
  const DWORD m_access;
  const DWORD m_shareMode;
  const DWORD m_flags;
  const dev_t m_device;
  const ino_t m_inode;
  std::mutex m_pointerMutex;
};

}  // namespace win32
