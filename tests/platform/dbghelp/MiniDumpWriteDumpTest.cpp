// The minidump writer called directly, on a live process: the dump is read back with the
// test reader and checked stream by stream.
#include <dbghelp.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "MinidumpReader.h"

namespace {

MINIDUMPWRITEDUMP LoadWriter() {
  const char* folder = std::getenv("LUMETRA_DLL_PATH");
  const std::string path = std::string(folder != nullptr ? folder : DBGHELP_DIR) + "/dbghelp.so";
  void* library = dlopen(path.c_str(), RTLD_NOW);
  EXPECT_NE(library, nullptr) << dlerror();
  return library != nullptr ? reinterpret_cast<MINIDUMPWRITEDUMP>(dlsym(library, "MiniDumpWriteDump")) : nullptr;
}

// The executable's GNU build id, from its program headers as loaded.
std::vector<uint8_t> OwnBuildId() {
  std::vector<uint8_t> id;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        auto& result = *static_cast<std::vector<uint8_t>*>(out);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_NOTE) continue;
          const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          const auto* end = at + info->dlpi_phdr[i].p_memsz;
          while (at + sizeof(Elf64_Nhdr) <= end) {
            const auto* note = reinterpret_cast<const Elf64_Nhdr*>(at);
            const uint8_t* desc = at + sizeof *note + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID) result.assign(desc, desc + note->n_descsz);
            at = desc + ((note->n_descsz + 3) & ~3u);
          }
        }
        return 1;  // the executable comes first
      },
      &id);
  return id;
}

class MiniDumpWriteDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer = LoadWriter();
    ASSERT_NE(writer, nullptr);
    folder = std::filesystem::temp_directory_path() / ("dbghelp_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    path = (folder / "test.dmp").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  BOOL Write(PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION user = nullptr,
             DWORD access = GENERIC_WRITE) {
    HANDLE file = CreateFileA(path.c_str(), access, 0, nullptr, access == GENERIC_WRITE ? CREATE_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    const BOOL ok = writer(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, exception, user, nullptr);
    CloseHandle(file);
    return ok;
  }

  MINIDUMPWRITEDUMP writer = nullptr;
  std::filesystem::path folder;
  std::string path;
};

TEST_F(MiniDumpWriteDumpTest, RecordsTheExceptionThreadsModulesAndSystem) {
  // A second thread, blocked in the kernel, so its stack pointer can be found.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<DWORD> sleeperId{0};
  std::thread sleeper([&] {
    sleeperId = GetCurrentThreadId();
    char c;
    ssize_t ignored = read(fds[0], &c, 1);
    (void)ignored;
  });
  while (sleeperId == 0) std::this_thread::yield();
  usleep(20000);

  volatile uint64_t marker = 0x1122334455667788u;  // a word of this frame, above the stack pointer
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  RtlCaptureContext(&context);
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(context.Rip));
  record.NumberParameters = 2;
  record.ExceptionInformation[0] = 1;
  record.ExceptionInformation[1] = 0x1234;
  EXCEPTION_POINTERS pointers{&record, &context};
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), &pointers, FALSE};
  const char comment[] = "user stream text";
  MINIDUMP_USER_STREAM stream{CommentStreamA, sizeof comment, const_cast<char*>(comment)};
  MINIDUMP_USER_STREAM_INFORMATION user{1, &stream};
  ASSERT_TRUE(Write(&info, &user));

  ssize_t ignored = write(fds[1], "x", 1);
  (void)ignored;
  sleeper.join();
  close(fds[0]);
  close(fds[1]);

  const minidump::Reader dump(path);
  ASSERT_TRUE(dump.exception.has_value());
  EXPECT_EQ(dump.exception->threadId, GetCurrentThreadId());
  EXPECT_EQ(dump.exception->code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(dump.exception->address, context.Rip);
  EXPECT_EQ(dump.exception->parameterCount, 2u);
  EXPECT_EQ(dump.exception->parameters[1], 0x1234u);
  EXPECT_EQ(dump.exception->rip, context.Rip);
  EXPECT_EQ(dump.exception->rsp, context.Rsp);

  bool sawSelf = false, sawSleeper = false;
  for (const minidump::Thread& t : dump.threads) {
    if (t.id == GetCurrentThreadId()) {
      sawSelf = true;
      EXPECT_EQ(t.contextRva, dump.exception->contextRva) << "one context for the failing thread";
      ASSERT_GT(t.stackSize, 0u);
      EXPECT_LE(t.stackStart, context.Rsp);
      EXPECT_GT(t.stackStart + t.stackSize, context.Rsp);
      // The stack bytes are this thread's: the dump holds a word of this frame.
      const auto markerAt = reinterpret_cast<uintptr_t>(&marker);
      ASSERT_LT(markerAt + 8, t.stackStart + t.stackSize);
      const auto bytes = dump.Memory(t.stackRva, t.stackSize);
      uint64_t word;
      std::memcpy(&word, bytes.data() + (markerAt - t.stackStart), sizeof word);
      EXPECT_EQ(word, marker);
    }
    if (t.id == sleeperId) {
      sawSleeper = true;
      EXPECT_EQ(t.contextFlags, CONTEXT_CONTROL);
      EXPECT_GT(t.stackSize, 0u);
      EXPECT_LE(t.stackStart, t.rsp);
    }
  }
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(sawSleeper);
  EXPECT_GE(dump.memoryRanges, 2u);

  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  bool sawExe = false, sawDbghelp = false;
  for (const minidump::Module& m : dump.modules) {
    if (m.name == exe) {
      sawExe = true;
      // A code-view record "BpEL" with the build id lets a symbol server find the file.
      const std::vector<uint8_t> id = OwnBuildId();
      ASSERT_FALSE(id.empty());
      ASSERT_EQ(m.cvRecord.size(), 4 + id.size());
      EXPECT_EQ(std::memcmp(m.cvRecord.data(), "LEpB", 4), 0);
      EXPECT_TRUE(std::equal(id.begin(), id.end(), m.cvRecord.begin() + 4));
    }
    sawDbghelp |= m.name.size() > 11 && m.name.substr(m.name.size() - 11) == "/dbghelp.so";
    EXPECT_GT(m.size, 0u);
  }
  EXPECT_TRUE(sawExe) << exe;
  EXPECT_TRUE(sawDbghelp);

  ASSERT_TRUE(dump.system.has_value());
  EXPECT_EQ(dump.system->architecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(dump.system->platformId, MINIDUMP_PLATFORM_LINUX);
  EXPECT_GT(dump.system->processors, 0u);
  EXPECT_EQ(dump.system->description.rfind("Linux ", 0), 0u) << dump.system->description;
  EXPECT_TRUE(dump.HasStream(MiscInfoStream));

  ASSERT_TRUE(dump.HasStream(CommentStreamA));
  const auto [size, rva] = dump.Stream(CommentStreamA);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dump.Bytes().data() + rva)), comment);
  EXPECT_EQ(size, sizeof comment);
}

