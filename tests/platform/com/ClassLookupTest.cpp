#include <dlfcn.h>
#include <objbase.h>

#include <string>
#include <thread>

#include "RegistryProbe.h"
#include "TempPlatformRoot.h"
#include "TestModule.h"
#include "com/Registrar.h"
#include <oleauto.h>

namespace {

// {5D2A7C12-4B3E-4F61-9A8D-0E1F2A3B4C5D}: an interface the test class does not implement.
constexpr IID kOtherIid = {0x5D2A7C12, 0x4B3E, 0x4F61, {0x9A, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};

const std::string kServerKey = "CLSID\\{5D2A7C10-4B3E-4F61-9A8D-0E1F2A3B4C5D}\\InprocServer32";

bool moduleLoaded() {
  void* h = dlopen(COM_TEST_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

class ClassLookupTest : public ::testing::Test {
 protected:
  // Registers the class as a module's DllRegisterServer does: its own REGISTRY resource.
  void SetUp() override {
    HMODULE module = LoadLibraryA(COM_TEST_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(com::RegistrarRunResource(module, 106, {{"MODULE", COM_TEST_MODULE_PATH}}, true), S_OK);
    EXPECT_EQ(com::RegistrarRunResource(module, 999, {}, true), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    FreeLibrary(module);
  }
  TempPlatformRoot m_root;
};

TEST_F(ClassLookupTest, CreatesTheRegisteredClassAndUnloadsItsModuleWhenUnused) {
  ITestValue* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
  int value = 0;
  EXPECT_EQ(object->GetValue(&value), S_OK);
  EXPECT_EQ(value, 42);
  CoFreeUnusedLibraries();  // the object holds the module
  EXPECT_TRUE(moduleLoaded());
  object->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(moduleLoaded());

  // A server lock keeps the module too.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_ALL, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  factory->LockServer(TRUE);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(moduleLoaded());
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  IUnknown* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_PPV_ARGS(&aggregated)), CLASS_E_NOAGGREGATION);
  factory->LockServer(FALSE);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(moduleLoaded());
}

// While a thread is still inside DllGetClassObject it holds nothing the module counts, so the
// module says it could be unloaded; unloading it then would pull the code from under that
// thread. It stays until the call has returned, and goes once unused after that.
TEST_F(ClassLookupTest, ModuleStaysLoadedWhileAClassObjectIsBeingFetched) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  factory->Release();
  // The test's own look-up must not add a reference: the class lookup's is to be the only one.
  void* self = dlopen(COM_TEST_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  using Fn = void (*)();
  const auto hold = reinterpret_cast<Fn>(dlsym(self, "TestModuleHoldNextCall"));
  const auto waitHeld = reinterpret_cast<Fn>(dlsym(self, "TestModuleWaitUntilHeld"));
  const auto release = reinterpret_cast<Fn>(dlsym(self, "TestModuleReleaseHeldCall"));
  dlclose(self);
  ASSERT_TRUE(hold && waitHeld && release);

  hold();
  HRESULT fetched = E_FAIL;
  IClassFactory* held = nullptr;
  std::thread fetcher([&] { fetched = CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&held)); });
  waitHeld();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(moduleLoaded());
  release();
  fetcher.join();
  ASSERT_EQ(fetched, S_OK);
  held->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(moduleLoaded());
}

TEST_F(ClassLookupTest, LookupFailuresHaveTheirOwnResults) {
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  // {00000000-0000-0000-0000-0000000000AA}: never registered.
  const CLSID unknown = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xAA}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object)), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, nullptr), E_POINTER);
  ITestValue* wrongInterface = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, kOtherIid, reinterpret_cast<void**>(&wrongInterface)),
            E_NOINTERFACE);

  struct Case {
    const char* what;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"missing module file", "/no/such/module.so", HRESULT_FROM_WIN32(126)},
      {"module without DllGetClassObject", "libc.so.6", CO_E_ERRORINDLL},
      {"empty path", "", REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    writeString(HKEY_CLASSES_ROOT, kServerKey, nullptr, c.path);
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), c.expected) << c.what;
  }
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kServerKey.c_str());
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), REGDB_E_CLASSNOTREG);
}

TEST(TypeLibResource, ModuleCarriesItsTypeLibrary) {
  ITypeLib* tl = nullptr;
  ASSERT_EQ(LoadTypeLibEx(com::FromUtf8(COM_TEST_MODULE_PATH).c_str(), REGKIND_NONE, &tl), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(tl->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(com::ToUtf8(name), "TestModuleLib");
  SysFreeString(name);
  EXPECT_EQ(tl->GetTypeInfoCount(), 2u);
  tl->Release();
  EXPECT_EQ(LoadTypeLibEx(com::FromUtf8(COM_TEST_MODULE_PATH "\\2").c_str(), REGKIND_NONE, &tl), TYPE_E_CANTLOADLIBRARY);
}

TEST(ComInit, CountsPerThreadAndKeepsTheFirstModel) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), static_cast<HRESULT>(0x80010106u));
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

// A module registers its type library with its own copy of the platform's COM code and is then
// unloaded, as `lumetra register` does with the module: nothing that copy allocated may be left
// behind (the sanitizer build's leak check at exit sees what was).
TEST(ModuleTypeLibrary, AModuleUnloadedAfterRegisteringLeavesNothingAllocated) {
  TempPlatformRoot root;
  void* module = dlopen(COM_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto run = reinterpret_cast<HRESULT (*)(const char*, BOOL)>(dlsym(module, "TestModuleRegisterTypeLib"));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run(COM_TEST_MODULE_PATH, TRUE), S_OK);
  EXPECT_EQ(run(COM_TEST_MODULE_PATH, FALSE), S_OK);
  dlclose(module);
  EXPECT_FALSE(moduleLoaded());
}

}  // namespace
