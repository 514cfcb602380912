#include "CameraDatabase.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "PropertyVariants.h"
#include "RegisterSensors.h"

std::string CCameraDatabase::ReadIniString(const std::string& section, const std::string& key, const std::string& file) {
  char buffer[260] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer, sizeof buffer, file.c_str());
  return buffer;
}

int32_t CCameraDatabase::ReadIniInt(const std::string& section, const std::string& key, const std::string& file) {
  char buffer[260] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "-1", buffer, sizeof buffer, file.c_str());
  return std::atoi(buffer);
}

void CCameraDatabase::Lookup(int32_t* sensor, int32_t* isp, const std::string& symbolicLink,
                             const std::string& friendlyName, const std::string& moduleDir) {
  *sensor = -1;
  *isp = -1;
  const std::string file = moduleDir + "\\Zorv_Camera.ini";
  for (int n = 0;; ++n) {
    char section[32];
    std::snprintf(section, sizeof section, "Zorv_Camera_%d", n);
    const std::string name = ReadIniString(section, "Camera_Name", file);
    if (name.empty()) return;
    if (symbolicLink.find(name) == std::string::npos) continue;
    const int32_t multi = ReadIniInt(section, "MultiS", file);
    if (multi == 1) {
      if (friendlyName.find(ReadIniString(section, "FriendlyName", file)) == std::string::npos) continue;
    } else if (multi != 0) {
      return;
    }
    *sensor = ReadIniInt(section, "Camera_Sensor", file);
    *isp = ReadIniInt(section, "Camera_ISP", file);
    return;
  }
}

std::shared_ptr<CSencorZorvUVC> CSencorZorvUVC::CreateSensor(const std::string& symbolicLink,
                                                             const std::string& friendlyName,
                                                             const std::string& moduleDir) {
  int32_t sensor = -1, isp = -1;
  CCameraDatabase::Lookup(&sensor, &isp, symbolicLink, friendlyName, moduleDir);
  std::shared_ptr<CSencorZorvUVC> object;
  switch (sensor) {
    case 0: object = std::make_shared<CSensor_OV9726>(); break;
    case 1: object = std::make_shared<CSensor_IMX119>(); break;
    case 2: object = std::make_shared<CSensor_IMX188>(); break;
    case 3: object = std::make_shared<CSensor_HI162>(); break;
    case 4: object = std::make_shared<CSensor_S5K5B3GX>(); break;
    case 5: object = std::make_shared<CSensor_UseProperty>(); break;
    case 6: object = std::make_shared<CSensor_UseEVCompensation>(); break;
    default: break;
  }
  if (object) {
    if (isp == 0) object->m_pExtUnit = std::make_shared<CUvcExtUnit_Isp0>();
    if (isp == 1) object->m_pExtUnit = std::make_shared<CUvcExtUnit_Isp1>();
    if (object->m_pExtUnit)
      object->m_iSensorType = sensor;
    else
      object.reset();
  }
  if (!object) {
    object = std::make_shared<CSensor_UseProperty>();
    object->m_iSensorType = 5;
  }
  object->m_strSymbolicLink = symbolicLink;
  object->m_strFriendlyName = friendlyName;
  return object;
}
