#include "com/Registrar.h"

#include <sys/stat.h>

#include <string>

#include "RegistryProbe.h"
#include "TempPlatformRoot.h"

namespace {

const char* const kClassScript = R"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove {3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1} = s 'Mft0 Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			TypeLib = s '{8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48}'
			Version = s '1.0'
		}
	}
}
)";
const std::string kClassKey = "CLSID\\{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}";

class RegistrarTest : public ::testing::Test {
 protected:
  TempPlatformRoot m_root;
  com::RegistrarReplacements m_vars{{"MODULE", "/opt/lumetra/Lumetra.so"},
                                    {"APPID", "{B74C2E19-5A63-4D8F-9E01-2C6F8A3D5B70}"}};
};

TEST_F(RegistrarTest, ClassScriptRegistersAndUnregistersItsKeys) {
  writeString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr, "someone else");
  ASSERT_EQ(com::RegistrarRun(kClassScript, m_vars, true), S_OK);
  DWORD type = 0;
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey, nullptr, &type), "Mft0 Class");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32"), "/opt/lumetra/Lumetra.so");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey + "\\TypeLib"), "{8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48}");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey + "\\Version"), "1.0");

  ASSERT_EQ(com::RegistrarRun(kClassScript, m_vars, false), S_OK);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  // Unregistering what is not registered is not a failure.
  EXPECT_EQ(com::RegistrarRun(kClassScript, m_vars, false), S_OK);
}

TEST_F(RegistrarTest, ForceRemoveReplacesTheWholeKey) {
  writeString(HKEY_CLASSES_ROOT, kClassKey + "\\Stale", nullptr, "left over");
  writeString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "Extra", "old");
  ASSERT_EQ(com::RegistrarRun(kClassScript, m_vars, true), S_OK);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Stale"));
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", "Extra"), std::nullopt);
}

TEST_F(RegistrarTest, PlainKeysLoseOnlyWhatTheScriptGaveThem) {
  const char* script = "HKLM { Software { Lumetra = s 'mine' { val Mode = d 1 Sub { val X = s 'x' } } } }";
  writeString(HKEY_LOCAL_MACHINE, "Software\\Other", nullptr, "other");
  ASSERT_EQ(com::RegistrarRun(script, m_vars, true), S_OK);
  writeString(HKEY_LOCAL_MACHINE, "Software\\Lumetra", "Foreign", "keep me");
  ASSERT_EQ(com::RegistrarRun(script, m_vars, false), S_OK);
  EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, "Software\\Lumetra", "Foreign"), "keep me");
  EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, "Software\\Lumetra"), std::nullopt);
  EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, "Software\\Lumetra", "Mode"), std::nullopt);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "Software\\Lumetra\\Sub"));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "Software\\Other"));

  // Without the foreign value the key is empty after unregistering, and goes, up to the
  // first key that still holds something.
  ASSERT_EQ(com::RegistrarRun(script, m_vars, true), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Lumetra", 0, KEY_ALL_ACCESS, &key), 0);
  RegDeleteValueA(key, "Foreign");
  RegCloseKey(key);
  ASSERT_EQ(com::RegistrarRun(script, m_vars, false), S_OK);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "Software\\Lumetra"));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "Software"));
}

TEST_F(RegistrarTest, DeleteRemovesAtRegistrationAndNoRemoveValuesStay) {
  writeString(HKEY_CURRENT_USER, "Old\\Deep", nullptr, "x");
  const char* script = "HKCU { Delete Old Keep { NoRemove val Stay = s 'a' val Go = s 'b' } }";
  ASSERT_EQ(com::RegistrarRun(script, m_vars, true), S_OK);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Old"));
  ASSERT_EQ(com::RegistrarRun(script, m_vars, false), S_OK);
  EXPECT_EQ(readString(HKEY_CURRENT_USER, "Keep", "Stay"), "a");
  EXPECT_EQ(readString(HKEY_CURRENT_USER, "Keep", "Go"), std::nullopt);
}

