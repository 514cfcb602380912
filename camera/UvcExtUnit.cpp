#include "UvcExtUnit.h"

int32_t CUvcExtUnit_Isp0::WriteRegister(uint16_t address, uint16_t value) {
  if (!KsHasControl(m_pControl)) return 1;
  BYTE command[8] = {0x00, 0x8A, static_cast<BYTE>(address & 0xFF), static_cast<BYTE>(address >> 8), 0x02, 0x00, 0x00, 0x00};
  int32_t hr = KsNodeRequest(m_pControl, KSPROPSETID_ZorvRegisterUnit0, kIsp0CommandControl, KSPROPERTY_TYPE_SET,
                             m_uNodeId, command, sizeof command);
  // A failed command never leaves a data request behind it.
  if (hr != 0) return hr;
  // The data control carries one byte: only the value's low byte reaches the sensor.
  BYTE data[8] = {static_cast<BYTE>(value & 0xFF), 0, 0, 0, 0, 0, 0, 0};
  return KsNodeRequest(m_pControl, KSPROPSETID_ZorvRegisterUnit0, kIsp0DataControl, KSPROPERTY_TYPE_SET, m_uNodeId,
                       data, sizeof data);
}

int32_t CUvcExtUnit_Isp0::GetEV(int16_t* value) {
  if (!KsHasControl(m_pControl)) return 1;
  BYTE bytes[2] = {0, 0};
  const int32_t hr =
      KsNodeRequest(m_pControl, KSPROPSETID_ZorvEVUnit, kEVControl, KSPROPERTY_TYPE_GET, m_uNodeId + 1, bytes, 2);
  if (hr == 0) *value = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
  return hr;
}

int32_t CUvcExtUnit_Isp0::SetEV(int16_t value) {
  if (!KsHasControl(m_pControl)) return 1;
  const uint16_t raw = static_cast<uint16_t>(value);
  BYTE bytes[2] = {static_cast<BYTE>(raw & 0xFF), static_cast<BYTE>(raw >> 8)};
  return KsNodeRequest(m_pControl, KSPROPSETID_ZorvEVUnit, kEVControl, KSPROPERTY_TYPE_SET, m_uNodeId + 1, bytes, 2);
}

int32_t CUvcExtUnit_Isp0::GetEVRange(uint16_t* step, uint16_t* minimum, uint16_t* maximum, uint16_t* defaultValue) {
  return KsGetXuRange(m_pControl, m_uNodeId + 1, step, minimum, maximum, defaultValue);
}

int32_t CUvcExtUnit_Isp1::WriteRegister(uint16_t address, uint16_t value) {
  if (!KsHasControl(m_pControl)) return 1;
  BYTE addressBytes[2] = {static_cast<BYTE>(address & 0xFF), static_cast<BYTE>(address >> 8)};
  int32_t hr = KsNodeRequest(m_pControl, KSPROPSETID_ZorvRegisterUnit1, kIsp1AddressControl, KSPROPERTY_TYPE_SET,
                             m_uNodeId, addressBytes, 2);
  if (hr != 0) return hr;
  BYTE valueBytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  return KsNodeRequest(m_pControl, KSPROPSETID_ZorvRegisterUnit1, kIsp1DataControl, KSPROPERTY_TYPE_SET, m_uNodeId,
                       valueBytes, 2);
}