TEST_F(MiniDumpWriteDumpTest, WithoutExceptionHasNoExceptionStreamAndKeepsTheCallersThread) {
  ASSERT_TRUE(Write(nullptr));
  const minidump::Reader dump(path);
  EXPECT_FALSE(dump.exception.has_value());
  bool sawSelf = false;
  for (const minidump::Thread& t : dump.threads)
    if (t.id == GetCurrentThreadId()) {
      sawSelf = true;
      EXPECT_GT(t.stackSize, 0u);
      EXPECT_EQ(t.contextFlags & CONTEXT_FULL, CONTEXT_FULL);
    }
  EXPECT_TRUE(sawSelf);
}

// Module names come from the file system, which holds any bytes. Ill-formed UTF-8 in one (an
// overlong form, a lead byte no character starts with) must still give a name whose stated
// length matches its units, or every name and record placed after it is misplaced.
TEST_F(MiniDumpWriteDumpTest, ModuleNamesThatAreNotUtf8KeepTheListConsistent) {
  const std::string image = (folder / "image-\xF0\x80\x80\x80-\xF8\x88\x80\x80\x80.so").string();
  {
    std::string header(4096, '\0');
    header.replace(0, 4, "\x7F" "ELF");
    FILE* f = std::fopen(image.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), f), header.size());
    std::fclose(f);
  }
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* view = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(view, MAP_FAILED);
  ASSERT_TRUE(Write(nullptr));
  munmap(view, 4096);

  const minidump::Reader dump(path);  // throws on a string whose terminator is not where it says
  const std::string prefix = (folder / "image-").string();
  bool sawImage = false, sawExe = false;
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  for (const minidump::Module& m : dump.modules) {
    if (m.base == reinterpret_cast<uintptr_t>(view)) {
      sawImage = true;
      // Every ill-formed byte is one replacement character, which the reader shows as '?'.
      EXPECT_EQ(m.name, prefix + std::string(4, '?') + "-" + std::string(5, '?') + ".so");
    }
    sawExe |= m.name == exe;
  }
  EXPECT_TRUE(sawImage);
  EXPECT_TRUE(sawExe);
}

TEST_F(MiniDumpWriteDumpTest, RefusesAnotherProcessAndAHandleItCannotWrite) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_FALSE(writer(GetCurrentProcess(), GetCurrentProcessId() + 1, file, MiniDumpNormal, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(file);
  EXPECT_FALSE(Write(nullptr, nullptr, GENERIC_READ));
  EXPECT_FALSE(writer(GetCurrentProcess(), GetCurrentProcessId(), INVALID_HANDLE_VALUE, MiniDumpNormal, nullptr,
                      nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
