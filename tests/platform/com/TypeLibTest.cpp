#include <oleauto.h>

#include <fstream>
#include <string>

#include "RegistryProbe.h"
#include "TempPlatformRoot.h"

namespace {

const char* const kDescription = R"(lumetra-typelib 1
# the module's library, its coclass and interfaces
library SampleMft0Lib {8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48} 1.0 409 win64
coclass Mft0 {3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1} cancreate
interface IMft0 {6B3E91D4-2C7A-4F58-8E16-A4D25C0F73B9} oleautomation nonextensible funcs=11
interface IInspectable {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90} funcs=3
interface IMFTransform {BF94C121-5B05-4E6F-8000-BA598961414D} funcs=23
enum TrustLevel -
)";
const std::string kLibKey = "TypeLib\\{8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48}";
const std::string kIMft0Key = "Interface\\{6B3E91D4-2C7A-4F58-8E16-A4D25C0F73B9}";
constexpr GUID kLibid = {0x8F2D4B61, 0x07AE, 0x4C39, {0xB5, 0xD2, 0xE6, 0xA9, 0x13, 0x0C, 0x7B, 0x48}};

class TypeLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = m_root.scratch() + "/Lumetra.so";
    std::ofstream(m_module, std::ios::binary) << "\x7f" "ELF not really a module";
    m_previous = com::SetModuleResourceReader([this](const char* path, const char* type, int id, std::string& bytes) {
      if (m_module != path || std::string(type) != "TYPELIB" || id != 1) return false;
      bytes = kDescription;
      return true;
    });
  }
  void TearDown() override { com::SetModuleResourceReader(m_previous); }

  TempPlatformRoot m_root;
  std::string m_module;
  com::ModuleResourceReader m_previous;
};

TEST_F(TypeLibTest, LoadsTheLibraryFromTheModuleResource) {
  ITypeLib* tl = nullptr;
  ASSERT_EQ(LoadTypeLibEx(com::FromUtf8(m_module.c_str()).c_str(), REGKIND_NONE, &tl), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(tl->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLibid);
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  tl->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(tl->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(com::ToUtf8(name), "SampleMft0Lib");
  EXPECT_EQ(doc, nullptr);
  SysFreeString(name);
  ASSERT_EQ(tl->GetTypeInfoCount(), 5u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(tl->GetTypeInfo(1, &info), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->typekind, TKIND_INTERFACE);
  EXPECT_EQ(type->cFuncs, 11);
  EXPECT_EQ(type->wTypeFlags, TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE);
  info->ReleaseTypeAttr(type);
  info->Release();
  EXPECT_EQ(tl->GetTypeInfo(5, &info), TYPE_E_ELEMENTNOTFOUND);
  tl->Release();
}

TEST_F(TypeLibTest, RegistersAndUnregistersTheLibraryAndItsAutomationInterfaces) {
  writeString(HKEY_CLASSES_ROOT, "Interface\\{11111111-2222-3333-4444-555555555555}\\TypeLib", nullptr,
              "{00000000-0000-0000-0000-000000000009}");
  ASSERT_EQ(com::RegisterTypeLibFromFile(m_module.c_str()), S_OK);
  const std::string dir = m_module.substr(0, m_module.rfind('/'));
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kLibKey + "\\1.0"), "SampleMft0Lib");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kLibKey + "\\1.0\\FLAGS"), "0");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kLibKey + "\\1.0\\HELPDIR"), dir);
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kLibKey + "\\1.0\\409\\win64"), m_module);
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kIMft0Key), "IMft0");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kIMft0Key + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kIMft0Key + "\\TypeLib"), "{8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48}");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kIMft0Key + "\\TypeLib", "Version"), "1.0");
  // Interfaces that are not automation-compatible get no marshalling keys.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Interface\\{BF94C121-5B05-4E6F-8000-BA598961414D}"));

  ASSERT_EQ(com::UnRegisterTypeLibFromFile(m_module.c_str()), S_OK);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kLibKey));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kIMft0Key));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "Interface\\{11111111-2222-3333-4444-555555555555}"));
  EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x409, SYS_WIN64), TYPE_E_REGISTRYACCESS);
}

TEST_F(TypeLibTest, AnotherVersionKeepsTheLibraryKey) {
  ASSERT_EQ(com::RegisterTypeLibFromFile(m_module.c_str()), S_OK);
  writeString(HKEY_CLASSES_ROOT, kLibKey + "\\2.0\\0\\win64", nullptr, "/other");
  ASSERT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x409, SYS_WIN64), S_OK);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kLibKey + "\\1.0"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kLibKey + "\\2.0"));
}

TEST_F(TypeLibTest, UnloadableLibrariesFailWithTheirReason) {
  struct Case {
    const char* what;
    std::string text;  // written as a description file; empty: a module without the resource
    HRESULT expected;
  } cases[] = {
      {"module without a type library", "", TYPE_E_CANTLOADLIBRARY},
      {"other format", "MSFT\x02\x00\x01\x00", TYPE_E_CANTLOADLIBRARY},
      {"no library line", "lumetra-typelib 1\ninterface I {6B3E91D4-2C7A-4F58-8E16-A4D25C0F73B9}\n", TYPE_E_INVDATAREAD},
      {"bad GUID", "lumetra-typelib 1\nlibrary L {8F2D4B61} 1.0 409 win64\n", TYPE_E_INVDATAREAD},
      {"bad version", "lumetra-typelib 1\nlibrary L {8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48} 1 409 win64\n", TYPE_E_INVDATAREAD},
      {"unknown flag",
       "lumetra-typelib 1\nlibrary L {8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48} 1.0 409 win64\ncoclass C - shiny\n",
       TYPE_E_INVDATAREAD},
  };
  for (const Case& c : cases) {
    const std::string path = m_root.scratch() + "/case.tlb";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << (c.text.empty() ? "\x7f" "ELF" : c.text);
    ITypeLib* tl = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadTypeLibEx(com::FromUtf8(path.c_str()).c_str(), REGKIND_NONE, &tl), c.expected) << c.what;
    EXPECT_EQ(tl, nullptr) << c.what;
  }
  ITypeLib* tl = nullptr;
  EXPECT_EQ(LoadTypeLibEx(u"/no/such/file.so", REGKIND_NONE, &tl), TYPE_E_CANTLOADLIBRARY);
}

TEST_F(TypeLibTest, DescriptionFileLoadsDirectlyAndRegkindRegisterRegisters) {
  const std::string path = m_root.scratch() + "/SampleMft0Lib.tlb";
  std::ofstream(path, std::ios::binary) << kDescription;
  ITypeLib* tl = nullptr;
  ASSERT_EQ(LoadTypeLibEx(com::FromUtf8(path.c_str()).c_str(), REGKIND_REGISTER, &tl), S_OK);
  tl->Release();
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kLibKey + "\\1.0\\409\\win64"), path);
}

}  // namespace
