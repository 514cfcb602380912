// The camera database Zorv_Camera.ini beside the module: which camera-control class serves a
// camera, found by a piece of its symbolic link (and of its friendly name), and which
// extension-unit protocol reaches its sensor. Only read, never written.
#pragma once
#include <cstdint>
#include <string>

class CCameraDatabase {
 public:
  // Fills sensor and ISP from the first matching entry; both stay -1 when none matches.
  static void Lookup(int32_t* sensor, int32_t* isp, const std::string& symbolicLink, const std::string& friendlyName,
                     const std::string& moduleDir);
  static std::string ReadIniString(const std::string& section, const std::string& key, const std::string& file);
  static int32_t ReadIniInt(const std::string& section, const std::string& key, const std::string& file);
};
