// The crash handler in processes that really fail: each case runs crash_child, then checks how
// the child ended, the dump it left (read back with the test reader) and the trace lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "MinidumpReader.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Child {
  int status = 0;
  std::string out, err;
  std::set<DWORD> announced;  // thread ids the child printed before failing
  DWORD mainThread = 0;
};

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised case's name holds '/', which would make a folder inside a folder that
    // TearDown never removes.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    folder = fs::temp_directory_path() / ("crash_handler_test_" + std::to_string(getpid()) + "_" + test);
    fs::remove_all(folder);
    fs::create_directories(folder);
    name = "LumetraCrashTest_" + std::to_string(getpid());
  }
  void TearDown() override {
    fs::remove_all(folder);
    for (const char* suffix : {"", "-2", "-3"}) fs::remove(fs::path("/tmp") / (name + suffix + ".dmp"));
  }

  Child Run(const std::string& scenario, std::vector<std::string> names = {}, const char* dllPath = nullptr,
            const std::string& tempFolder = {}) {
    if (names.empty()) names.push_back(name);
    const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
    std::vector<std::string> env = {"TMPDIR=" + (tempFolder.empty() ? folder.string() + "/" : tempFolder),
                                    "LUMETRA_DEBUG_STDERR=1"};
    const char* dlls = dllPath != nullptr ? dllPath : std::getenv("LUMETRA_DLL_PATH");
    env.push_back(std::string("LUMETRA_DLL_PATH=") + (dlls != nullptr ? dlls : DBGHELP_DIR));
    std::vector<std::string> args = {CRASH_CHILD_PATH, scenario};
    args.insert(args.end(), names.begin(), names.end());
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      for (auto& e : env) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    Child child;
    waitpid(pid, &child.status, 0);
    child.out = ReadText(out);
    child.err = ReadText(err);
    std::istringstream lines(child.out);
    std::string what;
    DWORD tid;
    while (lines >> what >> tid) {
      if (what == "thread") child.mainThread = tid;
      if (what == "crasher") child.announced.insert(tid);
    }
    return child;
  }

  fs::path DumpPath() const { return folder / (name + ".dmp"); }

  fs::path folder;
  std::string name;
};

bool EndedBy(const Child& child, int signal) { return WIFSIGNALED(child.status) && WTERMSIG(child.status) == signal; }

void ExpectModuleListHoldsTheChild(const minidump::Reader& dump) {
  bool sawChild = false;
  for (const minidump::Module& m : dump.modules) sawChild |= m.name == CRASH_CHILD_PATH;
  EXPECT_TRUE(sawChild) << "the module list names " << dump.modules.size() << " modules but not the child";
}

void ExpectThreadWithStack(const minidump::Reader& dump, DWORD tid) {
  for (const minidump::Thread& t : dump.threads)
    if (t.id == tid) {
      EXPECT_GT(t.stackSize, 0u);
      return;
    }
  ADD_FAILURE() << "thread " << tid << " is not in the thread list";
}

struct FatalCase {
  const char* scenario;
  int signal;
  DWORD code;
};