TEST_F(RegistrarTest, ValueTypes) {
  const char* script =
      "HKCU { T { val S = s 'text' val E = e '%%TEMP%%\\x' val D = d '4294967295' val H = d 0x10 "
      "val B = b '00ff7F' val M = m 'one\\0two' } }";
  ASSERT_EQ(com::RegistrarRun(script, m_vars, true), S_OK);
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"S", REG_SZ, std::string("text\0", 5)},
      {"E", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
      {"D", REG_DWORD, "\xff\xff\xff\xff"},
      {"H", REG_DWORD, std::string("\x10\0\0\0", 4)},
      {"B", REG_BINARY, std::string("\x00\xff\x7f", 3)},
      {"M", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
  };
  for (const Case& c : cases) {
    DWORD type = 0;
    const std::vector<BYTE> data = readBytes(HKEY_CURRENT_USER, "T", c.name, &type);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::string(data.begin(), data.end()), c.bytes) << c.name;
  }
}

TEST_F(RegistrarTest, ReplacementsMayHoldQuotesAndBraces) {
  m_vars["MODULE"] = "/home/o'neil/{build} x/Lumetra.so";
  ASSERT_EQ(com::RegistrarRun(kClassScript, m_vars, true), S_OK);
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32"), "/home/o'neil/{build} x/Lumetra.so");
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, kClassKey + "\\Version"), "1.0");
  // Names are replaced too, without regard to case.
  ASSERT_EQ(com::RegistrarRun("HKCR { AppID { %appid% = s 'Lumetra' } }", m_vars, true), S_OK);
  EXPECT_EQ(readString(HKEY_CLASSES_ROOT, "AppID\\{B74C2E19-5A63-4D8F-9E01-2C6F8A3D5B70}"), "Lumetra");
}

TEST_F(RegistrarTest, BadScriptsWriteNothing) {
  const char* bad[] = {
      "HKCR { NoRemove CLSID { Mft0 = s 'x' }",             // unclosed body
      "HKXX { A = s 'x' }",                                  // unknown root
      "HKCR { A = q 'x' }",                                  // unknown type
      "HKCR { A = d 'ten' }",                                // bad number
      "HKCR { A = s 'unterminated }",                        // open quote
      "HKCR { A = s '%NOSUCH%' }",                           // no replacement
      "HKCR { A = b 'abc' }",                                // odd hex
      "HKCR { ForceRemove val V = s 'x' }",                  // values take only NoRemove
      "HKCR { A = s 'ok' } HKCR { B = s 'x' } HKCR { = }",   // error after good roots
  };
  for (const char* script : bad) {
    EXPECT_EQ(com::RegistrarRun(script, m_vars, true), DISP_E_EXCEPTION) << script;
    EXPECT_EQ(com::RegistrarRun(script, m_vars, false), DISP_E_EXCEPTION) << script;
  }
  struct stat st {};
  EXPECT_NE(stat(m_root.hive("HKEY_CLASSES_ROOT").c_str(), &st), 0) << "a hive was written";
}

TEST_F(RegistrarTest, FailedRegistrationRemovesWhatItWrote) {
  const std::string tooLong(300, 'k');  // key names are limited to 255 characters
  const std::string script = "HKCR { NoRemove CLSID { ForceRemove {3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1} = s 'Mft0 Class' "
                             "{ InprocServer32 = s '%MODULE%' } } Lumetra { " + tooLong + " = s 'x' } }";
  EXPECT_EQ(com::RegistrarRun(script.c_str(), m_vars, true), HRESULT_FROM_WIN32(161)  /* ERROR_BAD_PATHNAME */);
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "Lumetra"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

TEST_F(RegistrarTest, EmptyRootBodyWritesNothing) {
  EXPECT_EQ(com::RegistrarRun("HKCR\r\n{\r\n}\r\n", m_vars, true), S_OK);
  EXPECT_EQ(com::RegistrarRun("HKCR\r\n{\r\n}\r\n", m_vars, false), S_OK);
  struct stat st {};
  EXPECT_NE(stat(m_root.hive("HKEY_CLASSES_ROOT").c_str(), &st), 0);
}

}  // namespace
