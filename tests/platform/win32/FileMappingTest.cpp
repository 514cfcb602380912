#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "TempPlatformRoot.h"

namespace {

constexpr BYTE kInitial[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

class FileMappingTest : public ::testing::Test {
 protected:
  TempPlatformRoot m_root;
};

HANDLE createNamed(const char* name, DWORD size) {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

BYTE* mapAll(HANDLE h) { return static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0)); }

TEST_F(FileMappingTest, CreatorIsToldAndOthersShareTheSameMemory) {
  HANDLE first = createNamed("Lumetra.block", 8);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = createNamed("Lumetra.block", 4096);  // an existing object keeps its size
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, "Lumetra.block");
  ASSERT_NE(opened, nullptr);

  BYTE* a = mapAll(first);
  BYTE* b = mapAll(second);
  const BYTE* c = static_cast<const BYTE*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 8));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(std::memcmp(a, "\0\0\0\0\0\0\0\0", 8), 0);  // new memory is zero-filled
  a[5] = 0x42;
  EXPECT_EQ(b[5], 0x42);
  EXPECT_EQ(c[5], 0x42);
  EXPECT_EQ(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 4096), nullptr);  // beyond the object
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 8), nullptr);        // opened for reading only
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MapViewOfFile(first, FILE_MAP_READ, 0, 4096, 4), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);

  for (const void* view : {static_cast<const void*>(a), static_cast<const void*>(b), static_cast<const void*>(c)}) {
    EXPECT_TRUE(UnmapViewOfFile(view));
  }
  EXPECT_FALSE(UnmapViewOfFile(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  for (HANDLE h : {first, second, opened}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileMappingTest, ObjectIsPrivateToTheUser) {
  HANDLE h = createNamed("Lumetra.zorv_sh", 8);
  ASSERT_NE(h, nullptr);
  struct stat st {};
  const std::string path = "/dev/shm" + win32::SharedMemoryObjectName("Lumetra.zorv_sh");
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  CloseHandle(h);
}

TEST_F(FileMappingTest, OpenOfAMissingNameFailsAndRootsAreSeparateMachines) {
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Nothing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE here = createNamed("Same", 8);
  ASSERT_NE(here, nullptr);
  {
    TempPlatformRoot other;
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Same"), nullptr);
  }
  setenv("LUMETRA_PLATFORM_ROOT", m_root.root().c_str(), 1);
  CloseHandle(here);
}

TEST_F(FileMappingTest, MemoryLivesWhileAnyHolderDoes) {
  HANDLE h = createNamed("Life", 8);
  BYTE* view = mapAll(h);
  ASSERT_NE(view, nullptr);
  view[0] = 7;
  CloseHandle(h);  // the view keeps the object
  HANDLE again = createNamed("Life", 8);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  BYTE* view2 = mapAll(again);
  EXPECT_EQ(view2[0], 7);
  UnmapViewOfFile(view);
  UnmapViewOfFile(view2);
  CloseHandle(again);
  // The last holder is gone: the next creation is fresh.
  HANDLE fresh = createNamed("Life", 8);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  BYTE* view3 = mapAll(fresh);
  EXPECT_EQ(view3[0], 0);
  UnmapViewOfFile(view3);
  CloseHandle(fresh);

  // A holder that dies without closing leaves no stale object behind.
  const pid_t pid = fork();
  if (pid == 0) {
    HANDLE child = createNamed("Life", 8);
    mapAll(child)[0] = 9;
    _exit(GetLastError() == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  HANDLE afterDeath = createNamed("Life", 8);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  BYTE* view4 = mapAll(afterDeath);
  EXPECT_EQ(view4[0], 0);
  UnmapViewOfFile(view4);
  CloseHandle(afterDeath);
}

TEST_F(FileMappingTest, AWriteInOneProcessIsSeenByAnother) {
  HANDLE h = createNamed("Lumetra.zorv_sh", 8);
  auto* block = reinterpret_cast<std::atomic<int32_t>*>(mapAll(h) + 4);
  block->store(-1);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    HANDLE mine = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Lumetra.zorv_sh");
    auto* pending = reinterpret_cast<std::atomic<int32_t>*>(mapAll(mine) + 4);
    char go = 0;
    int result = 0;
    if (read(toChild[0], &go, 1) != 1) _exit(3);
    // Take the parent's request and leave "no request" behind, as a consumer does.
    result = pending->exchange(-1) == 1 ? 0 : 1;
    pending->store(50);
    if (write(toParent[1], &go, 1) != 1) _exit(3);
    _exit(result);
  }
  block->store(1);
  char go = 'g';
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  ASSERT_EQ(read(toParent[0], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(block->load(), 50);
  UnmapViewOfFile(reinterpret_cast<BYTE*>(block) - 4);
  CloseHandle(h);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// Many processes race to create the block; exactly one initialises it, and no process ever maps
// it before the initial bytes are in, even with a slow initialiser.
TEST_F(FileMappingTest, OneCreatorInitialisesBeforeAnyoneElseMaps) {
  constexpr int kProcesses = 6;
  int results[2], release[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(release[1]);
      HANDLE h = win32::CreateFileMappingOnceA("Lumetra.zorv_sh", 8, [](BYTE* memory, DWORD size) {
        usleep(20000);  // widens the window in which an unguarded opener would see zeros
        std::memcpy(memory, kInitial, size);
      });
      const bool creator = h != nullptr && GetLastError() == ERROR_SUCCESS;
      const BYTE* view = h ? static_cast<const BYTE*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 8)) : nullptr;
      const char verdict = view == nullptr ? 'x' : std::memcmp(view, kInitial, 8) != 0 ? 'z' : creator ? 'C' : 'o';
      if (write(results[1], &verdict, 1) != 1) _exit(3);
      char done;
      (void)!read(release[0], &done, 1);  // hold the block until every process has looked
      _exit(0);
    }
    children.push_back(pid);
  }
  close(results[1]);
  close(release[0]);
  std::string verdicts;
  char v;
  while (verdicts.size() < kProcesses && read(results[0], &v, 1) == 1) verdicts += v;
  close(release[1]);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  close(results[0]);
  std::sort(verdicts.begin(), verdicts.end());
  EXPECT_EQ(verdicts, "C" + std::string(kProcesses - 1, 'o'));
}

}  // namespace