class FatalCrash : public CrashHandlerTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalCrash, WritesOneDumpAndTheProcessStillEndsByItsSignal) {
  const FatalCase& c = GetParam();
  const Child child = Run(c.scenario);
  EXPECT_TRUE(EndedBy(child, c.signal)) << "status " << child.status << "\n" << child.err;
  ASSERT_TRUE(fs::exists(DumpPath())) << child.err;
  const minidump::Reader dump(DumpPath().string());
  ASSERT_TRUE(dump.exception.has_value());
  EXPECT_EQ(dump.exception->code, c.code);
  EXPECT_EQ(dump.exception->threadId, child.mainThread);
  EXPECT_NE(dump.exception->contextRva, 0u);
  ExpectThreadWithStack(dump, child.mainThread);
  ExpectModuleListHoldsTheChild(dump);
  // The copy in the default temporary folder, since the child's own is another one.
  EXPECT_TRUE(fs::exists(fs::path("/tmp") / (name + ".dmp")));
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalCrash,
                         ::testing::Values(FatalCase{"segv", SIGSEGV, EXCEPTION_ACCESS_VIOLATION},
                                           FatalCase{"fpe", SIGFPE, EXCEPTION_INT_DIVIDE_BY_ZERO},
                                           FatalCase{"overflow", SIGSEGV, EXCEPTION_STACK_OVERFLOW},
                                           FatalCase{"abort", SIGABRT, 0},
                                           FatalCase{"receiver", SIGSEGV, EXCEPTION_ACCESS_VIOLATION}),
                         [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(CrashHandlerTest, TracesEveryStepInOrder) {
  const Child child = Run("segv");
  const std::string dump = DumpPath().string();
  const std::vector<std::string> expected = {"CCrashHandler::MyTopLevelExceptionFilter\n",
                                             "CCrashHandler::CreateDumpFile\n",
                                             "CCrashHandler::LoadLibrary OK\n",
                                             dump + "\n",
                                             "CCrashHandler::CreateFile OK\n",
                                             "CCrashHandler::MINIDUMPWRITEDUMP OK\n",
                                             "Another dump file dir : /tmp/" + name + ".dmp\n"};
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = child.err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << child.err;
    at = found + line.size();
  }
}

TEST_F(CrashHandlerTest, FailedAllocationsWriteADumpAndStillFail) {
  const Child viaNew = Run("badalloc");
  ASSERT_TRUE(WIFEXITED(viaNew.status)) << viaNew.status;
  EXPECT_EQ(WEXITSTATUS(viaNew.status), 3) << "new must throw std::bad_alloc";
  EXPECT_NE(viaNew.err.find("CCrashHandler::NewOperatorHandler"), std::string::npos);
  ASSERT_TRUE(fs::exists(DumpPath()));
  const minidump::Reader dump(DumpPath().string());
  ASSERT_TRUE(dump.exception.has_value());
  EXPECT_EQ(dump.exception->code, 0u);
  EXPECT_NE(dump.exception->address, 0u);
  fs::remove(DumpPath());

  const Child viaMalloc = Run("malloc");
  ASSERT_TRUE(WIFEXITED(viaMalloc.status));
  EXPECT_EQ(WEXITSTATUS(viaMalloc.status), 4) << "malloc must return null";
  EXPECT_TRUE(fs::exists(DumpPath()));
}

TEST_F(CrashHandlerTest, InvalidParameterWritesADumpAndTheProcessGoesOn) {
  const Child child = Run("invalid");
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 5);
  EXPECT_NE(child.err.find("CCrashHandler::InvalidParameterHandler"), std::string::npos);
  EXPECT_TRUE(fs::exists(DumpPath()));
}

TEST_F(CrashHandlerTest, TwoThreadsCrashingAtOnceLeaveOneWholeDump) {
  const Child child = Run("twothreads");
  EXPECT_TRUE(EndedBy(child, SIGSEGV)) << child.status;
  ASSERT_EQ(child.announced.size(), 2u);
  ASSERT_TRUE(fs::exists(DumpPath()));
  const minidump::Reader dump(DumpPath().string());  // throws on a torn file
  ASSERT_TRUE(dump.exception.has_value());
  EXPECT_EQ(child.announced.count(dump.exception->threadId), 1u);
  size_t written = 0;
  for (size_t at = child.err.find("MINIDUMPWRITEDUMP OK"); at != std::string::npos;
       at = child.err.find("MINIDUMPWRITEDUMP OK", at + 1))
    ++written;
  EXPECT_EQ(written, 1u) << child.err;
}

TEST_F(CrashHandlerTest, TheNewestNameIsUsed) {
  const Child child = Run("segv", {"FirstName_" + name, name});
  EXPECT_TRUE(fs::exists(DumpPath()));
  EXPECT_FALSE(fs::exists(folder / ("FirstName_" + name + ".dmp")));
}

TEST_F(CrashHandlerTest, WithoutTheLibraryNothingIsWrittenAndTheSystemHandlingEndsTheProcess) {
  const fs::path empty = folder / "no_libraries";
  fs::create_directories(empty);
  const Child child = Run("segv", {}, empty.c_str());
  EXPECT_TRUE(EndedBy(child, SIGSEGV));
  EXPECT_FALSE(fs::exists(DumpPath()));
  EXPECT_EQ(child.err.find("LoadLibrary OK"), std::string::npos);
}

TEST_F(CrashHandlerTest, InTheDefaultTemporaryFolderThereIsNoCopy) {
  const Child child = Run("segv", {}, nullptr, "/tmp/");
  EXPECT_TRUE(EndedBy(child, SIGSEGV));
  EXPECT_TRUE(fs::exists(fs::path("/tmp") / (name + ".dmp")));
  EXPECT_NE(child.err.find("CCrashHandler::MINIDUMPWRITEDUMP OK"), std::string::npos);
  EXPECT_EQ(child.err.find("Another dump file dir"), std::string::npos) << child.err;
}

TEST_F(CrashHandlerTest, AFolderWithPercentSignsIsTracedAsItIs) {
  const fs::path odd = folder / "per%s%n%dcent";
  fs::create_directories(odd);
  const Child child = Run("segv", {}, nullptr, odd.string() + "/");
  EXPECT_TRUE(EndedBy(child, SIGSEGV));
  EXPECT_TRUE(fs::exists(odd / (name + ".dmp")));
  EXPECT_NE(child.err.find("\n" + (odd / (name + ".dmp")).string() + "\n"), std::string::npos) << child.err;
}

// The temporary folders are shared with other users: a link planted at the dump's name, or a
// dump of an earlier crash, is never written through or over, and dump and copy are the
// owner's alone.
TEST_F(CrashHandlerTest, DumpsAreCreatedNewPrivateAndNeverThroughALink) {
  const fs::path victim = folder / "victim.txt", defaultVictim = folder / "default-victim.txt";
  std::ofstream(victim) << "keep";
  std::ofstream(defaultVictim) << "keep";
  fs::create_symlink(victim, DumpPath());
  const fs::path defaultLink = fs::path("/tmp") / (name + ".dmp");
  fs::create_symlink(defaultVictim, defaultLink);

  const Child first = Run("segv");
  EXPECT_TRUE(EndedBy(first, SIGSEGV));
  EXPECT_EQ(ReadText(victim), "keep");
  EXPECT_EQ(ReadText(defaultVictim), "keep");
  EXPECT_TRUE(fs::is_symlink(DumpPath()));
  const fs::path dump = folder / (name + "-2.dmp"), copy = fs::path("/tmp") / (name + "-2.dmp");
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dump))) << first.err;
  EXPECT_NO_THROW(minidump::Reader{dump.string()});
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << first.err;
  EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(first.err.find("Another dump file dir : " + copy.string() + "\n"), std::string::npos) << first.err;

  // A second crash keeps the first one's dump and copy.
  const auto firstSize = fs::file_size(dump);
  const Child second = Run("segv");
  EXPECT_TRUE(EndedBy(second, SIGSEGV));
  EXPECT_EQ(fs::file_size(dump), firstSize);
  EXPECT_TRUE(fs::exists(folder / (name + "-3.dmp")));
  EXPECT_TRUE(fs::exists(fs::path("/tmp") / (name + "-3.dmp")));
  fs::remove(defaultLink);
}

void MarkerAbort(int) {}
LONG WINAPI MarkerFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
int MarkerNew(size_t) { return 0; }
void MarkerInvalid(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {}

TEST(CrashHandlerLifetime, TheLastObjectGoneRestoresThePreviousHandlers) {
  SetUnhandledExceptionFilter(MarkerFilter);
  signal(SIGABRT, MarkerAbort);
  _set_new_handler(MarkerNew);
  _set_new_mode(0);
  _set_invalid_parameter_handler(MarkerInvalid);
  {
    auto first = std::make_unique<CCrashHandler>("One");
    {
      CCrashHandler second("Two");
      EXPECT_EQ(_query_new_handler(), &CCrashHandler::NewOperatorHandler);
    }
    // One object is left: its handlers stay.
    EXPECT_EQ(SetUnhandledExceptionFilter(CCrashHandler::MyTopLevelExceptionFilter),
              &CCrashHandler::MyTopLevelExceptionFilter);
    EXPECT_EQ(signal(SIGABRT, CCrashHandler::CRunTimeAbnormalTerminateFilter),
              &CCrashHandler::CRunTimeAbnormalTerminateFilter);
    EXPECT_EQ(_query_new_mode(), 1);
    EXPECT_EQ(_get_invalid_parameter_handler(), &CCrashHandler::InvalidParameterHandler);
  }
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), MarkerFilter);
  EXPECT_EQ(signal(SIGABRT, SIG_DFL), MarkerAbort);
  EXPECT_EQ(_set_new_handler(nullptr), MarkerNew);
  EXPECT_EQ(_query_new_mode(), 0);
  EXPECT_EQ(_set_invalid_parameter_handler(nullptr), MarkerInvalid);
}

}  // namespace
